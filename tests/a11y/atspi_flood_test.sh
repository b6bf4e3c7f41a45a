#!/usr/bin/env bash
# A flood of due reminders (more than the alarm windows the check opens at once) on the real tq30
# read over AT-SPI (atspi_session.sh): it must not drown the screen reader in events, it is said
# once in one sentence, and each alarm window still reads its reminder afterwards.
#   atspi_flood_test.sh BUILD_DIR [--measure]
. "$(dirname "$0")/atspi_session.sh" "$1"
measure=${2:-}

prog=$work/prog
portable_tq30 "$prog"
for i in $(seq -w 1 12); do
  "$prog/tq30-cmd" novo 01/01/2000 08:00 "Lembrete atrasado número $i" || fail "tq30-cmd novo"
done

mkfifo "$work/in"
/usr/bin/python3 "$here/atspi_count.py" tq30 10 150 "12 lembretes vencidos" ${measure:+--roles} \
  <"$work/in" >"$work/count" &
counter=$!
exec 4>"$work/in"
for _ in $(seq 600); do grep -q ready "$work/count" && break; sleep 0.1; done
grep -q ready "$work/count" || fail "the listener did not start"
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start "$prog/tq30"
wait "$counter"
exec 4>&-
# Measured with 12 due: 1,733 events before the windows were held while built (text set, caret,
# selection and names of each control, then "showing" for each), 52 with it.
if ! /usr/bin/python3 - "$work/count" "$measure" <<'CHECK'; then
import json
import re
import sys

BOUND = 150
result = json.loads(open(sys.argv[1]).read().splitlines()[-1])
if sys.argv[2]:
    print(json.dumps(result, ensure_ascii=False, indent=1))
faults = []
if result["alarm_after"] is None:
    faults.append("no alarm window came up")
print("events from the start to 10 s after the first alarm: %d %s" % (result["total"],
                                                                         result["counts"]))
if result["total"] >= BOUND:
    faults.append("%d events, more than %d" % (result["total"], BOUND))
said = [c for c in result["carried"] if "12 lembretes vencidos, 10 abertos." in c["data"]]
if len(said) != 1:
    faults.append("the flood is said %d times: %r" % (len(said), result["carried"]))
texts = []
for name, description in result["alarms"]:
    if name != "Lembrete":
        continue
    found = re.findall(r"Lembrete atrasado número (\d+)", description or "")
    if len(found) != 1 or "Ctrl+D" not in description:
        faults.append("an alarm does not read its reminder: %r" % description)
    texts += found
if len(set(texts)) != 10:
    faults.append("%d alarm windows read their reminders, not 10: %r" % (len(set(texts)), texts))
for f in faults:
    print("FAULT: " + f)
sys.exit(1 if faults else 0)
CHECK
  fail "the flood over AT-SPI"
fi
echo "PASS"
