#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds tarnwick and the C library, and runs tarnwick on an
# in-memory SQLite database.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh --demo
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF >/dev/null
# The C library too: `cmake --install build/release` installs both, and fails on what is missing.
cmake --build build/release --target tarnwick tw_ffi
bin=build/release/core/tw-cli/tarnwick
"$bin" version
"$bin" query :memory: "
  CREATE TABLE planets(name TEXT PRIMARY KEY, moons INTEGER, radius_km REAL);
  INSERT INTO planets VALUES ('Mercury', 0, 2439.7), ('Earth', 1, 6371.0), ('Mars', 2, 3389.5);
  SELECT name, moons, radius_km FROM planets ORDER BY radius_km DESC"
"$bin" beautify "select name, count(*) from planets where moons > 0 group by name"
