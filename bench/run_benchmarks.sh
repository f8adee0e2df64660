#!/usr/bin/env bash
# Runs every benchmark of a release build in one go and writes docs/performance.md (with the
# footprint table, and the delayed-network tables and docs/performance-network.png where network
# namespaces can be made).
#   bash bench/run_benchmarks.sh <build-dir>
# Each program runs its repetitions interleaved with those of its yardsticks (the machine may be
# busy with other work, which then slows both alike); performance_report.py turns the medians
# into ratios against the named peers, prints the table and writes the document.
set -euo pipefail

build="${1:?usage: run_benchmarks.sh <build-dir>}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
results="$(mktemp -d "${TMPDIR:-/tmp}/crateway-bench-XXXXXX")"
trap 'rm -rf "$results"' EXIT

run() {  # <label> <program> <json-name> [arguments...]
  local label="$1" program="$build/bench/$2" name="$3"
  shift 3
  echo "== $label =="
  "$program" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results/$name.json" --benchmark_out_format=json "$@"
}

run "JSON parse and print beside cJSON and RapidJSON" json/bench_json json \
  --benchmark_repetitions=5 --benchmark_min_time=0.2
run "library start-up over 1 000 and 10 000 stored tracks" startup/library_startup_bench startup \
  --benchmark_repetitions=5
run "resident memory of four slots" host/host_bench memory --benchmark_filter=ResidentMemory
run "entry points beside curl and pread" host/host_bench host --benchmark_filter=-ResidentMemory
run "user database" database/database_bench database
run "track store beside curl and pread" store/store_bench store
run "request layer beside curl" net/net_fetch_bench net
echo "== crateway_readtrack at its worst while four decks download, jump, open and close =="
"$build/bench/host/readtrack_latency_bench"
# Its own process, as a host loads the plug-in; the idle spells last
# CRATEWAY_FOOTPRINT_IDLE_SECONDS each (60 unless set, shorter for a quick look).
echo "== footprint of the plug-in in a host's process =="
"$build/bench/footprint/footprint_host" --plugin "$build/src/libcrateway-demo.so" \
  --out "$results/footprint.json" --idle-seconds "${CRATEWAY_FOOTPRINT_IDLE_SECONDS:-60}"

echo
python3 "$here/performance_report.py" "$results" "$source_dir/docs/performance.md"
bash "$here/network/run_network_bench.sh" "$build" "$source_dir/docs/performance.md" \
  "$source_dir/docs/performance-network.png"
