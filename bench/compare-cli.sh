#!/usr/bin/env bash
# Side by side in one run, tarnwick against the client a user would pick, as whole processes
# writing to /dev/null. Each pair runs alternately (A B A B ...) and each figure is the minimum
# of RUNS runs (default 7, at least 5); every figure is printed beside its target.
#
#   sqlite    csv export of a 1,000,000-row, five-column table against `sqlite3 -csv`
#   pg-csv    csv export of tw_bench.rows_1m (1,000,000 rows) against `psql --csv`
#   pg-agg    an aggregate over the 4,000,000 rows of tw_bench.t4m against `psql`
#   pg-first  time to the first byte of `SELECT * FROM tw_bench.t4m` with the default row cap
#
# Usage: bench/compare-cli.sh [tarnwick-binary]
# The PostgreSQL figures need TW_TEST_ENV naming the env file of scripts/test-servers.sh; the
# tables come from bench/pg_tables.sql (built once per cluster, shared with bench_pg). psql is
# the real client binary (PSQL, else the newest /usr/lib/postgresql/*/bin/psql), not Debian's
# wrapper script in PATH, whose start-up would be counted against the peer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tarnwick=${1:-$root/build/release/core/tw-cli/tarnwick}
runs=${RUNS:-7}
if [ "$runs" -lt 5 ]; then runs=5; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $runs runs per figure"

# Runs a command once with its output dropped; prints "<milliseconds> <peak-kib>".
run_once() {
  local t0 t1
  t0=$EPOCHREALTIME
  if ! /usr/bin/time -f '%M' -o "$work/mem" "$@" >/dev/null 2>"$work/err"; then
    echo "failed: $*" >&2
    cat "$work/err" >&2
    exit 1
  fi
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" -v m="$(tail -n1 "$work/mem")" 'BEGIN { printf "%.1f %s\n", (b - a) * 1000, m }'
}

# Milliseconds from the start of a command to the first byte on its standard output.
first_byte_once() {
  local t0 t1
  t0=$EPOCHREALTIME
  t1=$("$@" 2>/dev/null | { head -c1 >/dev/null; echo "$EPOCHREALTIME"; cat >/dev/null; })
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
}

min_of() { sort -n | head -n1; }

# pair <name> <target ratio> <ours command...> -- <peer command...>
pair() {
  local name=$1 target=$2
  shift 2
  local ours=() theirs=()
  while [ "$1" != "--" ]; do
    ours+=("$1")
    shift
  done
  shift
  theirs=("$@")
  : >"$work/a"
  : >"$work/b"
  run_once "${ours[@]}" >/dev/null  # warm-up, not counted
  run_once "${theirs[@]}" >/dev/null
  for _ in $(seq "$runs"); do
    run_once "${ours[@]}" >>"$work/a"
    run_once "${theirs[@]}" >>"$work/b"
  done
  local ta ma tb mb
  ta=$(cut -d' ' -f1 "$work/a" | min_of)
  ma=$(cut -d' ' -f2 "$work/a" | min_of)
  tb=$(cut -d' ' -f1 "$work/b" | min_of)
  mb=$(cut -d' ' -f2 "$work/b" | min_of)
  awk -v n="$name" -v ta="$ta" -v ma="$ma" -v tb="$tb" -v mb="$mb" -v target="$target" 'BEGIN {
    r = tb > 0 ? ta / tb : 0
    verdict = target == "-" ? "" : (r <= target ? "  (met)" : "  (missed)")
    printf "%-9s tarnwick %8.1f ms %9s KiB | peer %8.1f ms %9s KiB | ratio %.2f  target %s%s\n",
      n, ta, ma, tb, mb, r, target == "-" ? "none" : "<= " target, verdict
  }'
}

db=$work/bench.db
rows=1000000
sqlite3 "$db" "CREATE TABLE bench(id INTEGER, score REAL, label TEXT, maybe INTEGER, blob BLOB);
  INSERT INTO bench WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n < $rows)
  SELECT n, n * 0.5, 'name-' || n, CASE WHEN n % 3 = 0 THEN NULL ELSE n END, randomblob(8) FROM r;"
sql="SELECT id, score, label, maybe, blob FROM bench"
pair sqlite - "$tarnwick" query "$db" "$sql" --format csv --limit $rows \
  -- sqlite3 -csv -header "$db" "$sql"

if [ -z "${TW_TEST_ENV:-}" ] || [ ! -f "$TW_TEST_ENV" ]; then
  echo "postgres skipped: start scripts/test-servers.sh and export TW_TEST_ENV"
  exit 0
fi
psql_bin=${PSQL:-$(ls /usr/lib/postgresql/*/bin/psql 2>/dev/null | sort -V | tail -n1)}
if [ -z "$psql_bin" ] || ! head -c4 "$psql_bin" | grep -q $'\x7fELF'; then
  echo "postgres skipped: no psql client binary (set PSQL)" >&2
  exit 1
fi
# shellcheck disable=SC1090
source "$TW_TEST_ENV"
export PGPASSWORD=$PG_ADMIN_PASSWORD
url="postgres://${PG_ADMIN_USER}:${PG_ADMIN_PASSWORD}@${PG_HOST}:${PG_PLAIN_PORT}/${PG_DATABASE}?sslmode=disable"
psql=("$psql_bin" -X -q -h "$PG_HOST" -p "$PG_PLAIN_PORT" -U "$PG_ADMIN_USER" -d "$PG_DATABASE")
if [ "$("${psql[@]}" -At -c "SELECT to_regclass('tw_bench.ready') IS NOT NULL")" != t ]; then
  "${psql[@]}" -v ON_ERROR_STOP=1 -f "$root/bench/pg_tables.sql" >/dev/null 2>&1
fi

csv_sql="SELECT i, f, t, n, ts FROM tw_bench.rows_1m"
pair pg-csv 0.80 "$tarnwick" query "$url" "$csv_sql" --format csv --limit $rows \
  -- "${psql[@]}" --csv -c "$csv_sql"

agg_sql="SELECT count(*), sum(length(descr)), max(score) FROM tw_bench.t4m WHERE descr LIKE '%comma%'"
pair pg-agg 1.10 "$tarnwick" query "$url" "$agg_sql" --format csv \
  -- "${psql[@]}" --csv -c "$agg_sql"

first_sql="SELECT * FROM tw_bench.t4m"
first_byte_once "$tarnwick" query "$url" "$first_sql" >/dev/null  # warm-up
for _ in $(seq "$runs"); do first_byte_once "$tarnwick" query "$url" "$first_sql"; done \
  >"$work/first"
awk -v t="$(min_of <"$work/first")" 'BEGIN {
  printf "%-9s tarnwick %8.1f ms to the first byte (default cap)  target < 50 ms%s\n",
    "pg-first", t, t < 50 ? "  (met)" : "  (missed)"
}'
