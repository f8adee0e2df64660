#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz-mode build for a bounded time and fails if any of them
# finds a crash, a leak, a time-out or a sanitizer report.
#
#   fuzz/run_fuzzers.sh <fuzz-build-dir> <seconds-per-target>
#
# A target is a folder fuzz/<name>/ with a seed corpus in corpus/ and a binary fuzz_<name> in
# the build; an optional one-line file fuzz/<name>/flags holds extra libFuzzer flags for it.
# Seeds are copied to a temporary working corpus, so the repository is never written; findings
# (crash-*, leak-*, timeout-* files) land in <build>/fuzz-findings/<name>/. Each target's
# libFuzzer output goes to <build>/fuzz-logs/<name>.log and the console gets one line per
# target; the last line reads "<clean>/<targets> fuzz targets ran clean".
set -euo pipefail

if [[ $# -ne 2 || ! -d "$1" || ! "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 <fuzz-build-dir> <seconds-per-target>" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
seconds=$2
fuzz_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work_root=$(mktemp -d)
trap 'rm -rf "$work_root"' EXIT

count_inputs() { # <corpus-dir>
  find "$1" -type f | wc -l
}

targets=0
failed=()
for target_dir in "$fuzz_dir"/*/; do
  name=$(basename "$target_dir")
  [[ -d "$target_dir/corpus" ]] || continue
  targets=$((targets + 1))
  binary="$build_dir/fuzz/$name/fuzz_$name"
  if [[ ! -x "$binary" ]]; then
    echo "fuzz_$name: no binary at $binary (build it first)"
    failed+=("fuzz_$name (not built)")
    continue
  fi
  corpus="$work_root/$name"
  findings="$build_dir/fuzz-findings/$name"
  log="$build_dir/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  cp -R "$target_dir/corpus/." "$corpus/"
  extra=()
  if [[ -f "$target_dir/flags" ]]; then
    read -r -a extra <"$target_dir/flags"
  fi
  seeds=$(count_inputs "$corpus")
  if "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${extra[@]}" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$name: clean, ${runs:-?} runs in ${seconds} s from $seeds seeds, corpus now" \
      "$(count_inputs "$corpus") inputs${extra[*]:+ (${extra[*]})}"
  else
    echo "fuzz_$name: FAILED; libFuzzer's output is in $log, findings in $findings/"
    grep -m 1 -E '^SUMMARY: |ERROR: libFuzzer' "$log" | sed 's/^/  /' || true
    failed+=("fuzz_$name")
  fi
done

if [[ $targets -eq 0 ]]; then
  echo "no fuzz targets found under $fuzz_dir" >&2
  exit 1
fi
if [[ ${#failed[@]} -ne 0 ]]; then
  echo "FAILED: ${failed[*]}"
fi
echo "$((targets - ${#failed[@]}))/$targets fuzz targets ran clean"
[[ ${#failed[@]} -eq 0 ]]
