/*
 * Checks that a token is written as a JSON object with its kind word, byte range and UTF-16 range,
 * in that order.
 */
#include <gtest/gtest.h>

#include <string>

#include "tw/core/json.hpp"
#include "tw/sql/lexer.hpp"

namespace tw::sql {
namespace {

TEST(SqlTokenJson, WritesKindWordAndOffsetsInOrder) {
  // é takes two bytes but one UTF-16 unit, so the blank starts at byte 2 and unit 1.
  const std::string text = "\xC3\xA9 'x'";
  std::string out;
  json::JsonWriter w(out);
  w.begin_array();
  for (const auto& t : tokenize(text, SqlDialect::Postgres)) t.write_json(w);
  w.end_array();
  EXPECT_EQ(out,
            "[{\"kind\":\"identifier\",\"byte_start\":0,\"byte_end\":2,\"utf16_start\":0,"
            "\"utf16_len\":1},"
            "{\"kind\":\"whitespace\",\"byte_start\":2,\"byte_end\":3,\"utf16_start\":1,"
            "\"utf16_len\":1},"
            "{\"kind\":\"string_literal\",\"byte_start\":3,\"byte_end\":6,\"utf16_start\":2,"
            "\"utf16_len\":3}]");
}

}  // namespace
}  // namespace tw::sql
