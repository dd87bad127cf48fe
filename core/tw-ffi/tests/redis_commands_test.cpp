// Redis command lines: splitting into arguments, reply texts, and the database switch.

#include "redis_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::ffi {
namespace {

using redis::RespValue;
using Args = std::vector<std::string>;

// Tests the text side of Redis commands without a server: a line is split into arguments, a reply
// value becomes text, and an argument list is checked for a database switch. The first two run as
// parameterized suites in which each case has a name, an input and the expected result; the third
// loops over a local table. The cases are independent of each other.
struct SplitCase {
  const char* name;
  std::string line;
  Args arguments;
};
class ParseRedisArgsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ParseRedisArgsTest, Splits) {
  EXPECT_EQ(parse_redis_args(GetParam().line), GetParam().arguments);
}

// Inside quotes a backslash is dropped only before the quote in use or another backslash, so a\nb
// keeps both characters. Outside quotes it is plain text: in a\"b the backslash stays, the quote
// opens a quotation that the line's end closes, and the result is a\b. The names become test
// names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseRedisArgsTest,
    ::testing::Values(
        SplitCase{"blank", " \t\n", {}},
        SplitCase{"words", "SET  key\tvalue", {"SET", "key", "value"}},
        SplitCase{"unicode_white_space", "GET\xC2\xA0k\xE3\x80\x80v", {"GET", "k", "v"}},
        SplitCase{"newlines_separate", "SET k\nv\r\n", {"SET", "k", "v"}},
        SplitCase{"double_quoted_blank", R"(SET k "a b")", {"SET", "k", "a b"}},
        SplitCase{"apostrophe_inside_double", R"(SET k "it's")", {"SET", "k", "it's"}},
        SplitCase{"double_inside_single", R"(SET k 'say "hi"')", {"SET", "k", R"(say "hi")"}},
        SplitCase{
            "escaped_quote_keeps_quotation_open", R"(SET k "a\" b")", {"SET", "k", R"(a" b)"}},
        SplitCase{"escaped_backslash", R"(SET k "a\\b")", {"SET", "k", R"(a\b)"}},
        SplitCase{"other_escape_kept", R"(SET k "a\nb")", {"SET", "k", R"(a\nb)"}},
        SplitCase{"backslash_at_end_in_quotes", R"(SET k "a\)", {"SET", "k", R"(a\)"}},
        SplitCase{"backslash_outside_quotes", R"(SET k a\"b)", {"SET", "k", "a\\b"}},
        SplitCase{"empty_quoted", R"(SET k "")", {"SET", "k", ""}},
        SplitCase{"quoted_and_plain_touch", R"(SET k ab"c d"'e')", {"SET", "k", "abc de"}},
        SplitCase{"unclosed_quote", R"(SET k "open end)", {"SET", "k", "open end"}},
        SplitCase{"escaped_single_quote", R"(SET k 'a\'b')", {"SET", "k", "a'b"}},
        SplitCase{"non_ascii_kept", "SET k \xC3\xA9t\xC3\xA9", {"SET", "k", "\xC3\xA9t\xC3\xA9"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
  const char* name;
  RespValue value;
  std::string text;
};
class FormatRespValueTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatRespValueTest, Formats) {
  EXPECT_EQ(format_resp_value(GetParam().value), GetParam().text);
}

// Arrays are flattened by joining their items with ", " at each level: a, then the inner "1,
// (nil)", then an empty array as empty text give "a, 1, (nil), " with its trailing separator.
// Bytes that are not UTF-8 turn into the replacement character, as \xFF does.
INSTANTIATE_TEST_SUITE_P(
    Replies, FormatRespValueTest,
    ::testing::Values(FormatCase{"simple", RespValue::SimpleString{"OK"}, "OK"},
                      FormatCase{"error", RespValue::Error{"WRONGTYPE no"}, "ERR: WRONGTYPE no"},
                      FormatCase{"integer", RespValue::Integer{-42}, "-42"},
                      FormatCase{"bulk", RespValue::Bulk{std::string("v\xFF")}, "v\xEF\xBF\xBD"},
                      FormatCase{"null_bulk", RespValue::Bulk{std::nullopt}, "(nil)"},
                      FormatCase{"nil_array", RespValue::Nil{}, "(nil)"},
                      FormatCase{"empty_array", RespValue::Array{}, ""},
                      FormatCase{"nested_array",
                                 RespValue::Array{
                                     {RespValue::Bulk{std::string("a")},
                                      RespValue::Array{{RespValue::Integer{1}, RespValue::Nil{}}},
                                      RespValue::Array{}}},
                                 "a, 1, (nil), "},
                      FormatCase{"boolean", RespValue::Boolean{true}, "true"},
                      FormatCase{"number", RespValue::Number{"3.14e10"}, "3.14e10"}),
    [](const auto& info) { return std::string(info.param.name); });

// The word select matches in any case, and exactly one number must follow. 4294967295 is the
// largest 32-bit value and passes; 4294967296 would overflow and gives no index. "03" and "+7" are
// read as numbers here, whatever the server makes of them.
TEST(SelectDatabaseIndex, OnlyTwoArgumentsWithAnUnsigned32BitNumber) {
  struct Case {
    Args arguments;
    std::optional<std::uint32_t> index;
  };
  const std::vector<Case> cases = {
      {{"select", "3"}, 3},
      {{"SeLeCt", "03"}, 3},
      {{"select", "+7"}, 7},
      {{"select", "4294967295"}, 4294967295u},
      {{"select", "4294967296"}, std::nullopt},
      {{"select", "-1"}, std::nullopt},
      {{"select", "+"}, std::nullopt},
      {{"select", "x"}, std::nullopt},
      {{"select", " 3"}, std::nullopt},
      {{"select", "3", "extra"}, std::nullopt},
      {{"select"}, std::nullopt},
      {{"get", "3"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_database_index(c.arguments), c.index) << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace tw::ffi
