// Formatting examples, the T-SQL GO line, byte-for-byte literals, and the promise that the
// formatted text reads as the same tokens.
#include "tw/sql/beautify.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "beautify_check.hpp"

namespace tw::sql {
namespace {

struct Case {
  SqlDialect dialect;
  std::string_view sql;
  std::string_view expected;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string out = beautify_sql(c.sql, c.dialect);
    EXPECT_EQ(out, c.expected) << "input «" << c.sql << "»";
    EXPECT_EQ(testing::token_mismatch(c.sql, out, c.dialect), std::nullopt)
        << "input «" << c.sql << "»";
  }
}

// Formatting a formatted text again changes nothing.
void expect_stable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(beautify_sql(c.expected, c.dialect), c.expected) << "input «" << c.sql << "»";
  }
}

constexpr auto Pg = SqlDialect::Postgres;
constexpr auto My = SqlDialect::Mysql;
constexpr auto Lite = SqlDialect::Sqlite;
constexpr auto Ms = SqlDialect::Mssql;

TEST(Beautify, LaysOutClausesAndSpaces) {
  expect_cases({
      {Pg, "select * from t where a = 1", "SELECT *\nFROM t\nWHERE a = 1"},
      {Pg, "select a,b from t left outer join u on t.id=u.id",
       "SELECT a, b\nFROM t\nLEFT OUTER JOIN u ON t.id = u.id"},
      {Pg, "select a from t inner join u using (id) cross join v",
       "SELECT a\nFROM t\nINNER JOIN u USING (id)\nCROSS JOIN v"},
      {Pg, "insert into t (a, b) values (1, 2)", "INSERT INTO t(a, b)\nVALUES (1, 2)"},
      {Pg, "select count (x)", "SELECT count(x)"},
      {Pg, "select cast (x as int)", "SELECT CAST (x AS int)"},
      {Pg, "select cast(x as int), coalesce (a, 0)", "SELECT CAST(x AS int), COALESCE (a, 0)"},
      {Pg, "select * from (select 1 from u) s where a in (1)",
       "SELECT *\nFROM (SELECT 1 FROM u) s\nWHERE a IN (1)"},
      {Pg, "select 1; select 2", "SELECT 1;\nSELECT 2"},
      {Pg, "-- note\nselect 1", "-- note\nSELECT 1"},
      {Pg, "select 1 /* a */ + 2 -- b\n, 3", "SELECT 1 /* a */ + 2 -- b\n, 3"},
      {Pg, "select t.from from t", "SELECT t.from\nFROM t"},
      {Pg, "select a=-1, x::int", "SELECT a =- 1, x :: int"},
      {Pg, "select a - -1, b --c\n", "SELECT a - - 1, b --c"},
      {Pg, "SELECT 1;\n\n;SELECT 2;", "SELECT 1;\n;\nSELECT 2;"},
      {Pg, "select f(a) , g( b ) , ( c ) from t", "SELECT f(a), g(b), (c)\nFROM t"},
      {Pg, "update t set a = 1 returning *", "UPDATE t\nSET a = 1\nRETURNING *"},
      {Pg, "", ""},
      {Pg, " \n\t ", ""},
  });
}

TEST(Beautify, KeepsMysqlAccountsAndVariablesTogether) {
  expect_cases({
      {My, "select 'u'@'h'", "SELECT 'u'@'h'"},
      {My, "set @'x' = 1", "SET @'x' = 1"},
      {My, "select a--b", "SELECT a - - b"},  // never forms a comment opener
      {My, "# top\nselect 1", "# top\nSELECT 1"},
  });
}

TEST(Beautify, CopiesLiteralsAndCommentsByteForByte) {
  expect_cases({
      {Pg, "select 'It''s  x',E'a\\'b' ,  $t$ a ;  B $t$, \"Mixed  Case\" /* keep   this */ from t",
       "SELECT 'It''s  x', E'a\\'b', $t$ a ;  B $t$, \"Mixed  Case\" /* keep   this */\nFROM t"},
      {Ms, "select [a  b], N'x  y'", "SELECT [a  b], N'x  y'"},
      // An unclosed literal or comment at the end keeps its trailing white space.
      {Pg, "select 'abc  \n", "SELECT 'abc  \n"},
      {Lite, "select 1 -- x\r", "SELECT 1 -- x\r"},
      {Pg, "select 1 /* open  ", "SELECT 1 /* open  "},
  });
}

// The ends are trimmed of Unicode white space even where the dialect reads it as part of a
// token, but never into a string, quoted identifier or comment left open at the end.
TEST(Beautify, TrimsUnicodeWhiteSpaceAtBothEnds) {
  expect_cases({
      {Pg, "\u3000select 1\u3000", "select 1"},
      {Pg, "select a\u00a0", "SELECT a"},
      {My, "select 1 \u2029", "SELECT 1"},
      {Lite, "\u2028\u3000select 'x'\u3000", "select 'x'"},
      {Pg, "\u00a0\u3000", ""},
      {Pg, "select 'abc\u3000", "SELECT 'abc\u3000"},
      {Pg, "select \"ab \u3000", "SELECT \"ab \u3000"},
      {My, "select `ab\u3000", "SELECT `ab\u3000"},
      {Ms, "select [ab\u3000", "SELECT [ab\u3000"},
      {SqlDialect::Clickhouse, "select \u201cab\u3000", "SELECT \u201cab\u3000"},
      {Pg, "select 1 /* c\u3000", "SELECT 1 /* c\u3000"},
      {Pg, "select 1 -- c\u3000", "SELECT 1 -- c\u3000"},
      // A comment closed by its line break is trimmed like the rest ...
      {Pg, "select 1 -- c \u3000\n\u3000", "SELECT 1 -- c"},
      {Lite, "select 1 -- c\r\n", "SELECT 1 -- c"},
      // White space to the lexer that Unicode does not call white space goes too.
      {Ms, std::string_view("select 1 -- c\r\0\v", 16), "SELECT 1 -- c"},
      {Ms, std::string_view("select 1 -- c\v\v\r\0\v", 18), "SELECT 1 -- c"},
      {Ms, "select avg\u2000(m)", "SELECT avg(m)"},  // a word, then the function
      // A word ending in a broken sequence, then U+2000: only the whole character goes.
      {Pg, "select \xE2\x80\xE2\x80\x80 ", "SELECT \xE2\x80"},
      // ... but a MySQL "--" stays a comment.
      {My, "select 1 -- \n\u3000", "SELECT 1 -- "},
      {My, "select 1 --\t\t\n", "SELECT 1 --\t"},
      // Text after a closed literal goes; the literal stays whole.
      {Pg, "select 'a \u3000' \u3000", "SELECT 'a \u3000'"},
  });
}

// Where dropping the space would fuse two tokens into one, the space stays.
TEST(Beautify, NeverFusesTokens) {
  expect_cases({
      {Pg, "select 1 .x", "SELECT 1 .x"},     // not the number «1.»
      {Pg, "select ( . 5)", "SELECT (. 5)"},  // not the number «.5»
      {My, "select @v .x", "SELECT @v .x"},   // not the variable «@v.x»
      {My, "select @ .x", "SELECT @ .x"},     // not the variable «@.»
      {Pg, "select x . .5", "SELECT x. .5"},  // not «..5»
      // Spaced out, «{a:.1$$;$$}» would read as a ClickHouse query parameter (its type reads
      // «1$$» as one word, but «1 $$;$$» as a heredoc): the text keeps its layout.
      {SqlDialect::Clickhouse, "select {a:.1$$;$$}  from t", "SELECT {a:.1$$;$$}  FROM t"},
      {SqlDialect::Clickhouse, "select {'k':1}  from t", "SELECT { 'k' : 1 }\nFROM t"},
      {Lite, "select $a (1), :b(2 )", "SELECT $a (1), :b (2)"},  // not «$a(1)», «:b(2)»
      {Pg, "select $1 (1), a.b, t. x", "SELECT $1(1), a.b, t.x"},
      // Not the ClickHouse hexadecimal floats «0xD.P5» and «0xD.AP1»; other words still join.
      {SqlDialect::Clickhouse, "select 0xD. P5, 0xD. AP1, 0xD. x",
       "SELECT 0xD. P5, 0xD. AP1, 0xD.x"},
      // Where joining fuses nothing, the usual layout holds.
      {Lite, "select ?1 (2), ? (3), ?4(5)", "SELECT ?1(2), ? (3), ?4(5)"},
      {Pg, "select $1 .x, ? .y, @ .z", "SELECT $1.x, ?.y, @.z"},
      {Lite, "select :a .x, ?1 .y", "SELECT :a.x, ?1.y"},
      {Ms, "select @v .x", "SELECT @v.x"},
  });
}

// PostgreSQL reads string constants with a line break between them as one constant, and two
// on one line as a syntax error. A constant continued so is one literal, copied byte for byte.
TEST(Beautify, KeepsALineBreakBetweenStringLiterals) {
  const std::vector<Case> cases = {
      {Pg, "select 'first line'\n' - next line' as x", "SELECT 'first line'\n' - next line' AS x"},
      {Pg, "select 'a'\r\n\t'b', 'c'  'd', 'e'\r'f'", "SELECT 'a'\r\n\t'b', 'c' 'd', 'e'\r'f'"},
      {Pg, "select 'a'  \n\n 'b'\n'c' from t", "SELECT 'a'  \n\n 'b'\n'c'\nFROM t"},
      {Pg, "select E'a'\n'b', 'a'\nE'b', U&'a'\n'b', N'a'\n'b', $$a$$\n'b'",
       "SELECT E'a'\n'b', 'a'\nE'b', U&'a'\n'b', N'a'\n'b', $$a$$\n'b'"},
      // A comment between them ends the constant; the layout stays the usual one.
      {Pg, "select 'a' /* c */\n'b', 'a'\n/* c */ 'b'", "SELECT 'a' /* c */ 'b', 'a' /* c */ 'b'"},
      {Pg, "select 'a' -- c\n'b'", "SELECT 'a' -- c\n'b'"},
      // Only two string literals in a row keep the break.
      {Pg, "select 'a'\n, 'b'\nas x, x\n'b'", "SELECT 'a', 'b' AS x, x 'b'"},
      {Lite, "select 'a'\n'b'", "SELECT 'a'\n'b'"},
      {My, "select 'a'\n'b' 'c'\n\"d\"", "SELECT 'a'\n'b' 'c' \"d\""},
      {Ms, "select N'a'\n'b'", "SELECT N'a'\n'b'"},
  };
  expect_cases(cases);
  expect_stable(cases);
}

// SQLite hands a virtual table's module its arguments as written.
TEST(Beautify, CopiesSqliteModuleArgumentsAsWritten) {
  const std::vector<Case> cases = {
      {Lite, "create virtual table f using fts4(a, prefix='2', order=desc)",
       "CREATE virtual TABLE f USING fts4(a, prefix='2', order=desc)"},
      {Lite, "create  virtual table if not exists s.f using fts5 (a,  b unindexed) where x=1",
       "CREATE virtual TABLE IF NOT EXISTS s.f USING fts5(a,  b unindexed)\nWHERE x = 1"},
      {Lite, "CREATE VIRTUAL TABLE r USING rtree(id,minx , maxx);select  1",
       "CREATE VIRTUAL TABLE r USING rtree(id,minx , maxx);\nSELECT 1"},
      {Lite, "create virtual table s using dbstat; select 1 from t",
       "CREATE virtual TABLE s USING dbstat;\nSELECT 1\nFROM t"},
      {Lite, "create virtual table s using dbstat( )", "CREATE virtual TABLE s USING dbstat( )"},
      // Nested parentheses, and ")" or ";" in strings, names, comments and the list itself.
      {Lite, "create virtual table f using m(a, b(c (d)) , 'x)y', \"q)\", [r)]  );select  1",
       "CREATE virtual TABLE f USING m(a, b(c (d)) , 'x)y', \"q)\", [r)]  );\nSELECT 1"},
      {Lite, "create virtual table f using m(a -- c )\n, b /* ) */, c;d)",
       "CREATE virtual TABLE f USING m(a -- c )\n, b /* ) */, c;d)"},
      {Lite, "create virtual table f using \"m\"  (x  y) ;",
       "CREATE virtual TABLE f USING \"m\" (x  y);"},
      {Lite, "create virtual /* v */ table f using m(x  y)",
       "CREATE virtual /* v */ TABLE f USING m(x  y)"},
      // Without its ")" the list runs to the end.
      {Lite, "create virtual table f using m(a,  b; select  1  ",
       "CREATE virtual TABLE f USING m(a,  b; select  1"},
      // Other statements and dialects are laid out as usual.
      {Lite, "create table t(a  int, b text); select * from a join b using (id,  x)",
       "CREATE TABLE t(a int, b text);\nSELECT *\nFROM a\nJOIN b USING (id, x)"},
      {Lite, "create virtual x table f using m(a  b)", "CREATE virtual x TABLE f USING m(a b)"},
      {Pg, "create virtual table f using fts4(a, prefix='2')",
       "CREATE virtual TABLE f USING fts4(a, prefix = '2')"},
  };
  expect_cases(cases);
  expect_stable(cases);
}

// PostgreSQL and SQLite refuse a number or parameter with a word glued to it; with a space
// between, the word would be a column alias.
TEST(Beautify, KeepsANumberOrParameterGluedToAWord) {
  const std::vector<Case> cases = {
      {Pg, "select 123abc, 0.0e, 1.e, 0x1g, 1_000a, 1\xC3\xA9, 1E'x'",
       "SELECT 123abc, 0.0e, 1.e, 0x1g, 1_000a, 1\xC3\xA9, 1E'x'"},
      {Pg, "prepare p as select $1a, $2count(x)", "prepare p AS\nSELECT $1a, $2count(x)"},
      {Pg, "select 1from t", "SELECT 1FROM t"},
      {Pg, "select t.1a from t", "SELECT t.1a\nFROM t"},
      {Lite, "select ?1a, 1x'0F', 2from t", "SELECT ?1a, 1x'0F', 2FROM t"},
      {Ms, "select 1else", "SELECT 1ELSE"},
      // Apart in the source, or not a word: as usual.
      {Pg, "select 123 abc, 1 /**/abc, 1/**/abc, $1 a",
       "SELECT 123 abc, 1 /**/ abc, 1 /**/ abc, $1 a"},
      {Pg, "select 1+2, $1::int, 1'x', 1\"x\", 1$1",
       "SELECT 1 + 2, $1:: int, 1 'x', 1 \"x\", 1 $1"},
      {Pg, "select 1(2), 1.2.3", "SELECT 1(2), 1.2.3"},
  };
  expect_cases(cases);
  expect_stable(cases);
}

TEST(Beautify, KeepsTsqlGoOnItsOwnLine) {
  expect_cases({
      {Ms, "select 1\ngo\nupdate t set a = 1\nGO 5 -- again\ndelete from t",
       "SELECT 1\ngo\nUPDATE t\nSET a = 1\nGO 5 -- again\nDELETE\nFROM t"},
      {Ms, "exec p\r\n/* a */ Go\r\nexec q\ngo", "exec p\n/* a */ Go\nexec q\ngo"},
      // A batch break ends an unclosed parenthesis: the next batch's clauses break again.
      {Ms, "select (1\ngo\nselect 2 from t", "SELECT (1\ngo\nSELECT 2\nFROM t"},
      // Not a GO line: it stays in its statement.
      {Ms, "select 1\ngo;", "SELECT 1 go;"},
      // Only mssql has batches.
      {Pg, "select 1\ngo\nselect 2", "SELECT 1 go\nSELECT 2"},
  });
}

TEST(BeautifyProperty, RandomTextsKeepTheirTokens) {
  // clang-format off
    const std::vector<std::string> pieces = {
      "select", "FROM", "where", "left", "outer", "join", "cast", "coalesce", "count", "t",
      "x", "a.b", "go", "1", "2.5", "0x1F", "e5", "'s'", "'open", "\"q\"", "`b`", "[c]",
      "$$", "$t$", "$1", "$a", "@v", "@@g", "@", "?", ":n", "#", "(", ")", ",", ".", ";",
      "-", "--", "/", "*", "/*", "*/", "::", "=", "<", ">", "|", "{", "}", "\\", "%", " ",
      " ", "\n", "\r", "\t", "-- c\n", "/* b */", "# h\n", "\xC2\xA0", "\xEF\xBB\xBF",
      "\xE2\x80\xA8", "\xC3\xA9", "\xFF"};
  // clang-format on
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> count(0, 30);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string sql;
    for (std::size_t i = count(rng); i > 0; --i) sql += pieces[pick(rng)];
    for (int d = 0; d < 6; ++d) {
      const auto dialect = static_cast<SqlDialect>(d);
      const std::string out = beautify_sql(sql, dialect);
      const auto mismatch = testing::token_mismatch(sql, out, dialect);
      ASSERT_EQ(mismatch, std::nullopt)
          << "dialect " << d << " «" << sql << "» gave «" << out << "»";
    }
  }
}

}  // namespace
}  // namespace tw::sql
