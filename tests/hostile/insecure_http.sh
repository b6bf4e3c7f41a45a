#!/bin/bash
# Plain http to another machine: refused before anything is sent, with a sentence that says to
# use https, at set-up (configurar) as at the sync. "Another machine" is 192.0.2.2 on the
# loopback of a network namespace made here (root only; skipped otherwise), where a listener of
# our own would see any request, and the password in it.
#   insecure_http.sh BIN_DIR
set -uo pipefail
bin=$(cd "$1" && pwd)
if [ "${TQ30_IN_NETNS:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root for a network namespace"; exit 77; }
  command -v unshare >/dev/null && command -v ip >/dev/null ||
    { echo "FAIL: unshare or ip is not installed (scripts/install-deps.sh test installs them)"; exit 1; }
  TQ30_IN_NETNS=1 exec unshare -n "$0" "$@"
fi

work=$(mktemp -d)
listener=
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null && wait "$listener" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

ip link set lo up || fail "lo up"
ip addr add 192.0.2.2/32 dev lo || fail "192.0.2.2 on lo"

# A listener that writes down whatever reaches it.
/usr/bin/python3 - "$work" <<'EOF' &
import socket, sys, os
work = sys.argv[1]
s = socket.socket()
s.bind(("192.0.2.2", 0))
s.listen(8)
open(os.path.join(work, "port.tmp"), "w").write(str(s.getsockname()[1]))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
while True:
    c, _ = s.accept()
    c.settimeout(5)
    try:
        data = c.recv(65536)
    except OSError:
        data = b""
    with open(os.path.join(work, "seen"), "ab") as f:
        f.write(data or b"(a connection)")
    c.close()
EOF
listener=$!
for _ in $(seq 300); do [ -e "$work/port" ] && break; sleep 0.1; done
[ -e "$work/port" ] || fail "the listener did not start"
url="http://192.0.2.2:$(cat "$work/port")/"

copy=$work/p
mkdir -p "$copy/dados"
cp "$bin/tq30-cmd" "$copy/"
export TQ30_SENHA=segredo-de-teste XDG_RUNTIME_DIR=$work/run
mkdir -m 0700 "$work/run"

# At set-up.
said=$("$copy/tq30-cmd" sincronizacao configurar "$url" ana 2>&1) && fail "configurar took $url: $said"
echo "$said" | grep -q "use https" || fail "configurar said: $said"
echo "$said" | grep -q "A senha não foi enviada" || fail "configurar said: $said"
echo "$said" | grep -q "192.0.2.2" || fail "configurar said: $said"

# At the sync, with a configuration that names that address (as an older version could keep).
cat >"$copy/dados/sincronizacao.json" <<EOF
{"servidor": "$url", "usuario": "ana", "calendario": "${url}cal/", "nomeCalendario": "Cal"}
EOF
said=$("$copy/tq30-cmd" sincronizar 2>&1) && fail "sincronizar went to $url: $said"
echo "$said" | grep -q "use https" || fail "sincronizar said: $said"

[ ! -e "$work/seen" ] || fail "the other machine got: $(cat "$work/seen")"
echo "PASS"
