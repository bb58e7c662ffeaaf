# Shared by the demo scripts (sourced): starting stand-in peers on free loopback ports and
# stopping them when the script ends. The sourcing script sets `work` and `keep` (1: keep
# the folder) before the first peer starts.
python=/usr/bin/python3
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "${keep:-1}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

free_port() { "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for_port() {
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): nothing listens on port $1" >&2; exit 1
}
# start_peer LOG PORT COMMAND...: runs the peer in the background and waits for its port.
start_peer() {
  local log=$1 port=$2; shift 2
  "$@" >"$log" 2>&1 &
  pids+=($!)
  wait_for_port "$port"
}
