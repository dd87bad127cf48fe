/*
 * Checks that a columnar result set gives back what was pushed into it, and when a column's lane
 * leaves its typed form for Mixed. Rows arrive as whole rows, as single cells closed by end_row,
 * or through the typed pushes, and the tests hold these ways to the same outcome. Reads go through
 * cell, which returns an owned optional copy, and cell_view, which borrows from the lane. Two
 * tables of cases drive the lane conversions and the folding of several statements' results into
 * one; the remaining tests cover row shape, borrowed storage, copies, moves and large results.
 */
#include "tw/core/result_set.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tw {
namespace {

using Form = TypedColumnLane::Form;
using C = CellValue;

// 9007199254740992, the limit up to which a double holds every integer exactly. 2^53 + 1 would
// round to 2^53, so a Float64 lane has to widen there instead of converting.
constexpr std::int64_t k2p53 = std::int64_t{1} << 53;
// A double holds -2^63 exactly, yet the table expects a Float64 lane to widen for it: the rule
// goes by magnitude, not by whether this one value would survive. It also has no positive
// counterpart in int64, so a range check cannot negate it first.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The type is the part of the column that decides the lane's starting form; the test reads the
// result as lane 0, one cell per row.
ColumnarResultSet one_column(ColumnType type) {
  return ColumnarResultSet({ColumnMeta{"c", "t", type, false, std::nullopt}});
}

// The two cell lists must have the same length, since the test takes the expected row count from
// the second.
struct LaneCase {
  const char* name;
  ColumnType type;
  std::vector<CellValue> pushed;  // one row each
  // Form after the last push. Widening is never undone, so Mixed here tells that some cell did not
  // fit, not which one.
  Form form;                      // lane form afterwards
  // Differs from what was pushed wherever the typed lane converts: an int64 1 in a Bool column
  // reads back as true.
  std::vector<CellValue> read;    // what cell() gives back, row by row
};

// Conversion happens cell by cell at the time of the push, and widening does not undo it. In
// "float64 widened past 2^53" the integer 2^53 has already become a float when 2^53 + 1 widens the
// lane, so only the latter reads back as an integer. Likewise text in a Json column reads back as
// json after widening, because the column's kind is restored for rows stored before it. Bool words
// are matched after trimming, which includes U+00A0 and U+3000, and without regard to ASCII case;
// a text that matches no word keeps its blanks.
const LaneCase kLaneCases[] = {
    {"int64 keeps ints and nulls",
     ColumnType::Int64,
     {C::int64(kMin), C::null(), C::int64(0)},
     Form::Int64,
     {C::int64(kMin), C::null(), C::int64(0)}},
    {"int64 widened by a float",
     ColumnType::Int64,
     {C::int64(1), C::null(), C::float64(1.0)},
     Form::Mixed,
     {C::int64(1), C::null(), C::float64(1.0)}},
    {"int64 widened by a bool",
     ColumnType::Int64,
     {C::boolean(true)},
     Form::Mixed,
     {C::boolean(true)}},

    {"float64 takes integers up to 2^53",
     ColumnType::Float64,
     {C::int64(k2p53), C::int64(-k2p53), C::null(), C::float64(-0.0)},
     Form::Float64,
     {C::float64(9007199254740992.0), C::float64(-9007199254740992.0), C::null(),
      C::float64(-0.0)}},
    {"float64 widened past 2^53",
     ColumnType::Float64,
     {C::float64(0.5), C::null(), C::int64(k2p53), C::int64(k2p53 + 1)},
     Form::Mixed,
     {C::float64(0.5), C::null(), C::float64(9007199254740992.0), C::int64(k2p53 + 1)}},
    {"float64 widened below -2^53",
     ColumnType::Float64,
     {C::int64(-k2p53 - 1)},
     Form::Mixed,
     {C::int64(-k2p53 - 1)}},
    {"float64 widened by int64 min",
     ColumnType::Float64,
     {C::int64(kMin)},
     Form::Mixed,
     {C::int64(kMin)}},
    {"float64 widened by a decimal",
     ColumnType::Float64,
     {C::decimal("1.5")},
     Form::Mixed,
     {C::decimal("1.5")}},

    {"bool words, integers 0 and 1",
     ColumnType::Bool,
     {C::boolean(true), C::int64(0), C::int64(1), C::text(" Yes "), C::text("TRUE"), C::text("t"),
      C::text("1"), C::text("\u00A0f\u3000"), C::text("No"), C::text("fAlSe"), C::text("0\n"),
      C::null(), C::boolean(false)},
     Form::Bool,
     {C::boolean(true), C::boolean(false), C::boolean(true), C::boolean(true), C::boolean(true),
      C::boolean(true), C::boolean(true), C::boolean(false), C::boolean(false), C::boolean(false),
      C::boolean(false), C::null(), C::boolean(false)}},
    {"bool widened by an unknown word, text kept as it came",
     ColumnType::Bool,
     {C::text("yes"), C::text(" maybe ")},
     Form::Mixed,
     {C::boolean(true), C::text(" maybe ")}},
    {"bool widened by empty text", ColumnType::Bool, {C::text("")}, Form::Mixed, {C::text("")}},
    {"bool widened by blank text",
     ColumnType::Bool,
     {C::text(" \t")},
     Form::Mixed,
     {C::text(" \t")}},
    {"bool widened by 2", ColumnType::Bool, {C::int64(2)}, Form::Mixed, {C::int64(2)}},
    {"bool widened by -1",
     ColumnType::Bool,
     {C::null(), C::int64(-1)},
     Form::Mixed,
     {C::null(), C::int64(-1)}},
    {"bool does not read decimals",
     ColumnType::Bool,
     {C::decimal("1")},
     Form::Mixed,
     {C::decimal("1")}},
    {"bool does not read json",
     ColumnType::Bool,
     {C::json("true")},
     Form::Mixed,
     {C::json("true")}},
    {"bool widened by a float",
     ColumnType::Bool,
     {C::float64(1.0)},
     Form::Mixed,
     {C::float64(1.0)}},
    {"bool lowers only A-Z",
     ColumnType::Bool,
     {C::text("Y\xC3\x89S")},
     Form::Mixed,
     {C::text("Y\xC3\x89S")}},

    {"text column reads every text-like cell as text",
     ColumnType::Text,
     {C::text("a"), C::decimal("1.5"), C::timestamp("2024-01-01"), C::json("{}"), C::null(),
      C::text("")},
     Form::Text,
     {C::text("a"), C::text("1.5"), C::text("2024-01-01"), C::text("{}"), C::null(), C::text("")}},
    {"decimal column restores its kind",
     ColumnType::Decimal,
     {C::text("2"), C::decimal("1.50")},
     Form::Text,
     {C::decimal("2"), C::decimal("1.50")}},
    {"timestamp column restores its kind",
     ColumnType::Timestamp,
     {C::text("12:00")},
     Form::Text,
     {C::timestamp("12:00")}},
    {"json column widened keeps earlier rows as json",
     ColumnType::Json,
     {C::text("{\"a\":1}"), C::null(), C::int64(7)},
     Form::Mixed,
     {C::json("{\"a\":1}"), C::null(), C::int64(7)}},
    {"text widened by binary",
     ColumnType::Text,
     {C::text("x"), C::binary({1})},
     Form::Mixed,
     {C::text("x"), C::binary({1})}},

    {"binary keeps bytes",
     ColumnType::Binary,
     {C::binary({0, 255}), C::null(), C::binary({})},
     Form::Binary,
     {C::binary({0, 255}), C::null(), C::binary({})}},
    {"binary widened by text",
     ColumnType::Binary,
     {C::binary({9}), C::text("x")},
     Form::Mixed,
     {C::binary({9}), C::text("x")}},

    // Once mixed, a lane keeps every cell as it came, even ones the typed form would convert.
    {"mixed stays mixed",
     ColumnType::Int64,
     {C::text("x"), C::int64(5), C::null(), C::float64(2.0)},
     Form::Mixed,
     {C::text("x"), C::int64(5), C::null(), C::float64(2.0)}},
    {"mixed keeps kinds a text lane would drop",
     ColumnType::Text,
     {C::int64(1), C::decimal("2.0"), C::json("[]")},
     Form::Mixed,
     {C::int64(1), C::decimal("2.0"), C::json("[]")}},
    {"mixed bool lane keeps words as text",
     ColumnType::Bool,
     {C::int64(3), C::text("yes"), C::int64(1)},
     Form::Mixed,
     {C::int64(3), C::text("yes"), C::int64(1)}},
};

class LaneTest : public testing::TestWithParam<LaneCase> {};

TEST_P(LaneTest, StoresAndReadsBack) {
  const LaneCase& c = GetParam();
  ColumnarResultSet rs = one_column(c.type);
  for (const auto& cell : c.pushed) rs.push_row({cell});
  // Fatal on mismatch, because the loop below indexes rows by the expected count.
  ASSERT_EQ(rs.row_count, c.read.size());
  EXPECT_EQ(rs.lane(0).form(), c.form);
  EXPECT_EQ(rs.lane(0).size(), c.read.size());
  for (std::size_t r = 0; r < c.read.size(); ++r) {
    const auto got = rs.cell(r, 0);
    // Must be fatal: the next line dereferences the optional.
    ASSERT_TRUE(got.has_value()) << r;
    EXPECT_EQ(*got, c.read[r]) << "row " << r << ": " << got->to_json();
    // The borrowed view says the same as the copy.
    const CellView v = rs.cell_view(r, 0);
    // Compared with the expected cell, not the pushed one: a decimal pushed into a Text column has
    // to show up as Text in the view too.
    EXPECT_EQ(v.kind, c.read[r].kind());
    EXPECT_EQ(v.display_text(), c.read[r].display_text());
  }
  // The row just past the end is absent, which is not the same as a cell that is present and null.
  EXPECT_FALSE(rs.cell(c.read.size(), 0).has_value());
}

// GoogleTest wants test names that are unique and free of spaces and punctuation, so each other
// character becomes an underscore: "bool widened by -1" turns into "bool_widened_by__1". Two case
// names that differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Lanes, LaneTest, testing::ValuesIn(kLaneCases),
                         [](const testing::TestParamInfo<LaneCase>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) {
                             // The cast matters because isalnum is undefined for a negative char.
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return n;
                         });

TEST(ResultSet, NewMakesOneEmptyLanePerColumn) {
  ColumnarResultSet rs({{"a", "INT", ColumnType::Int64, false, {}},
                        {"b", "REAL", ColumnType::Float64, false, {}},
                        {"c", "TEXT", ColumnType::Decimal, false, {}},
                        {"d", "BOOL", ColumnType::Bool, false, {}},
                        {"e", "BLOB", ColumnType::Binary, false, {}},
                        {"f", "TS", ColumnType::Timestamp, false, {}},
                        {"g", "JSON", ColumnType::Json, false, {}},
                        {"h", "TEXT", ColumnType::Text, false, {}}});
  // In column order. Decimal, Timestamp and Json share the Text form with Text; their own kind
  // comes back from the column's type when a cell is read.
  const Form forms[] = {Form::Int64,  Form::Float64, Form::Text, Form::Bool,
                        Form::Binary, Form::Text,    Form::Text, Form::Text};
  ASSERT_EQ(rs.lane_count(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(rs.lane(i).form(), forms[i]);
    EXPECT_EQ(rs.lane(i).size(), 0u);
  }
  EXPECT_EQ(rs.row_count, 0u);
  // Absent, not 0: a result that reports no count differs from a write that touched no rows.
  EXPECT_FALSE(rs.affected_rows.has_value());
  EXPECT_EQ(rs.execution_time_ms, 0u);
  EXPECT_FALSE(rs.truncated);
}

// The row count is kept apart from the lanes, so rows are counted even when no lane exists to
// grow. The single cell of the second row has no column and is dropped.
TEST(ResultSet, NoColumnsCountsRowsButHasNoCells) {
  ColumnarResultSet rs(std::vector<ColumnMeta>{});
  rs.push_row({});
  rs.push_row({C::int64(1)});
  EXPECT_EQ(rs.row_count, 2u);
  EXPECT_FALSE(rs.cell(0, 0).has_value());
  EXPECT_TRUE(rs.cell_view(0, 0).is_null());
}

// Row 0 lacks its second cell, row 1 has one too many and row 2 has none; missing cells become
// null and the surplus is lost.
TEST(ResultSet, ShortRowsArePaddedLongRowsCut) {
  ColumnarResultSet rs(
      {{"a", "", ColumnType::Int64, false, {}}, {"b", "", ColumnType::Text, false, {}}});
  rs.push_row({C::int64(1)});
  rs.push_row({C::int64(2), C::text("x"), C::text("dropped")});
  rs.push_row({});
  ASSERT_EQ(rs.row_count, 3u);
  EXPECT_EQ(rs.cell(0, 1), C::null());
  EXPECT_EQ(rs.cell(1, 1), C::text("x"));
  EXPECT_EQ(rs.cell(2, 0), C::null());
  EXPECT_FALSE(rs.cell(1, 2).has_value());
  // Every lane must be as long as the row count, since one row index addresses all of them. A
  // short row that skipped a lane would shift that column's later values up.
  for (std::size_t i = 0; i < rs.lane_count(); ++i) EXPECT_EQ(rs.lane(i).size(), 3u);
}

TEST(ResultSet, CellOutOfRangeIsAbsentEvenWhenALaneExists) {
  ColumnarResultSet rs = one_column(ColumnType::Int64);
  rs.push_row({C::int64(1)});
  rs.columns.clear();  // a lane without its column: never read
  // Both reads check the column list as well as the lanes. A view has no absent state, so
  // cell_view answers null where cell answers nothing.
  EXPECT_FALSE(rs.cell(0, 0).has_value());
  EXPECT_TRUE(rs.cell_view(0, 0).is_null());
}

TEST(ResultSet, PushCellAndEndRowBuildTheSameRows) {
  const std::vector<ColumnMeta> cols = {{"a", "", ColumnType::Bool, false, {}},
                                        {"b", "", ColumnType::Float64, false, {}},
                                        {"c", "", ColumnType::Text, false, {}}};
  // Chosen to include a full row, a short one, one with a surplus cell that must not spill into
  // the next row, and one whose first cell widens the Bool lane.
  const std::vector<std::vector<CellValue>> rows = {
      {C::text("yes"), C::int64(3), C::text("x")},
      {C::int64(1)},
      {C::boolean(false), C::float64(0.5), C::text("y"), C::text("extra")},
      {C::text("nope"), C::null(), C::decimal("1")},
  };
  ColumnarResultSet by_row(cols), by_cell(cols);
  for (const auto& row : rows) {
    by_row.push_row(row);
    for (const auto& cell : row) by_cell.push_cell(cell);
    // Closes the row whatever its length: this is where by_cell gets its nulls for missing cells,
    // so it has to follow each row, short ones included.
    by_cell.end_row();
  }
  ASSERT_EQ(by_cell.row_count, by_row.row_count);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < cols.size(); ++c) EXPECT_EQ(by_cell.cell(r, c), by_row.cell(r, c));
  }
}

TEST(ResultSet, CellViewBorrowsWithoutCopying) {
  ColumnarResultSet rs(
      {{"t", "", ColumnType::Text, false, {}}, {"b", "", ColumnType::Binary, false, {}}});
  rs.push_row(
      {C::text("a fairly long text that does not fit small buffers"), C::binary({1, 2, 3})});
  rs.push_row({C::text("second"), C::binary({4})});
  // Both views are taken after the last push, so this test says nothing about views held across a
  // push; the large-result test does.
  const CellView t0 = rs.cell_view(0, 0);
  const CellView t1 = rs.cell_view(1, 0);
  EXPECT_EQ(t0.text, "a fairly long text that does not fit small buffers");
  EXPECT_EQ(t1.text, "second");
  // Equal addresses from two separate calls show that the view points into the lane's storage and
  // not at a fresh copy.
  EXPECT_EQ(rs.cell_view(0, 0).text.data(), t0.text.data());
  // Row 1 holds the single byte 4, right after the three bytes of row 0; a wrong boundary between
  // neighbours would show here.
  EXPECT_EQ(rs.cell_view(1, 1).bytes.size(), 1u);
  EXPECT_EQ(rs.cell_view(1, 1).bytes[0], 4);
  // Binary is displayed as its bytes in hex followed by their number: 1, 2, 3 gives 010203 and 3
  // B.
  EXPECT_EQ(rs.cell_view(0, 1).display_text(), "\\x010203 (3 B)");
}

TEST(ResultSet, CellIsAnIndependentCopy) {
  ColumnarResultSet rs = one_column(ColumnType::Text);
  rs.push_row({C::text("abc")});
  auto copy = rs.cell(0, 0);
  // Grows the lane after the copy was taken; a copy that still referred to the lane's bytes could
  // change or dangle here.
  rs.push_row({C::text("more text to make the lane grow and move its storage around")});
  EXPECT_EQ(copy, C::text("abc"));
  EXPECT_EQ(rs.cell(0, 0), C::text("abc"));
}

// One statement's result as the script fold sees it: its columns (none for a write), its
// affected rows and its time.
struct Step {
  bool has_columns;
  // Empty when the statement reports no count, which adds nothing to the sum.
  std::optional<std::uint64_t> affected;
  std::uint64_t ms;
};

struct FoldCase {
  const char* name;
  std::vector<Step> steps;
  // The sum of the writes when the last result has no columns; a last result with columns keeps
  // its own value, here none.
  std::optional<std::uint64_t> affected;  // of the folded result
  std::uint64_t ms;
};

class ScriptFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(ScriptFold, LastResultWithSummedTimeAndWrites) {
  const FoldCase& c = GetParam();
  ScriptTotals totals;
  ColumnarResultSet last;
  for (const Step& step : c.steps) {
    ColumnarResultSet r;
    if (step.has_columns) {
      // A column without any rows is enough to mark the result as one that returns rows.
      ColumnMeta column;
      column.name = "a";
      r = ColumnarResultSet({column});
    }
    r.affected_rows = step.affected;
    r.execution_time_ms = step.ms;
    // Has to come before the move on the next line, which leaves r without its contents.
    totals.add(r);
    last = std::move(r);
  }
  // Writes the totals into the last result, so it runs once, after every step has been added.
  totals.apply(last, c.steps.size());
  EXPECT_EQ(last.affected_rows, c.affected);
  EXPECT_EQ(last.execution_time_ms, c.ms);
}

// In "writes_summed" the counts are 2 + 3 + none = 5 and the times 1 + 2 + 4 = 7. In
// "last_select_keeps_its_own" the earlier write's 2 is not passed on, but its time is: 1 + 5 = 6.
// Names reach GoogleTest unchanged, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptFold,
    ::testing::Values(
        FoldCase{"single_write_untouched", {{false, 4, 7}}, 4, 7},
        FoldCase{"writes_summed", {{false, 2, 1}, {false, 3, 2}, {false, std::nullopt, 4}}, 5, 7},
        FoldCase{
            "last_select_keeps_its_own", {{false, 2, 1}, {true, std::nullopt, 5}}, std::nullopt, 6},
        FoldCase{"select_then_write_counts_only_writes",
                 {{true, std::nullopt, 1}, {false, 3, 1}},
                 3,
                 2}),
    [](const ::testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });
// Every typed push stores what push_cell stores for the matching cell, widening included.
TEST(ResultSet, TypedPushesMatchPushCell) {
  using Push = void (*)(ColumnarResultSet&);
  // Both members must stand for the same value; the test compares what each of them leaves in the
  // lane.
  struct Value {
    CellValue cell;
    Push push;
  };
  // Several values sit on a lane's borderline: 0 and 1 fit a Bool lane, 2^53 + 1 widens a Float64
  // lane, and " yes " is a Bool word while "word" is not.
  const std::vector<Value> values = {
      {C::null(), [](ColumnarResultSet& rs) { rs.push_null(); }},
      {C::int64(0), [](ColumnarResultSet& rs) { rs.push_int64(0); }},
      {C::int64(1), [](ColumnarResultSet& rs) { rs.push_int64(1); }},
      {C::int64(k2p53 + 1), [](ColumnarResultSet& rs) { rs.push_int64(k2p53 + 1); }},
      {C::float64(-0.5), [](ColumnarResultSet& rs) { rs.push_float64(-0.5); }},
      {C::boolean(true), [](ColumnarResultSet& rs) { rs.push_bool(true); }},
      {C::boolean(false), [](ColumnarResultSet& rs) { rs.push_bool(false); }},
      {C::text(" yes "), [](ColumnarResultSet& rs) { rs.push_text(" yes "); }},
      {C::text("word"), [](ColumnarResultSet& rs) { rs.push_text("word"); }},
      {C::binary({0, 255}),
       [](ColumnarResultSet& rs) {
         // The array is gone when the lambda returns, and the cells are read much later, so the
         // lane has to keep its own bytes.
         const std::uint8_t b[] = {0, 255};
         rs.push_binary(b);
       }},
  };
  for (ColumnType type :
       {ColumnType::Int64, ColumnType::Float64, ColumnType::Decimal, ColumnType::Text,
        ColumnType::Bool, ColumnType::Timestamp, ColumnType::Json, ColumnType::Binary}) {
    // Each value first, after a null, and after every other value, so that each lane form
    // meets each kind.
    for (const Value& first : values) {
      ColumnarResultSet by_cell = one_column(type);
      ColumnarResultSet typed = one_column(type);
      // Even rows hold the first value and odd rows run through the list. For an Int64 column
      // starting with 0, the lane stays typed through null, 0, 1 and 2^53 + 1, widens at -0.5 in
      // row 9, and takes the rest as Mixed.
      for (const Value& v : values) {
        by_cell.push_cell(first.cell);
        by_cell.end_row();
        first.push(typed);
        typed.end_row();
        by_cell.push_cell(v.cell);
        by_cell.end_row();
        v.push(typed);
        typed.end_row();
      }
      ASSERT_EQ(typed.row_count, by_cell.row_count);
      // Equal cells alone would not prove this: an integer reads back the same from an Int64 lane
      // and from a Mixed one.
      EXPECT_EQ(typed.lane(0).form(), by_cell.lane(0).form()) << to_word(type);
      for (std::uint64_t r = 0; r < typed.row_count; ++r) {
        EXPECT_EQ(typed.cell(r, 0), by_cell.cell(r, 0))
            << to_word(type) << " after " << first.cell.to_json() << ", row " << r;
      }
    }
  }
}

// A text of row r: lengths cycle through 0..40, with a null every 7th row.
std::optional<std::string> long_text(std::uint64_t r) {
  if (r % 7 == 3) return std::nullopt;
  std::string t = std::to_string(r);
  // Cuts the row number or pads it with a letter: row 46 gives "46uuu", as 46 % 41 = 5 and 46 % 26
  // = 20. Row 41 gives an empty text, which must stay distinct from null.
  t.resize(r % 41, static_cast<char>('a' + r % 26));
  return t;
}

// Enough rows for many segments and chunks, values longer than any chunk, and reads, copies
// and widening across them.
TEST(ResultSet, LargeResultsReadBackAcrossChunks) {
  constexpr std::uint64_t kRows = 100'000;
  const std::string huge(3 << 20, 'h');  // longer than any chunk
  const std::vector<ColumnMeta> cols = {{"i", "", ColumnType::Int64, false, {}},
                                        {"t", "", ColumnType::Text, false, {}},
                                        {"b", "", ColumnType::Binary, false, {}},
                                        {"f", "", ColumnType::Bool, false, {}}};
  auto expected_text = [&](std::uint64_t r) -> std::optional<std::string> {
    // Two oversized values in a row, so that the second is stored right after one that already
    // exceeded a chunk.
    if (r == 50'000 || r == 50'001) return huge;
    return long_text(r);
  };
  // No reservation, one far too small and an exact one: reserve may affect how storage grows but
  // not what is read back.
  for (std::uint64_t reserved : {std::uint64_t{0}, std::uint64_t{1000}, kRows}) {
    ColumnarResultSet rs(cols);
    rs.reserve(reserved);
    for (std::uint64_t r = 0; r < kRows; ++r) {
      if (r % 5 == 0) {
        rs.push_null();
      } else {
        rs.push_int64(static_cast<std::int64_t>(r) * -3);
      }
      const auto t = expected_text(r);
      if (t) {
        rs.push_text(*t);
        rs.push_binary(std::span(reinterpret_cast<const std::uint8_t*>(t->data()), t->size()));
      } else {
        // One null for the text column and one for the binary column. With only one, the bool
        // below would land in the binary lane.
        rs.push_null();
        rs.push_null();
      }
      rs.push_bool(r % 3 == 0);
      rs.end_row();
    }
    // Row 1 holds "1", neither null nor empty, so its address is a real place in storage to
    // compare later.
    const CellView first_text = rs.cell_view(1, 1);
    const ColumnarResultSet copy = rs;
    // The cast gives both elements the same pointer type; without it the list mixes const and
    // non-const pointers and its type cannot be deduced.
    for (const ColumnarResultSet* s : {static_cast<const ColumnarResultSet*>(&rs), &copy}) {
      ASSERT_EQ(s->row_count, kRows);
      for (std::uint64_t r = 0; r < kRows; ++r) {
        const CellView i = s->cell_view(r, 0);
        if (r % 5 == 0) {
          // Fatal checks throughout this loop, so that a broken lane stops at its first bad row
          // instead of reporting up to 100,000 of them.
          ASSERT_TRUE(i.is_null()) << r;
        } else {
          ASSERT_EQ(i.i, static_cast<std::int64_t>(r) * -3) << r;
        }
        const auto t = expected_text(r);
        const CellView tv = s->cell_view(r, 1);
        const CellView bv = s->cell_view(r, 2);
        if (t) {
          ASSERT_EQ(tv.kind, CellKind::Text) << r;
          ASSERT_EQ(tv.text, *t) << r;
          ASSERT_EQ(bv.kind, CellKind::Binary) << r;
          ASSERT_EQ(
              std::string_view(reinterpret_cast<const char*>(bv.bytes.data()), bv.bytes.size()), *t)
              << r;
        } else {
          ASSERT_TRUE(tv.is_null()) << r;
          ASSERT_TRUE(bv.is_null()) << r;
        }
        ASSERT_EQ(s->cell_view(r, 3).b, r % 3 == 0) << r;
      }
    }
    // Copies are independent, and growing the original moves none of its bytes.
    EXPECT_NE(copy.cell_view(1, 1).text.data(), first_text.text.data());
    rs.push_row({C::int64(1), C::text("after the copy")});
    // A view taken before an append still points at the right bytes after it. This is shown for
    // lanes that keep their typed form; nothing here checks a view held across widening.
    EXPECT_EQ(rs.cell_view(1, 1).text.data(), first_text.text.data());
    EXPECT_EQ(copy.row_count, kRows);
    EXPECT_EQ(rs.cell(kRows, 1), C::text("after the copy"));
    EXPECT_FALSE(copy.cell(kRows, 1).has_value());

    // Widening keeps every earlier row, whichever segment or chunk holds it.
    rs.push_row({C::text("not an int"), C::int64(7), C::text("x"), C::int64(2)});
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(rs.lane(c).form(), Form::Mixed) << c;
    // Row 0 has a null integer and an empty text, row 3 a null text and binary, and row 50,001 the
    // oversized value; the last is the final row the copy has.
    for (std::uint64_t r : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3},
                            std::uint64_t{16'385}, std::uint64_t{50'001}, kRows - 1}) {
      // The copy never received the widening row, so its lanes are still typed and serve as the
      // reference.
      EXPECT_EQ(rs.cell(r, 0), copy.cell(r, 0)) << r;
      EXPECT_EQ(rs.cell(r, 1), copy.cell(r, 1)) << r;
      EXPECT_EQ(rs.cell(r, 2), copy.cell(r, 2)) << r;
      EXPECT_EQ(rs.cell(r, 3), copy.cell(r, 3)) << r;
    }
    EXPECT_EQ(rs.cell(kRows + 1, 1), C::int64(7));
  }
}

TEST(ResultSet, MovedFromResultSetCanBeFilledAgain) {
  ColumnarResultSet rs = one_column(ColumnType::Int64);
  for (int i = 0; i < 20; ++i) rs.push_row({C::int64(i)});
  ColumnarResultSet moved = std::move(rs);
  // Assigning a new result set puts rs back into a known state before it is filled; the test does
  // not push into it straight after the move.
  rs = one_column(ColumnType::Int64);
  rs.push_row({C::int64(-1)});
  EXPECT_EQ(rs.cell(0, 0), C::int64(-1));
  // The first and last rows show that the moved-to set kept its own storage and that the -1
  // written to rs did not reach it.
  EXPECT_EQ(moved.cell(19, 0), C::int64(19));
  EXPECT_EQ(moved.cell(0, 0), C::int64(0));
}

}  // namespace
}  // namespace tw
