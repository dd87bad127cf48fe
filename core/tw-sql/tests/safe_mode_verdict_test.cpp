// The verdict value: severity order (not the numeric order), the action rule and the JSON form.
#include <gtest/gtest.h>

#include "safe_mode/classifier.hpp"
#include "safe_mode_test_support.hpp"
#include "tw/core/json.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

// The ranks run read-only, mutating with WHERE, DDL, mutating without WHERE, destructive. DDL has
// the numeric value 3 but rank 2, so comparing enumerators directly would order it wrongly. The
// comparison is strict: equal classes are not more severe than each other.
TEST(Verdict, SeverityFollowsRankNotValue) {
  EXPECT_EQ(severity_rank(C::ReadOnly), 0);
  EXPECT_EQ(severity_rank(C::MutatingWithWhere), 1);
  EXPECT_EQ(severity_rank(C::MutatingWithoutWhere), 3);
  EXPECT_EQ(severity_rank(C::Ddl), 2);
  EXPECT_EQ(severity_rank(C::Destructive), 4);
  EXPECT_TRUE(is_more_severe(C::MutatingWithoutWhere, C::Ddl));
  EXPECT_FALSE(is_more_severe(C::Ddl, C::MutatingWithoutWhere));
  EXPECT_FALSE(is_more_severe(C::Ddl, C::Ddl));
  EXPECT_EQ(static_cast<int>(C::Ddl), 3);
  // Ties the numbering of two separate enumerations together, so renumbering either one alone
  // fails here.
  EXPECT_EQ(static_cast<int>(A::RequireBiometric), static_cast<int>(L::Guarded));
}

TEST(Verdict, CombiningKeepsMostSevereAndFirstOnTies) {
  using safe_mode::keep_most_severe;
  // Starts empty, so the first verdict is taken whatever its class. Later ones replace it only
  // with a higher rank: rank 1 leaves the DDL verdict in place, an equal rank 2 does too, and rank
  // 3 replaces it.
  std::optional<SafeModeAssessment> held;
  keep_most_severe(held, {C::Ddl, A::Confirm, "ddl"});
  keep_most_severe(held, {C::MutatingWithWhere, A::Confirm, "with where"});
  EXPECT_EQ(held->reason, "ddl");
  keep_most_severe(held, {C::Ddl, A::Allow, "second ddl"});
  EXPECT_EQ(held->reason, "ddl");
  EXPECT_EQ(held->action, A::Confirm);
  keep_most_severe(held, {C::MutatingWithoutWhere, A::Confirm, "without where"});
  EXPECT_EQ(held->reason, "without where");
}

// Read-only statements pass at every level. For the other classes the level alone decides, so
// severity affects which verdict is kept, not how strict its action is.
TEST(Verdict, ActionRule) {
  struct Row {
    C cls;
    A off, alert, guarded;
  } rows[] = {
      {C::ReadOnly, A::Allow, A::Allow, A::Allow},
      {C::MutatingWithWhere, A::Allow, A::Confirm, A::RequireBiometric},
      {C::MutatingWithoutWhere, A::Allow, A::Confirm, A::RequireBiometric},
      {C::Ddl, A::Allow, A::Confirm, A::RequireBiometric},
      {C::Destructive, A::Allow, A::Confirm, A::RequireBiometric},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(action_for(r.cls, L::Off), r.off) << to_word(r.cls);
    EXPECT_EQ(action_for(r.cls, L::Alert), r.alert) << to_word(r.cls);
    EXPECT_EQ(action_for(r.cls, L::Guarded), r.guarded) << to_word(r.cls);
  }
  // A level byte outside the enumeration is treated as the strictest.
  EXPECT_EQ(action_for(C::Ddl, static_cast<L>(7)), A::RequireBiometric);
}

// The writer fills the string it was constructed on, so that string must be declared before it and
// is read only after write_json has returned.
std::string json_of(const SafeModeAssessment& a) {
  std::string out;
  json::JsonWriter w(out);
  a.write_json(w);
  return out;
}

TEST(Verdict, JsonForm) {
  EXPECT_EQ(
      json_of({C::Destructive, A::Confirm, "DROP permanently destroys data"}),
      R"({"safety_class":"destructive","action":"confirm","reason":"DROP permanently destroys data"})");
  // The expected text is a raw literal, so its backslashes are real characters: the quotes and the
  // line feed in the reason must come out escaped.
  EXPECT_EQ(
      json_of({C::MutatingWithoutWhere, A::RequireBiometric, "a \"b\"\n"}),
      R"({"safety_class":"mutating_without_where","action":"require_biometric","reason":"a \"b\"\n"})");
  EXPECT_EQ(json_of({C::ReadOnly, A::Allow, ""}),
            R"({"safety_class":"read_only","action":"allow","reason":""})");
  // An action outside the enumeration is written as the strictest word, in line with the rule for
  // unknown levels.
  EXPECT_EQ(json_of({C::Ddl, static_cast<A>(9), "x"}),
            R"({"safety_class":"ddl","action":"require_biometric","reason":"x"})");
  EXPECT_EQ(to_word(C::MutatingWithWhere), "mutating_with_where");
}

// A script's verdict is one statement's verdict, whole: class, action and reason belong together.
TEST(Verdict, ScriptVerdictIsOneStatementsVerdict) {
  for (L level : {L::Off, L::Alert, L::Guarded}) {
    // The UPDATE has no WHERE and ranks 3, below the 4 of DROP, so the reason must be the one for
    // DROP at each level, even at Off, where the action is Allow.
    const auto a = evaluate_safe_mode("DROP TABLE a; UPDATE t SET x = 1", level, kPg);
    EXPECT_EQ(a, (SafeModeAssessment{C::Destructive, action_for(C::Destructive, level),
                                     "DROP permanently destroys data or schema objects"}));
  }
}

}  // namespace
}  // namespace tw::sql
