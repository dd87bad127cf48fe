#!/usr/bin/env bash
# Usage: windows_install_test.sh <cmake> <build-dir> <objdump> <word>...
# `cmake --install` of a Windows build into a fresh prefix gives exactly tarnwick.exe and
# tw_ffi.dll in bin/, the import library tw_ffi.lib in lib/ and tw_ffi.h in include/; both
# binaries import only DLLs that Windows itself has (the C++ runtime, winpthread and OpenSSL are
# linked in); and the installed program, run by the command the words make up (Wine), prints
# exact bytes.
set -euo pipefail
cmake=$1 build=$2 objdump=$3
shift 3
run=("$@")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
expected=$(printf '%s\n' bin/tarnwick.exe bin/tw_ffi.dll include/tw_ffi.h lib/tw_ffi.lib)
if [ "$installed" != "$expected" ]; then
  printf 'installed:\n%s\ninstead of:\n%s\n' "$installed" "$expected"
  exit 1
fi

system_dlls=" advapi32.dll bcrypt.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll mswsock.dll "
system_dlls+="ntdll.dll ole32.dll shell32.dll user32.dll ws2_32.dll "
for binary in bin/tarnwick.exe bin/tw_ffi.dll; do
  imports=$("$objdump" -p "$prefix/$binary" | awk '/DLL Name:/ { print tolower($3) }')
  [ -n "$imports" ] || { echo "no imports read from $binary"; exit 1; }
  for dll in $imports; do
    case "$system_dlls" in
      *" $dll "*) ;;
      *)
        echo "$binary imports $dll, which is not a DLL of Windows itself"
        exit 1
        ;;
    esac
  done
done

cd "$prefix"
"${run[@]}" bin/tarnwick.exe query :memory: "SELECT 1 AS x" --format csv >out
if ! printf 'x\n1\n' | cmp -s - out; then
  echo "the installed program printed (od -c):"
  od -c out
  exit 1
fi
echo "installed: $(echo "$installed" | tr '\n' ' ')- system DLLs only; the program runs"
