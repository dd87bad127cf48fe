// Script evaluation reads each statement's tokens from the token list of the whole script. Over
// random scripts in all six dialects, the statement views it builds must equal those of lexing
// each statement's text on its own, and the script's verdict must be the most severe of the
// statements' own verdicts, the first on equal rank.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lexer_internal.hpp"
#include "safe_mode/classifier.hpp"
#include "safe_mode/script_phases.hpp"
#include "safe_mode_test_support.hpp"
#include "split_internal.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/splitter.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

using safe_mode::TokenView;
using safe_mode::ViewBuffers;

// clang-format off
const std::vector<std::string> kPieces = {
    "SELECT", "select", "UPDATE t SET a = 1", "DELETE FROM t", "DROP TABLE t", "WHERE", "where",
    "INTO", "OUTFILE", "INSERT INTO t VALUES (1)", "WITH d AS (", "EXPLAIN ANALYZE", "COPY",
    "PROGRAM", "PRAGMA", "pragma_optimize", "'pragma_wal_checkpoint'", "CREATE TABLE x AS",
    "BEGIN", "END", "CASE", "CREATE PROCEDURE p AS", "EXEC", "GO", "\nGO\n", "AS", "t.where",
    "x", "count", " (", "(", ")", ",", ".", ";", ";", "=", "-", "--", "- -", "-- c\n", "#",
    "# h\n", "/* c */", "/*", "*/", "/*!50000 ", "'", "'a;b'", "\"q\"", "`b`", "[c]", "$$",
    "$1", "$a$", "@v", "?", ":n", "{p:UInt8}", ".5", "1e", "0x", "1", " ", " ", "\n", "\r\n",
    "\t", "\xC2\xA0", "\xE2\x80\xA8", "\xE3\x80\x80", "\xEF\xBB\xBF", "\xC3\xA9", "\xCE\xA9",
    "\x80", "\xFF", "\x01"};
// clang-format on

std::string random_script(std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> count(0, 30);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> space(0, 2);
  std::string sql;
  for (std::size_t i = count(rng); i > 0; --i) {
    sql += kPieces[pick(rng)];
    if (space(rng) != 0) sql += ' ';
  }
  return sql;
}

std::string describe(const TokenView& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    out += std::string(to_word(v.kind(i))) + " " + std::to_string(v.token(i).byte_start) + "-" +
           std::to_string(v.token(i).byte_end) + " «" + std::string(v.word(i)) + "»\n";
  }
  return out;
}

// Compares every statement that may be read from the script's list with its own lexing, and
// counts both kinds of statement so that the test shows it met both.
class ViewCheck final : public detail::StatementVisitor {
 public:
  ViewCheck(std::string_view sql, SqlDialect dialect) : sql_(sql), dialect_(dialect) {}

  bool statement(const detail::StatementBounds& s) override {
    if (!detail::lexes_alike_alone(sql_, s, dialect_)) {
      ++relexed;
      return true;
    }
    ++sliced;
    const TokenView own(s.text, dialect_);
    const TokenView from_list(s.text, dialect_, *s.tokens, s.tokens->start(s.first_token),
                              s.first_token, s.last_token, buffers_);
    EXPECT_EQ(describe(from_list), describe(own))
        << dialect_name(dialect_) << " statement «" << s.text << "» of «" << sql_ << "»";
    return !::testing::Test::HasFailure();
  }

  int sliced = 0;
  int relexed = 0;

 private:
  std::string_view sql_;
  SqlDialect dialect_;
  ViewBuffers buffers_;
};

TEST(SafeModeStream, StatementViewsFromTheScriptsTokensEqualLexingAlone) {
  std::mt19937 rng(31337);
  int sliced = 0;
  int relexed = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string sql = random_script(rng);
    for (D d : kAllDialects) {
      ViewCheck check(sql, d);
      detail::split_into(sql, d, detail::lex(sql, d), check);
      if (::testing::Test::HasFailure()) return;
      sliced += check.sliced;
      relexed += check.relexed;
    }
  }
  EXPECT_GT(sliced, 10000);
  EXPECT_GT(relexed, 100);
}

TEST(SafeModeStream, ScriptVerdictIsTheMostSevereStatementVerdict) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 3000; ++round) {
    const std::string sql = random_script(rng);
    for (D d : kAllDialects) {
      const std::vector<StatementSpan> spans = split_statements(sql, d);
      std::optional<SafeModeAssessment> expected;
      for (const StatementSpan& s : spans) {
        safe_mode::keep_most_severe(expected, safe_mode::evaluate_single_statement_depth(
                                                  unicode::trim(s.text), L::Guarded, d, 0));
      }
      if (!expected) expected = safe_mode::evaluate_single_statement_depth(sql, L::Guarded, d, 0);
      ASSERT_EQ(evaluate_sql_stream(sql, L::Guarded, d), *expected)
          << dialect_name(d) << " «" << sql << "»";
    }
  }
}

// The readings of a script's executable comments share most of their text, and each is judged
// only where it differs from the readings it was cut from. Over random scripts of statements
// with executable comments, that must give what judging every reading whole gives.
TEST(SafeModeStream, ReadingsJudgedWhereTheyDifferEqualReadingsJudgedWhole) {
  // clang-format off
  const std::vector<std::string> statements = {
      "SELECT /*!40001 SQL_NO_CACHE */ * FROM t WHERE id = 1;\n", "/*!40101 SET @a=@@b */;\n",
      "INSERT INTO `t` VALUES (1,'a'),(2,'b;c');\n", "SELECT 1 /*!50000 , 2 */ FROM t;\n",
      "/*!50000 DELETE FROM t WHERE a = 1 */;\n", "UPDATE t SET a = 1 WHERE b = 2;\n",
      "SELECT /*!123456 1 */;\n", "SELECT 1 /*!50000 'open */;\n", "SELECT `a /*!50000 ` FROM t;\n",
      "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET NEW.a = 1; END;\n",
      "SELECT 1 /*!50000 -- c\n */;\n", "-- note /*!50000 x */\n", "SELECT 1;", ";", " ", "'", "--",
      "SELECT 1 /*!50000 UNION SELECT 2 */ FROM t WHERE a /*M!100100 = 1 */;\n", "/*!50000 SELECT 1",
      "*/", "SELECT /*!50000 /* inner */ 1 */;\n", "/*!50000 DELETE FROM t */ WHERE a = 1;\n"};
  // clang-format on
  std::mt19937 rng(777);
  std::uniform_int_distribution<std::size_t> count(0, 60);
  std::uniform_int_distribution<std::size_t> pick(0, statements.size() - 1);
  int limited = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string sql;
    for (std::size_t i = count(rng); i > 0; --i) sql += statements[pick(rng)];
    bool limit_reused = false;
    bool limit_whole = false;
    const auto reused = safe_mode::explore_mysql_readings(sql, L::Guarded, limit_reused, true);
    const auto whole = safe_mode::explore_mysql_readings(sql, L::Guarded, limit_whole, false);
    ASSERT_EQ(reused, whole) << "«" << sql << "»";
    ASSERT_EQ(limit_reused, limit_whole) << "«" << sql << "»";
    limited += limit_whole ? 1 : 0;
  }
  EXPECT_GT(limited, 300);  // many scripts explored up to the limits, through many readings
}

// The same, reading by reading, where one statement decides: read-only statements and
// executable comments around a single statement that is not read-only, so that each reading's
// verdict shows whether it kept that statement.
TEST(SafeModeStream, ReadingsJudgedWhereTheyDifferKeepEveryStatement) {
  // clang-format off
  const std::vector<std::string> statements = {
      "SELECT /*!40001 SQL_NO_CACHE */ * FROM t WHERE id = 1;\n", "SELECT 1;\n", "SELECT 2;",
      "SELECT 1 /*!50000 , 2 */ FROM t;\n", "SELECT /*!123456 1 */;\n", "-- c\n", " ", ";",
      "SELECT /*!50000 1 */ FROM t /*!50000 WHERE a = 1 */;\n", "SELECT 'a;b' /*!50000 , 3 */;\n"};
  // clang-format on
  std::mt19937 rng(4711);
  std::uniform_int_distribution<std::size_t> count(1, 40);
  std::uniform_int_distribution<std::size_t> pick(0, statements.size() - 1);
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> parts;
    for (std::size_t i = count(rng); i > 0; --i) parts.push_back(statements[pick(rng)]);
    std::uniform_int_distribution<std::size_t> where(0, parts.size());
    parts.insert(parts.begin() + static_cast<long>(where(rng)),
                 "CALL p" + std::to_string(round) + "();\n");
    std::string sql;
    for (const std::string& p : parts) sql += p;
    bool limit_reused = false;
    bool limit_whole = false;
    std::vector<SafeModeAssessment> offers_reused;
    std::vector<SafeModeAssessment> offers_whole;
    const auto reused =
        safe_mode::explore_mysql_readings(sql, L::Guarded, limit_reused, true, &offers_reused);
    const auto whole =
        safe_mode::explore_mysql_readings(sql, L::Guarded, limit_whole, false, &offers_whole);
    ASSERT_EQ(offers_reused, offers_whole) << "«" << sql << "»";
    ASSERT_EQ(reused, whole) << "«" << sql << "»";
    ASSERT_EQ(limit_reused, limit_whole) << "«" << sql << "»";
  }
}

}  // namespace
}  // namespace tw::sql
