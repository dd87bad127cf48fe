// Formatted SQL run on SQLite itself, in memory: module arguments of virtual tables and numbers
// glued to words give the engine the same statement as the text written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "beautify_engine_check.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::sql {
namespace {

std::vector<std::string> run_on_sqlite(const std::vector<std::string>& script) {
  auto driver = sqlite::SqliteDriver::open_in_memory();
  if (!driver) {
    ADD_FAILURE() << driver.error().to_string();
    return {};
  }
  std::vector<std::string> answers;
  for (const std::string& sql : script) {
    answers.push_back(testing::answer_text(driver->execute_query(sql, std::nullopt), sql));
  }
  return answers;
}

TEST(BeautifyOnSqlite, VirtualTableGetsItsModuleArgumentsAsWritten) {
  testing::expect_same_answers(
      {
          {"create virtual table f using fts4(a, prefix='2', order=desc)",
           "insert into f values ('hello')", "select a from f where f match 'hel*'"},
          // Column names of fts5 keep their case; a keyword among them is no keyword there.
          {"create virtual table f using fts5(select,  \"from\", tokenize = 'porter')",
           "insert into f values ('x', 'y')", "select * from f"},
          {"CREATE VIRTUAL TABLE IF NOT EXISTS temp.r USING rtree(id,minx , maxx)",
           "insert into r values (1, 0, 2)", "select * from r"},
          // A ")" in a string or comment, nested parentheses and a ";" stay in the arguments.
          {"create virtual table f using fts4(x, 'y)' , z -- c )\n, w /* ) */ text(a (b)), v(;))",
           "select * from f"},
          {"create virtual table temp.s using dbstat", "select count(*) > 0 as n from s"},
      },
      SqlDialect::Sqlite, run_on_sqlite);
}

TEST(BeautifyOnSqlite, NumberGluedToAWordStaysGlued) {
  testing::expect_same_answers(
      {
          {"select 123abc"},
          {"select 0.0e"},
          {"select 1.e"},
          {"create table t(a)", "SELECT 1FROM t"},
          {"select 1x'0F'"},
          {"select 0x1g"},
          // Apart in the source, apart when formatted.
          {"select 123 abc, 1 /* c */e, 2'x'"},
          {"select 1+2 as s, 1||'a' as c, 1.5 as d"},
      },
      SqlDialect::Sqlite, run_on_sqlite);
}

}  // namespace
}  // namespace tw::sql
