// Formatted SQL run on the PostgreSQL test server: string constants continued across a line
// break and numbers or parameters glued to a word give the server the same statement as the
// text written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "beautify_engine_check.hpp"
#include "pg_admin.hpp"
#include "test_env.hpp"
#include "tw/net/runtime.hpp"

namespace tw::sql {
namespace {

// Each script on a connection of its own, so that a PREPARE of one run cannot meet the other.
std::vector<std::string> run_on_postgres(const std::vector<std::string>& script) {
  auto driver = testing::connect_pg_admin();
  if (!driver) {
    ADD_FAILURE() << driver.error().to_string();
    return {};
  }
  std::vector<std::string> answers;
  for (const std::string& sql : script) {
    auto r = net::block_on(driver->executor(), driver->execute_query(sql));
    answers.push_back(testing::answer_text(r, sql));
  }
  return answers;
}

class BeautifyOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                        "PG_ADMIN_PASSWORD");
  }
};

TEST_F(BeautifyOnPostgres, StringsAcrossALineBreakStayOneConstant) {
  testing::expect_same_answers(
      {
          {"select 'first line'\n' - next line' as x"},
          {"select 'a'\r\n\t'b'\r'c'  \n  'd' as x"},
          {"select 'a' -- note\n'b' as x"},
          // A block comment ends the continuation: an error either way.
          {"select 'a' /* c */\n'b' as x"},
          {"select 'a'\n/* c */ 'b' as x"},
          // Only a plain quote continues; the other forms after a break are an error.
          {"select E'a\\t'\n'b' as x"},
          {"select 'a'\nE'b' as x"},
          {"select U&'d!0061t'\n'x' uescape '!' as x"},
          {"select 'a'\nU&'b' as x"},
          {"select N'a'\n'b' as x"},
          {"select B'01'\n'1' as x"},
          {"select X'0F'\n'F' as x"},
          {"select $$a$$\n'b' as x"},
          // Without a line break, two constants are an error.
          {"select 'a' 'b' as x"},
      },
      SqlDialect::Postgres, run_on_postgres);
}

TEST_F(BeautifyOnPostgres, NumberOrParameterGluedToAWordStaysGlued) {
  testing::expect_same_answers(
      {
          {"select 123abc"},
          {"select 0.0e"},
          {"prepare tw_glued as select $1a", "execute tw_glued(1)"},
          {"select 1.e"},
          {"select 0x1g"},
          {"SELECT 1FROM pg_class"},
          {"select 1E'x'"},
          {"select 1\xC3\xA9"},
          {"select 1_000a"},
          // Apart in the source, apart when formatted.
          {"select 123 abc, 1 /* c */e"},
          {"prepare tw_apart as select $1 a", "execute tw_apart(1)"},
          {"select 1+2 as s, 1::int as c"},
          {"prepare tw_cast as select $1::int+1 as c", "execute tw_cast(7)"},
          {"select 1'x'"},
      },
      SqlDialect::Postgres, run_on_postgres);
}

}  // namespace
}  // namespace tw::sql
