// Staged value texts typed by their column's type name.

#include "typed_cell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace tw::ffi {
namespace {

struct Case {
  std::optional<std::string_view> type;
  std::string_view text;
  CellValue expected;
};

std::string describe(const CellValue& cell) {
  return std::string(to_word(cell.kind())) + " " + cell.to_json();
}

const CellValue kNull = CellValue::null();
CellValue i64(std::int64_t v) {
  return CellValue::int64(v);
}
CellValue f64(double v) {
  return CellValue::float64(v);
}
CellValue text(std::string_view v) {
  return CellValue::text(std::string(v));
}

const Case kCases[] = {
    // Integer names, the ordinary syntax.
    {"INTEGER", "42", i64(42)},
    {"INTEGER", "+7", i64(7)},
    {"INTEGER", "007", i64(7)},
    {"INTEGER", "-0", i64(0)},
    {"INTEGER", "9223372036854775807", i64(9223372036854775807)},
    {"INTEGER", "9223372036854775808", text("9223372036854775808")},
    {"INTEGER", "", text("")},
    {"INTEGER", "-", text("-")},
    {"INTEGER", "+-5", text("+-5")},
    {"INTEGER", "1.0", text("1.0")},
    {"INTEGER", " 5", text(" 5")},
    {"INT(11)", "3", i64(3)},
    {"BIGINT UNSIGNED", "3", i64(3)},
    {"INT8", "3", i64(3)},
    {"SMALLSERIAL", "3", i64(3)},
    {" INT ", "3", i64(3)},
    {"INTERVAL", "3", text("3")},
    {"POINT", "3", text("3")},
    {"integer", "5", text("5")},
    // No type: the canonical form only.
    {std::nullopt, "42", i64(42)},
    {std::nullopt, "0", i64(0)},
    {std::nullopt, "-9223372036854775808", i64(std::numeric_limits<std::int64_t>::min())},
    {std::nullopt, "-0", text("-0")},
    {std::nullopt, "007", text("007")},
    {std::nullopt, "-05", text("-05")},
    {std::nullopt, "+7", text("+7")},
    {std::nullopt, "1.5", text("1.5")},
    {std::nullopt, "true", text("true")},
    {std::nullopt, "", text("")},
    {std::nullopt, "9223372036854775808", text("9223372036854775808")},
    // Decimal, unchecked.
    {"NUMERIC(10,2)", "abc", CellValue::decimal("abc")},
    {"DECIMAL", " 1.50 ", CellValue::decimal(" 1.50 ")},
    // Floats: finite decimal numbers only.
    {"DOUBLE PRECISION", "1e3", f64(1000)},
    {"REAL", "+.5", f64(0.5)},
    {"FLOAT", "-2.", f64(-2)},
    {"FLOAT8", "1e-400", f64(0.0)},
    {"FLOAT8", "-1e-400", f64(-0.0)},
    {"FLOAT8", "4e-324", f64(4.9406564584124654e-324)},
    {"DOUBLE PRECISION", "NaN", text("NaN")},
    {"DOUBLE PRECISION", "inf", text("inf")},
    {"DOUBLE PRECISION", "-infinity", text("-infinity")},
    {"DOUBLE PRECISION", "1e400", text("1e400")},
    {"DOUBLE PRECISION", "0x1p3", text("0x1p3")},
    {"DOUBLE PRECISION", "1e", text("1e")},
    {"DOUBLE PRECISION", " 1", text(" 1")},
    {"DOUBLE PRECISION", ".", text(".")},
    {"DOUBLE PRECISION", "+-1", text("+-1")},
    // Booleans.
    {"BOOLEAN", "T", CellValue::boolean(true)},
    {"BOOLEAN", "False", CellValue::boolean(false)},
    {"BOOL", "0", CellValue::boolean(false)},
    {"BOOLEAN", "yes", text("yes")},
    {"BOOLEAN", " true", text(" true")},
    // Arrays stay text; so does every other type.
    {"INTEGER[]", "5", text("5")},
    {"_INT4", "5", text("5")},
    {"ARRAY", "5", text("5")},
    {"[]", "5", text("5")},
    {"TIMESTAMP", "2024-01-01", text("2024-01-01")},
    {"JSON", "{}", text("{}")},
    {"BYTEA", "\\x00", text("\\x00")},
};

TEST(TypedCell, TypesEachTextByItsColumnType) {
  for (const Case& c : kCases) {
    const CellValue got = parse_typed_cell(c.text, false, c.type);
    EXPECT_EQ(got, c.expected) << c.type.value_or("(none)") << " '" << c.text << "': got "
                               << describe(got) << ", expected " << describe(c.expected);
  }
}

TEST(TypedCell, TheNullFlagWinsOverTextAndType) {
  EXPECT_EQ(parse_typed_cell("5", true, "INTEGER"), kNull);
  EXPECT_EQ(parse_typed_cell("abc", true, std::nullopt), kNull);
}

}  // namespace
}  // namespace tw::ffi
