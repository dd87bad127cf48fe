// Script evaluation reads each statement's tokens from the token list of the whole script. Over
// random scripts in all six dialects, the statement views it builds must equal those of lexing
// each statement's text on its own, and the script's verdict must be the most severe of the
// statements' own verdicts, the first on equal rank.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "lexer_internal.hpp"
#include "safe_mode/classifier.hpp"
#include "safe_mode/reading_judge.hpp"
#include "safe_mode/script_phases.hpp"
#include "safe_mode/text_hash.hpp"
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

// Readings kept as pieces meet in the set of seen texts by the hash of their bytes, which must
// not depend on where the pieces were cut. A change of one byte always changes it.
TEST(SafeModeStream, TextHashOfPiecesIsThatOfTheirBytes) {
  using safe_mode::TextHash;
  // The product modulo 2^61 - 1 by doubling, against the one from 32-bit halves.
  auto slow_mul = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    for (; b > 0; b >>= 1) {
      if (b & 1) r = TextHash::add(r, a);
      a = TextHash::add(a, a);
    }
    return r;
  };
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t a = i < 8 ? TextHash::kMod - 1 - i : rng() % TextHash::kMod;
    const std::uint64_t b = i < 8 ? TextHash::kMod - 1 : rng() % TextHash::kMod;
    ASSERT_EQ(TextHash::mul(a, b), slow_mul(a, b)) << a << " * " << b;
  }
  for (int round = 0; round < 2000; ++round) {
    std::string text(rng() % 200, ' ');
    for (char& c : text) c = static_cast<char>(rng());
    const TextHash whole = TextHash::of(text);
    TextHash joined;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t len = std::min<std::size_t>(rng() % 40, text.size() - at);
      joined.append(TextHash::of(std::string_view(text).substr(at, len)));
      at += len;
    }
    ASSERT_EQ(joined.hash, whole.hash);
    ASSERT_EQ(joined.power, whole.power);
    ASSERT_EQ(joined.size, whole.size);
    if (text.empty()) continue;
    std::string changed = text;
    changed[rng() % text.size()] ^= static_cast<char>(1 + rng() % 255);
    ASSERT_NE(TextHash::of(changed).hash, whole.hash);
  }
}

// The memo finds each text's own verdict through every growth of its table, whatever texts
// it holds (empty ones, prefixes of others, texts longer than a block of its text memory), and
// keeps the first verdict given for a text.
TEST(SafeModeStream, VerdictMemoFindsEachTextsOwnVerdict) {
  std::mt19937 rng(5);
  std::vector<std::string> texts = {"", std::string(100000, 'x')};
  for (int i = 0; i < 20000; ++i) {
    texts.push_back(std::string(rng() % 40, 'a') + std::to_string(i));
    texts.push_back(texts.back().substr(0, texts.back().size() / 2) + "'");
  }
  auto verdict_for = [](std::size_t i) {
    return SafeModeAssessment{static_cast<C>(i % 5), SafeModeAction::Allow,
                              "reason " + std::to_string(i % 23)};
  };
  safe_mode::VerdictMemo memo;
  std::unordered_map<std::string, std::size_t> first;  // the first index of each text
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (first.try_emplace(texts[i], i).second) {
      ASSERT_EQ(memo.find(texts[i]), nullptr) << i;
      (void)memo.add(texts[i], verdict_for(i));
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const SafeModeAssessment* v = memo.find(texts[i]);
    ASSERT_NE(v, nullptr) << i;
    ASSERT_EQ(*v, verdict_for(first[texts[i]])) << i;
    ASSERT_EQ(&memo.add(texts[i], verdict_for(first[texts[i]] + 1)), v) << i;
  }
  EXPECT_EQ(memo.find("absent"), nullptr);
}

// What one way of judging the readings of a script gives, with every verdict offered.
struct Explored {
  std::optional<SafeModeAssessment> verdict;
  bool limit = false;
  std::vector<SafeModeAssessment> offers;
  safe_mode::ReadingStats stats;
};

Explored explore(const std::string& sql, safe_mode::ReadingOptions options) {
  Explored e;
  safe_mode::MysqlReadings readings(sql, L::Guarded, options);
  e.verdict = readings.explore(e.limit, &e.offers);
  e.stats = readings.stats();
  return e;
}

// The ways that must give what judging every reading whole gives: reusing what the readings a
// reading was cut from share with it, and pieces of the script cut at every statement end or
// at some.
const safe_mode::ReadingOptions kWays[] = {{safe_mode::ReadingMode::Reuse, 1024},
                                           {safe_mode::ReadingMode::Pieces, 1},
                                           {safe_mode::ReadingMode::Pieces, 120}};

// How often the Pieces way, with a piece at every statement end, finished over pieces, began
// again with two pieces joined, or fell back to whole texts.
struct PieceCounts {
  int finished = 0;
  int restarted = 0;
  int fell_back = 0;

  void add(const safe_mode::ReadingStats& s) {
    finished += s.pieces > 1 ? 1 : 0;
    restarted += s.restarts > 0 ? 1 : 0;
    fell_back += s.flat_explore ? 1 : 0;
  }
};

// Every way must offer the same verdicts in the same order, end with the same candidate and set
// the limit flag alike.
void expect_ways_agree(const std::string& sql, PieceCounts& counts) {
  const Explored whole = explore(sql, {safe_mode::ReadingMode::Whole});
  for (const safe_mode::ReadingOptions& way : kWays) {
    const Explored e = explore(sql, way);
    const std::string name = std::to_string(static_cast<int>(way.mode)) + "/" +
                             std::to_string(way.piece_size) + " «" + sql + "»";
    ASSERT_EQ(e.offers, whole.offers) << name;
    ASSERT_EQ(e.verdict, whole.verdict) << name;
    ASSERT_EQ(e.limit, whole.limit) << name;
    if (way.mode == safe_mode::ReadingMode::Pieces && way.piece_size == 1) counts.add(e.stats);
  }
}

// The readings of a script's executable comments share most of their text, and each is judged
// only where it differs from the readings it was cut from, or kept as pieces of text each judged
// once. Over random scripts of statements with executable comments, that must give what judging
// every reading whole gives, and the pieces must have been used, joined and given up on.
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
      "*/", "SELECT /*!50000 /* inner */ 1 */;\n", "/*!50000 DELETE FROM t */ WHERE a = 1;\n",
      // Piece ends that do not hold: a byte-order mark after a ";", an escaped quote, a ";"
      // inside a body or a block, a body closed only in a later statement, a comment or a
      // version running to the end of a piece.
      "\xEF\xBB\xBFSELECT 1;\n", "SELECT 'a\\';' /*!50000 , 1 */ FROM t;\n", "/*!50000 SELECT 1; */;\n",
      "CREATE PROCEDURE p() BEGIN /*!50000 SELECT 1; */ END;\n", "/*!50000 SELECT 1;\n",
      "SELECT 1 /*!50000 FROM t WHERE a = 1 */ ;\n", "SELECT 1 /*", "# h /*!50000 x */", "/*!5000",
      "SELECT 1 /*!1234567 , 2 */ FROM t;\n", "SELECT 1 /*m!100100 , 2 */ FROM t;\n", "\xC2\xA0;",
      // Dropping this comment opens a quote that its body closed; the line comments of these
      // bodies run on into whatever follows them without a line break.
      "SELECT 1 /*!50000 , 'a */ ; ' */ ;\n", "SELECT 1 /*!50000 -- x */;", "SELECT 1 /*!50000 # x */ , 2;",
      "UPDATE t SET a = 1 WHERE b = 2;"};
  // clang-format on
  std::mt19937 rng(777);
  std::uniform_int_distribution<std::size_t> count(0, 60);
  std::uniform_int_distribution<std::size_t> pick(0, statements.size() - 1);
  int limited = 0;
  PieceCounts counts;
  for (int round = 0; round < 1500; ++round) {
    std::string sql;
    for (std::size_t i = count(rng); i > 0; --i) sql += statements[pick(rng)];
    expect_ways_agree(sql, counts);
    if (::testing::Test::HasFailure()) return;
    bool limit = false;
    (void)safe_mode::explore_mysql_readings(sql, L::Guarded, limit);
    limited += limit ? 1 : 0;
  }
  EXPECT_GT(limited, 300);  // many scripts explored up to the limits, through many readings
  EXPECT_GT(counts.finished, 300);
  EXPECT_GT(counts.restarted, 50);
  EXPECT_GT(counts.fell_back, 50);
}

// Scripts found where a piece end holds in the script and in its unwrapped text but not in a
// reading cut from them: there the line comment of a dropped body runs on into the next piece.
TEST(SafeModeStream, PieceEndsThatOnlyAReadingBreaks) {
  const std::string scripts[] = {
      "SELECT/*!--*/;\n/*!#*/2;SELECT/*!,*/t;SELECT/*!'*/;/;'/*!#*//*!#*/';\n/*!r*/*/;/*!r*/*/;"
      "/*!/*!/*!/*!1*/1",
  };
  PieceCounts counts;
  for (const std::string& sql : scripts) expect_ways_agree(sql, counts);
  EXPECT_EQ(counts.restarted, 1);
}

// The same where one statement decides: read-only statements and executable comments around a
// single statement that is not read-only, so that each reading's verdict shows whether it kept
// that statement.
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
  PieceCounts counts;
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> parts;
    for (std::size_t i = count(rng); i > 0; --i) parts.push_back(statements[pick(rng)]);
    std::uniform_int_distribution<std::size_t> where(0, parts.size());
    parts.insert(parts.begin() + static_cast<long>(where(rng)),
                 "CALL p" + std::to_string(round) + "();\n");
    std::string sql;
    for (const std::string& p : parts) sql += p;
    expect_ways_agree(sql, counts);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(counts.finished, 1000);
}

}  // namespace
}  // namespace tw::sql
