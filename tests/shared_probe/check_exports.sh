#!/usr/bin/env bash
# Usage: check_exports.sh <nm|objdump> <shared-library> <symbol>...
# Fails unless the library's exported symbols (an ELF library's dynamic symbols with nm, a DLL's
# export table with objdump) are exactly the given ones.
set -euo pipefail
lister=$1
lib=$2
shift 2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
expected=$(printf '%s\n' "$@" | sort)
actual=$("$here/../support/list_exports.sh" "$lister" "$lib")
if [ "$actual" != "$expected" ]; then
  echo "exported symbols of $lib differ from the expected ones:"
  diff <(echo "$expected") <(echo "$actual") | head -n 40 || true
  echo "($(echo "$actual" | wc -l) symbols exported)"
  exit 1
fi
echo "only $* exported"
