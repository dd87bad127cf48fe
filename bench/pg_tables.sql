-- The PostgreSQL benchmark tables, shared by bench_pg and bench/compare-cli.sh so that both,
-- and the peers they run beside, read the same rows. One statement per block, each ending in
-- a semicolon at the end of a line. Built once per cluster (the last statement marks it done).
CREATE SCHEMA IF NOT EXISTS tw_bench;
DROP TABLE IF EXISTS tw_bench.rows_1m, tw_bench.t4m, tw_bench.ready;
CREATE TABLE tw_bench.rows_1m (i int8, f float8, t text, n numeric, ts timestamptz);
INSERT INTO tw_bench.rows_1m SELECT g, g * 1.37, md5(g::text), round(g / 7.0, 4),
  '2020-01-01 00:00:00+00'::timestamptz + g * interval '1.5 s'
  FROM generate_series(1, 1000000) g;
CREATE TABLE tw_bench.t4m (id int8, descr text, score float8);
INSERT INTO tw_bench.t4m SELECT g, md5(g::text) || ' ' ||
  CASE WHEN g % 5 = 0 THEN 'comma, separated words ' ELSE 'plain words in a row ' END || g,
  (g % 1000) * 0.25 FROM generate_series(1, 4000000) g;
VACUUM ANALYZE tw_bench.rows_1m;
VACUUM ANALYZE tw_bench.t4m;
CREATE TABLE tw_bench.ready (version int);
INSERT INTO tw_bench.ready VALUES (1);
