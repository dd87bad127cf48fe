#!/usr/bin/env bash
# Usage: check_exports.sh <nm> <tw_ffi.h> <libtw_ffi.so>
# Fails unless the library's defined dynamic symbols are exactly the functions the header
# declares (read from the header, so the two cannot drift apart).
set -euo pipefail
nm=$1 header=$2 library=$3
declared=$(grep -oE '^TW_FFI_API[^(]*[^a-z0-9_]tw_[a-z0-9_]+\(' "$header" |
  grep -oE 'tw_[a-z0-9_]+\($' | tr -d '(' | sort)
[ -n "$declared" ] || { echo "no function declarations found in $header"; exit 1; }
exported=$("$nm" -D --defined-only "$library" | awk '{ print $NF }' | sort)
if [ "$declared" != "$exported" ]; then
  echo "the exports of $library differ from the functions of $header (< header, > library):"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
echo "$(echo "$exported" | wc -l) functions exported, exactly those of the header"
