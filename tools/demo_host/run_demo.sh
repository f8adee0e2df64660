#!/usr/bin/env bash
# Runs the demo: the reference service as a process on a free loopback port, and the demo host
# loading the demo flavour of the plug-in three times: a first login, a start that resumes the
# stored login, and a start with the service stopped that logs in offline. With --interactive
# after the build folder it starts the service and gives the host's command prompt instead.
#   run_demo.sh [BUILD_DIR] [--interactive]
set -euo pipefail

build="${1:-build}"
mode="${2:-}"
if [ -n "$mode" ] && [ "$mode" != "--interactive" ]; then
  echo "usage: $0 [BUILD_DIR] [--interactive]" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
demo=".demo"
# Must match CRATEWAY_DEMO_STATE_DIR: the demo plug-in trusts the CA there and talks to the
# endpoint the service writes there.
state="$demo/service"
service_url=""
service_bin="$build/tools/devservice/crateway-devservice"
host_bin="$build/tools/demo_host/crateway-demo-host"
plugin="$build/src/libcrateway-demo.so"

mkdir -p "$demo"
rm -rf "$demo/data"
mkdir -p "$demo/data"
# The host's key material for the credential files: made once, kept like a host's own secret.
[ -s "$demo/key-block.bin" ] || head -c 512 /dev/urandom > "$demo/key-block.bin"

service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}
trap stop_service EXIT

start_service() {
  "$service_bin" --state-dir "$state" --port 0 > "$demo/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 1 100); do
    service_url="$(sed -n 's/^crateway-devservice listening on //p' "$demo/service.log" 2>/dev/null)"
    [ -n "$service_url" ] && return 0
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the reference service did not start; see $demo/service.log" >&2
  exit 1
}

host() {
  "$host_bin" --plugin "$plugin" --data "$demo/data" --ca "$state/ca.pem" \
    --service "$service_url" --key-block "$demo/key-block.bin" "$@"
}

start_service
echo "reference service: $(head -n 1 "$demo/service.log")"
echo
if [ "$mode" = "--interactive" ]; then
  host --interactive
  exit
fi
echo "=== Run 1: a DJ logs in for the first time ==="
host
echo
echo "=== Run 2: the next start resumes the stored login without asking ==="
host
stop_service
echo
echo "=== Run 3: the service cannot be reached: offline login, playlists from local copies ==="
host --service-stopped
