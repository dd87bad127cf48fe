#pragma once

// Rendering of a result set as csv, tsv, json, jsonl, SQL INSERT statements, markdown or html,
// streamed row by row into a byte sink.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/cell.hpp"
#include "tw/core/error.hpp"
#include "tw/core/json.hpp"
#include "tw/core/result_set.hpp"
#include "tw/exporter/sink.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::exporter {

enum class ExportFormat : std::uint8_t { Csv, Tsv, Json, Jsonl, Sql, Markdown, Html };

// Writes `result` in `format` to `writer`, one row at a time. `table_name` and `dialect` are
// used by Sql only; its PostgreSQL literals read the same under either standard_conforming_strings
// (a value holding a backslash is written E'...'). A failing write ends the export with
// StorageFailed and the sink's text.
[[nodiscard]] Result<void> export_result_set(const ColumnarResultSet& result, ExportFormat format,
                                             std::string_view table_name, sql::SqlDialect dialect,
                                             ByteSink& writer);

// The display text of a cell, except that binary cells show every byte: "\x" and lower-case hex.
std::string lossless_cell_text(const CellValue& cell);
void append_lossless_cell_text(std::string& out, const CellView& cell);

// Wraps a csv/tsv field in double quotes (doubling inner ones) when it holds the delimiter, a
// double quote, LF or CR.
std::string escape_delimited(std::string_view text, char delimiter);

// Puts an apostrophe in front of a non-numeric text that a spreadsheet would read as a formula.
std::string neutralize_spreadsheet_formula(std::string_view text, bool is_numeric);

// Optional sign, one or more ASCII digits, optionally "." and one or more digits.
bool is_strict_decimal_literal(std::string_view text);

std::string escape_markdown_cell(std::string_view text);
std::string escape_html(std::string_view text);

// The cell as the JSON value used by the json and jsonl exports.
json::Value cell_to_json(const CellValue& cell);

// One distinct key per column, in column order: a repeated name gets the first "name_N"
// (N = 2, 3, ...) that is neither a column name nor a key already given.
std::vector<std::string> unique_json_column_keys(std::span<const ColumnMeta> columns);

}  // namespace tw::exporter
