#!/usr/bin/env bash
# Peak memory of `tarnwick query` holding 1,000,000 and 4,000,000 rows, against the bytes of the
# values it holds and against `psql --csv` reading the same table; the csv goes to /dev/null.
# Two table shapes: "mixed" (bigint, float, short text, bigint with a third null, 16-byte blob)
# and "text" (bigint, float, a 60 to 90 byte text). Values are counted as 8 bytes per non-null
# number and the byte length of each non-null text or blob.
#
# Usage: bench/result-memory.sh [tarnwick-binary [baseline-binary]]
# Each figure is the minimum of RUNS runs (default 5); the commands run in turn, A B A B ...
# A baseline binary adds its figures and the time ratio against it. Needs the test servers
# (scripts/test-servers.sh, TW_TEST_ENV) for the PostgreSQL rows; SQLite always runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tarnwick=${1:-$root/build/release/core/tw-cli/tarnwick}
baseline=${2:-}
runs=${RUNS:-5}
psql_bin=/usr/lib/postgresql/15/bin/psql  # the real client; /usr/bin/psql is a wrapper script
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

select_of() {  # shape
  case $1 in
    mixed) echo "SELECT id, score, label, maybe, blob FROM" ;;
    text) echo "SELECT id, score, descr FROM" ;;
  esac
}
values_sql() {  # shape table: one number, the bytes of the values held
  case $1 in
    mixed) echo "SELECT 16 * count(*) + sum(length(label)) + 8 * count(maybe)
                 + sum(length(blob)) FROM $2" ;;
    text) echo "SELECT 16 * count(*) + sum(length(descr)) FROM $2" ;;
  esac
}

# Minimum wall seconds and minimum peak KiB of each command, run in turn.
measure() {  # name cmd... ; sets best_t[name] best_m[name]
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
  read -r t m <"$work/time"
  if [ -z "${best_t[$name]:-}" ] || awk -v a="$t" -v b="${best_t[$name]}" 'BEGIN{exit !(a<b)}'; then
    best_t[$name]=$t
  fi
  if [ -z "${best_m[$name]:-}" ] || [ "$m" -lt "${best_m[$name]}" ]; then best_m[$name]=$m; fi
}

report() {  # label rows values-bytes has-peer
  local label=$1 rows=$2 values=$3
  awk -v l="$label" -v r="$rows" -v v="$values" -v tm="${best_m[ours]}" -v tt="${best_t[ours]}" \
    -v pm="${best_m[peer]:-}" -v bm="${best_m[base]:-}" -v bt="${best_t[base]:-}" 'BEGIN {
      printf "%-16s rows %8d  values %7.1f MB  tarnwick %7.1f MB %6.2fs  peak/values %.2f (target <= 1.30)",
        l, r, v / 1e6, tm * 1024 / 1e6, tt, tm * 1024 / v
      if (pm != "") printf "  psql %7.1f MB  peak/psql %.2f (target <= 0.50)", pm * 1024 / 1e6, tm / pm
      if (bm != "") printf "  baseline %7.1f MB %6.2fs  time/baseline %.2f (target <= 1.00)",
        bm * 1024 / 1e6, bt, (bt > 0 ? tt / bt : 0)
      printf "\n"
    }'
}

echo "runs: $runs each, minimum shown; load: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- SQLite ----
for rows in 1000000 4000000; do
  db=$work/mem-$rows.db
  rm -f "$db"
  sqlite3 "$db" "
    CREATE TABLE mixed(id INTEGER, score REAL, label TEXT, maybe INTEGER, blob BLOB);
    CREATE TABLE text(id INTEGER, score REAL, descr TEXT);
    WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < $rows)
    INSERT INTO mixed SELECT n, n * 0.5, 'name-' || n, CASE WHEN n % 3 = 0 THEN NULL ELSE n END,
      randomblob(16) FROM r;
    INSERT INTO text SELECT id, score, substr('the quick brown fox jumps over the lazy dog, '
      || label || ', then rests a while by the river bank near the old mill', 1, 60 + id % 31)
      FROM mixed;"
  for shape in mixed text; do
    declare -A best_t=() best_m=()
    sql="$(select_of $shape) $shape"
    for ((i = 0; i < runs; i++)); do
      measure ours "$tarnwick" query "$db" "$sql" --format csv --limit "$rows"
      [ -n "$baseline" ] && measure base "$baseline" query "$db" "$sql" --format csv --limit "$rows"
    done
    report "sqlite/$shape" "$rows" "$(sqlite3 "$db" "$(values_sql $shape $shape)")"
    unset best_t best_m
  done
  rm -f "$db"
done

# ---- PostgreSQL ----
if [ -z "${TW_TEST_ENV:-}" ] || [ ! -f "$TW_TEST_ENV" ]; then
  echo "postgres skipped: start scripts/test-servers.sh and export TW_TEST_ENV"
  exit 0
fi
# shellcheck disable=SC1090
source "$TW_TEST_ENV"
export PGPASSWORD=$PG_ADMIN_PASSWORD
url="postgres://${PG_ADMIN_USER}:${PG_ADMIN_PASSWORD}@${PG_HOST}:${PG_PLAIN_PORT}/${PG_DATABASE}?sslmode=disable"
pg() { PGOPTIONS="-c client_min_messages=warning" "$psql_bin" -X -q -t -A -h "$PG_HOST" -p "$PG_PLAIN_PORT" -U "$PG_ADMIN_USER" -d "$PG_DATABASE" "$@"; }
for rows in 1000000 4000000; do
  mixed=tw_bench.mem_mixed_$rows
  text=tw_bench.mem_text_$rows
  # Built once per cluster and kept.
  if [ "$(pg -c "SELECT count(*) FROM $text" 2>/dev/null || true)" != "$rows" ]; then
    pg -c "CREATE SCHEMA IF NOT EXISTS tw_bench" \
      -c "DROP TABLE IF EXISTS $mixed, $text" \
      -c "CREATE TABLE $mixed(id bigint, score float8, label text, maybe bigint, blob bytea)" \
      -c "INSERT INTO $mixed SELECT n, n * 0.5, 'name-' || n,
            CASE WHEN n % 3 = 0 THEN NULL ELSE n END, decode(md5(n::text), 'hex')
          FROM generate_series(1, $rows) n" \
      -c "CREATE TABLE $text AS SELECT id, score, substr('the quick brown fox jumps over the lazy dog, '
            || label || ', then rests a while by the river bank near the old mill', 1,
            (60 + id % 31)::int) AS descr FROM $mixed" \
      -c "VACUUM ANALYZE $mixed" -c "VACUUM ANALYZE $text" >/dev/null
  fi
  for shape in mixed text; do
    declare -A best_t=() best_m=()
    table=tw_bench.mem_${shape}_$rows
    sql="$(select_of $shape) $table"
    for ((i = 0; i < runs; i++)); do
      measure ours "$tarnwick" query "$url" "$sql" --format csv --limit "$rows"
      measure peer "$psql_bin" -X -h "$PG_HOST" -p "$PG_PLAIN_PORT" -U "$PG_ADMIN_USER" \
        -d "$PG_DATABASE" --csv -c "$sql"
      [ -n "$baseline" ] && measure base "$baseline" query "$url" "$sql" --format csv --limit "$rows"
    done
    report "postgres/$shape" "$rows" "$(pg -c "$(values_sql $shape $table)")"
    unset best_t best_m
  done
done
