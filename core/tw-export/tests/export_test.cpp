/*
 * Checks the exports by comparing complete output strings, so one changed byte in framing, quoting
 * or order fails a test. The format tests build a small result set with make_result, export it
 * into a string with run and compare; the helper tests call the public escape functions directly.
 * FailingSink and the /dev/full tests follow a write error back to the caller, and TempFile lets a
 * test read what reached a stream. The expected texts also depend on the number formatting, JSON
 * and SQL quoting code that the exports call.
 */
#include "tw/exporter/export.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tw::exporter {
namespace {

using sql::SqlDialect;

// Gives the column type that matches a cell kind. Null has no type of its own and shares the Text
// result after the switch.
ColumnType type_of(CellKind kind) {
  switch (kind) {
    case CellKind::Int64:
      return ColumnType::Int64;
    case CellKind::Float64:
      return ColumnType::Float64;
    case CellKind::Decimal:
      return ColumnType::Decimal;
    case CellKind::Bool:
      return ColumnType::Bool;
    case CellKind::Timestamp:
      return ColumnType::Timestamp;
    case CellKind::Json:
      return ColumnType::Json;
    case CellKind::Binary:
      return ColumnType::Binary;
    case CellKind::Null:
    case CellKind::Text:
      break;
  }
  return ColumnType::Text;
}

// Each column takes the logical type of its first non-null cell.
ColumnMeta named(std::string name) {
  ColumnMeta m;
  m.name = std::move(name);
  return m;
}

// Builds a result set from rows of cells. The types are settled before any row is pushed, because
// the set is constructed from the finished column list. The search for a type passes over nulls
// and over rows shorter than the name list; a column without a non-null cell keeps the default
// type of ColumnMeta.
ColumnarResultSet make_result(const std::vector<std::string>& names,
                              const std::vector<std::vector<CellValue>>& rows) {
  std::vector<ColumnMeta> cols;
  for (std::size_t c = 0; c < names.size(); ++c) {
    ColumnMeta m;
    m.name = names[c];
    for (const auto& row : rows) {
      if (c < row.size() && !row[c].is_null()) {
        m.col_type = type_of(row[c].kind());
        break;
      }
    }
    cols.push_back(std::move(m));
  }
  ColumnarResultSet rs(std::move(cols));
  for (const auto& row : rows) rs.push_row(row);
  return rs;
}

// Exports into a string and returns it. The check is an EXPECT because the ASSERT macros need a
// function returning void; after a failure the test goes on with whatever was written.
std::string run(const ColumnarResultSet& rs, ExportFormat format, std::string_view table = "t",
                SqlDialect dialect = SqlDialect::Postgres) {
  std::string out;
  StringSink sink(out);
  const auto r = export_result_set(rs, format, table, dialect, sink);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return out;
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One result, every format, exact bytes: column order, NULL, binary and float cells and the
// framing of each format.
TEST(Export, EveryFormatOfOneFixture) {
  // The values bring out the differences between formats. -2 and -inf both start with a minus, but
  // csv guards only the infinity; 2.0 keeps its fraction only in JSON; the apostrophe matters to
  // SQL and html, the angle brackets to markdown and html.
  const auto rs = make_result(
      {"id", "name", "blob", "score"},
      {{CellValue::int64(1), CellValue::text("it's <b>"), CellValue::binary({0x00, 0xff}),
        CellValue::float64(2.0)},
       {CellValue::int64(-2), CellValue::null(), CellValue::null(), CellValue::float64(-kInf)}});
  struct Case {
    ExportFormat format;
    std::string expected;
  };
  // JSON members are sorted by key, so blob leads although id is the first column. A null is an
  // empty field in csv and tsv, null in JSON and NULL in the other formats.
  const Case cases[] = {
      {ExportFormat::Csv, "id,name,blob,score\n1,it's <b>,\\x00ff,2\n-2,,,'-inf\n"},
      {ExportFormat::Tsv, "id\tname\tblob\tscore\n1\tit's <b>\t\\x00ff\t2\n-2\t\t\t'-inf\n"},
      {ExportFormat::Json,
       "[\n"
       "  {\"blob\":\"\\\\x00ff\",\"id\":1,\"name\":\"it's <b>\",\"score\":2.0},\n"
       "  {\"blob\":null,\"id\":-2,\"name\":null,\"score\":\"-Infinity\"}\n"
       "]\n"},
      {ExportFormat::Jsonl,
       "{\"blob\":\"\\\\x00ff\",\"id\":1,\"name\":\"it's <b>\",\"score\":2.0}\n"
       "{\"blob\":null,\"id\":-2,\"name\":null,\"score\":\"-Infinity\"}\n"},
      {ExportFormat::Sql,
       "INSERT INTO \"t\" (\"id\", \"name\", \"blob\", \"score\") VALUES "
       "(1, 'it''s <b>', E'\\\\x00ff'::bytea, 2);\n"
       "INSERT INTO \"t\" (\"id\", \"name\", \"blob\", \"score\") VALUES "
       "(-2, NULL, NULL, '-Infinity'::double precision);\n"},
      {ExportFormat::Markdown,
       "| id | name | blob | score |\n"
       "| --- | --- | --- | --- |\n"
       "| 1 | it's &lt;b&gt; | \\\\x00ff | 2 |\n"
       "| -2 | NULL | NULL | -inf |\n"},
      {ExportFormat::Html,
       "<table><thead><tr>\n"
       "<th>id</th><th>name</th><th>blob</th><th>score</th></tr></thead><tbody>\n"
       "<tr><td>1</td><td>it&#39;s &lt;b&gt;</td><td>\\x00ff</td><td>2</td></tr>\n"
       "<tr><td>-2</td><td>NULL</td><td>NULL</td><td>-inf</td></tr>\n"
       "</tbody></table>\n"},
  };
  for (const auto& c : cases) {
    // The number added to the message is the enum value, which tells which format failed in the
    // loop.
    EXPECT_EQ(run(rs, c.format), c.expected) << static_cast<int>(c.format);
  }
}

TEST(Export, EmptyResultsPerFormat) {
  const auto no_rows = make_result({"a", "b"}, {});
  ColumnarResultSet no_columns;  // rows but no columns
  // Setting row_count directly gives two rows without any cells. Csv then writes a bare newline
  // for the header and one per row, three in all, while jsonl writes an empty object per row.
  no_columns.row_count = 2;
  ColumnarResultSet nothing;
  struct Case {
    ExportFormat format;
    std::string no_rows;
    std::string no_columns;
    std::string nothing;
  };
  const Case cases[] = {
      {ExportFormat::Csv, "a,b\n", "\n\n\n", "\n"},
      {ExportFormat::Tsv, "a\tb\n", "\n\n\n", "\n"},
      {ExportFormat::Json, "[\n]\n", "[\n  {},\n  {}\n]\n", "[\n]\n"},
      {ExportFormat::Jsonl, "", "{}\n{}\n", ""},
      {ExportFormat::Sql, "", "", ""},
      {ExportFormat::Markdown, "| a | b |\n| --- | --- |\n", "", ""},
      {ExportFormat::Html,
       "<table><thead><tr>\n<th>a</th><th>b</th></tr></thead><tbody>\n</tbody></table>\n",
       "<table><thead><tr>\n</tr></thead><tbody>\n<tr></tr>\n<tr></tr>\n</tbody></table>\n",
       "<table><thead><tr>\n</tr></thead><tbody>\n</tbody></table>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(no_rows, c.format), c.no_rows) << static_cast<int>(c.format);
    EXPECT_EQ(run(no_columns, c.format), c.no_columns) << static_cast<int>(c.format);
    EXPECT_EQ(run(nothing, c.format), c.nothing) << static_cast<int>(c.format);
  }
}

TEST(Export, MarkdownWithoutColumnsReportsAffectedRows) {
  ColumnarResultSet rs;
  rs.affected_rows = 3;
  EXPECT_EQ(run(rs, ExportFormat::Markdown), "OK (3 row(s) affected)\n");
  // Zero is a reported count and differs from an unset one: it still prints the status line, while
  // the reset below leaves the output empty.
  rs.affected_rows = 0;
  EXPECT_EQ(run(rs, ExportFormat::Markdown), "OK (0 row(s) affected)\n");
  rs.affected_rows.reset();
  EXPECT_EQ(run(rs, ExportFormat::Markdown), "");
}

// Columns whose cells the result cannot deliver (no lanes behind them) export as nulls.
TEST(Export, UndeliveredCellsAreNull) {
  ColumnarResultSet rs;
  // Assigning `columns` directly adds descriptions but no lanes, so CellReader notes 0 rows for
  // both columns and every read gives null.
  rs.columns = {named("a"), named("b")};
  rs.row_count = 1;
  EXPECT_EQ(run(rs, ExportFormat::Csv), "a,b\n,\n");
  EXPECT_EQ(run(rs, ExportFormat::Jsonl), "{\"a\":null,\"b\":null}\n");
  EXPECT_EQ(run(rs, ExportFormat::Sql, "t", SqlDialect::Mysql),
            "INSERT INTO `t` (`a`, `b`) VALUES (NULL, NULL);\n");
  EXPECT_EQ(run(rs, ExportFormat::Markdown), "| a | b |\n| --- | --- |\n| NULL | NULL |\n");

  // A row count beyond what the lanes hold: the missing rows read as nulls.
  auto short_lanes = make_result({"n"}, {{CellValue::int64(5)}});
  // The lane holds one value, so row 1 fails the test `row < c.rows` (1 < 1) and comes out as an
  // empty field.
  short_lanes.row_count = 2;
  EXPECT_EQ(run(short_lanes, ExportFormat::Csv), "n\n5\n\n");
}

// One cell with the exact field expected in each format; the two differ where the text holds a
// comma or a tab.
struct DelimitedCase {
  CellValue cell;
  std::string csv;
  std::string tsv;
};

// The formula guard and the quoting of one field, in csv and tsv.
TEST(Export, DelimitedFieldCases) {
  // A leading tab shows the two mechanisms apart: it brings the apostrophe in both formats, but
  // quotes only in tsv, where it is the delimiter. Json and timestamp cells are guarded even when
  // they look numeric, so the JSON text -1 becomes '-1 while the integer -5 and the decimal -1.50
  // stay bare.
  const DelimitedCase cases[] = {
      {CellValue::text("=SUM(A1)"), "'=SUM(A1)", "'=SUM(A1)"},
      {CellValue::text("+1"), "'+1", "'+1"},
      {CellValue::text("-x"), "'-x", "'-x"},
      {CellValue::text("@cmd"), "'@cmd", "'@cmd"},
      {CellValue::text("a,b"), "\"a,b\"", "a,b"},
      {CellValue::text("=a,b"), "\"'=a,b\"", "'=a,b"},
      {CellValue::text("a\tb"), "a\tb", "\"a\tb\""},
      {CellValue::text("\tb"), "'\tb", "\"'\tb\""},
      {CellValue::text("\nx"), "\"'\nx\"", "\"'\nx\""},
      {CellValue::text("\rx"), "\"'\rx\"", "\"'\rx\""},
      {CellValue::text("say \"hi\""), "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {CellValue::text("l1\nl2"), "\"l1\nl2\"", "\"l1\nl2\""},
      {CellValue::text("  =1"), "'  =1", "'  =1"},
      {CellValue::text("\xC2\xA0=1"), "'\xC2\xA0=1", "'\xC2\xA0=1"},              // U+00A0
      {CellValue::text("\xE3\x80\x80-1"), "'\xE3\x80\x80-1", "'\xE3\x80\x80-1"},  // U+3000
      {CellValue::text("\xEF\xBB\xBF=1"), "'\xEF\xBB\xBF=1", "'\xEF\xBB\xBF=1"},  // U+FEFF
      {CellValue::text("\xE2\x80\x8B=1"), "\xE2\x80\x8B=1", "\xE2\x80\x8B=1"},  // U+200B: not space
      {CellValue::text("   "), "   ", "   "},
      {CellValue::text("a=1"), "a=1", "a=1"},
      {CellValue::text(""), "", ""},
      {CellValue::int64(-5), "-5", "-5"},
      {CellValue::float64(-1.5), "-1.5", "-1.5"},
      {CellValue::float64(1e-7), "0.0000001", "0.0000001"},
      {CellValue::float64(-kInf), "'-inf", "'-inf"},
      {CellValue::float64(kInf), "inf", "inf"},
      {CellValue::float64(kNan), "NaN", "NaN"},
      {CellValue::decimal("-1.50"), "-1.50", "-1.50"},
      {CellValue::decimal("-1e5"), "'-1e5", "'-1e5"},
      {CellValue::decimal("-.5"), "'-.5", "'-.5"},
      {CellValue::json("-1"), "'-1", "'-1"},
      {CellValue::timestamp("-0001-01-01"), "'-0001-01-01", "'-0001-01-01"},
      {CellValue::boolean(true), "true", "true"},
      {CellValue::binary({0x00, 0xff}), "\\x00ff", "\\x00ff"},
      {CellValue::null(), "", ""},
  };
  for (const auto& c : cases) {
    // With one column and one row, the field stands alone between the header line and the last
    // newline.
    const auto rs = make_result({"c"}, {{c.cell}});
    EXPECT_EQ(run(rs, ExportFormat::Csv), "c\n" + c.csv + "\n") << c.cell.display_text();
    EXPECT_EQ(run(rs, ExportFormat::Tsv), "c\n" + c.tsv + "\n") << c.cell.display_text();
  }
}

TEST(Export, DelimitedHeaderNamesAreGuardedAndQuoted) {
  // Header names go through the same field code as text cells. The name that starts with an equals
  // sign and holds a tab needs only the apostrophe in csv, and quotes as well in tsv.
  const auto rs = make_result({"-x", "a,b", "=c\td", "ok"}, {});
  EXPECT_EQ(run(rs, ExportFormat::Csv), "'-x,\"a,b\",'=c\td,ok\n");
  EXPECT_EQ(run(rs, ExportFormat::Tsv), "'-x\ta,b\t\"'=c\td\"\tok\n");
}

TEST(Export, JsonMembersInKeyOrderWithUniqueKeys) {
  // The second id becomes id_2, and byte order puts B (0x42) ahead of a (0x61).
  const auto rs = make_result({"b", "a", "id", "id", "B"},
                              {{CellValue::int64(1), CellValue::text("x"), CellValue::int64(2),
                                CellValue::int64(3), CellValue::boolean(false)}});
  EXPECT_EQ(run(rs, ExportFormat::Jsonl),
            "{\"B\":false,\"a\":\"x\",\"b\":1,\"id\":2,\"id_2\":3}\n");
  // SQL takes the same unique keys but leaves them in column order; false is written as 0 for
  // SQLite.
  EXPECT_EQ(
      run(rs, ExportFormat::Sql, "t", SqlDialect::Sqlite),
      "INSERT INTO \"t\" (\"b\", \"a\", \"id\", \"id_2\", \"B\") VALUES (1, 'x', 2, 3, 0);\n");
}

struct JsonCellCase {
  CellValue cell;
  std::string json;
};

TEST(Export, JsonCellForms) {
  // Twenty bytes of 0xab give forty hex digits, the expected text of the last case.
  std::string ab20;
  for (int i = 0; i < 20; ++i) ab20 += "ab";
  // Decimals are strings in JSON, so 12.50 keeps its trailing zero. A JSON cell is parsed and
  // written again, which drops the blanks and sorts the members; {oops and the empty text do not
  // parse and become strings.
  const JsonCellCase cases[] = {
      {CellValue::null(), "null"},
      {CellValue::int64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {CellValue::float64(1.5), "1.5"},
      {CellValue::float64(2.0), "2.0"},
      {CellValue::float64(1e16), "1e+16"},
      {CellValue::float64(kNan), "\"NaN\""},
      {CellValue::float64(kInf), "\"Infinity\""},
      {CellValue::float64(-kInf), "\"-Infinity\""},
      {CellValue::boolean(true), "true"},
      {CellValue::decimal("12.50"), "\"12.50\""},
      {CellValue::text("tab\there \"q\""), "\"tab\\there \\\"q\\\"\""},
      {CellValue::timestamp("2024-01-02T03:04:05Z"), "\"2024-01-02T03:04:05Z\""},
      {CellValue::json(" {\"b\":1, \"a\":[true,null]} "), "{\"a\":[true,null],\"b\":1}"},
      {CellValue::json("{oops"), "\"{oops\""},
      {CellValue::json(""), "\"\""},
      {CellValue::binary({}), "\"\\\\x\""},
      // Every byte, not the display text's first 16.
      {CellValue::binary(Bytes(20, 0xab)), "\"\\\\x" + ab20 + "\""},
  };
  for (const auto& c : cases) {
    const auto rs = make_result({"v"}, {{c.cell}});
    EXPECT_EQ(run(rs, ExportFormat::Jsonl), "{\"v\":" + c.json + "}\n") << c.cell.display_text();
    // cell_to_json and the streamed export are separate code, so both are held to the same
    // expected text.
    EXPECT_EQ(cell_to_json(c.cell).dump(), c.json) << c.cell.display_text();
  }
}

TEST(Export, UniqueJsonColumnKeys) {
  // In a, a, a_2 the second column cannot take a_2, which belongs to the third, and gets a_3. In
  // a, a, a_3, a the fourth resumes at suffix 3, finds that name reserved and ends at a_4. An
  // empty name is treated like any other, so its repeat is _2.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"a", "a", "a"}, {"a", "a_2", "a_3"}},
      {{"a", "a_2", "a"}, {"a", "a_2", "a_3"}},
      {{"a", "a", "a_2"}, {"a", "a_3", "a_2"}},
      {{"a", "a", "a_3", "a"}, {"a", "a_2", "a_3", "a_4"}},
      {{"", ""}, {"", "_2"}},
      {{"x", "y"}, {"x", "y"}},
      {{}, {}},
  };
  for (const auto& [names, expected] : cases) {
    std::vector<ColumnMeta> cols;
    for (const auto& n : names) cols.push_back(named(n));
    EXPECT_EQ(unique_json_column_keys(cols), expected);
  }
}

TEST(Export, SqlTableReferencePerDialect) {
  const auto rs = make_result({"id"}, {{CellValue::int64(7)}});
  struct Case {
    std::string table;
    SqlDialect dialect;
    std::string reference;
  };
  // Blanks around the name are trimmed before the dot is looked for. One inner dot splits the name
  // except for SQLite; two dots, or a dot at either end, leave it in a single pair of quotes. A
  // quote inside the name is doubled.
  const Case cases[] = {
      {"  public.users  ", SqlDialect::Postgres, "\"public\".\"users\""},
      {"public.users", SqlDialect::Duckdb, "\"public\".\"users\""},
      {"public.users", SqlDialect::Mysql, "`public`.`users`"},
      {"dbo.users", SqlDialect::Mssql, "[dbo].[users]"},
      {"db.users", SqlDialect::Clickhouse, "\"db\".\"users\""},
      {"public.users", SqlDialect::Sqlite, "\"public.users\""},
      {"a.b.c", SqlDialect::Postgres, "\"a.b.c\""},
      {".users", SqlDialect::Postgres, "\".users\""},
      {"users.", SqlDialect::Mysql, "`users.`"},
      {"we\"ird", SqlDialect::Postgres, "\"we\"\"ird\""},
      {"", SqlDialect::Postgres, "\"export_table\""},
      {" \t ", SqlDialect::Mssql, "[export_table]"},
  };
  for (const auto& c : cases) {
    // The column list has to use the quoting style of the dialect: backticks for MySQL, brackets
    // for SQL Server, double quotes for the rest.
    const std::string col = c.dialect == SqlDialect::Mysql   ? "`id`"
                            : c.dialect == SqlDialect::Mssql ? "[id]"
                                                             : "\"id\"";
    EXPECT_EQ(run(rs, ExportFormat::Sql, c.table, c.dialect),
              "INSERT INTO " + c.reference + " (" + col + ") VALUES (7);\n")
        << c.table;
  }
}

TEST(Export, SqlValuesFollowTheDialect) {
  // The text holds a backslash followed by a single quote, which is where the dialects part. MySQL
  // output doubles both, PostgreSQL does so inside an E string, and DuckDB and SQL Server double
  // only the quote. NaN is a cast literal for PostgreSQL and DuckDB and NULL for the other two.
  const auto rs =
      make_result({"t", "b", "f"},
                  {{CellValue::text("a\\'b"), CellValue::boolean(true), CellValue::float64(kNan)}});
  // An escape string reads the same whatever the loading server's standard_conforming_strings.
  EXPECT_EQ(run(rs, ExportFormat::Sql, "x", SqlDialect::Postgres),
            "INSERT INTO \"x\" (\"t\", \"b\", \"f\") VALUES "
            "(E'a\\\\''b', TRUE, 'NaN'::double precision);\n");
  EXPECT_EQ(run(rs, ExportFormat::Sql, "x", SqlDialect::Duckdb),
            "INSERT INTO \"x\" (\"t\", \"b\", \"f\") VALUES ('a\\''b', TRUE, 'NaN'::DOUBLE);\n");
  EXPECT_EQ(run(rs, ExportFormat::Sql, "x", SqlDialect::Mysql),
            "INSERT INTO `x` (`t`, `b`, `f`) VALUES ('a\\\\''b', TRUE, NULL);\n");
  EXPECT_EQ(run(rs, ExportFormat::Sql, "x", SqlDialect::Mssql),
            "INSERT INTO [x] ([t], [b], [f]) VALUES ('a\\''b', 1, NULL);\n");
}

TEST(Export, MarkdownAndHtmlEscaping) {
  // A backslash followed by a bar needs both characters escaped separately, which gives four
  // characters. CR and LF become one space each, and &amp; passes through because markdown cells
  // keep the ampersand.
  const std::pair<std::string, std::string> markdown[] = {
      {"a|b", "a\\|b"},       {"x\\y", "x\\\\y"},
      {"l1\r\nl2", "l1  l2"}, {"<i>&amp;", "&lt;i&gt;&amp;"},
      {"\\|", "\\\\\\|"},
  };
  for (const auto& [in, out] : markdown) {
    EXPECT_EQ(escape_markdown_cell(in), out);
    // The input is both the column name and the cell, so header and body must escape it alike.
    const auto rs = make_result({in}, {{CellValue::text(in)}});
    EXPECT_EQ(run(rs, ExportFormat::Markdown), "| " + out + " |\n| --- |\n| " + out + " |\n");
  }
  // An input of &lt; has to be displayed as those four characters, hence &amp;lt; in the output.
  const std::pair<std::string, std::string> html[] = {
      {"a&b", "a&amp;b"},
      {"<script>\"x\"</script>", "&lt;script&gt;&quot;x&quot;&lt;/script&gt;"},
      {"it's", "it&#39;s"},
      {"&lt;", "&amp;lt;"},
  };
  for (const auto& [in, out] : html) {
    EXPECT_EQ(escape_html(in), out);
    const auto rs = make_result({in}, {{CellValue::text(in)}});
    EXPECT_EQ(run(rs, ExportFormat::Html), "<table><thead><tr>\n<th>" + out +
                                               "</th></tr></thead><tbody>\n<tr><td>" + out +
                                               "</td></tr>\n</tbody></table>\n");
  }
}

// A table cell is the escaped lossless text of the cell, whatever its kind.
TEST(Export, TableCellsAreTheEscapedLosslessTextOfEveryKind) {
  // Null, numbers and booleans are written without an escaping step, so they are included to show
  // that their display text needs none. The binary cell holds the codes of a backslash, a bar and
  // an angle bracket; these appear as hex digits, leaving only the backslash of the \x prefix to
  // escape in markdown.
  const CellValue cells[] = {
      CellValue::null(),
      CellValue::int64(std::numeric_limits<std::int64_t>::min()),
      CellValue::float64(-0.25),
      CellValue::float64(kNan),
      CellValue::float64(-kInf),
      CellValue::boolean(true),
      CellValue::text("a|b\\c<d>&e\"f'g\r\nh"),
      CellValue::decimal("-1|2"),
      CellValue::timestamp("2024-01-02\n03:04"),
      CellValue::json("{\"k\":\"<&>\"}"),
      CellValue::binary({0x5c, 0x7c, 0x3c, 0x00, 0xff}),
      CellValue::text(""),
  };
  for (const CellValue& cell : cells) {
    const auto rs = make_result({"c"}, {{cell}});
    // Combining the public helpers gives an expectation that does not go through the choice by
    // kind in append_table_cell.
    const std::string text = lossless_cell_text(cell);
    EXPECT_EQ(run(rs, ExportFormat::Markdown),
              "| c |\n| --- |\n| " + escape_markdown_cell(text) + " |\n")
        << cell.to_json();
    EXPECT_EQ(run(rs, ExportFormat::Html),
              "<table><thead><tr>\n<th>c</th></tr></thead><tbody>\n<tr><td>" + escape_html(text) +
                  "</td></tr>\n</tbody></table>\n")
        << cell.to_json();
  }
}

TEST(ExportHelpers, IsStrictDecimalLiteral) {
  // A false answer means that csv treats the decimal as text, so forms such as .5, 1. and 1e5
  // matter as much here as plain words.
  const std::pair<std::string, bool> cases[] = {
      {"0", true},     {"-1.50", true},     {"+7", true},  {"123.456", true}, {"", false},
      {"-", false},    {"+", false},        {"1.", false}, {".5", false},     {"1.2.3", false},
      {"1e5", false},  {" 1", false},       {"1 ", false}, {"--1", false},    {"+-1", false},
      {"0x1F", false}, {"Infinity", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(is_strict_decimal_literal(text), expected) << text;
  }
}

TEST(ExportHelpers, NeutralizeAndEscapeDelimited) {
  // The same text is kept or guarded depending only on is_numeric.
  EXPECT_EQ(neutralize_spreadsheet_formula("-5", true), "-5");
  EXPECT_EQ(neutralize_spreadsheet_formula("-5", false), "'-5");
  EXPECT_EQ(neutralize_spreadsheet_formula("", false), "");
  EXPECT_EQ(neutralize_spreadsheet_formula("\t", false), "'\t");
  // U+2028 is white space of three bytes; with the space before it, the scan reaches the at sign
  // at index 4.
  EXPECT_EQ(neutralize_spreadsheet_formula(" \xE2\x80\xA8@x", false), "' \xE2\x80\xA8@x");
  // An invalid byte ends the white-space run; it is no trigger.
  EXPECT_EQ(neutralize_spreadsheet_formula(" \xFF=1", false), " \xFF=1");
  EXPECT_EQ(escape_delimited("plain", ','), "plain");
  EXPECT_EQ(escape_delimited("a;b", ';'), "\"a;b\"");
  EXPECT_EQ(escape_delimited("a;b", ','), "a;b");
  EXPECT_EQ(escape_delimited("\"", ','), "\"\"\"\"");
  // The apostrophe here is part of the input. escape_delimited adds none; the comma alone causes
  // the quotes.
  EXPECT_EQ(escape_delimited("'=1,2", ','), "\"'=1,2\"");
}

TEST(ExportHelpers, LosslessCellText) {
  EXPECT_EQ(lossless_cell_text(CellValue::null()), "NULL");
  EXPECT_EQ(lossless_cell_text(CellValue::binary({})), "\\x");
  // Seventeen bytes are one more than the display text shows, so a shortened form would be
  // noticed.
  Bytes seventeen(17, 0x0f);
  EXPECT_EQ(lossless_cell_text(CellValue::binary(seventeen)),
            "\\x0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f");
  EXPECT_EQ(lossless_cell_text(CellValue::float64(0.5)), "0.5");
  EXPECT_EQ(lossless_cell_text(CellValue::boolean(false)), "false");
  EXPECT_EQ(lossless_cell_text(CellValue::decimal("1.0")), "1.0");
}

// A sink that takes a fixed number of writes and then fails, recording what it took.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(int ok_writes) : ok_writes_(ok_writes) {}
  Result<void> write(std::string_view bytes) override {
    // Refused writes are counted too, so a test can tell whether an export went on after a
    // failure.
    ++calls;
    // The counter is compared before it drops: starting from 2, the calls see 2, 1 and 0, and the
    // third is refused. The code is Internal, so its change to StorageFailed on the way out is
    // visible.
    if (ok_writes_-- <= 0) return fail(ErrorCode::Internal, "Broken pipe");
    taken.append(bytes);
    return {};
  }
  std::string taken;
  int calls = 0;

 private:
  int ok_writes_;
};

TEST(Export, WritesOneRowAtATimeAndStopsAtTheFirstFailedWrite) {
  const auto rs =
      make_result({"n"}, {{CellValue::int64(1)}, {CellValue::int64(2)}, {CellValue::int64(3)}});
  // A hundred writes are more than this export needs, so nothing is refused.
  FailingSink all(100);
  ASSERT_TRUE(export_result_set(rs, ExportFormat::Csv, "", SqlDialect::Postgres, all));
  EXPECT_EQ(all.calls, 4);  // header, then each row as it is read
  EXPECT_EQ(all.taken, "n\n1\n2\n3\n");

  for (ExportFormat f :
       {ExportFormat::Csv, ExportFormat::Jsonl, ExportFormat::Sql, ExportFormat::Html}) {
    // The third write lands in different places: on the second row for csv and html, whose header
    // is one write, and on the third row for jsonl and SQL, which have no header.
    FailingSink sink(2);
    const auto r = export_result_set(rs, f, "t", SqlDialect::Postgres, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::StorageFailed);
    EXPECT_EQ(r.error().message, "Broken pipe");
    EXPECT_EQ(sink.calls, 3) << static_cast<int>(f);
    const std::string full = run(rs, f);
    // What the sink took must be an exact beginning of the full output, without a gap or a changed
    // order.
    EXPECT_TRUE(full.starts_with(sink.taken)) << static_cast<int>(f);
    EXPECT_FALSE(sink.taken.empty());
  }
}

TEST(Export, FileSinkReportsTheSystemText) {
  // On Linux this device can be opened for writing, but data sent to it fails with ENOSPC. Where
  // it does not exist the test is skipped.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "/dev/full is not available";
  const auto rs = make_result({"n"}, {{CellValue::int64(1)}});
  FileSink sink(full);
  // The whole export is 4 bytes, far below the sink's buffer size, so the failure comes out of the
  // final flush.
  const auto r = export_result_set(rs, ExportFormat::Csv, "", SqlDialect::Postgres, sink);
  // The stream is closed while the sink still exists. This works because the flush emptied the
  // sink's buffer, and put returns on empty input before it touches the stream.
  std::fclose(full);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::StorageFailed);
  EXPECT_EQ(r.error().message, std::strerror(ENOSPC));
  EXPECT_EQ(sink.error_number(), ENOSPC);
}

// A file of its own that the test reads back; removed at the end.
class TempFile {
 public:
  TempFile() : file_(std::tmpfile()) {}
  ~TempFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  std::string contents() const {
    // The flush makes bytes still held by the stream readable. Reading then runs to the end of the
    // file, so a later write continues after the last byte, which FileSinkKeepsEveryByteInOrder
    // depends on.
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

// Small writes gathered, a write larger than the buffer, and bytes still buffered when the sink
// goes away: all reach the stream, in order.
TEST(Export, FileSinkKeepsEveryByteInOrder) {
  // Declared outside the inner block so that the stream outlives the sink, whose destructor still
  // writes to it.
  TempFile file;
  ASSERT_NE(file.get(), nullptr);
  std::string expected;
  {
    FileSink sink(file.get());
    // These writes add up to 746,032 bytes, less than the 1 MiB buffer, so all of them are still
    // in the sink when the loop ends.
    for (int i = 0; i < 100'000; ++i) {
      const std::string line = std::to_string(i) + (i % 7 == 0 ? "" : ",x\n");
      ASSERT_TRUE(sink.write(line));
      expected += line;
    }
    // Too large for the buffer, this text goes straight to the stream, but only after the gathered
    // lines have been drained; the comparison below would show a swapped order.
    const std::string big(FileSink::kBufferSize + 3, 'b');
    ASSERT_TRUE(sink.write(big));
    expected += big;
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(file.contents(), expected);
    // No flush follows, so these bytes leave the sink only when it is destroyed at the end of the
    // block.
    ASSERT_TRUE(sink.write("tail"));
    expected += "tail";
  }
  EXPECT_EQ(file.contents(), expected);
}

// A failure that surfaces while the buffer is handed on (not only at the final flush) carries
// the system's text too.
TEST(Export, FileSinkReportsAFailureOfALargeExport) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "/dev/full is not available";
  std::vector<std::vector<CellValue>> rows;
  // Each row takes 41 bytes with its newline. After the 2-byte header, 25,574 rows make 1,048,536
  // bytes; one more would make 1,048,577, a byte over the buffer size, so the sink drains in the
  // middle of the export.
  for (int i = 0; i < 100'000; ++i) rows.push_back({CellValue::text(std::string(40, 'r'))});
  const auto rs = make_result({"n"}, rows);
  // Kept outside the block so it can be checked after the sink is gone. The sink has to go before
  // fclose, since its destructor hands on anything still buffered.
  Result<void> r;
  {
    FileSink sink(full);
    r = export_result_set(rs, ExportFormat::Csv, "", SqlDialect::Postgres, sink);
    EXPECT_EQ(sink.error_number(), ENOSPC);
  }
  std::fclose(full);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::StorageFailed);
  EXPECT_EQ(r.error().message, std::strerror(ENOSPC));
}

}  // namespace
}  // namespace tw::exporter
