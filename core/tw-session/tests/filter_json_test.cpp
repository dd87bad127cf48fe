/*
 * Pins down how read_filter_rules turns JSON text into FilterRule values and what it reports when
 * it can't. The first two tests cover accepted input: the object and array forms of a rule, and
 * the operator words in both directions with to_word. The other two cover refusals, where the
 * exact message, position included, is compared.
 */
#include <gtest/gtest.h>

#include "tw/session/browse.hpp"

namespace tw::session {
namespace {

TEST(FilterJson, ReadsBothRuleFormsAndBothOperatorForms) {
  // The first rule shows that keys may come in any order and that an unknown one is skipped with
  // its nested value. The second is positional: column, op, value, join_or. An operator is a bare
  // word or an object with that word as its key and null as its value.
  const auto rules = read_filter_rules(R"( [
    {"join_or": true, "value": "x", "extra": [1, {"y": null}], "op": "not_eq", "column": "a"},
    ["b", {"is_null": null}, "", false],
    {"column": "c", "op": { "contains" : null }, "value": "%", "join_or": false}
  ] )");
  ASSERT_TRUE(rules.has_value()) << rules.error().message;
  const std::vector<FilterRule> expected{{"a", FilterOp::NotEq, "x", true},
                                         {"b", FilterOp::IsNull, "", false},
                                         {"c", FilterOp::Contains, "%", false}};
  EXPECT_EQ(*rules, expected);
  EXPECT_EQ(read_filter_rules("[]").value(), std::vector<FilterRule>{});
}

TEST(FilterJson, AllNineWords) {
  const char* words[] = {"eq",  "not_eq",   "gt",      "gte",        "lt",
                         "lte", "contains", "is_null", "is_not_null"};
  // The index doubles as the enumerator's value, so words must follow the numbering of FilterOp;
  // gt at index 2 has to match static_cast<FilterOp>(2).
  for (std::size_t i = 0; i < std::size(words); ++i) {
    const auto rules = read_filter_rules(std::string(R"([["c",")") + words[i] + R"(","v",true]])");
    ASSERT_TRUE(rules.has_value()) << words[i];
    EXPECT_EQ(rules->at(0).op, static_cast<FilterOp>(i));
    EXPECT_EQ(to_word(static_cast<FilterOp>(i)), words[i]);
  }
}

TEST(FilterJson, FaultsCarryTheReadersMessages) {
  const std::string variants =
      "expected one of `eq`, `not_eq`, `gt`, `gte`, `lt`, `lte`, `contains`, `is_null`, "
      "`is_not_null`";
  // In the first case the closing brace is character 37, where the reader can tell that join_or is
  // absent. A map in place of the outer array is refused before anything is consumed, hence column
  // 0.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"column":"a","op":"eq","value":"x"}])", "missing field `join_or` at line 1 column 37"},
      {R"([{"column":"a","column":"b","op":"eq","value":"x","join_or":false}])",
       "duplicate field `column` at line 1 column 23"},
      {R"([{"column":"a","op":"like","value":"x","join_or":false}])",
       "unknown variant `like`, " + variants + " at line 1 column 26"},
      {R"([{"column":"a","op":"EQ","value":"x","join_or":false}])",
       "unknown variant `EQ`, " + variants + " at line 1 column 24"},
      {R"([{"column":"a","op":{"nope":null},"value":"x","join_or":false}])",
       "unknown variant `nope`, " + variants + " at line 1 column 27"},
      {R"([{"column":"a","op":"eq","value":"x","join_or":1}])",
       "invalid type: integer `1`, expected a boolean at line 1 column 48"},
      {R"([{"column":"a","op":"eq","value":5,"join_or":true}])",
       "invalid type: integer `5`, expected a string at line 1 column 34"},
      {R"([{"column":"a","op":5,"value":"x","join_or":true}])",
       "invalid type: integer `5`, expected enum FilterOp at line 1 column 21"},
      {R"([{"column":"a","op":{"eq":1},"value":"x","join_or":true}])",
       "invalid type: integer `1`, expected unit at line 1 column 27"},
      {R"([{"column":"a","op":{"eq":null,"gt":null},"value":"x","join_or":true}])",
       "expected value at line 1 column 30"},
      {R"(["x"])", "invalid type: string \"x\", expected struct FilterRule at line 1 column 4"},
      {R"([["a","eq","x"]])",
       "invalid length 3, expected struct FilterRule with 4 elements at line 1 column 15"},
      {R"({"column":"a"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([] x)", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, message] : cases) {
    const auto rules = read_filter_rules(text);
    ASSERT_FALSE(rules.has_value()) << text;
    EXPECT_EQ(rules.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(rules.error().message, message) << text;
  }
}

TEST(FilterJson, DeeplyNestedIgnoredMembersDoNotExhaustTheStack) {
  const std::string deep(100000, '[');
  // The text before the brackets is 59 characters long, and its array and object already use two
  // levels. Another 125 brackets fill the 127, so the next one, at column 59 + 126 = 185, is
  // refused.
  const auto rules =
      read_filter_rules(R"([{"column":"a","op":"eq","value":"x","join_or":true,"junk":)" + deep);
  ASSERT_FALSE(rules.has_value());
  // An ignored member counts towards the 127 levels: refused at its 126th "[".
  EXPECT_EQ(rules.error().message, "recursion limit exceeded at line 1 column 185");
}

}  // namespace
}  // namespace tw::session
