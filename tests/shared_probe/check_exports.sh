#!/usr/bin/env bash
# Usage: check_exports.sh <nm> <shared-library> <symbol>...
# Fails unless the library's defined dynamic symbols are exactly the given ones.
set -euo pipefail
nm=$1
lib=$2
shift 2
expected=$(printf '%s\n' "$@" | sort)
actual=$("$nm" -D --defined-only "$lib" | awk '{ print $NF }' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols of $lib differ from the expected ones:"
  diff <(echo "$expected") <(echo "$actual") | head -n 40 || true
  echo "($(echo "$actual" | wc -l) symbols exported)"
  exit 1
fi
echo "only $* exported"
