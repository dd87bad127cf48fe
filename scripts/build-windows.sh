#!/usr/bin/env bash
# Cross-builds the Windows x64 deliverables from this tree with MinGW-w64:
#
#   scripts/build-windows.sh          tw_ffi.dll, its import library tw_ffi.lib, tw_ffi.h and
#                                     tarnwick.exe, installed in build/windows/dist (the
#                                     binaries stripped; build/windows keeps them whole)
#   scripts/build-windows.sh --test   the same tree with its tests, run under Wine (see below)
#   ... --test --build-only           builds all that --test runs, and runs none of it (so that
#                                     the build can go on while something else runs; a --test
#                                     afterwards finds it built)
#
# Installs the Debian packages it needs, then prepares the target's libraries outside the clone,
# in TW_WIN_CACHE (~/.cache/tarnwick/mingw64 unless set), each directory named by the versions it
# was built from, so that a second run builds none of them again:
#   - OpenSSL, static, from Debian's own source package of the OpenSSL the Linux build uses (or,
#     when the archive no longer serves that version's files, of the newest one it serves), its
#     upstream tarball checked against the sha256 of the archive's Sources index;
#   - GoogleTest and GoogleMock, from Debian's /usr/src/googletest (--test only);
#   - the Asio headers alone (asio/ and asio.hpp), from Debian's libasio-dev.
# TW_JOBS sets the build's parallelism (the number of processors unless set).
#
# --test runs, in a fresh Wine prefix (build/windows/wineprefix): every test program through
# ctest's cross-compiling emulator (the server tests read TW_TEST_ENV as on Linux; the servers of
# scripts/test-servers.sh run on Linux; the tests of the system's messages once more in a French
# and a Japanese locale), the C hosts and the README's example compiled with the cross compiler
# against the DLL, the DLL's export table; the stripped deliverables of build/windows/dist; then
# the end-to-end tests, built for Linux in build/windows-e2e, against tarnwick.exe through a Wine
# wrapper.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

test=0
run=1
for arg in "$@"; do
  case "$arg" in
    --test) test=1 ;;
    --build-only) run=0 ;;
    *)
      echo "usage: $0 [--test [--build-only]]" >&2
      exit 2
      ;;
  esac
done

# Step times: into the table of scripts/run-tests.sh when it runs this, else a table of its own.
. scripts/ci-steps.sh
own_step_log=0
if [ -z "${TW_STEP_LOG:-}" ]; then
  TW_STEP_LOG=$(mktemp /tmp/tw-steps.XXXXXX)
  export TW_STEP_LOG
  own_step_log=1
fi
at_exit() {
  local status=$?
  if [ -n "${wineserver:-}" ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
  step_end
  if [ "$own_step_log" = 1 ]; then
    print_step_times
    rm -f "$TW_STEP_LOG" "$TW_STEP_LOG.counts"
  fi
  exit "$status"
}
trap at_exit EXIT

step "windows: dependencies"
if [ "$test" = 1 ]; then
  bash scripts/install-deps.sh --windows
else
  bash scripts/install-deps.sh --demo --windows
fi

jobs=${TW_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
toolchain=$root/cmake/toolchain-mingw64.cmake
cache=${TW_WIN_CACHE:-$HOME/.cache/tarnwick/mingw64}
build=build/windows
mkdir -p "$cache"

version_of() { dpkg-query -W -f='${Version}' "$1"; }
# A version as part of a directory name (an epoch's colon is no friend of search paths).
as_name() { printf '%s' "$1" | tr -c 'A-Za-z0-9.+~_-' '_'; }
# Libraries are kept apart by the compiler and C runtime that built them as well.
toolchain_key=gcc$(as_name "$(version_of "gcc-mingw-w64-x86-64-posix")")-crt$(as_name \
  "$(version_of mingw-w64-x86-64-dev)")

# Runs a step quietly into its log; shows the end of the log when it fails.
quiet() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "build-windows: failed: $* (log: $log)" >&2
    return 1
  fi
}

# apt with a configuration of its own under the cache: deb-src entries for the machine's Debian
# suites, with their own package lists, so that the machine's apt setup is left as it is.
apt_dir=$cache/apt
private_apt() { APT_CONFIG=$apt_dir/apt.conf "$@"; }
prepare_private_apt() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
APT::Sandbox::User "$(id -un)";
EOF
  # deb822 stanzas (*.sources) that are enabled, of type deb, for this release's suites.
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v codename="$codename" '
      BEGIN { RS = ""; ORS = "\n\n" }
      {
        n = split($0, lines, "\n"); deb = 0; ours = 0; off = 0
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^Types:/ && lines[i] ~ /[ \t]deb([ \t]|$)/) deb = 1
          if (lines[i] ~ /^Enabled:[ \t]*no/) off = 1
          if (lines[i] ~ /^Suites:/) {
            m = split(lines[i], suites, /[ \t]+/)
            for (j = 2; j <= m; j++) if (suites[j] ~ "^" codename "(-|$)") ours = 1
          }
        }
        if (!deb || !ours || off) next
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^Types:/) lines[i] = "Types: deb-src"
          printf "%s\n", lines[i]
        }
        printf "\n"
      }' "$f"
  done >"$apt_dir/sources.list.d/deb-src.sources"
  # One-line entries (sources.list, *.list): "deb [options] uri suite components".
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v codename="$codename" '
      $1 == "deb" {
        rest = $0; sub(/^deb[ \t]+/, "", rest); opts = ""
        if (rest ~ /^\[/) {
          opts = substr(rest, 1, index(rest, "]"))
          rest = substr(rest, index(rest, "]") + 1)
        }
        split(rest, f, /[ \t]+/); if (f[1] == "") { f[1] = f[2]; f[2] = f[3] }
        if (f[2] ~ "^" codename "(-|/|$)") print "deb-src " opts rest
      }' "$f"
  done >"$apt_dir/sources.list.d/deb-src.list"
  if [ ! -s "$apt_dir/sources.list.d/deb-src.sources" ] &&
     [ ! -s "$apt_dir/sources.list.d/deb-src.list" ]; then
    echo "build-windows: no Debian $codename entries in the apt sources to take deb-src from" >&2
    return 1
  fi
  echo "build-windows: reading the Debian source indexes"
  quiet "$apt_dir/update.log" private_apt apt-get -q update
}

# The versions on standard input, newest first by Debian's ordering.
by_version_desc() {
  local v sorted=()
  while read -r v; do
    [ -n "$v" ] || continue
    local i=${#sorted[@]}
    sorted+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "$v" gt "${sorted[$((i - 1))]}"; do
      sorted[i]=${sorted[$((i - 1))]}
      i=$((i - 1))
    done
    sorted[i]=$v
  done
  printf '%s\n' "${sorted[@]}"
}

# OpenSSL, static, for mingw64: named after the Linux build's OpenSSL version, built from that
# source when the archive still offers it, else from the newest version whose files it serves.
ssl_want=$(dpkg-query -W -f='${source:Version}' libssl-dev)
ssl_dir=$cache/openssl-$(as_name "$ssl_want")-$toolchain_key
prepare_openssl() {
  prepare_private_apt
  local showsrc candidates ver="" v sha orig work
  showsrc=$(private_apt apt-cache showsrc --only-source openssl)
  candidates=$(awk '/^Version:/ { print $2 }' <<<"$showsrc" | sort -u | by_version_desc)
  if grep -qxF "$ssl_want" <<<"$candidates"; then
    candidates=$(printf '%s\n%s\n' "$ssl_want" "$(grep -vxF "$ssl_want" <<<"$candidates")")
  fi
  work=$(mktemp -d "$cache/openssl-work.XXXXXX")
  for v in $candidates; do
    rm -rf "$work/download"
    mkdir "$work/download"
    if (cd "$work/download" &&
        private_apt apt-get -q source --download-only "openssl=$v" >"$work/source.log" 2>&1); then
      ver=$v
      break
    fi
    echo "build-windows: the archive does not serve openssl $v's files; trying an older one"
  done
  if [ -z "$ver" ]; then
    tail -n 20 "$work/source.log" >&2
    echo "build-windows: no openssl source package could be fetched" >&2
    return 1
  fi
  # The upstream tarball's sha256 as the Sources index gives it for that version.
  read -r sha orig < <(awk -v ver="$ver" '
    /^Version:/ { this = ($2 == ver) }
    /^Checksums-Sha256:/ { in_sums = this; next }
    /^[^ ]/ { in_sums = 0 }
    in_sums && $3 ~ /\.orig\.tar\./ { print $1, $3; exit }' <<<"$showsrc")
  if [ -z "${sha:-}" ]; then
    echo "build-windows: the Sources index gives no upstream tarball for openssl $ver" >&2
    return 1
  fi
  if ! echo "$sha  $work/download/$orig" | sha256sum -c --status; then
    echo "build-windows: sha256 of $orig does not match the Sources index; refusing to go on" >&2
    return 1
  fi
  echo "build-windows: building openssl $ver for $triple (a few minutes)"
  quiet "$work/unpack.log" dpkg-source -x "$work/download/openssl_${ver#*:}.dsc" "$work/src"
  (
    cd "$work/src"
    quiet "$work/configure.log" ./Configure mingw64 --cross-compile-prefix="$triple-" no-shared \
      no-tests --prefix="$work/prefix" --libdir=lib
    quiet "$work/make.log" make -j "$jobs" build_libs
    quiet "$work/install.log" make install_dev
  )
  echo "$ver" >"$work/prefix/SOURCE_VERSION"
  rm -rf "$ssl_dir"
  mv "$work/prefix" "$ssl_dir"
  rm -rf "$work"
  touch "$ssl_dir/.complete"
}
if [ ! -f "$ssl_dir/.complete" ]; then
  step "windows: openssl (first build)"
  prepare_openssl
fi
echo "build-windows: openssl $(cat "$ssl_dir/SOURCE_VERSION") in $ssl_dir"

# GoogleTest and GoogleMock, static, for the test programs.
gtest_dir=$cache/googletest-$(as_name "$(version_of googletest)")-$toolchain_key
prepare_googletest() {
  local work
  work=$(mktemp -d "$cache/googletest-work.XXXXXX")
  echo "build-windows: building googletest $(version_of googletest)"
  quiet "$work/configure.log" cmake -S /usr/src/googletest -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$work/prefix"
  quiet "$work/build.log" cmake --build "$work/build" -j "$jobs"
  quiet "$work/install.log" cmake --install "$work/build"
  rm -rf "$gtest_dir"
  mv "$work/prefix" "$gtest_dir"
  rm -rf "$work"
  touch "$gtest_dir/.complete"
}
roots=$ssl_dir
if [ "$test" = 1 ]; then
  if [ ! -f "$gtest_dir/.complete" ]; then
    step "windows: googletest (first build)"
    prepare_googletest
  fi
  roots="$roots;$gtest_dir"
fi

# The Asio headers, without the rest of the host's /usr/include.
asio_dir=$cache/asio-$(as_name "$(version_of libasio-dev)")
if [ ! -f "$asio_dir/.complete" ]; then
  rm -rf "$asio_dir"
  mkdir -p "$asio_dir/include"
  cp -R /usr/include/asio /usr/include/asio.hpp "$asio_dir/include/"
  touch "$asio_dir/.complete"
fi
roots="$roots;$asio_dir"

step "windows build"
tests=OFF
[ "$test" = 1 ] && tests=ON
wineprefix=$root/$build/wineprefix
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DTW_WERROR=ON -DTW_TESTS="$tests" -DTW_UNITY_BUILD=ON -DTW_TEST_PROGRAM_PER_FILE=OFF \
  -DCMAKE_FIND_ROOT_PATH="$roots" \
  -DTW_WINEPREFIX="$wineprefix" -DTW_TEST_TIMEOUT=180 >/dev/null
cmake --build "$build" -j "$jobs"
rm -rf "$build/dist"
# What a user receives is stripped of its symbol table and debug sections (a third of the DLL);
# the binaries of the build tree keep them, for debugging.
cmake --install "$build" --prefix "$build/dist" --strip >/dev/null
echo "build-windows: deliverables in $build/dist:"
(cd "$build/dist" && find . -type f | sort | sed 's|^\./|  |')
[ "$test" = 1 ] || exit 0

# The end-to-end tests, built for Linux, drive tarnwick.exe through a Wine wrapper.
step "windows: end-to-end build (Linux)"
cmake -S . -B build/windows-e2e -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_WERROR=ON \
  -DTW_UNITY_BUILD=ON -DTW_TEST_PROGRAM_PER_FILE=OFF -DTW_E2E_WINDOWS_PROGRAM="$root/$build/tarnwick-wine" >/dev/null
cmake --build build/windows-e2e -j "$jobs" --target e2e_tests
step_end
[ "$run" = 1 ] || exit 0

# Wine: a fresh prefix, made by a first program (wineboot) with a server of its own that writes
# the registry to disk when it ends (a server that ended otherwise would leave the next one an
# empty registry: no cryptographic providers, no certificate stores). Then one server kept
# running for all the tests, stopped when this script ends however it ends. The programs Wine
# starts beside a new server (services.exe and others) start with the check below, whose output
# goes to a file: started with a test's, they would hold its pipes open as long as they run.
step "windows: wine prefix"
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX=$wineprefix WINEDEBUG=-all
if [ -d "$WINEPREFIX" ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
rm -rf "$WINEPREFIX"
quiet "$root/$build/wineboot.log" "$wine64" wineboot -i </dev/null
"$wineserver" -w
"$wineserver" -p </dev/null >/dev/null 2>&1
# That server's process, to tell afterwards whether it lasted: Wine 8's server crashes now and then
# under this load (SIGSEGV inside wineserver, reproduced with eight copies of the PostgreSQL
# cancel test at once), and the programs running at that moment wait for it until their time limit.
server_pid=
for pid in $(pgrep -x 'wineserver(64)?' || true); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
    server_pid=$pid
  fi
done
if ! "$wine64" reg query 'HKLM\Software\Microsoft\Cryptography\Defaults\Provider' </dev/null \
  >"$root/$build/wineprefix-check.log" 2>&1; then
  echo "build-windows: the Wine prefix was not set up (no cryptographic providers registered);" \
    "see $build/wineboot.log" >&2
  exit 1
fi

status=0
wire_logs=()
# The PostgreSQL wire test once corrupted the heap under Wine now and then (two kinds of Asio
# thread in one program): it runs here in parallel copies, with no second chance, before the
# suite below, whose retry would hide an intermittent failure.
# The program of the postgres driver's tests holds it (see tw_test_files), unless the tree was
# configured with a program per test file.
wire_test=("$build/core/drivers/postgres/tw_driver_postgres_tests.exe" --tw_test_file=wire_test.cpp)
if [ -f "$build/core/drivers/postgres/tw_driver_postgres_wire_test.exe" ]; then
  wire_test=("$build/core/drivers/postgres/tw_driver_postgres_wire_test.exe")
fi
step "windows: wire test, 16 runs, no retry"
for round in 1 2; do
  pids=()
  for copy in 1 2 3 4 5 6 7 8; do
    "$wine64" "${wire_test[@]}" </dev/null >"$build/wire-$round-$copy.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wire_logs+=("$build/wire-$round-$((i + 1)).log")
    if ! wait "${pids[$i]}"; then
      echo "build-windows: wire test run $round-$((i + 1)) failed:" >&2
      tail -n 30 "$build/wire-$round-$((i + 1)).log" >&2
      status=1
    fi
  done
done

count_gtest_log "windows wire test runs" "${wire_logs[@]}"
step "windows: tests under Wine"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2 || status=1
step_end
count_ctest windows "$build"
# Gone, or a zombie that nobody has reaped yet.
if [ -n "$server_pid" ] && ! grep -qs '^State:[[:space:]]*[^Z[:space:]]' "/proc/$server_pid/status"
then
  echo "build-windows: Wine's server (pid $server_pid) ended before the end of the unit, server" \
    "and library tests; a program running then waits for it until its time limit, and the next" \
    "ones start a server of their own" >&2
fi

step "windows: the deliverables"
bash tests/e2e/windows/dist_test.sh "$build/dist" "$build/core/tw-cli/tarnwick.exe" \
  "$build/core/tw-ffi/tw_ffi.dll" "$triple-objdump" "$triple-gcc-posix" "$triple-g++-posix" \
  README.md "$wine64" || status=1

step "windows: end-to-end tests (tarnwick.exe)"
ctest --test-dir build/windows-e2e -L e2e --output-on-failure -j "$jobs" --repeat until-pass:2 ||
  status=1
step_end
count_ctest "windows end-to-end" build/windows-e2e -L e2e
exit "$status"
