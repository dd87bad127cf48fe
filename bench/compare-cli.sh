#!/usr/bin/env bash
# Side by side in one run: tarnwick's csv export of a 1,000,000-row, five-column table against
# `sqlite3 -csv` on the same file and against `psql --csv` on the same table in the test
# PostgreSQL server, all to /dev/null; prints the time ratio and peak memory of each.
#
# Usage: bench/compare-cli.sh [tarnwick-binary]
# The PostgreSQL comparison runs when TW_TEST_ENV names the env file of scripts/test-servers.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tarnwick=${1:-$root/build/release/core/tw-cli/tarnwick}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/bench.db
rows=1000000
fill="WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n < $rows)
  SELECT n, n * 0.5, 'name-' || n, CASE WHEN n % 3 = 0 THEN NULL ELSE n END, randomblob(8) FROM r"
sql="SELECT id, score, label, maybe, blob FROM bench"

sqlite3 "$db" "CREATE TABLE bench(id INTEGER, score REAL, label TEXT, maybe INTEGER, blob BLOB);
  INSERT INTO bench $fill;"

measure() {  # prints "<seconds> <peak-kib>"
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}
report() {  # name, ours, theirs
  read -r t1 m1 <<<"$2"
  read -r t2 m2 <<<"$3"
  ratio=$(awk -v a="$t1" -v b="$t2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
  printf '%-8s tarnwick %6ss %8s KiB | peer %6ss %8s KiB | time ratio %s\n' \
    "$1" "$t1" "$m1" "$t2" "$m2" "$ratio"
}

ours=$(measure "$tarnwick" query "$db" "$sql" --format csv --limit $rows)
theirs=$(measure sqlite3 -csv -header "$db" "$sql")
report sqlite "$ours" "$theirs"

if [ -n "${TW_TEST_ENV:-}" ] && [ -f "$TW_TEST_ENV" ]; then
  # shellcheck disable=SC1090
  source "$TW_TEST_ENV"
  url="postgres://${PG_ADMIN_USER}:${PG_ADMIN_PASSWORD}@${PG_HOST}:${PG_PLAIN_PORT}/${PG_DATABASE}?sslmode=disable"
  PGPASSWORD=$PG_ADMIN_PASSWORD psql -q -h "$PG_HOST" -p "$PG_PLAIN_PORT" -U "$PG_ADMIN_USER" \
    -d "$PG_DATABASE" -c "DROP TABLE IF EXISTS bench; CREATE TABLE bench(id bigint, score float8,
      label text, maybe bigint, blob bytea); INSERT INTO bench SELECT n, n * 0.5, 'name-' || n,
      CASE WHEN n % 3 = 0 THEN NULL ELSE n END, decode(md5(n::text), 'hex')
      FROM generate_series(1, $rows) n;" >/dev/null
  ours=$(measure "$tarnwick" query "$url" "$sql" --format csv --limit $rows)
  theirs=$(measure env PGPASSWORD="$PG_ADMIN_PASSWORD" psql -h "$PG_HOST" -p "$PG_PLAIN_PORT" \
    -U "$PG_ADMIN_USER" -d "$PG_DATABASE" --csv -c "$sql")
  report postgres "$ours" "$theirs"
else
  echo "postgres skipped: start scripts/test-servers.sh and export TW_TEST_ENV"
fi
