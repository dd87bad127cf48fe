// Cleaning of type, default and extra texts before they reach a statement.

#include "sanitize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::compare {
namespace {

using sql::SqlDialect;

// Pins down, through tables of input and expected output, how sanitize_ddl_fragment shortens a
// fragment so that it stays one expression inside a larger statement. The first test holds for all
// the dialects listed here, the second for the token rules of single dialects, and the last two
// for the words that end a fragment in SQL Server alone. A dialect added to this array joins the
// shared cases and must also leave the SQL Server inputs unchanged.
constexpr SqlDialect kAll[] = {SqlDialect::Postgres, SqlDialect::Mysql, SqlDialect::Sqlite,
                               SqlDialect::Duckdb,   SqlDialect::Mssql, SqlDialect::Clickhouse};

struct Case {
  std::string in;
  std::string out;
};

// The same result in every dialect.
TEST(SanitizeDdlFragment, CutsWhereTheFragmentWouldLeaveItsExpression) {
  // A top-level comma, semicolon or surplus ")" cuts the text there, so "1, 2" gives "1", while
  // commas inside parentheses stay. A cut that leaves a parenthesis open empties the result:
  // "decimal(10; 2)" would end as "decimal(10" and gives "". An unclosed quote drops only the text
  // from the quote on, so "1 'abc" gives "1". Comments, control characters and runs of white space
  // each shrink to one space. Literals are split after hex escapes because a following "d" or "e"
  // would be read as another hex digit.
  const std::vector<Case> cases = {
      {"varchar(255)", "varchar(255)"},
      {"varchar\n(255)", "varchar (255)"},
      {"0; DROP TABLE t", "0"},
      {"numeric(10, 2)", "numeric(10, 2)"},
      {"numeric( 10 ,\t2 )", "numeric( 10 , 2 )"},
      {"1, 2", "1"},
      {"decimal(10", ""},
      {"decimal(10; 2)", ""},
      {"decimal((10)", ""},
      {"'abc", ""},
      {"'it''s'", "'it''s'"},
      {"1 'abc", "1"},
      {"now() -- comment", "now()"},
      {"now() /* note */ + 1", "now() + 1"},
      {"now()/**/+1", "now() +1"},
      {"1 /* unclosed", "1"},
      {"1 /*/", "1"},
      {"\"abc", ""},
      {"\"a\"\"b\" x", "\"a\"\"b\" x"},
      {"1)", "1"},
      {") x", ""},
      {"f(a, b) + g(c)", "f(a, b) + g(c)"},
      {"", ""},
      {" \t\r\n ", ""},
      {"-- only a comment", ""},
      {"a\tb\rc\x01"
       "d\x7f"
       "e",
       "a b c d e"},
      {"a\xC2\x80"
       "b\xC2\x85"
       "c\xC2\x9F"
       "d",
       "a b c d"},
      {"\xC2\x9B"
       "1",
       "1"},
  };
  // The message carries the dialect as its enum number, since one input runs under several
  // dialects and the text alone would not tell which failed.
  for (SqlDialect d : kAll) {
    for (const auto& c : cases) {
      EXPECT_EQ(sanitize_ddl_fragment(c.in, d), c.out)
          << "dialect " << static_cast<int>(d) << ", input: " << c.in;
    }
  }
}

struct DialectCase {
  SqlDialect dialect;
  std::string in;
  std::string out;
};

TEST(SanitizeDdlFragment, FollowsTheDialectsTokens) {
  // The outer parentheses of the R"(...)" literals are delimiters, not input. With backslash
  // escapes, 'a\'b' is one literal and the text after it survives; in a plain Postgres literal the
  // quote after the backslash closes it, leaving b as a separate word. The E prefix turns escapes
  // on, so E'a\' never closes and gives "". Likewise, a quoting form counts only where the dialect
  // has it: the semicolon in $$a; b$$ is kept because it lies inside a Postgres literal.
  const std::vector<DialectCase> cases = {
      // Nested block comments close at the matching "*/" where the dialect nests them.
      {SqlDialect::Postgres, "1 /* a /* b */ c */ + 2", "1 + 2"},
      {SqlDialect::Mysql, "1 /* a /* b */ c */ + 2", "1 c */ + 2"},
      {SqlDialect::Sqlite, "1 /* a /* b */ c */ + 2", "1 c */ + 2"},
      {SqlDialect::Postgres, "1 /* a /* b */", "1"},
      // Backslash escapes inside literals only where the dialect has them.
      {SqlDialect::Mysql, R"('a\'b' x)", R"('a\'b' x)"},
      {SqlDialect::Clickhouse, R"('a\'b' x)", R"('a\'b' x)"},
      {SqlDialect::Postgres, R"('a\'b)", R"('a\'b)"},
      {SqlDialect::Postgres, R"('a\'b'; x)", R"('a\')"},  // b' opens a bit string
      {SqlDialect::Postgres, R"(E'a\'b' x)", R"(E'a\'b' x)"},
      {SqlDialect::Postgres, R"(E'a\')", ""},
      {SqlDialect::Postgres, "$$a; b$$", "$$a; b$$"},
      {SqlDialect::Postgres, "$t$a; b", ""},
      {SqlDialect::Postgres, "U&\"ab", ""},
      {SqlDialect::Postgres, "U&\"ab\" x", "U&\"ab\" x"},
      {SqlDialect::Mssql, "[a]]b] x", "[a]]b] x"},
      {SqlDialect::Mssql, "[a]]b", ""},
      {SqlDialect::Sqlite, "[a", ""},
      {SqlDialect::Mysql, "`a``b` x", "`a``b` x"},
      {SqlDialect::Mysql, "`a", ""},
      {SqlDialect::Mysql, "1 # comment", "1"},
      {SqlDialect::Clickhouse,
       "\xE2\x80\x98"
       "a; b"
       "\xE2\x80\x99",
       "\xE2\x80\x98"
       "a; b"
       "\xE2\x80\x99"},
      {SqlDialect::Clickhouse,
       "\xE2\x80\x98"
       "a; b",
       ""},
      // An unclosed typographic identifier would swallow the rest of the statement.
      {SqlDialect::Clickhouse,
       "\xE2\x80\x9C"
       "a\xE2\x80\x9D x",
       "\xE2\x80\x9C"
       "a\xE2\x80\x9D x"},
      {SqlDialect::Clickhouse,
       "String \xE2\x80\x9C"
       "a, b",
       "String"},
      // White space of the dialect's own is dropped like the rest.
      {SqlDialect::Mssql,
       "a\xC2\xA0"
       "b",
       "a b"},
      {SqlDialect::Postgres,
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      // ... but trimmed off the ends whatever the dialect's lexer made of it.
      {SqlDialect::Postgres, "now()\xC2\xA0", "now()"},
      {SqlDialect::Sqlite,
       "\xE2\x80\x83"
       "1\xE3\x80\x80",
       "1"},
      // Tokens that end inside invalid UTF-8 read as empty: no parenthesis is written uncounted.
      {SqlDialect::Postgres, "decimal(10)\x85", ""},
      {SqlDialect::Postgres, "1 + f(\x85) x", "1 + f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_ddl_fragment(c.in, c.dialect), c.out)
        << "dialect " << static_cast<int>(c.dialect) << ", input: " << c.in;
  }
}

TEST(SanitizeDdlFragment, MssqlStopsBeforeAStatementWordAtTopLevel) {
  // A word stops the text only when it stands bare, outside parentheses and not after a dot. In "x
  // . open" the dot makes it part of a name despite the spaces, but in "x.y open" the dot belongs
  // to y, so the result is "x.y". A stop at the very first word leaves "".
  const std::vector<std::pair<std::string, std::string>> mssql = {
      {"0 DROP TABLE t", "0"},
      {"x open", "x"},
      {"x OpEn", "x"},
      {"x.open", "x.open"},
      {"x . open", "x . open"},
      {"x.y open", "x.y"},
      {"(begin)", "(begin)"},
      {"f(x, select)", "f(x, select)"},
      {"[open] x", "[open] x"},
      {"\"open\" x", "\"open\" x"},
      {"getdate() EXEC sp", "getdate()"},
      {"select 1", ""},
      {"openx", "openx"},
  };
  for (const auto& [in, out] : mssql) {
    EXPECT_EQ(sanitize_ddl_fragment(in, SqlDialect::Mssql), out) << "input: " << in;
    // The other dialects must return the input untouched, so an entry added above may not hold
    // comments, semicolons or doubled spaces, which they would alter as well.
    for (SqlDialect d : kAll) {
      if (d == SqlDialect::Mssql) continue;
      EXPECT_EQ(sanitize_ddl_fragment(in, d), in)
          << "dialect " << static_cast<int>(d) << ": " << in;
    }
  }
}

TEST(SanitizeDdlFragment, EveryMssqlStatementWordStopsOnlyInMssql) {
  // Entries must be upper-case A to Z, because the lower-case variant below is computed by
  // character arithmetic.
  const char* const words[] = {
      "IF",          "GO",
      "ADD",         "USE",
      "SET",         "DROP",
      "KILL",        "OPEN",
      "COPY",        "DENY",
      "EXEC",        "DBCC",
      "BULK",        "SEND",
      "GOTO",        "SAVE",
      "MOVE",        "WITH",
      "CLOSE",       "FETCH",
      "MERGE",       "ALTER",
      "GRANT",       "WHILE",
      "PRINT",       "THROW",
      "BREAK",       "BEGIN",
      "RENAME",      "DELETE",
      "UPDATE",      "INSERT",
      "CREATE",      "REVOKE",
      "ENABLE",      "BACKUP",
      "SELECT",      "REVERT",
      "RETURN",      "COMMIT",
      "SETUSER",     "DISABLE",
      "EXECUTE",     "RESTORE",
      "DECLARE",     "WAITFOR",
      "OPENXML",     "RECEIVE",
      "TRUNCATE",    "SHUTDOWN",
      "READTEXT",    "CONTINUE",
      "ROLLBACK",    "WRITETEXT",
      "OPENQUERY",   "RAISERROR",
      "DEALLOCATE",  "UPDATETEXT",
      "OPENROWSET",  "CHECKPOINT",
      "RECONFIGURE", "OPENDATASOURCE",
  };
  // Guards the list itself: a word dropped by accident would otherwise just go untested.
  ASSERT_EQ(std::size(words), 62u);
  for (std::string w : words) {
    // The leading "1 " shows that text before the word is kept and the space between them trimmed;
    // the trailing x shows that the rest goes too.
    EXPECT_EQ(sanitize_ddl_fragment("1 " + w + " x", SqlDialect::Mssql), "1") << w;
    std::string lower = w;
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    // Here the word is the last thing in the input, so it must be recognised at the end of the
    // text as well as before a space.
    EXPECT_EQ(sanitize_ddl_fragment("1 " + lower, SqlDialect::Mssql), "1") << lower;
    for (SqlDialect d : kAll) {
      if (d == SqlDialect::Mssql) continue;
      EXPECT_EQ(sanitize_ddl_fragment("1 " + w + " x", d), "1 " + w + " x")
          << "dialect " << static_cast<int>(d) << ": " << w;
    }
  }
  // Near misses are plain words.
  for (std::string w : {"GOS", "EXE", "SETUSERS", "OPENDATASOURCES", "I"}) {
    EXPECT_EQ(sanitize_ddl_fragment("1 " + w, SqlDialect::Mssql), "1 " + w) << w;
  }
}

}  // namespace
}  // namespace tw::compare
