#!/usr/bin/env bash
# The host developer kit from a host's point of view: installs this build into a fresh prefix
# (the plug-in, its header, the CMake and pkg-config packages, and the demo flavour of the
# plug-in), builds examples/c_host against the installed package alone, starts the reference
# service on a free loopback port and runs the example with the installed demo plug-in, which
# finds the service through the endpoint file in the service's state folder: login, search, and a track opened and read to its end while it downloads; then once
# more in the same data folder, where the stored login resumes without a browser and the stored
# track is readable at once.
#
#   run_c_host.sh CMAKE BUILD_DIR SOURCE_DIR CONFIG C_COMPILER SERVICE_BIN STATE_DIR WORK_DIR
#
# Run by ctest (tests/hostkit/CMakeLists.txt) under the resource lock "demo_state": the demo
# flavour reads its endpoint from the one state folder of this clone, which the demo shares.
set -euo pipefail

cmake_bin="$1" build="$2" source="$3" config="$4" c_compiler="$5"
service_bin="$6" state="$7" work="$8"

prefix="$work/prefix"
example_build="$work/c-host-build"
data="$work/data"
log="$work/c-host.log"

fail() {
  echo "hostkit: $*" >&2
  exit 1
}

# Runs a step quietly; on failure shows its output and stops.
quietly() {
  "$@" >"$work/step.log" 2>&1 || {
    cat "$work/step.log" >&2
    fail "failed: $*"
  }
}

rm -rf "$work"
mkdir -p "$work"

echo "== install into $prefix =="
quietly "$cmake_bin" --install "$build" --config "$config" --prefix "$prefix"
quietly "$cmake_bin" --install "$build" --config "$config" --prefix "$prefix" --component demo
for file in lib/libcrateway.so.2.2.11 lib/libcrateway.so.2 lib/libcrateway.so \
  include/crateway/crateway.h lib/cmake/crateway/crateway-config.cmake \
  lib/cmake/crateway/crateway-config-version.cmake lib/pkgconfig/crateway.pc \
  lib/libcrateway-demo.so; do
  [ -e "$prefix/$file" ] || fail "the installation lacks $file"
done
[ "$(readlink "$prefix/lib/libcrateway.so.2")" = libcrateway.so.2.2.11 ] ||
  fail "libcrateway.so.2 does not name libcrateway.so.2.2.11"

echo "== pkg-config =="
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
version="$(pkg-config --modversion crateway)"
[ "$version" = 2.2.11 ] || fail "crateway.pc gives version '$version'"
# The .pc file's include folder must hold the header: compile one file of the example with it.
"$c_compiler" -std=c11 -fsyntax-only $(pkg-config --cflags crateway) \
  "$source/examples/c_host/crateway_plugin.c" || fail "the header is not found through crateway.pc"

echo "== build examples/c_host against the installed package =="
quietly "$cmake_bin" -S "$source/examples/c_host" -B "$example_build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE="$config" -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_C_FLAGS=-Werror
quietly "$cmake_bin" --build "$example_build" --config "$config"
host_bin="$(find "$example_build" -name crateway-c-host -type f -perm -u+x | head -n 1)"
[ -n "$host_bin" ] || fail "the example was not built"

echo "== reference service on a free port =="
service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap stop_service EXIT
"$service_bin" --state-dir "$state" --port 0 --quiet >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on https://127.0.0.1:" "$work/service.log" && break
  kill -0 "$service_pid" 2>/dev/null || fail "the service did not start: $(cat "$work/service.log")"
  sleep 0.1
done
grep -q "listening" "$work/service.log" || fail "the service is not listening"
grep -qx "$(sed -n 's/^crateway-devservice listening on //p' "$work/service.log")" \
  "$state/endpoint.txt" || fail "the service did not write its endpoint into $state"

head -c 512 /dev/urandom >"$work/key-block.bin"

# run_host LOG: one run of the example; its output goes to LOG and to the test's output.
run_host() {
  local status=0
  "$host_bin" --plugin "$prefix/lib/libcrateway-demo.so" --data "$data" \
    --key-block "$work/key-block.bin" --ca "$state/ca.pem" --search night 2>&1 | tee "$1" ||
    status=$?
  # Each step of the tour, as the example prints it.
  grep -q "^<- status 0: Login success.$" "$1" || fail "the login did not succeed"
  grep -q "^   first track: " "$1" || fail "the search found no track"
  grep -q "^   end of track after " "$1" || fail "the track was not read to its end"
  [ "$status" -eq 0 ] || fail "the example failed (exit status $status)"
}

echo "== run the example: first login, the track streams in =="
run_host "$work/first-run.log"
for file in d.txt u.txt; do
  [ -f "$data/$file" ] || fail "the data folder lacks $file"
done
user_folder="$(find "$data" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
for file in u.txt r.txt sqlite3.db backup.db ev pl tr; do
  [ -e "$user_folder/$file" ] || fail "the user folder lacks $file"
done
ls "$user_folder"/tr/*.trk >/dev/null 2>&1 || fail "no track file was stored"

echo "== run the example again: the stored login resumes, the stored track reads at once =="
run_host "$work/second-run.log"
! grep -q "^<- status 1: " "$work/second-run.log" || fail "the stored login was not resumed"
grep -q "(waited for bytes 0 times)$" "$work/second-run.log" ||
  fail "the stored track was not readable at once"
echo "hostkit: the example host ran the whole tour twice"
