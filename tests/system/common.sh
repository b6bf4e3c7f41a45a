# What the scripts here share: $out (made empty) for logs and screenshots, $work (a temporary
# folder), the processes in pids stopped and $work removed on exit, fail and step.
#   out=... source common.sh
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  shot "$out/failure.png"
  exit 1
}
step() { echo "== $*"; }
