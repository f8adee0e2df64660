#!/usr/bin/env bash
# The delayed-network benchmark: the plug-in beside curl over a link with real round trips.
#   bash bench/network/run_network_bench.sh <build-dir> <markdown-file> <png-file>
# Builds two network namespaces, one for the reference service and one for the host, each with
# a tap of its own on a `vde_switch --hub`; `wirefilter` joins the two switches and delays
# (and, for one row, limits) what passes. The service listens on its namespace's address; in
# the host's namespace a tcp_forwarder listens on 127.0.0.1 and the demo port and passes every
# connection across the link. That is where the demo flavour of the plug-in, whose service URL
# and CA file are compiled in, looks for the service, and its certificate names 127.0.0.1: the
# plug-in under test is the one the demo ships, unchanged, and the service runs with the demo's
# state folder, whose CA that plug-in trusts. network_host then measures every operation in
# interleaved rounds at round trips of 0, 20, 50 and 100 ms and at 0 and 50 ms over 20 Mbit/s.
# network_report.py appends the tables to <markdown-file> and draws <png-file>.
# Needs root (namespaces, taps) and /dev/net/tun; skips with one line otherwise. Installs vde2
# and gnuplot when missing. Everything it made goes again when it ends, also on failure.
# Then, over a link of 50 ms limited to 20 and to 10 Mbit/s, deck_host plays deck A while three
# preloads run (deck_report.py appends its table and draws <png-file> with "-decks" added). For
# that part the forwarder runs with buffers of fixed size, so that a receive the plug-in holds
# stops the service's sender as over a direct connection, rather than the forwarder's own
# buffers taking megabytes of the held preloads' bytes over the link meanwhile.
# CRATEWAY_NETWORK_ROUNDS sets the rounds per link (default 9), CRATEWAY_DECK_ROUNDS those of
# the decks (default 3); CRATEWAY_NETWORK_PARTS="links" or "decks" runs one part alone;
# CRATEWAY_DECK_PLUGIN names another build of the demo plug-in for the decks (one without the
# link arbiter, for bench/network/deck_baseline.tsv) and CRATEWAY_DECK_RESULTS a file that gets
# a copy of the decks' measurements.
set -euo pipefail

build="${1:?usage: run_network_bench.sh <build-dir> <markdown-file> <png-file>}"
document="${2:?usage: run_network_bench.sh <build-dir> <markdown-file> <png-file>}"
plot="${3:?usage: run_network_bench.sh <build-dir> <markdown-file> <png-file>}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rounds="${CRATEWAY_NETWORK_ROUNDS:-9}"
deck_rounds="${CRATEWAY_DECK_ROUNDS:-3}"
parts="${CRATEWAY_NETWORK_PARTS:-links decks}"

skip() {
  echo "delayed-network benchmark skipped: $*"
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
[ -c /dev/net/tun ] || skip "there is no /dev/net/tun for the taps"
probe_namespace="crateway-probe-$$"
ip netns add "$probe_namespace" 2>/dev/null || skip "network namespaces cannot be made here"
ip netns del "$probe_namespace"

missing=()
command -v vde_switch >/dev/null && command -v wirefilter >/dev/null || missing+=(vde2)
command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing ${missing[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" \
    >/dev/null
fi

port="$(sed -n 's/^CRATEWAY_DEMO_PORT:STRING=//p' "$build/CMakeCache.txt")"
state="$(sed -n 's/^CRATEWAY_DEMO_STATE_DIR:PATH=//p' "$build/CMakeCache.txt")"
plugin="$(cd "$build" && pwd)/src/libcrateway-demo.so"
service="$build/tools/devservice/crateway-devservice"
forwarder="$build/bench/network/tcp_forwarder"
host="$build/bench/network/network_host"
deck_host="$build/bench/network/deck_host"
deck_plugin="${CRATEWAY_DECK_PLUGIN:-$plugin}"
for file in "$plugin" "$deck_plugin" "$service" "$forwarder" "$host" "$deck_host"; do
  [ -x "$file" ] || [ -f "$file" ] || {
    echo "run_network_bench.sh: $file is missing; build $build first" >&2
    exit 1
  }
done

service_address=10.77.0.1
host_address=10.77.0.2
service_namespace="crateway-service-$$"
host_namespace="crateway-host-$$"
work="$(mktemp -d "${TMPDIR:-/tmp}/crateway-network-XXXXXX")"
pids=()

cleanup() {
  local daemons=()
  for pidfile in "$work"/*.pid; do
    [ -f "$pidfile" ] && daemons+=("$(cat "$pidfile")")
  done
  for pid in "${pids[@]}" "${daemons[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  # A switch takes a few seconds to let go of its tap; the namespace goes after it.
  for pid in "${daemons[@]}"; do
    for _ in $(seq 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  ip netns del "$service_namespace" 2>/dev/null || true
  ip netns del "$host_namespace" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

in_host() { ip netns exec "$host_namespace" "$@"; }

# The two sides: a namespace, a hub and its tap each.
for side in service host; do
  namespace="${side}_namespace"
  address="${side}_address"
  ip netns add "${!namespace}"
  ip netns exec "${!namespace}" ip link set lo up
  ip netns exec "${!namespace}" vde_switch --hub --sock "$work/$side.switch" --tap crateway0 \
    --daemon --pidfile "$work/$side-switch.pid"
  for _ in $(seq 50); do
    ip -n "${!namespace}" link show crateway0 >/dev/null 2>&1 && break
    sleep 0.1
  done
  ip -n "${!namespace}" addr add "${!address}/24" dev crateway0
  ip -n "${!namespace}" link set crateway0 up
done

# The link between the hubs: wirefilter with this round trip (half of it each way) and, when
# given, this bandwidth in bytes per second.
set_link() { # <round-trip-ms> <bytes-per-second or 0>
  if [ -f "$work/link.pid" ]; then
    kill "$(cat "$work/link.pid")" 2>/dev/null || true
    rm -f "$work/link.pid"
    sleep 0.2
  fi
  local limits=(--delay "$(($1 / 2))")
  [ "$2" -eq 0 ] || limits+=(--band "$2")
  wirefilter --vde-plug "$work/service.switch:$work/host.switch" "${limits[@]}" \
    --daemon --pidfile "$work/link.pid"
  for _ in $(seq 100); do
    in_host bash -c "exec 3<>/dev/tcp/$service_address/$port" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "run_network_bench.sh: the link does not carry connections" >&2
  return 1
}

mkdir -p "$state"
# ip netns exec becomes the program, so that $! is the pid to end.
ip netns exec "$service_namespace" "$service" --state-dir "$state" --port "$port" --address "$service_address" --quiet \
  >"$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  grep -q "listening" "$work/service.log" && break
  sleep 0.1
done
grep -q "listening" "$work/service.log" || {
  cat "$work/service.log" >&2
  exit 1
}
# The service names its own address in its endpoint file, which the demo flavour follows; the
# host reaches it through the forwarder on its loopback, the address the certificate names.
echo "https://127.0.0.1:$port/v4" >"$state/endpoint.txt"
forwarder_pid=""
start_forwarder() { # [receive-buffer-bytes]
  if [ -n "$forwarder_pid" ]; then
    kill "$forwarder_pid" 2>/dev/null || true
    wait "$forwarder_pid" 2>/dev/null || true
  fi
  ip netns exec "$host_namespace" "$forwarder" "127.0.0.1:$port" "$service_address:$port" "$@" \
    >>"$work/forwarder.log" 2>&1 &
  forwarder_pid=$!
  pids+=($!)
  for _ in $(seq 100); do
    in_host bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "run_network_bench.sh: the forwarder does not listen" >&2
  return 1
}
start_forwarder

# Round trip in ms and bandwidth in bytes per second (0: as fast as the machine goes).
links=("0 0" "20 0" "50 0" "100 0" "0 2500000" "50 2500000")
first_user=500000
for link in "${links[@]}"; do
  [[ " $parts " == *" links "* ]] || break
  read -r rtt band <<<"$link"
  echo "== delayed network: ${rtt} ms round trip$([ "$band" -eq 0 ] || echo ", $((band * 8 / 1000000)) Mbit/s"), $rounds rounds"
  set_link "$rtt" "$band"
  in_host "$host" --plugin "$plugin" --service-url "https://127.0.0.1:$port/v4" \
    --ca "$state/ca.pem" --rounds "$rounds" --first-user "$first_user" \
    --probe "$service_address:$port" | sed "s/^/$rtt\t$band\t/" >>"$work/results.tsv"
  first_user=$((first_user + 1000))
done

if [[ " $parts " == *" links "* ]]; then
  python3 "$here/network_report.py" "$work/results.tsv" "$document" "$plot"
fi

# The shared link at 50 ms: deck A playing while three preloads run, at 20 Mbit/s in every
# scenario and at 10 Mbit/s with the preloads beside it.
# Each scenario beside deck A alone on the same link at the same rate, its yardstick.
deck_links=("2500000 alone,together,jump,late,wav,alone-wav" "1250000 together,alone 10mbit")
if [[ " $parts " == *" decks "* ]]; then
  # A preload whose receive the plug-in holds must stop taking the link, as it does over a
  # direct connection: the forwarder keeps twice what the 50 ms link carries at 20 Mbit/s.
  start_forwarder 262144
  for deck_link in "${deck_links[@]}"; do
    read -r band scenarios label <<<"$deck_link"
    echo "== shared link: 50 ms round trip, $((band * 8 / 1000000)) Mbit/s, $scenarios, $deck_rounds rounds"
    set_link 50 "$band"
    in_host "$deck_host" --plugin "$deck_plugin" --ca "$state/ca.pem" --rounds "$deck_rounds" \
      --first-user "$first_user" --band "$band" --scenarios "$scenarios" \
      ${label:+--label "$label"} >>"$work/decks.tsv"
    first_user=$((first_user + 1000))
  done
  python3 "$here/deck_report.py" "$work/decks.tsv" "$document" "${plot%.png}-decks.png" \
    "$here/deck_baseline.tsv"
  [ -z "${CRATEWAY_DECK_RESULTS:-}" ] || cp "$work/decks.tsv" "$CRATEWAY_DECK_RESULTS"
fi
