/*
 * Pins down the text that cells and column metadata turn into, since other code may rely on it to
 * the byte. Tables pair a built cell with its expected string and run it through the display form,
 * which is meant for reading and loses the kind, or through the JSON form, which names the kind
 * beside the value. Separate tests fix the enum words, the copy and equality rules, and the member
 * order of column lists.
 */
#include "tw/core/cell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tw {
namespace {

// Byte i is i * 17 + 0xA0 cut to 8 bits, so neighbours differ in both hex digits: i = 0 gives a0,
// i = 5 gives f5, i = 6 is 0x106 and wraps to 06. A swapped, dropped or repeated byte therefore
// shows up in the expected hex.
Bytes iota_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 17 + 0xA0);
  return b;
}

TEST(ColumnType, WordsInOrder) {
  // Index i is cast straight to the enum, so this checks the numeric order of the enumerators as
  // well as their words. CellKind has null at 0, which puts each of its other words one place
  // later than in ColumnType.
  const char* words[] = {"int64", "float64",   "decimal", "text",
                         "bool",  "timestamp", "json",    "binary"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(to_word(static_cast<ColumnType>(i)), words[i]);
  const char* kinds[] = {"null", "int64",     "float64", "decimal", "text",
                         "bool", "timestamp", "json",    "binary"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(to_word(static_cast<CellKind>(i)), kinds[i]);
}

TEST(CellDisplay, EveryKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    CellValue cell;
    std::string display;
  };
  // Display text need not be unique: a null cell and the text "NULL" print alike. Floats print
  // without an exponent whatever their size, and the sign of a NaN is dropped while that of -0.0
  // is kept. Binary shows at most 16 bytes in hex; with 17 bytes the last one, b0, gives way to
  // "...", yet the count in parentheses is still the full length.
  const Case cases[] = {
      {CellValue::null(), "NULL"},
      {CellValue::text("NULL"), "NULL"},
      {CellValue::int64(0), "0"},
      {CellValue::int64(-42), "-42"},
      {CellValue::int64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {CellValue::int64(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {CellValue::boolean(true), "true"},
      {CellValue::boolean(false), "false"},
      {CellValue::decimal("-12.3400"), "-12.3400"},
      {CellValue::timestamp("2024-01-02 03:04:05+00"), "2024-01-02 03:04:05+00"},
      {CellValue::json("{\"a\": [1]}"), "{\"a\": [1]}"},
      {CellValue::text(""), ""},
      {CellValue::float64(1.0), "1"},
      {CellValue::float64(0.1 + 0.2), "0.30000000000000004"},
      {CellValue::float64(1e21), "1000000000000000000000"},
      {CellValue::float64(1e-7), "0.0000001"},
      {CellValue::float64(-0.0), "-0"},
      {CellValue::float64(-2.5), "-2.5"},
      {CellValue::float64(nan), "NaN"},
      {CellValue::float64(-nan), "NaN"},
      {CellValue::float64(inf), "inf"},
      {CellValue::float64(-inf), "-inf"},
      // Shortest digits, then zeros: not the exact binary expansion ...775808.
      {CellValue::float64(static_cast<double>(std::numeric_limits<std::int64_t>::min())),
       "-9223372036854776000"},
      {CellValue::binary({}), "\\x (0 B)"},
      {CellValue::binary({0x00, 0xAB, 0x0F}), "\\x00ab0f (3 B)"},
      {CellValue::binary(iota_bytes(16)), "\\xa0b1c2d3e4f5061728394a5b6c7d8e9f (16 B)"},
      {CellValue::binary(iota_bytes(17)), "\\xa0b1c2d3e4f5061728394a5b6c7d8e9f... (17 B)"},
      {CellValue::binary(iota_bytes(1000)), "\\xa0b1c2d3e4f5061728394a5b6c7d8e9f... (1000 B)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cell.display_text(), c.display) << c.cell.to_json();
    // The same text must come out through the view, added behind what the string already holds;
    // the prefix would vanish if the call assigned instead.
    std::string appended = "pre:";
    c.cell.view().append_display_text(appended);
    EXPECT_EQ(appended, "pre:" + c.display);
  }
}

TEST(CellJson, EveryKindCompact) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    CellValue cell;
    std::string json;
  };
  // JSON has no NaN or infinity, so these go out as strings under the float64 kind. Decimals stay
  // strings, which keeps the trailing zero of "1.50", and a json cell is carried as an escaped
  // string, not as a nested object. Binary becomes an array of byte values with no cut-off.
  const Case cases[] = {
      {CellValue::null(), R"({"kind":"null"})"},
      {CellValue::int64(std::numeric_limits<std::int64_t>::min()),
       R"({"kind":"int64","value":-9223372036854775808})"},
      {CellValue::float64(1.0), R"({"kind":"float64","value":1.0})"},
      {CellValue::float64(1e16), R"({"kind":"float64","value":1e+16})"},
      {CellValue::float64(1.5e-7), R"({"kind":"float64","value":1.5e-7})"},
      {CellValue::float64(-0.0), R"({"kind":"float64","value":-0.0})"},
      {CellValue::float64(std::nan("")), R"({"kind":"float64","value":"NaN"})"},
      {CellValue::float64(inf), R"({"kind":"float64","value":"Infinity"})"},
      {CellValue::float64(-inf), R"({"kind":"float64","value":"-Infinity"})"},
      {CellValue::boolean(false), R"({"kind":"bool","value":false})"},
      {CellValue::decimal("1.50"), R"({"kind":"decimal","value":"1.50"})"},
      {CellValue::text("a\"b\\c\n\x01\xC3\xA9"), R"({"kind":"text","value":"a\"b\\c\n\u0001é"})"},
      {CellValue::timestamp("2024-01-01"), R"({"kind":"timestamp","value":"2024-01-01"})"},
      {CellValue::json("{\"k\":1}"), R"({"kind":"json","value":"{\"k\":1}"})"},
      {CellValue::binary({}), R"({"kind":"binary","value":[]})"},
      {CellValue::binary({0, 7, 255}), R"({"kind":"binary","value":[0,7,255]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.cell.to_json(), c.json);
}

TEST(CellValue, CopiesAreDeepAndEqualityIsByKindAndPayload) {
  CellValue a = CellValue::text("abc");
  CellValue b = a;
  EXPECT_EQ(a, b);
  // Different addresses show that the copy has its own characters, so it stays valid when the
  // source is changed or destroyed.
  EXPECT_NE(a.as_text().data(), b.as_text().data());
  EXPECT_NE(CellValue::text("1"), CellValue::decimal("1"));
  EXPECT_NE(CellValue::int64(1), CellValue::float64(1.0));
  // Plain double comparison would give the opposite result in both of these float checks: NaN
  // differs from itself and 0.0 equals -0.0.
  EXPECT_EQ(CellValue::float64(std::nan("")), CellValue::float64(std::nan("")));
  EXPECT_NE(CellValue::float64(0.0), CellValue::float64(-0.0));
  EXPECT_EQ(CellValue::text_of_kind(CellKind::Json, "[]").kind(), CellKind::Json);
  // Int64 has no text payload, so asking for that kind with a string is expected to yield a Text
  // cell.
  EXPECT_EQ(CellValue::text_of_kind(CellKind::Int64, "5"), CellValue::text("5"));
}

TEST(ColumnMetaJson, ListUnderMemberInFieldOrder) {
  // Two columns share the name "id", as a join can produce; both must survive in the order given.
  // The middle one has empty strings, which stay "" and do not turn into null.
  const std::vector<ColumnMeta> cols = {
      {"id", "INTEGER", ColumnType::Int64, true, std::nullopt},
      {"", "", ColumnType::Binary, false, "owners"},
      {"id", "jsonb", ColumnType::Json, false, std::nullopt},
  };
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  write_columns_json(w, "columns", cols);
  // An empty list still writes its member, as "none":[], so a reader finds the key in either case.
  write_columns_json(w, "none", {});
  w.end_object();
  EXPECT_EQ(
      out,
      R"({"columns":[)"
      R"({"name":"id","type_name":"INTEGER","col_type":"int64","is_primary_key":true,"foreign_key_table":null},)"
      R"({"name":"","type_name":"","col_type":"binary","is_primary_key":false,"foreign_key_table":"owners"},)"
      R"({"name":"id","type_name":"jsonb","col_type":"json","is_primary_key":false,"foreign_key_table":null})"
      R"(],"none":[]})");
}

}  // namespace
}  // namespace tw
