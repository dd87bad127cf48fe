/*
 * Feeds JSON text to read_table_infos and checks either the records it returns or the exact error
 * message with its position. Tables are accepted as objects with named members or as arrays with
 * values in fixed order. The error, unknown-member and depth tests build texts with table_with,
 * whose fixed opening is part of every column they expect. The depth test also runs its failing
 * texts through json::parse, so both readers must agree on the fault and its place.
 */
#include <string>

#include <gtest/gtest.h>

#include "tw/core/json.hpp"
#include "tw/core/schema.hpp"

namespace tw {
namespace {

// Leaves out default_expr, extra and comment, which a column may omit.
const char* kColumn =
    R"({"name":"id","data_type":"integer","nullable":false,"is_primary_key":true})";

// Wraps members in a one-table list. The fixed opening is 31 characters long, so members start at
// column 32; changing the schema or table name here shifts the columns expected in the tests
// below.
std::string table_with(const std::string& members) {
  return R"([{"schema":"public","name":"t",)" + members + "}]";
}

TEST(ReadTableInfos, ObjectFormWithOptionalMembersAbsentOrNull) {
  // The spaces around the brackets must be accepted. row_total is not a known member, so its 5 is
  // skipped and estimated_rows stays empty; stats is given as null, which reads the same as
  // leaving it out.
  auto r = read_table_infos(std::string(" [ {\"name\":\"t\",\"schema\":\"s\",\"columns\":[") +
                            kColumn +
                            R"(],"indexes":[],"foreign_keys":[],"row_total":5,"stats":null} ] )");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  const TableInfo& t = (*r)[0];
  EXPECT_EQ(t.schema, "s");
  EXPECT_EQ(t.name, "t");
  EXPECT_FALSE(t.estimated_rows.has_value());
  EXPECT_FALSE(t.stats.has_value());
  ASSERT_EQ(t.columns.size(), 1u);
  EXPECT_FALSE(t.columns[0].nullable);
  EXPECT_TRUE(t.columns[0].is_primary_key);
  EXPECT_FALSE(t.columns[0].default_expr.has_value());
}

TEST(ReadTableInfos, ArrayFormHoldsEveryFieldInOrder) {
  // Values are matched by position alone, so an optional one cannot be dropped and null holds its
  // place, as after "CASCADE" for on_update. In the stats [1,2,3,null] the total is the third
  // value.
  auto r = read_table_infos(
      R"([["s","t",12,[["c","text",true,"'x'",false,null,"note"]],)"
      R"([["i",["c"],true,false,"btree"]],[["fk","c","","u","id","CASCADE",null]],[1,2,3,null]]])");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const TableInfo& t = (*r)[0];
  EXPECT_EQ(t.estimated_rows, 12u);
  EXPECT_EQ(t.columns[0].default_expr, "'x'");
  EXPECT_EQ(t.columns[0].comment, "note");
  EXPECT_EQ(t.indexes[0].columns, std::vector<std::string>{"c"});
  EXPECT_EQ(t.foreign_keys[0].on_delete, "CASCADE");
  ASSERT_TRUE(t.stats.has_value());
  EXPECT_EQ(t.stats->total_size_bytes, 3u);
}

TEST(ReadTableInfos, ErrorsNameTheFaultAndItsPosition) {
  struct Case {
    std::string text;
    const char* message;
  };
  // A missing field is reported at the brace closing its object: 31 characters of opening plus 30
  // of members put that brace at column 62. A duplicate is reported at the closing quote of the
  // repeated name, before its value: 31 + 13 + 7 = 51. A wrong scalar is reported at its last
  // character, and a map in place of the outer list at column 0.
  const Case cases[] = {
      {table_with(R"("columns":[],"foreign_keys":[])"),
       "missing field `indexes` at line 1 column 62"},
      {"[{\"schema\":\"s\",\"name\":\"t\",\"name\":\"u\"}]",
       "duplicate field `name` at line 1 column 32"},
      {table_with(R"("columns":[{"name":"c","data_type":"t","is_primary_key":false}],)"
                  R"("indexes":[],"foreign_keys":[])"),
       "missing field `nullable` at line 1 column 93"},
      {table_with(R"("stats":null,"stats":null,"columns":[],"indexes":[],"foreign_keys":[])"),
       "duplicate field `stats` at line 1 column 51"},
      {R"([["s","t",null]])", "invalid length 3, expected struct TableInfo with 7 elements at line 1 column 15"},
      {R"([["s","t",null,[],[],[],null,1]])", "trailing characters at line 1 column 30"},
      {R"(["t"])", "invalid type: string \"t\", expected struct TableInfo at line 1 column 4"},
      {R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 0"},
      {table_with(R"("columns":"x","indexes":[],"foreign_keys":[])"),
       "invalid type: string \"x\", expected a sequence at line 1 column 44"},
      {table_with(R"("estimated_rows":-1,"columns":[],"indexes":[],"foreign_keys":[])"),
       "invalid value: integer `-1`, expected u64 at line 1 column 50"},
      {table_with(R"("estimated_rows":1.5,"columns":[],"indexes":[],"foreign_keys":[])"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 51"},
      {table_with(R"("columns":[{"name":"c","data_type":"t","nullable":1,"is_primary_key":false}],)"
                  R"("indexes":[],"foreign_keys":[])"),
       "invalid type: integer `1`, expected a boolean at line 1 column 82"},
      {table_with(R"("x":[01],"columns":[],"indexes":[],"foreign_keys":[])"),
       "invalid number at line 1 column 38"},
      {table_with(R"("x":{"k":"\q"},"columns":[],"indexes":[],"foreign_keys":[])"),
       "invalid escape at line 1 column 43"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read_table_infos(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // Syntax faults and wrong shapes share this one code, so only the message tells them apart.
    EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(ReadTableInfos, UnknownMemberIsSkippedWhateverItsValue) {
  // Values that are never read: only their syntax and depth are checked, not range or pairing.
  const std::string values[] = {
      "1e400",
      "-1e99999999999",
      R"("\udc00\ud800x")",
      R"({"\ud800":[-0.5e-400,"\u00e9"]})",
  };
  for (const auto& v : values) {
    // The value is spliced in unquoted, as raw JSON. The required lists follow it, so the read
    // succeeds only if skipping stops exactly at the value's end.
    auto r = read_table_infos(table_with(R"("x":)" + v + R"(,"columns":[],"indexes":[],"foreign_keys":[])"));
    EXPECT_TRUE(r.has_value()) << v << ": " << r.error().message;
  }
}

// Repeats open before inner and close after it, so two levels of {"k": around 1 give
// {"k":{"k":1}}. When open holds two brackets, as in [{"k":, one step adds two levels and close
// must list them in reverse order.
std::string nested(int levels, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += open;
  out += inner;
  for (int i = 0; i < levels; ++i) out += close;
  return out;
}

// A skipped member counts towards the 127 levels exactly as a read one does: the table array and
// the table object are two, so its own value may nest 125 deep. The fault is the reader's own,
// at the opening byte of the 128th level.
TEST(ReadTableInfos, UnknownMemberCountsTowardsTheDepthLimit) {
  // Supplies the required lists, so a case that stays within the limit has no other reason to
  // fail.
  const std::string rest = R"(,"columns":[],"indexes":[],"foreign_keys":[])";
  struct Case {
    std::string member;
    const char* message;  // nullptr: read
  };
  // The value of "x" starts at column 36 on level 3, so its 126th opening bracket is level 128.
  // With one character per level that is column 35 + 126 = 161; with the five of {"k": it is 35 +
  // 125 * 5 + 1 = 661. The mixed form adds two levels per six characters, so the brace of the 63rd
  // pair is at 35 + 62 * 6 + 2 = 409. With 62 pairs, the inner [] makes level 125 of the value.
  const Case cases[] = {
      {R"("x":)" + nested(125, "[", "", "]"), nullptr},
      {R"("x":)" + nested(126, "[", "", "]"), "recursion limit exceeded at line 1 column 161"},
      {R"("x":)" + nested(125, R"({"k":)", "1", "}"), nullptr},
      {R"("x":)" + nested(126, R"({"k":)", "1", "}"),
       "recursion limit exceeded at line 1 column 661"},
      {R"("x":)" + nested(62, R"([{"k":)", "[]", "}]"), nullptr},
      {R"("x":)" + nested(63, R"([{"k":)", "[]", "}]"),
       "recursion limit exceeded at line 1 column 409"},
      // Found at the 128th level, long before the end of the text.
      {R"("x":)" + std::string(100000, '['), "recursion limit exceeded at line 1 column 161"},
      // Levels are given back when a skipped value closes.
      {R"("x":)" + nested(125, "[", "", "]") + R"(,"y":)" + nested(125, "[", "", "]"), nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = table_with(c.member + rest);
    auto r = read_table_infos(text);
    if (c.message == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.member.substr(0, 40) << ": " << r.error().message;
      continue;
    }
    // The label is cut to 40 characters because one member holds 100000 brackets.
    ASSERT_FALSE(r.has_value()) << c.member.substr(0, 40);
    EXPECT_EQ(r.error().message, c.message) << c.member.substr(0, 40);
    // The same text read as a plain value fails at the same place.
    auto plain = json::parse(text);
    ASSERT_FALSE(plain.has_value());
    // to_string() must give the bare message and position, with nothing added, to equal the
    // reader's text.
    EXPECT_EQ(plain.error().to_string(), c.message);
  }
}

}  // namespace
}  // namespace tw
