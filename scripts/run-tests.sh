#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. Release build (warnings as errors, benchmarks compiled) and ctest;
#   2. AddressSanitizer + UBSan build and ctest;
#   3. ThreadSanitizer build of the tests where a second thread interrupts a query, and of the C
#      library's tests with many host threads;
#   4. the libFuzzer targets, each for a short run from its seeds. The run is fixed (seed and
#      number of inputs) so that CI repeats what a developer ran; explore for longer by hand with
#      TW_FUZZ_RUNS=-1 and TW_FUZZ_SECONDS;
#   5. the Windows cross build and its tests under Wine (scripts/build-windows.sh --test): its
#      build (with the first build of its OpenSSL) runs in the background from the start, at the
#      lowest priority, so that it takes the processors that the Linux steps leave idle; its tests
#      run last, alone, as they share the test servers.
# The PostgreSQL and Redis test servers are started around the ctest runs. Each step's wall time
# is printed at the end.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# Each step's wall time, printed as a table when the run ends (passed or not).
. scripts/ci-steps.sh
run_start=$SECONDS
TW_STEP_LOG=$(mktemp /tmp/tw-steps.XXXXXX)
export TW_STEP_LOG
: >"$TW_STEP_LOG.counts"

step "install the dependencies"
bash scripts/install-deps.sh --windows

jobs=$(nproc)

# Room on the disk: CI machines come with little to spare, so say what there is at each step. In CI
# a tree whose tests have passed is removed before the next one is built, so that the run needs room
# for one tree at a time; a developer's run keeps its trees for the next incremental build.
room() { echo "-- free on this disk: $(df -h --output=avail . | tail -n 1 | tr -d ' ')"; }
done_with() { if [ "${CI:-}" = true ]; then rm -rf "$1"; fi; }
room

# Sanitizer trees keep line tables only, compressed, and their executables drop unused sections and
# pack their relative relocations: reports still name the file and line, and the AddressSanitizer
# tree takes a third of the room it takes with full debug information (2.3 GB against 7 GB).
lean_flags="-O2 -g1 -gz -ffunction-sections -fdata-sections -DNDEBUG"
lean_link="-gz -Wl,--gc-sections -Wl,-z,pack-relative-relocs"
lean_tree=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$lean_flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$lean_flags"
  "-DCMAKE_EXE_LINKER_FLAGS=$lean_link" "-DCMAKE_SHARED_LINKER_FLAGS=$lean_link")

fuzz_runs=${TW_FUZZ_RUNS:-30000}
fuzz_seconds=${TW_FUZZ_SECONDS:-90}
# The servers run as the postgres user, which may not be able to enter a checkout under a private
# directory (a clone in a mktemp -d, a home directory): give them a directory of their own in /tmp.
servers_dir=$(mktemp -d /tmp/tw-test-servers.XXXXXX)
chmod 755 "$servers_dir"

stop_servers() {
  if [ -x scripts/test-servers.sh ] && [ -d "$servers_dir" ]; then
    scripts/test-servers.sh stop "$servers_dir" || true
    rm -rf "$servers_dir"
  fi
}
windows_pid=
at_exit() {
  local status=$?
  # A Windows build still running in the background when the run fails.
  if [ -n "$windows_pid" ] && kill -0 "$windows_pid" 2>/dev/null; then
    kill -- -"$windows_pid" 2>/dev/null || true
  fi
  stop_servers
  print_step_times
  echo "  $(printf '%-48s %5d s  %3d:%02d' total $((SECONDS - run_start)) \
    $(((SECONDS - run_start) / 60)) $(((SECONDS - run_start) % 60)))"
  rm -f "$TW_STEP_LOG" "$TW_STEP_LOG.counts"
  exit "$status"
}
trap at_exit EXIT

if [ -x scripts/test-servers.sh ]; then
  step "start the test servers"
  scripts/test-servers.sh start "$servers_dir"
  export TW_TEST_ENV="$servers_dir/servers.env"
fi

# In a process group of its own (job control on while it starts), to be stopped whole; in the same
# session, as the kernel shares the processor equally between sessions whatever their priority.
echo "== windows cross build, in the background (log: build/windows-build.log)"
mkdir -p build
# Its outcome is written to a file: a wait for the process could find it already reaped.
rm -f build/windows-build.status
set -m
(
  windows_status=0
  TW_STEP_SUFFIX=" (background)" nice -n 19 bash scripts/build-windows.sh --test --build-only ||
    windows_status=$?
  echo "$windows_status" >build/windows-build.status
) >build/windows-build.log 2>&1 </dev/null &
windows_pid=$!
set +m

# Every tree is configured with each of the project's options given, so that what an earlier
# configure left in its cache (scripts/demo.sh builds build/release with the tests off, a hand
# build may have chosen anything) cannot weaken the run.
run_suite() {
  local what=$1 dir=$2
  shift 2
  step "$what build"
  cmake -S . -B "$dir" -G Ninja -DTW_TESTS=ON -DTW_FUZZ=OFF -DTW_TSAN=OFF -DTW_UNITY_BUILD=ON \
    -DTW_TEST_PROGRAM_PER_FILE=OFF "$@"
  cmake --build "$dir" -j "$jobs"
  # A test that fails is run once more: a few end-to-end and server tests race real timers and
  # can lose on a loaded machine; one that fails twice fails the run. A tree without tests fails.
  step "$what tests"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --repeat until-pass:2
  step_end
  count_ctest "$what" "$dir"
  done_with "$dir"
  room
}

run_suite release build/release -DCMAKE_BUILD_TYPE=Release -DTW_WERROR=ON -DTW_BENCH=ON -DTW_SANITIZE=OFF

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite sanitizer build/asan "${lean_tree[@]}" -DTW_WERROR=ON -DTW_BENCH=OFF -DTW_SANITIZE=ON

# Thread sanitizer: interrupts and cancels, the MCP watchdog, the C library under many threads.
step "thread sanitizer build"
# Warnings are not errors here: GCC warns that ThreadSanitizer does not support the atomic fences
# in Asio's headers. A program per test file: only these few are built.
cmake -S . -B build/tsan -G Ninja "${lean_tree[@]}" -DTW_TSAN=ON -DTW_TESTS=ON \
  -DTW_SANITIZE=OFF -DTW_FUZZ=OFF -DTW_BENCH=OFF -DTW_WERROR=OFF -DTW_UNITY_BUILD=ON \
  -DTW_TEST_PROGRAM_PER_FILE=ON
cmake --build build/tsan -j "$jobs" --target tarnwick e2e_mcp_test \
  tw_driver_sqlite_sqlite_interrupt_test tw_ffi_concurrency_test tw_ffi_concurrency_pg_test \
  tw_ffi_text_export_concurrency_test tw_ffi_staging_concurrency_test \
  tw_driver_postgres_cancel_pg_test e2e_cli_interrupt_test
step "thread sanitizer tests"
tsan_run() {
  local log
  log=build/tsan/$(basename "$1").log
  if ! TSAN_OPTIONS=halt_on_error=1 "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "thread sanitizer: failed: $*" >&2
    return 1
  fi
  tail -n 3 "$log"
  tsan_logs+=("$log")
}
tsan_logs=()
tsan_run build/tsan/core/drivers/sqlite/tw_driver_sqlite_sqlite_interrupt_test
tsan_run build/tsan/tests/e2e/e2e_mcp_test --gtest_filter='*Interrupted*'
tsan_run build/tsan/core/tw-ffi/tw_ffi_concurrency_test
tsan_run build/tsan/core/tw-ffi/tw_ffi_concurrency_pg_test
tsan_run build/tsan/core/tw-ffi/tw_ffi_text_export_concurrency_test
tsan_run build/tsan/core/tw-ffi/tw_ffi_staging_concurrency_test
tsan_run build/tsan/core/drivers/postgres/tw_driver_postgres_cancel_pg_test
tsan_run build/tsan/tests/e2e/e2e_cli_interrupt_test
step_end
count_gtest_log "thread sanitizer" "${tsan_logs[@]}"
done_with build/tsan
room

if [ -f fuzz/CMakeLists.txt ]; then
  step "fuzz build"
  echo "-- ${fuzz_runs} inputs each, at most ${fuzz_seconds}s"
  CC=clang-19 CXX=clang++-19 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTW_FUZZ=ON -DTW_TESTS=OFF -DTW_SANITIZE=OFF -DTW_TSAN=OFF -DTW_BENCH=OFF -DTW_UNITY_BUILD=ON
  cmake --build build/fuzz -j "$jobs"
  step "fuzz runs"
  # One target per processor at a time: each run is single-threaded and fixed by its seed and
  # number of inputs, so running them side by side changes nothing but the wall time.
  fuzz_one() {
    local target=$1 name corpus seeds log status=0
    name=$(basename "$target")
    # A fresh corpus each time, so that the run depends on the seeds alone.
    corpus="build/fuzz/corpus/$name"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    seeds="fuzz/seeds/${name#fuzz_}"
    [ -d "$seeds" ] || seeds=
    log="build/fuzz/$name.log"
    "$target" -seed=1 -runs="$fuzz_runs" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="build/fuzz/$name-" "$corpus" $seeds \
      >"$log" 2>&1 || status=$?
    echo "$status" >"build/fuzz/$name.status"
  }
  # Through xargs, not the shell's jobs: the Windows build is one of those.
  export -f fuzz_one
  export fuzz_runs fuzz_seconds
  fuzz_targets=()
  for target in build/fuzz/fuzz/fuzz_*; do
    if [ -x "$target" ]; then fuzz_targets+=("$(basename "$target")"); fi
  done
  if [ ${#fuzz_targets[@]} -gt 0 ]; then
    printf 'build/fuzz/fuzz/%s\n' "${fuzz_targets[@]}" |
      xargs -P "$jobs" -I '{}' bash -c 'fuzz_one "$1"' fuzz_one '{}'
  fi
  fuzz_failed=0
  for name in "${fuzz_targets[@]}"; do
    echo "-- $name: $(grep -E '^stat::number_of_executed_units' "build/fuzz/$name.log" || true)"
    if [ "$(cat "build/fuzz/$name.status")" != 0 ]; then
      tail -n 40 "build/fuzz/$name.log"
      fuzz_failed=1
    fi
  done
  [ "$fuzz_failed" = 0 ] || exit 1
  step_end
  count_note "fuzz: ${#fuzz_targets[@]} targets, $(cat build/fuzz/fuzz_*.log |
    awk '/^stat::number_of_executed_units/ { n++; sum += $2 } END { printf "%d inputs run in all", sum }')"
  done_with build/fuzz
  room
fi

step "windows: rest of the background build"
wait "$windows_pid" || true
windows_pid=
cat build/windows-build.log
windows_status=$(cat build/windows-build.status 2>/dev/null || echo "no status")
if [ "$windows_status" != 0 ]; then
  echo "windows cross build failed ($windows_status)" >&2
  exit 1
fi
step_end
echo "== windows tests under Wine"
bash scripts/build-windows.sh --test

echo "== all tests passed"
