// MySQL executable comments: bodies, the swallow and mask tests, unwrapping with its branches,
// the careful inlining pass, and the budgets of every phase.
#include <gtest/gtest.h>

#include <random>

#include "safe_mode/mysql_exec_comments.hpp"
#include "safe_mode/script_phases.hpp"
#include "safe_mode_test_support.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

using namespace tw::sql::safe_mode;

TEST(MysqlComments, Body) {
  struct Row {
    const char* comment;
    std::optional<std::string_view> body;
  } rows[] = {
      {"/*!50000 DROP TABLE t */", " DROP TABLE t "},
      {"/*!50000 SELECT 1*/", " SELECT 1"},
      {"/*!123456 x */", " x "},     // six digits followed by white space
      {"/*!123456x */", "6x "},      // otherwise five, the sixth belongs to the body
      {"/*!123456*/", ""},           // six digits followed by "*/"
      {"/*!1234567 x */", "67 x "},  // seven or more: five
      {"/*M!100100 x */", " x "},
      {"/*m!1001009 x */", "9 x "},  // MariaDB: six digits at most
      {"/*M!10010 x */", " x "},
      {"/*!1234 x */", "1234 x "},  // fewer than five digits are no version
      {"/*!*/", ""},
      {"/*!", ""},
      {"/*!50000 unclosed", " unclosed"},
      {"/* x */", std::nullopt},
      {"/*+ hint */", std::nullopt},
      {"/*M x */", std::nullopt},
      {"/*", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(mysql_exec_comment_body(r.comment), r.body) << r.comment;
}

TEST(MysqlComments, SwallowAndMask) {
  struct Row {
    const char* body;
    bool swallow;
    bool mask;
  } rows[] = {
      {" SELECT 'a ", true, true},  {" -- x", true, true},       {" # x", true, true},
      {" -- note\n", false, false}, {" SELECT 1 ", false, true}, {" `ident", true, true},
      {" \"text", true, true},      {" /* x", true, true},       {" /**/ ", false, false},
      {"", false, false},           {"   ", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(mysql_comment_body_can_swallow_following(r.body), r.swallow) << r.body;
    EXPECT_EQ(mysql_comment_body_can_mask_following(r.body), r.mask) << r.body;
  }
}

TEST(MysqlComments, UnwrapTextAndDropBranch) {
  auto u = unwrap_mysql_executable_comments_with_branches("SELECT 1 /*!50000 , 2 */ FROM t");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->text, "SELECT 1   , 2   FROM t");
  EXPECT_EQ(u->branches, std::vector<std::string>{"SELECT 1   FROM t"});
  EXPECT_FALSE(u->limit_reached);

  u = unwrap_mysql_executable_comments_with_branches("/*!50000 DELETE FROM t WHERE 1=1 */");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->branches, std::vector<std::string>{" "});  // the body holds WHERE

  u = unwrap_mysql_executable_comments_with_branches("SELECT 1 /*!50000 , 2 */;");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->branches.empty());  // nothing after the comment to mask

  u = unwrap_mysql_executable_comments_with_branches("/*!123457DROP TABLE t*/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->text, " 7DROP TABLE t ");
  EXPECT_EQ(u->branches, std::vector<std::string>{" /*! DROP TABLE t*/"});

  // Without branches only the text is built.
  u = unwrap_mysql_executable_comments_with_branches("SELECT 1 /*!50000 , 2 */ FROM t", false);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->text, "SELECT 1   , 2   FROM t");
  EXPECT_TRUE(u->branches.empty());
}

// A piece whose unwrap is local unwraps alike whatever follows it: the unwrap of the piece and a
// random rest is the piece's unwrapped text followed by the rest's, and the branch rule applied
// to the piece's comments, then the rest's, makes the whole's cuts.
TEST(MysqlComments, LocalPieceUnwrapsAloneWhateverFollows) {
  // clang-format off
  const std::vector<std::string> fragments = {
      "SELECT 1", "/*!50000 ", "/*!", "/*M!100100 ", "/*m!", "/*!123456", "/*!12345", "6", " ",
      "*/", "*", "/", "/*", "/*+ h */", "/* c */", "'", "'a'", "\"", "`", "\\", "#", "--", "-",
      "-- x\n", "\n", ";", ", 2", "FROM t", "WHERE", "\xC2\xA0", "\xE3\x80", "\x80"};
  // clang-format on
  std::mt19937 rng(2024);
  std::uniform_int_distribution<std::size_t> count(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  auto random_text = [&] {
    std::string s;
    for (std::size_t i = count(rng); i > 0; --i) s += fragments[pick(rng)];
    return s;
  };
  int local = 0;
  int not_local = 0;
  for (int round = 0; round < 200000; ++round) {
    const std::string piece = random_text();
    const std::string rest = random_text();
    const MysqlUnwrapPiece p = unwrap_mysql_piece(piece);
    if (!p.local) {
      ++not_local;
      continue;
    }
    ++local;
    const MysqlUnwrapPiece r = unwrap_mysql_piece(rest);
    const std::string whole = piece + rest;
    const auto w = unwrap_mysql_executable_comment_cuts(whole, true, {});
    ASSERT_EQ(w.has_value(), p.found || r.found) << "«" << piece << "» «" << rest << "»";
    if (!w) continue;
    ASSERT_EQ(w->text, p.text + r.text) << "«" << piece << "» «" << rest << "»";

    std::vector<std::array<std::size_t, 3>> cuts;  // output length, middle length, rest offset
    MysqlBranchRule rule(whole.size());
    // Each side's comments are judged from its own text, as pieces are.
    for (const auto& [side, text, out, in] :
         {std::tuple{&p, std::string_view(piece), std::size_t{0}, std::size_t{0}},
          std::tuple{&r, std::string_view(rest), p.text.size(), piece.size()}}) {
      for (const MysqlMarkerEvent& ev : side->events) {
        if (ev.version_rest != MysqlMarkerEvent::kNone) {
          rule.version([&] {
            cuts.push_back(
                {out + ev.output_len, kVersionBranchMiddle.size(), in + ev.version_rest});
          });
        }
        if (rule.limit_reached() || ev.body_end == MysqlMarkerEvent::kNone) continue;
        rule.drop(
            ev.body_end - ev.body_start,
            [&] { return mysql_drop_branch_wanted(text, ev.body_start, ev.body_end); },
            [&] {
              cuts.push_back({out + ev.output_len, kDropBranchMiddle.size(), in + ev.body_end + 2});
            });
      }
    }
    std::vector<std::array<std::size_t, 3>> expected;
    for (const MysqlBranchCut& c : w->cuts) {
      expected.push_back({c.output_len, c.middle.size(), c.rest_from});
    }
    ASSERT_EQ(cuts, expected) << "«" << piece << "» «" << rest << "»";
    ASSERT_EQ(rule.limit_reached(), w->limit_reached) << "«" << piece << "» «" << rest << "»";
  }
  EXPECT_GT(local, 3000);
  EXPECT_GT(not_local, 3000);
}

TEST(MysqlComments, UnwrapSkipsQuotesAndComments) {
  EXPECT_FALSE(unwrap_mysql_executable_comments_with_branches("SELECT '/*!50000 x */'"));
  EXPECT_FALSE(unwrap_mysql_executable_comments_with_branches("SELECT `/*!50000`"));
  EXPECT_FALSE(unwrap_mysql_executable_comments_with_branches("SELECT 1 -- /*!50000 x */"));
  EXPECT_FALSE(unwrap_mysql_executable_comments_with_branches("SELECT 1 /* /*!50000 x */"));
  EXPECT_FALSE(unwrap_mysql_executable_comments_with_branches("SELECT 1"));

  // An ordinary comment inside an open body closes every open executable comment.
  auto u = unwrap_mysql_executable_comments_with_branches("/*!50000 a /* c */ b */ c");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->text, "  a   b */ c");
  // A hint does not.
  u = unwrap_mysql_executable_comments_with_branches("/*!50000 a /*+ h */ b */ c");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->text, "  a /*+ h */ b   c");
}

TEST(MysqlComments, UnwrapBranchLimit) {
  const std::string sixteen = "SELECT 1" + repeat(" /*!50000 , 2 */", 16) + " FROM t";
  auto u = unwrap_mysql_executable_comments_with_branches(sixteen);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->branches.size(), 16u);
  EXPECT_FALSE(u->limit_reached);

  u = unwrap_mysql_executable_comments_with_branches("SELECT 1" + repeat(" /*!50000 , 2 */", 17) +
                                                     " FROM t");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->branches.size(), 16u);
  EXPECT_TRUE(u->limit_reached);
}

TEST(MysqlComments, UnwrapBodyBudget) {
  // Nested markers make every body run to the one final "*/": the bodies add up quadratically
  // and exhaust max(4n, 4096) bytes.
  const std::string nested = repeat("/*!50000 a ", 300) + "*/";
  auto u = unwrap_mysql_executable_comments_with_branches(nested);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->limit_reached);
}

TEST(MysqlComments, InlineKeepsQuotedEndsInsideBodies) {
  // The body's quote hides a "*/", so the careful end is the second one.
  auto r = inline_mysql_executable_comments("SELECT /*!50000 '*/' */ 1", false);
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.exhausted);
  EXPECT_EQ(r.text, "SELECT   '*/'   1");

  r = inline_mysql_executable_comments("SELECT 1 /*!50000 , 2 */ FROM t", true);
  EXPECT_EQ(r.text, "SELECT 1    FROM t");  // a maskable body is dropped in this mode

  // No end: the plain reading, where the first "*/" closes the comment and the body is dropped.
  r = inline_mysql_executable_comments("SELECT /*!50000 'x */ 1", false);
  EXPECT_EQ(r.text, "SELECT   1");
  r = inline_mysql_executable_comments("SELECT /*!50000 'x", false);
  EXPECT_EQ(r.text, "SELECT   'x");

  r = inline_mysql_executable_comments("SELECT '/*!50000 x */'", false);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.text, "SELECT '/*!50000 x */'");
}

TEST(MysqlComments, InlineBudget) {
  // Each body starts a line comment that no line feed ends, so every careful scan fails after
  // reading the rest of the text; the failures add up beyond max(2n, 4096).
  const std::string text = repeat("/*!50000 # */ ", 40) + std::string(2000, 'x');
  const auto r = inline_mysql_executable_comments(text, false);
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.exhausted);
  const auto one =
      inline_mysql_executable_comments("/*!50000 # */ " + std::string(2000, 'x'), false);
  EXPECT_FALSE(one.exhausted);
}

TEST(MysqlComments, SuffixPositionLimit) {
  // Eighteen bodies that may each mask the text after them: the seventeenth position that
  // would need its own unwrap exceeds the limit.
  bool limit = false;
  auto c = examine_mysql_comment_bodies(repeat("/*!50000 SELECT 1 */ x ", 18), L::Guarded, limit);
  EXPECT_TRUE(limit);
  ASSERT_TRUE(c);
  EXPECT_NE(c->safety_class, C::Destructive);

  limit = false;
  c = examine_mysql_comment_bodies(repeat("/*!50000 SELECT 1 */ x ", 17), L::Guarded, limit);
  EXPECT_FALSE(limit);
}

TEST(MysqlComments, SuffixReadingFindsWhatStrippingHides) {
  // Stripped of its bodies the text is one SELECT; the bodies alone are fragments. Read from the
  // end of the first comment with the second body inlined, an UPDATE without WHERE appears.
  bool limit = false;
  const auto c = examine_mysql_comment_bodies(
      "SELECT 1 /*!50000 x */ UPDATE t SET a = 1 /*!50000 , b = 2 */", L::Alert, limit);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c,
            (SafeModeAssessment{C::MutatingWithoutWhere, A::Confirm,
                                "UPDATE statement has NO WHERE clause and will modify every row"}));
  EXPECT_FALSE(limit);
}

TEST(MysqlComments, ExplorationLimitBlocks) {
  bool limit = false;
  const auto c = explore_mysql_readings("SELECT 1" + repeat(" /*!50000 , 2 */", 7) + " FROM t",
                                        L::Guarded, limit);
  EXPECT_TRUE(limit);
  ASSERT_TRUE(c);
  EXPECT_NE(c->safety_class, C::Destructive);

  limit = false;
  (void)explore_mysql_readings("SELECT 1" + repeat(" /*!50000 , 2 */", 6) + " FROM t", L::Guarded,
                               limit);
  EXPECT_FALSE(limit);
}

}  // namespace
}  // namespace tw::sql
