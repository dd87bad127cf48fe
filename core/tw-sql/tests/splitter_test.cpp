// Statement splitting per dialect with exact offsets, GO batches, the cursor rules, the MySQL
// single-statement starters and the span's JSON form.
#include "tw/sql/splitter.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "splitter_rules.hpp"
#include "tw/core/json.hpp"

namespace tw::sql {

// Called by gtest when a comparison of spans fails. It is found through the argument's namespace,
// so it has to stay in tw::sql and outside the unnamed namespace below. The guillemets make
// leading and trailing blanks in the text visible.
void PrintTo(const StatementSpan& s, std::ostream* os) {
  *os << "{" << s.byte_start << ", " << s.byte_end << ", «" << s.text << "»}";
}

namespace {

using D = SqlDialect;
constexpr D kAllDialects[] = {D::Postgres, D::Mysql, D::Sqlite, D::Duckdb, D::Mssql, D::Clickhouse};

// A span is half open and includes its terminating semicolon, while its text does not. In "SELECT
// 1; SELECT 2" the first statement has eight bytes of text but the span 0 to 9; byte 9 is the
// blank between them, and the second span is 10 to 18, with no semicolon to count.
struct SplitCase {
  const char* name;
  std::vector<D> dialects;  // empty: every dialect
  // Only a view is stored, and the cases are kept until the tests run, so the text must be a
  // literal or another object with static lifetime.
  std::string_view sql;
  std::vector<StatementSpan> spans;
};

// Prints the name alone, which keeps long scripts out of the parameter's description in the test
// output.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, GivesExactSpans) {
  const SplitCase& c = GetParam();
  const std::vector<D> dialects =
      c.dialects.empty() ? std::vector<D>(std::begin(kAllDialects), std::end(kAllDialects))
                         : c.dialects;
  // A failed expectation does not stop the loop, so one run reports every dialect that splits the
  // text differently.
  for (D d : dialects) {
    EXPECT_EQ(split_statements(c.sql, d), c.spans) << "dialect " << static_cast<int>(d);
  }
}

// Texts of the longer cases.
constexpr std::string_view kSqliteTrigger =
    "CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE b SET x = CASE WHEN y THEN 1 ELSE 2 END; "
    "END; SELECT 1";
// Each compound statement has its own closer: END IF for IF, END CASE for CASE, and the bare END
// for BEGIN. If END IF were taken for the end of the block, the procedure would be cut there. The
// last END closes the body, its semicolon is byte 112, and the span therefore ends at 113.
constexpr std::string_view kMysqlProcedure =
    "CREATE PROCEDURE p() BEGIN DECLARE c INT; IF c THEN SELECT 1; END IF; "
    "CASE c WHEN 1 THEN SELECT 2; END CASE; END; SELECT 3";
// The first handler's body is a single SET, which opens no block. The second has its own BEGIN, so
// the first END closes only that handler and SELECT 1 still belongs to the procedure; the second
// END closes the outer body.
constexpr std::string_view kMysqlHandlers =
    "CREATE PROCEDURE p() BEGIN DECLARE CONTINUE HANDLER FOR NOT FOUND SET done = 1; "
    "DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; END; SELECT 1; END; SELECT 2";
// A CASE expression ends with a bare END and a CASE statement with END CASE. Both stand inside the
// same block here, so neither the expression's END nor the statement's may be counted as the end
// of the procedure.
constexpr std::string_view kMysqlCaseKinds =
    "CREATE PROCEDURE p() BEGIN SELECT CASE WHEN a THEN 1 END; "
    "CASE a WHEN 1 THEN SELECT 2; END CASE; END; SELECT 3";

// Offsets count bytes of the whole script, also after a GO line: in "SELECT 1\nGO\nSELECT 2" the
// second statement starts at 12, not at 0. A span can be wider than its text: in
// comments_outside_text the leading comment is left out and the span starts at 8, but it runs on
// over the trailing comment to the semicolon at byte 22 and ends at 23. A block that is never
// closed keeps its last semicolon in the text, because that semicolon ended a statement inside the
// block rather than the block itself; the blanks after it are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Split,
    ::testing::Values(
        SplitCase{"empty", {}, "", {}},
        SplitCase{"only_a_comment", {}, "  -- note\n", {}},
        SplitCase{"only_semicolons", {}, ";;", {}},
        SplitCase{"empty_statement_between", {}, "SELECT 1;;SELECT 2",
                  {{0, 9, "SELECT 1"}, {10, 18, "SELECT 2"}}},
        SplitCase{"two_statements", {}, "SELECT 1; SELECT 2",
                  {{0, 9, "SELECT 1"}, {10, 18, "SELECT 2"}}},
        SplitCase{"comments_outside_text", {}, "/* a */ SELECT 1 -- b\n;", {{8, 23, "SELECT 1"}}},
        SplitCase{"comment_inside_stays", {}, "SELECT /* a */ 1", {{0, 16, "SELECT /* a */ 1"}}},
        SplitCase{"semicolon_in_parentheses", {}, "SELECT (1; 2)",
                  {{0, 10, "SELECT (1"}, {11, 13, "2)"}}},
        SplitCase{"semicolon_in_string", {}, "SELECT 'a;b'; SELECT 2",
                  {{0, 13, "SELECT 'a;b'"}, {14, 22, "SELECT 2"}}},
        SplitCase{"first_begin_is_a_transaction", {}, "BEGIN; SELECT 1; COMMIT;",
                  {{0, 6, "BEGIN"}, {7, 16, "SELECT 1"}, {17, 24, "COMMIT"}}},
        SplitCase{"create_table_has_no_body", {}, "CREATE TABLE b (x int); BEGIN; END",
                  {{0, 23, "CREATE TABLE b (x int)"}, {24, 30, "BEGIN"}, {31, 34, "END"}}},
        SplitCase{"trigger_body_with_case_expression",
                  {D::Sqlite, D::Duckdb, D::Mysql, D::Mssql},
                  kSqliteTrigger,
                  {{0, 93, std::string(kSqliteTrigger.substr(0, 92))},
                   {94, 102, "SELECT 1"}}},
        // ClickHouse tracks no bodies: only top-level semicolons count.
        SplitCase{"clickhouse_splits_inside_bodies", {D::Clickhouse},
                  "CREATE FUNCTION f AS BEGIN SELECT 1; END",
                  {{0, 36, "CREATE FUNCTION f AS BEGIN SELECT 1"}, {37, 40, "END"}}},
        SplitCase{"qualified_end_closes_nothing", {D::Sqlite},
                  "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT t.end FROM t; END; SELECT 1",
                  {{0, 66, "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT t.end FROM t; END"},
                   {67, 75, "SELECT 1"}}},
        SplitCase{"quoted_end_closes_nothing", {D::Sqlite},
                  "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT \"end\"; END; SELECT 1",
                  {{0, 59, "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT \"end\"; END"},
                   {60, 68, "SELECT 1"}}},
        SplitCase{"unclosed_block_runs_to_the_end", {D::Sqlite, D::Mysql, D::Mssql},
                  "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; SELECT 2;  ",
                  {{0, 60, "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; SELECT 2;"}}},
        SplitCase{"sqlite_blocks_do_not_nest", {D::Sqlite},
                  "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; BEGIN; END; SELECT 2",
                  {{0, 62, "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; BEGIN; END"},
                   {63, 71, "SELECT 2"}}},
        SplitCase{"mysql_compound_if_and_case_statements", {D::Mysql}, kMysqlProcedure,
                  {{0, 113, std::string(kMysqlProcedure.substr(0, 112))},
                   {114, 122, "SELECT 3"}}},
        SplitCase{"mysql_handler_bodies", {D::Mysql}, kMysqlHandlers,
                  {{0, 153, std::string(kMysqlHandlers.substr(0, 152))},
                   {154, 162, "SELECT 2"}}},
        SplitCase{"mysql_case_expression_then_case_statement", {D::Mysql}, kMysqlCaseKinds,
                  {{0, 101, std::string(kMysqlCaseKinds.substr(0, 100))},
                   {102, 110, "SELECT 3"}}},
        SplitCase{"mysql_single_statement_trigger", {D::Mysql},
                  "CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW SET NEW.x = 1; SELECT 2",
                  {{0, 63, "CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW SET NEW.x = 1"},
                   {64, 72, "SELECT 2"}}},
        SplitCase{"mysql_definer_before_procedure", {D::Mysql},
                  "CREATE DEFINER=`root`@`localhost` PROCEDURE p() BEGIN SELECT 1; END; "
                  "SELECT 2",
                  {{0, 68, "CREATE DEFINER=`root`@`localhost` PROCEDURE p() BEGIN SELECT 1; END"},
                   {69, 77, "SELECT 2"}}},
        SplitCase{"postgres_begin_atomic", {D::Postgres},
                  "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END; "
                  "SELECT 2",
                  {{0, 72,
                    "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END"},
                   {73, 81, "SELECT 2"}}},
        SplitCase{"postgres_plain_begin_is_no_block", {D::Postgres},
                  "CREATE FUNCTION f() RETURNS int AS BEGIN SELECT 1; END",
                  {{0, 50, "CREATE FUNCTION f() RETURNS int AS BEGIN SELECT 1"}, {51, 54, "END"}}},
        SplitCase{"postgres_do_body", {D::Postgres},
                  "DO BEGIN PERFORM 1; END; SELECT 1",
                  {{0, 24, "DO BEGIN PERFORM 1; END"}, {25, 33, "SELECT 1"}}},
        SplitCase{"postgres_do_dollar_body", {D::Postgres},
                  "DO $$BEGIN PERFORM 1; END$$; SELECT 1",
                  {{0, 28, "DO $$BEGIN PERFORM 1; END$$"}, {29, 37, "SELECT 1"}}},
        SplitCase{"mssql_procedure_as_begin", {D::Mssql},
                  "CREATE PROCEDURE p AS BEGIN SELECT 1; SELECT 2; END",
                  {{0, 51, "CREATE PROCEDURE p AS BEGIN SELECT 1; SELECT 2; END"}}},
        SplitCase{"mssql_proc_abbreviation", {D::Mssql},
                  "CREATE PROC p AS BEGIN SELECT 1; END; SELECT 2",
                  {{0, 37, "CREATE PROC p AS BEGIN SELECT 1; END"}, {38, 46, "SELECT 2"}}},
        SplitCase{"mssql_begin_tran", {D::Mssql}, "BEGIN TRAN; UPDATE t SET a = 1; COMMIT",
                  {{0, 11, "BEGIN TRAN"}, {12, 31, "UPDATE t SET a = 1"}, {32, 38, "COMMIT"}}},
        SplitCase{"mssql_go_batches", {D::Mssql}, "SELECT 1\nGO\nSELECT 2\ngo 3\n",
                  {{0, 8, "SELECT 1"}, {12, 20, "SELECT 2"}}},
        SplitCase{"mssql_go_offsets_in_later_batches", {D::Mssql},
                  "SELECT 1\r\nGo -- next\r\nSELECT 2; SELECT 3\rGO\r"
                  "/* x */ gO 5 /* y */\nSELECT 4",
                  {{0, 8, "SELECT 1"}, {22, 31, "SELECT 2"}, {32, 40, "SELECT 3"},
                   {65, 73, "SELECT 4"}}},
        SplitCase{"mssql_go_at_start_and_twice", {D::Mssql}, "GO\nGO\nSELECT 1\nGO",
                  {{6, 14, "SELECT 1"}}},
        SplitCase{"mssql_go_in_comment_is_no_separator", {D::Mssql},
                  "SELECT 1\n/*\nGO\n*/\nSELECT 2",
                  {{0, 26, "SELECT 1\n/*\nGO\n*/\nSELECT 2"}}},
        SplitCase{"mssql_go_with_semicolon_is_no_separator", {D::Mssql},
                  "SELECT 1\nGO;\nSELECT 2", {{0, 12, "SELECT 1\nGO"}, {13, 21, "SELECT 2"}}},
        SplitCase{"mssql_go_in_string_is_no_separator", {D::Mssql},
                  "SELECT 'a\nGO\nb'", {{0, 15, "SELECT 'a\nGO\nb'"}}},
        SplitCase{"mssql_go_closes_an_open_block", {D::Mssql},
                  "CREATE PROCEDURE p AS BEGIN SELECT 1;\nGO\nSELECT 2",
                  {{0, 37, "CREATE PROCEDURE p AS BEGIN SELECT 1;"}, {41, 49, "SELECT 2"}}},
        SplitCase{"mssql_end_conversation_is_a_statement", {D::Mssql},
                  "CREATE PROCEDURE p AS BEGIN END CONVERSATION @h; SELECT 1; END; SELECT 2",
                  {{0, 63, "CREATE PROCEDURE p AS BEGIN END CONVERSATION @h; SELECT 1; END"},
                   {64, 72, "SELECT 2"}}},
        SplitCase{"end_as_column_name_keeps_block", {D::Sqlite},
                  "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END, 2; END; SELECT 3",
                  {{0, 63, "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END, 2; END"},
                   {64, 72, "SELECT 3"}}}));

// Each cursor rule: inside, right after the end, in a gap, before everything.
TEST(StatementAtCursor, FollowsTheFourRules) {
  // The cursor is a byte offset that may lie anywhere, even beyond the text. A statement still
  // owns the position right after its end, so 9 gives the first one although its span stops there.
  // In the row with the line break the first span ends at 9 and the next starts at 15, so 11 falls
  // between them and goes back to the earlier statement. Only a cursor before the first statement
  // looks forward.
  struct Case {
    std::string_view sql;
    std::uint64_t cursor;
    std::string_view text;
  };
  const Case cases[] = {
      {"SELECT 1; SELECT 2", 0, "SELECT 1"},
      {"SELECT 1; SELECT 2", 8, "SELECT 1"},
      {"SELECT 1; SELECT 2", 9, "SELECT 1"},   // right after its ";"
      {"SELECT 1; SELECT 2", 10, "SELECT 2"},
      {"SELECT 1; SELECT 2", 18, "SELECT 2"},  // at the end of the text
      {"SELECT 1;   \n  SELECT 2", 11, "SELECT 1"},  // in the gap: the one before
      {"SELECT 1; SELECT 2", 500, "SELECT 2"},       // beyond the text
      {"  SELECT 1", 0, "SELECT 1"},                  // before every statement
      {"SELECT 1\nGO\nSELECT 2", 10, "SELECT 1"},    // on the GO line (mssql below)
  };
  for (const Case& c : cases) {
    // Every row runs as mssql because the last one needs GO to be a separator: cursor 10 is on the
    // GO line, after the first span has ended at 8.
    const auto span = statement_at_cursor(c.sql, c.cursor, SqlDialect::Mssql);
    // The span is dereferenced next, so an absent result has to end the test here.
    ASSERT_TRUE(span.has_value()) << c.sql << " @" << c.cursor;
    EXPECT_EQ(span->text, c.text) << c.sql << " @" << c.cursor;
  }
}

// Semicolons and comments form no statement, so there is nothing before or after the cursor to
// fall back to, and the result is empty instead of a span with empty text.
TEST(StatementAtCursor, AbsentWithoutStatements) {
  EXPECT_FALSE(statement_at_cursor("", 0, SqlDialect::Postgres).has_value());
  EXPECT_FALSE(statement_at_cursor(" ;; -- x", 3, SqlDialect::Postgres).has_value());
}

// A MySQL trigger or routine body may be one statement without BEGIN, and this test recognizes the
// word that starts it. The same words also occur in the header, as in AFTER INSERT ON or CHARACTER
// SET, so the neighbours decide. BEGIN, DECLARE and IF are refused: they do not start a body of
// this single-statement kind.
TEST(MysqlSingleStatementStarter, DecidesByWordAndNeighbours) {
  struct Case {
    std::string_view word, previous;
    // Absent when no token follows, which differs from a following token that rules the word out:
    // SET at the very end is a starter, SET before an opening parenthesis is a column type.
    std::optional<std::string_view> next;
    bool expected;
  };
  const Case cases[] = {
      {"SET", "ROW", "NEW", true},
      {"set", "row", "new", true},                 // any case
      {"SET", "CHARACTER", "utf8", false},        // CHARACTER SET
      {"SET", "RETURNS", "(", false},
      {"SET", "", "(", false},                    // SET column type
      {"SET", "", std::nullopt, true},
      {"INSERT", "AFTER", "ON", false},            // trigger timing
      {"INSERT", "", "INTO", true},
      {"UPDATE", "BEFORE", "ON", false},
      {"SELECT", "TRIGGER", "x", false},           // a name after TRIGGER
      {"CALL", "ON", "x", false},
      {"DEALLOCATE", "", "PREPARE", true},
      {"RESIGNAL", "", ";", true},
      {"BEGIN", "", "SELECT", false},
      {"DECLARE", "", "x", false},
      {"IF", "", "x", false},
      {"", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_mysql_single_stmt_starter(c.word, c.previous, c.next), c.expected)
        << c.word << " after «" << c.previous << "»";
  }
}

// The offsets are written as they are held and are not checked against the text: 3 to 12 spans
// nine bytes, while the text has eleven.
TEST(StatementSpanJson, WritesOffsetsAndEscapedText) {
  std::string out;
  json::JsonWriter w(out);
  StatementSpan{3, 12, "SELECT \"a\"\n"}.write_json(w);
  EXPECT_EQ(out, R"({"byte_start":3,"byte_end":12,"text":"SELECT \"a\"\n"})");
}

// roles_of upper-cases the word before the lookup, so a listed text that is not upper case or
// longer than the bound could never be found.
TEST(SplitterRules, ListedTextsAreFindable) {
  // Each list is one string of words separated by single spaces, and each word taken from it is
  // looked up in turn.
  for (const auto& list : split_rules::kRoleLists) {
    std::string_view rest = list.texts;
    while (!rest.empty()) {
      const std::size_t sp = rest.find(' ');
      const std::string_view word = rest.substr(0, sp);
      // The last word has no space after it. Without the separate case, npos + 1 would wrap to 0,
      // rest would stay the same and the loop would not end.
      rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
      EXPECT_FALSE(word.empty()) << "double space in a list";
      EXPECT_LE(word.size(), split_rules::kMaxListedLength) << word;
      // Tests the list's own bit instead of comparing for equality, so a word may carry roles from
      // other lists as well.
      EXPECT_NE(split_rules::roles_of(word) & list.role, 0u) << word;
      std::string lower(word);
      // The cast to unsigned char is needed because std::tolower is undefined for negative values
      // other than EOF, which a plain char can hold.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(split_rules::roles_of(lower), split_rules::roles_of(word)) << word;
    }
  }
  // A word must match as a whole. ENDX has no role although it begins with END, and a word with
  // one letter too many is rejected instead of being cut to a listed length.
  EXPECT_EQ(split_rules::roles_of("STRAIGHT_JOINS"), 0u);
  EXPECT_EQ(split_rules::roles_of("ENDX"), 0u);
}

}  // namespace
}  // namespace tw::sql
