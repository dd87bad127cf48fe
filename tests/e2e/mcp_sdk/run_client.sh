#!/usr/bin/env bash
# Builds a small fixture database with tarnwick itself, then runs the SDK client against it.
# Usage: run_client.sh <node> <sdk-dir> <tarnwick> <work-dir>
set -euo pipefail
node=$1 sdk=$2 tarnwick=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ ! -f "$sdk/node_modules/@modelcontextprotocol/sdk/package.json" ]; then
  if [ "${CI:-}" = "true" ]; then
    echo "MCP SDK missing in $sdk: run scripts/install-deps.sh" >&2
    exit 1
  fi
  echo "MCP SDK not installed; skipping"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
"$tarnwick" query "$work/fixture.db" "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL);
  CREATE VIEW item_names AS SELECT name FROM items;
  INSERT INTO items VALUES (1, 'alpha'), (2, 'beta')" >/dev/null
exec "$node" "$here/client.mjs" "$sdk" "$tarnwick" "$work/fixture.db"
