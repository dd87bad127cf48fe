#!/usr/bin/env bash
# Usage: dist_test.sh <dist-dir> <tarnwick.exe> <tw_ffi.dll> <objdump> <gcc> <g++> <README.md>
#                     <word>...
# The Windows deliverables as a user receives them, in <dist-dir> (scripts/build-windows.sh):
# tarnwick.exe and tw_ffi.dll carry neither a symbol table nor debug sections, while the build
# tree's (the second and third arguments) keep their symbol table for debugging; and stripped,
# they still load and run under the command the words make up (Wine): the program prints its
# version, and the README's two examples, compiled against the header and import library of
# <dist-dir>, run beside its DLL; the Windows one opens databases named beyond ASCII.
set -euo pipefail
dist=$1 objdump=$4 cc=$5 cxx=$6 readme=$7
declare -A kept=([tarnwick.exe]=$2 [tw_ffi.dll]=$3)
shift 7
run=("$@")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
status=0

# The entries of a PE file's symbol table ("[  0](sec -2)...") and the names of its sections.
symbol_count() { "$objdump" -t "$1" | grep -c '^\[' || true; }
debug_sections() {
  "$objdump" -h "$1" | awk '$2 ~ /^\.(z)?debug/ { print $2 }' | paste -sd ' '
}

for name in tarnwick.exe tw_ffi.dll; do
  shipped=$dist/bin/$name
  built=${kept[$name]}
  [ -f "$shipped" ] || { echo "FAIL $shipped is missing"; status=1; continue; }
  symbols=$(symbol_count "$shipped")
  if [ "$symbols" != 0 ]; then
    echo "FAIL $shipped carries a symbol table of $symbols entries"
    status=1
  fi
  debug=$(debug_sections "$shipped")
  if [ -n "$debug" ]; then
    echo "FAIL $shipped carries debug sections: $debug"
    status=1
  fi
  if [ "$(symbol_count "$built")" = 0 ]; then
    echo "FAIL $built, in the build tree, has no symbol table"
    status=1
  fi
  echo "$name: $(stat -c %s "$shipped") bytes shipped, $(stat -c %s "$built") in the build tree"
done

version=$("${run[@]}" "$dist/bin/tarnwick.exe" version | od -An -c | tr -s ' ')
expected=$(printf 'tarnwick 0.1.0 (by Corblane)\n' | od -An -c | tr -s ' ')
if [ "$version" != "$expected" ]; then
  printf 'FAIL the shipped tarnwick.exe printed (od -c)\n%s\ninstead of\n%s\n' "$version" \
    "$expected"
  status=1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runner=()
for word in "${run[@]}"; do runner+=(--run-with "$word"); done
if ! "$here/../ffi/c_host_test.sh" "${runner[@]}" --installed "$dist" readme - - "$work/readme" \
  "$cc" "$cxx" "$readme" -static; then
  echo "FAIL the README's example against the shipped DLL"
  status=1
fi

# The README's Windows host, which hands the library UTF-8 from the wide API: a database named
# beyond ASCII, given as its argument or in the environment, gets exactly that name.
host=$work/windows_host
mkdir -p "$host/data"
awk '/^### Windows hosts/ { section = 1; next }
     /^##/ { section = 0 }
     section && /^```c$/ { block = 1; next }
     block && /^```$/ { exit }
     block { print }' "$readme" >"$host/notes.c"
if [ ! -s "$host/notes.c" ]; then
  echo "FAIL no C block in the README's Windows hosts section"
  exit 1
fi
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic -municode -static -I"$dist/include" \
  "$host/notes.c" -o "$host/notes.exe" -L"$dist/lib" -ltw_ffi
cp "$dist/bin/tw_ffi.dll" "$host/"
# As bytes: $'\u...' needs a UTF-8 locale of the shell.
by_argument=$'donn\xc3\xa9es \xe2\x82\xac \xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf.db'
by_environment=$'b\xc3\xbccher \xf0\x9f\x98\x80.db'
if ! (cd "$host" && "${run[@]}" ./notes.exe "data/$by_argument"); then
  echo "FAIL the README's Windows host, with the path as its argument"
  status=1
fi
if ! (cd "$host" && NOTES_DB="data/$by_environment" "${run[@]}" ./notes.exe); then
  echo "FAIL the README's Windows host, with the path in the environment"
  status=1
fi
made=$(cd "$host/data" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected=$(printf '%s\n' "$by_argument" "$by_environment" | LC_ALL=C sort)
if [ "$made" != "$expected" ]; then
  printf "FAIL the README's Windows host made\n%s\ninstead of\n%s\n" "$made" "$expected"
  status=1
fi
[ "$status" != 0 ] || echo "the shipped deliverables are stripped and run"
exit "$status"
