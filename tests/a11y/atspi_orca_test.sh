#!/usr/bin/env bash
# What Orca really says of tq30 (atspi_session.sh: Xvfb, a private session bus and the
# accessibility bus): a speech-dispatcher of the test's own (its socket, configuration and log in
# the temporary folder, espeak-ng speaking to ALSA's null device, no other one autostarted), Orca
# with a preferences folder of its own, then tq30 started after it (it turns
# its accessibility on as Orca comes) from a portable folder whose store holds a due reminder.
# Heard: the alarm, its repetition moved with the arrows, the day moved in its calendar.
#   atspi_orca_test.sh BUILD_DIR
. "$(dirname "$0")/atspi_session.sh" "$1"
for tool in orca speech-dispatcher xdotool; do
  command -v "$tool" >/dev/null || missing "$tool"
done
[ -x /usr/lib/speech-dispatcher-modules/sd_espeak-ng ] || missing speech-dispatcher-espeak-ng

# speech-dispatcher of our own, espeak-ng speaking to ALSA's null device; an autostarted one (a
# client that missed this one) would stop at once.
sd=$work/speechd
mkdir -p "$sd/modules" "$sd/log" "$XDG_CONFIG_HOME/speech-dispatcher"
echo DisableAutoSpawn >"$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf"
cat >"$sd/speechd.conf" <<CONF
LogDir "$sd/log"
LogLevel 5
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
AudioOutputMethod "alsa"
AudioALSADevice "null"
CONF
: >"$sd/modules/espeak-ng.conf"
start speech-dispatcher --run-single --timeout 0 --communication-method unix_socket \
  --socket-path "$sd/socket" --config-dir "$sd" --pid-file "$sd/pid"
for _ in $(seq 600); do [ -S "$sd/socket" ] && break; sleep 0.1; done
[ -S "$sd/socket" ] || { cat "$sd/log/"* >&2; fail "speech-dispatcher did not start"; }
export SPEECHD_ADDRESS=unix_socket:$sd/socket

# What Orca says, as speech-dispatcher's log records each message it is given (Orca's own
# debug log is written in blocks: it lagged behind by whole utterances).
spoken=$sd/log/speech-dispatcher.log
from=0
# said TEXT SECONDS: whether Orca said TEXT since the last mark, within SECONDS.
said() {
  local _
  for _ in $(seq $((${2} * 10))); do
    tail -n "+$((from + 1))" "$spoken" 2>/dev/null | grep -a "Queueing message |" |
      sed -e 's/<[^>]*>//g' | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
mark() { from=$(wc -l <"$spoken"); }
heard() {
  echo "--- Orca said:" >&2
  grep -a "Queueing message |" "$spoken" | sed -e 's/<[^>]*>//g' -e 's/.*Queueing message //' >&2
  fail "$1"
}

prog=$work/prog
portable_tq30 "$prog"
text="Buscar as crianças na escola"
"$prog/tq30-cmd" novo 01/01/2000 08:00 "$text" || fail "tq30-cmd novo"

mkdir -p "$work/orca"
start orca --user-prefs "$work/orca"
said "Screen reader on" 60 || heard "Orca did not start speaking"
# Orca says that it is on, then sets the bus's status; tq30 follows it and turns on.
start "$prog/tq30"
said "Lembrete de 01/01/2000 às 08:00: $text" 90 || heard "the alarm was not spoken"

# key KEYS: typed into the window that has the keyboard (Orca hears each key first).
key() { xdotool key --clearmodifiers "$@"; }
# Back from the text to "Repetição"; its choice on focus, then each new one.
mark
key shift+Tab
said "Repetição combo box" 30 && said "Nenhuma" 5 || heard "the repetition was not read"
mark
key Down
said "Diária" 30 || heard "the repetition's new choice was not spoken"
mark
key Down
said "Semanal" 30 || heard "the repetition's next choice was not spoken"
# Back to the date, its calendar, the day moved.
key shift+Tab
key shift+Tab
said "Data text" 30 || heard "the date field was not read"
mark
key alt+Down
said "sábado, 1 de janeiro de 2000" 30 || heard "the calendar did not say its day"
mark
key Right
said "domingo, 2 de janeiro de 2000" 30 || heard "the calendar did not say the new day"
mark
key Page_Down
said "quarta-feira, 2 de fevereiro de 2000" 30 || heard "the calendar did not say the next month"
echo "PASS"
