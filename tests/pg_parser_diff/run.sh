#!/usr/bin/env bash
# Runs compare.mjs; skips when node or the parser package is missing, except under CI=true.
# Usage: run.sh <node> <parser-dir> <probe> [compare.mjs options]
set -euo pipefail
node=$1 parser=$2 probe=$3
shift 3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
missing=
if [ ! -x "$node" ]; then
  missing="node"
elif [ ! -f "$parser/node_modules/@libpg-query/parser/package.json" ]; then
  missing="@libpg-query/parser in $parser"
fi
if [ -n "$missing" ]; then
  if [ "${CI:-}" = "true" ]; then
    echo "$missing missing: run scripts/install-deps.sh" >&2
    exit 1
  fi
  echo "$missing not installed; skipping"
  exit 77
fi
exec "$node" "$here/compare.mjs" --parser "$parser" --probe "$probe" --cases "$here/cases.json" "$@"
