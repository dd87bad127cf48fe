#!/usr/bin/env bash
# Usage: check_exports.sh <nm|objdump> <tw_ffi.h> <library>
# Fails unless the library's exported symbols (an ELF library's dynamic symbols with nm, a DLL's
# export table with objdump) are exactly the functions the header declares (read from the header,
# so the two cannot drift apart).
set -euo pipefail
lister=$1 header=$2 library=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
declared=$(grep -oE '^TW_FFI_API[^(]*[^a-z0-9_]tw_[a-z0-9_]+\(' "$header" |
  grep -oE 'tw_[a-z0-9_]+\($' | tr -d '(' | sort)
[ -n "$declared" ] || { echo "no function declarations found in $header"; exit 1; }
exported=$("$here/../../support/list_exports.sh" "$lister" "$library")
if [ "$declared" != "$exported" ]; then
  echo "the exports of $library differ from the functions of $header (< header, > library):"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
echo "$(echo "$exported" | wc -l) functions exported, exactly those of the header"
