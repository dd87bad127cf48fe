// is_plain_read: which statements a capped read may stop on the server part-way.

#include "plain_read.hpp"

#include <gtest/gtest.h>

namespace tw::postgres {
namespace {

struct Case {
  const char* sql;
  bool plain;
};

const Case kCases[] = {
    {"SELECT * FROM t", true},
    {"  select count(*), sum(length(descr)), max(score) FROM t WHERE descr LIKE '%comma%'", true},
    {"((SELECT 1))", true},
    {"VALUES (1), (2)", true},
    {"TABLE t", true},
    {"WITH x AS (SELECT g FROM generate_series(1, 5) g) SELECT * FROM x", true},
    {"SELECT a FROM t WHERE b IN (SELECT c FROM u) AND NOT EXISTS (SELECT 1)", true},
    {"SELECT x::numeric(10, 2), CAST(y AS varchar(3)) FROM t", true},
    // Words that write, lock or run code, also inside a CTE.
    {"INSERT INTO t VALUES (1) RETURNING a", false},
    {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
    {"WITH u AS (UPDATE t SET a = 1 RETURNING a) SELECT a FROM u", false},
    {"SELECT * FROM t FOR UPDATE", false},
    {"SELECT * FROM t FOR SHARE", false},
    {"SELECT * INTO t2 FROM t", false},
    {"EXPLAIN ANALYZE DELETE FROM t", false},
    {"SHOW search_path", false},
    {"", false},
    {"  -- only a comment", false},
    // Functions beyond the built-in readers, however written.
    {"SELECT nextval('s') FROM generate_series(1, 10)", false},
    {"SELECT pg_sleep(1)", false},
    {"SELECT NEXTVAL /* c */ ('s')", false},
    {"SELECT public.lower(a) FROM t", false},
    {"SELECT pg_catalog . count(*) FROM t", false},
    {"SELECT \"count\"(*) FROM t", false},
    {"SELECT set_config('a.b', 'c', false)", false},
    // What only looks like a call or a writing word: literals, comments, quoted names.
    {"SELECT 'nextval(1)', 'insert' FROM t", true},
    {"SELECT E'it\\'s nextval(' FROM t", true},
    {"SELECT $$ delete from t; nextval( $$, $q$ x $q$ FROM t", true},
    {"SELECT 1 /* update /* nested */ insert( */ FROM t -- delete(\n", true},
    {"SELECT \"update\", \"Insert\" FROM t", true},
    {"SELECT a FROM t WHERE b = $1", true},
    // Unclosed: the rest is inside the literal or comment.
    {"SELECT 'abc", true},
    {"SELECT 1 /* delete", true},
};

TEST(PlainRead, Cases) {
  for (const auto& c : kCases) {
    EXPECT_EQ(is_plain_read(c.sql), c.plain) << c.sql;
  }
}

}  // namespace
}  // namespace tw::postgres
