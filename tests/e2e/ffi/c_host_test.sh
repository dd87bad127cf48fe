#!/usr/bin/env bash
# Usage: c_host_test.sh [--run-with <word>]... [--installed <prefix>] <host|local|readme> <cmake>
#                       <build-dir> <work-dir> <gcc> <g++> <source> [extra compiler flags...]
# Installs the C library from <build-dir> into <work-dir>/prefix (its component only), compiles
# <source> (a C file, or for "readme" the first C block of the README's "C library" section)
# with gcc -std=c11 -Wall -Wextra -Werror -pedantic against the installed header, links it to the
# installed libtw_ffi.so and runs it in <work-dir>. The header must also compile as C++.
# "host" needs the test servers: their env file (TW_TEST_ENV) is exported to the program; without
# it the test is skipped (exit 77), or fails under CI=true. "local" runs <source> without them.
# A Windows build installs tw_ffi.dll and its import library tw_ffi.lib: the programs link to the
# latter and run beside the former, through the command the --run-with words make up (Wine).
# --installed takes the library as installed in <prefix> already (a distribution, say) instead.
set -euo pipefail
runner=()
installed=
exe=
while :; do
  case "${1-}" in
    --run-with) runner+=("$2") ;;
    --installed) installed=$2 ;;
    *) break ;;
  esac
  shift 2
done
mode=$1 cmake=$2 build=$3 work=$4 cc=$5 cxx=$6 source=$7
shift 7
extra_flags=("$@")

if [ "$mode" = host ]; then
  if [ -z "${TW_TEST_ENV:-}" ] || [ ! -r "$TW_TEST_ENV" ]; then
    if [ "${CI:-}" = true ]; then
      echo "test servers required under CI=true (TW_TEST_ENV)"
      exit 1
    fi
    echo "skipped: TW_TEST_ENV is not set (start scripts/test-servers.sh)"
    exit 77
  fi
  set -a
  # shellcheck disable=SC1090
  . "$TW_TEST_ENV"
  set +a
fi

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
if [ -n "$installed" ]; then
  prefix=$installed
else
  "$cmake" --install "$build" --component tw_ffi --prefix "$prefix" >"$work/install.log"
fi
header=$(find "$prefix" -name tw_ffi.h -path '*/include/*')
[ -n "$header" ] || { echo "tw_ffi.h was not installed under include/"; exit 1; }
include_dir=$(dirname "$header")
dll=$(find "$prefix" -name tw_ffi.dll -path '*/bin/*')
if [ -n "$dll" ]; then
  library=$(find "$prefix" -name tw_ffi.lib -path '*/lib/*')
  [ -n "$library" ] || { echo "tw_ffi.lib was not installed under lib/"; exit 1; }
  # Windows looks for a program's DLLs beside it first.
  cp "$dll" "$work/"
  exe=.exe
  link_flags=(-L"$(dirname "$library")" -ltw_ffi)
else
  library=$(find "$prefix" -name 'libtw_ffi.so*' -path '*/lib*/*' | head -n 1)
  [ -n "$library" ] || { echo "libtw_ffi.so was not installed under lib/"; exit 1; }
  link_flags=(-L"$(dirname "$library")" -ltw_ffi -Wl,-rpath,"$(dirname "$library")")
fi

# The header as C++: it compiles, and its extern "C" guard lets a C++ program link and call.
printf '#include <tw_ffi.h>\nint main() {\n  char* v = tw_core_version();\n  tw_string_free(v);\n}\n' \
  >"$work/header.cpp"
"$cxx" -std=c++17 -Wall -Wextra -Werror -pedantic "${extra_flags[@]}" -I"$include_dir" \
  "$work/header.cpp" -o "$work/header_cpp$exe" "${link_flags[@]}"
"${runner[@]}" "$work/header_cpp$exe"

if [ "$mode" = readme ]; then
  program="$work/example.c"
  awk '/^## C library/ { section = 1; next }
       /^## / { section = 0 }
       section && /^```c$/ { block = 1; next }
       block && /^```$/ { exit }
       block { print }' "$source" >"$program"
  [ -s "$program" ] || { echo "no C block in the README's C library section"; exit 1; }
else
  program=$source
fi

"$cc" -std=c11 -Wall -Wextra -Werror -pedantic "${extra_flags[@]}" -I"$include_dir" "$program" \
  -o "$work/program$exe" "${link_flags[@]}"

cd "$work"
if [ "$mode" = readme ]; then
  output=$("${runner[@]}" "$work/program$exe")
  # The example's standard output is in text mode: on Windows its line ends with CR LF.
  [ -z "$dll" ] || output=${output%$'\r'}
  expected='{"row_start":0,"rows":[[{"null":false,"text":"hello"}]],"total_rows":1}'
  if [ "$output" != "$expected" ]; then
    printf 'the README example printed\n%s\ninstead of\n%s\n' "$output" "$expected"
    exit 1
  fi
  echo "the README example printed the expected viewport"
else
  "${runner[@]}" "$work/program$exe" "$work"
fi
