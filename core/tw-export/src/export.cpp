/*
 * Turns a column-oriented result set into text, building each line in a reused string and handing
 * it to the sink when complete. export_result_set picks the writer for the format; that writer
 * pulls cells through CellReader, appends text according to the cell kind, and stops at the first
 * sink error. Only a run without an error reaches the closing flush. The append_* helpers add to
 * the end of the string they are given, while the scratch string passed along is overwritten
 * freely and carries nothing between calls. The public escape functions use the same helpers as
 * the exports.
 */
#include "tw/exporter/export.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "tw/core/unicode.hpp"
#include "tw/sql/quote.hpp"

namespace tw::exporter {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends a backslash, an x and two digits per byte, high half first: {0x00, 0xff} becomes \x00ff,
// and no bytes give just \x.
void append_hex_text(std::string& out, std::span<const std::uint8_t> bytes) {
  out += "\\x";
  const std::size_t start = out.size();
  // The pointer is taken after the resize because growing the string can move its storage.
  out.resize(start + 2 * bytes.size());
  char* p = out.data() + start;
  for (std::uint8_t b : bytes) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 0x0f];
  }
}

bool is_formula_trigger(char c) {
  return c == '+' || c == '-' || c == '=' || c == '@';
}

// Decides whether an apostrophe is needed. A leading trigger, tab, LF or CR is enough by itself; a
// leading space counts only when a trigger follows the blanks, so "  =1" is guarded and "   " is
// not.
bool needs_formula_guard(std::string_view text, bool is_numeric) {
  if (is_numeric || text.empty()) return false;
  const auto first = static_cast<unsigned char>(text.front());
  if (is_formula_trigger(text.front()) || first == '\t' || first == '\n' || first == '\r') {
    return true;
  }
  // Only white space or a byte-order mark can hide a trigger behind it.
  if (first != ' ' && first != '\v' && first != '\f' && first < 0x80) return false;
  // Steps over whole code points, since blanks such as U+00A0 take several bytes. For "  =1" the
  // loop stops at i = 2, on the equals sign. An invalid sequence also ends the run.
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    const auto c = unicode::decode(text, i, len);
    if (!c || !(unicode::is_white_space(*c) || *c == U'\uFEFF')) break;
    i += len;
  }
  // Text made only of blanks leaves `i` at the end, so the size test has to come before text[i].
  return i < text.size() && is_formula_trigger(text[i]);
}

// Non-zero when some byte of the word equals the byte repeated in `pattern` (exact for "any").
constexpr std::uint64_t word_has_byte(std::uint64_t word, std::uint64_t pattern) {
  // XOR turns a matching byte into 0x00. Subtracting 1 makes that 0xff, and masking with ~x and
  // 0x80 leaves its top bit set. The borrow can also mark the byte above a match, so the result
  // tells whether there is a match but not where.
  const std::uint64_t x = word ^ pattern;
  return (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
}

// True when `text` holds any of `bytes`. Eight bytes at a time: every text cell of a csv, tsv,
// markdown or html export is scanned once, so this is their hot path.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<char, N>& bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  auto special = [&](std::uint64_t w) {
    std::uint64_t hit = 0;
    // The multiplication copies the byte into all eight positions. Without the unsigned cast a
    // byte of 0x80 or more could be sign-extended and spoil the pattern.
    for (char b : bytes) hit |= word_has_byte(w, kOnes * static_cast<unsigned char>(b));
    return hit != 0;
  };
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t w;
  // With 20 bytes the loop reads words at 0 and 8, and the last word starts at 12, so bytes 12 to
  // 15 are seen twice. With exactly 8 bytes the loop is skipped and the last word covers
  // everything.
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      // memcpy reads from any address; dereferencing a cast pointer would need an aligned one.
      std::memcpy(&w, p + i, 8);
      if (special(w)) return true;
    }
    // The last eight bytes, overlapping what was already looked at.
    std::memcpy(&w, p + n - 8, 8);
    return special(w);
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (char b : bytes) {
      if (p[i] == b) return true;
    }
  }
  return false;
}

bool needs_delimited_quotes(std::string_view text, char delimiter) {
  return contains_any(text, std::array<char, 4>{delimiter, '"', '\n', '\r'});
}

// The guard runs first, so its apostrophe lands inside the quotes.
void append_delimited_field(std::string& out, std::string_view text, bool is_numeric,
                            char delimiter) {
  // The two decisions are independent: in csv =a,b needs both and becomes "'=a,b", =a needs only
  // the apostrophe, and a,b only the quotes.
  const bool guard = needs_formula_guard(text, is_numeric);
  if (!needs_delimited_quotes(text, delimiter)) {
    if (guard) out.push_back('\'');
    out.append(text);
    return;
  }
  out.push_back('"');
  if (guard) out.push_back('\'');
  std::size_t from = 0;
  // Each piece is copied up to and including its double quote, then a second quote is added. The
  // search runs over the source text, so added quotes are not doubled again.
  for (std::size_t q = text.find('"'); q != std::string_view::npos; q = text.find('"', q + 1)) {
    out.append(text.substr(from, q + 1 - from));
    out.push_back('"');
    from = q + 1;
  }
  out.append(text.substr(from));
  out.push_back('"');
}

struct Escape {
  char byte;
  std::string_view with;
};

// The bytes a table format replaces, and the replacement text for each byte (empty: kept).
template <std::size_t N>
struct EscapeSet {
  std::array<char, N> bytes{};
  std::array<std::string_view, 256> with{};

  // Fills both members from one list, so the scan in contains_any and the lookup in
  // append_replaced agree on which bytes are special. The unsigned cast keeps bytes from 0x80 up
  // from becoming negative indexes.
  constexpr explicit EscapeSet(const Escape (&escapes)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      bytes[i] = escapes[i].byte;
      with[static_cast<unsigned char>(escapes[i].byte)] = escapes[i].with;
    }
  }
};

// A line break would end the table row, so LF and CR each become a space. The ampersand is not
// listed, so entities already in the text stay as they are.
constexpr EscapeSet<6> kMarkdownEscapes(
    {{'\\', "\\\\"}, {'|', "\\|"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\n', " "}, {'\r', " "}});

// Listing the ampersand makes text that looks like an entity show literally: &lt; becomes
// &amp;lt;. The source is walked once, so ampersands inserted by a replacement are not escaped
// again.
constexpr EscapeSet<5> kHtmlEscapes(
    {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}});

// Copies `text` with its special bytes replaced, each run between two of them in one append.
template <std::size_t N>
void append_replaced(std::string& out, std::string_view text, const EscapeSet<N>& escapes) {
  if (!contains_any(text, escapes.bytes)) {
    out.append(text);
    return;
  }
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view r = escapes.with[static_cast<unsigned char>(text[i])];
    if (r.empty()) continue;
    // `run` marks the first byte not yet copied. For a|b in markdown, i = 1 copies a, adds the
    // escaped bar and moves `run` to 2; the append after the loop brings b.
    out.append(text.data() + run, i - run);
    out.append(r);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void append_escaped_markdown(std::string& out, std::string_view text) {
  append_replaced(out, text, kMarkdownEscapes);
}

void append_escaped_html(std::string& out, std::string_view text) {
  append_replaced(out, text, kHtmlEscapes);
}

// The lossless text of a cell, escaped for a table format. Only texts and byte strings can hold
// a byte that markdown or html replaces; every other kind goes into the line as it is.
template <std::size_t N>
void append_table_cell(std::string& out, const CellView& v, const EscapeSet<N>& escapes,
                       std::string& scratch) {
  switch (v.kind) {
    case CellKind::Decimal:
    case CellKind::Text:
    case CellKind::Timestamp:
    case CellKind::Json:
      append_replaced(out, v.text, escapes);
      return;
    case CellKind::Binary:
      // The hex text goes through scratch because its leading backslash is itself escaped in
      // markdown.
      scratch.clear();
      append_hex_text(scratch, v.bytes);
      append_replaced(out, scratch, escapes);
      return;
    case CellKind::Null:
    case CellKind::Int64:
    case CellKind::Float64:
    case CellKind::Bool:
      v.append_display_text(out);
      return;
  }
}

// Reads cells straight from the column lanes, answering as `ColumnarResultSet::cell` does: a
// column without a lane, or a row beyond its lane, reads as null. The lane sizes are looked up
// once per export rather than once per cell.
class CellReader {
 public:
  // Keeps pointers to the lanes of `rs`, so the result set must outlive the reader and its lanes
  // must not move meanwhile.
  explicit CellReader(const ColumnarResultSet& rs) {
    const std::size_t n = rs.columns.size();
    columns_.reserve(n);
    for (std::size_t c = 0; c < n; ++c) {
      const bool has_lane = c < rs.lane_count();
      columns_.push_back({has_lane ? &rs.lane(c) : nullptr, has_lane ? rs.lane(c).size() : 0,
                          rs.columns[c].col_type});
    }
  }
  CellView get(std::uint64_t row, std::size_t column) const {
    const Column& c = columns_[column];
    // A missing lane was stored with 0 rows, so the row test also keeps its null pointer from
    // being followed. `column` must be below the column count seen by the constructor.
    return row < c.rows ? c.lane->view(row, c.type) : CellView{};
  }

 private:
  struct Column {
    const TypedColumnLane* lane;
    std::uint64_t rows;
    ColumnType type;
  };
  std::vector<Column> columns_;
};

// csv/tsv field of one cell; a null cell is the empty field.
void append_csv_cell(std::string& out, const CellView& v, char delimiter, std::string& scratch) {
  switch (v.kind) {
    case CellKind::Null:
      return;
    case CellKind::Int64:
      json::append_int64(out, v.i);  // digits and a sign only: never guarded, never quoted
      return;
    case CellKind::Float64:
      // Finite numbers go out bare, so a negative value stays a number. The other texts take the
      // guarded path: -inf becomes '-inf, while inf and NaN come out unchanged.
      if (std::isfinite(v.f)) {
        json::append_display_float(out, v.f);
        return;
      }
      scratch.clear();
      json::append_display_float(scratch, v.f);
      append_delimited_field(out, scratch, false, delimiter);
      return;
    case CellKind::Decimal:
      // Only the strict form counts as a number: -1.50 stays bare, while -1e5 and -.5 get the
      // apostrophe.
      append_delimited_field(out, v.text, is_strict_decimal_literal(v.text), delimiter);
      return;
    case CellKind::Text:
    case CellKind::Timestamp:
    case CellKind::Json:
      append_delimited_field(out, v.text, false, delimiter);
      return;
    case CellKind::Bool:
      out += v.b ? "true" : "false";
      return;
    case CellKind::Binary:
      append_hex_text(out, v.bytes);  // starts with a backslash, holds only hex digits
      return;
  }
}

void append_json_cell(std::string& out, const CellView& v, std::string& scratch) {
  switch (v.kind) {
    case CellKind::Null:
      out += "null";
      return;
    case CellKind::Int64:
      json::append_int64(out, v.i);
      return;
    case CellKind::Float64:
      // JSON has no number literals for NaN and the infinities, so they become strings.
      // cell_to_json makes the same choices and has to change together with this function.
      if (std::isfinite(v.f)) {
        json::append_json_float(out, v.f);
      } else if (std::isnan(v.f)) {
        out += "\"NaN\"";
      } else {
        out += v.f > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      }
      return;
    case CellKind::Bool:
      out += v.b ? "true" : "false";
      return;
    case CellKind::Json:
      // Text that parses is embedded as a JSON value in the writer's own form, not in its source
      // spelling. Text that does not parse becomes a string, which keeps the whole line valid
      // JSON.
      if (auto parsed = json::parse(v.text)) {
        json::JsonWriter w(out);
        parsed->write(w);
      } else {
        json::append_quoted(out, v.text);
      }
      return;
    case CellKind::Binary:
      scratch.clear();
      append_hex_text(scratch, v.bytes);
      json::append_quoted(out, scratch);
      return;
    case CellKind::Decimal:
    case CellKind::Text:
    case CellKind::Timestamp:
      json::append_quoted(out, v.text);
      return;
  }
}

// Every sink failure reaches the caller as StorageFailed with the sink's own text.
Result<void> put(ByteSink& writer, std::string_view bytes) {
  auto r = writer.write(bytes);
  if (!r) return fail(ErrorCode::StorageFailed, std::move(r.error().message));
  return {};
}

// A sink may hold bytes back, so a write failure can first show up here; it is reported the same
// way as one from put.
Result<void> finish(ByteSink& writer) {
  auto r = writer.flush();
  if (!r) return fail(ErrorCode::StorageFailed, std::move(r.error().message));
  return {};
}

// Column names count as non-numeric text, so a column called -x is guarded like a cell. The header
// line goes out even for an empty result; without columns it is a bare newline, as is each row.
Result<void> export_delimited(const ColumnarResultSet& rs, char delimiter, ByteSink& writer) {
  const std::size_t ncols = rs.columns.size();
  const CellReader cells(rs);
  std::string line;
  std::string scratch;
  for (std::size_t c = 0; c < ncols; ++c) {
    if (c > 0) line.push_back(delimiter);
    append_delimited_field(line, rs.columns[c].name, false, delimiter);
  }
  line.push_back('\n');
  if (auto r = put(writer, line); !r) return r;
  for (std::uint64_t row = 0; row < rs.row_count; ++row) {
    line.clear();
    for (std::size_t c = 0; c < ncols; ++c) {
      if (c > 0) line.push_back(delimiter);
      append_csv_cell(line, cells.get(row, c), delimiter, scratch);
    }
    line.push_back('\n');
    if (auto r = put(writer, line); !r) return r;
  }
  return {};
}

Result<void> export_json(const ColumnarResultSet& rs, bool lines, ByteSink& writer) {
  const auto keys = unique_json_column_keys(rs.columns);
  // Members go out in byte order of their key; the keys are distinct, so sorting the column
  // indices once gives that order for every row.
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // std::string compares bytes as unsigned values, so B (0x42) sorts before a (0x61).
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  // Indexed by output position, not by column: entry i holds the comma (none at 0), the quoted key
  // and the colon for column order[i]. The keys are thus escaped once rather than for every row.
  std::vector<std::string> member_prefix;
  member_prefix.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::string p = i == 0 ? "" : ",";
    json::append_quoted(p, keys[order[i]]);
    p.push_back(':');
    member_prefix.push_back(std::move(p));
  }

  if (!lines) {
    if (auto r = put(writer, "[\n"); !r) return r;
  }
  const CellReader cells(rs);
  std::string line;
  std::string scratch;
  for (std::uint64_t row = 0; row < rs.row_count; ++row) {
    line.clear();
    if (!lines) line += "  ";
    line.push_back('{');
    for (std::size_t i = 0; i < order.size(); ++i) {
      line += member_prefix[i];
      append_json_cell(line, cells.get(row, order[i]), scratch);
    }
    line.push_back('}');
    // A JSON array allows no comma after its last element; jsonl rows stand alone and get none.
    if (!lines && row + 1 < rs.row_count) line.push_back(',');
    line.push_back('\n');
    if (auto r = put(writer, line); !r) return r;
  }
  if (!lines) {
    if (auto r = put(writer, "]\n"); !r) return r;
  }
  return {};
}

// Splits the name into two quoted parts only when it has exactly one dot with text on both sides.
// public.users is split, but a.b.c, .users and users. are quoted whole, as are all names for
// SQLite. A blank name becomes export_table.
std::string sql_table_reference(std::string_view table_name, sql::SqlDialect dialect) {
  std::string_view name = unicode::trim(table_name);
  if (name.empty()) name = "export_table";
  const std::size_t dot = name.find('.');
  const bool split = dialect != sql::SqlDialect::Sqlite && dot != std::string_view::npos &&
                     dot != 0 && dot + 1 != name.size() &&
                     name.find('.', dot + 1) == std::string_view::npos;
  if (!split) return sql::quote_identifier(name, dialect);
  std::string out = sql::quote_identifier(name.substr(0, dot), dialect);
  out.push_back('.');
  sql::append_quoted_identifier(out, name.substr(dot + 1), dialect);
  return out;
}

Result<void> export_sql(const ColumnarResultSet& rs, std::string_view table_name,
                        sql::SqlDialect dialect, ByteSink& writer) {
  const std::size_t ncols = rs.columns.size();
  // An INSERT with an empty column list would name nothing to fill, so no statement is written
  // whatever the row count.
  if (ncols == 0) return {};
  std::string prefix = "INSERT INTO ";
  prefix += sql_table_reference(table_name, dialect);
  prefix += " (";
  // An INSERT may not name a column twice, so id, id becomes id, id_2. Unlike the JSON members,
  // the columns keep their result order.
  const auto keys = unique_json_column_keys(rs.columns);
  for (std::size_t c = 0; c < ncols; ++c) {
    if (c > 0) prefix += ", ";
    sql::append_quoted_identifier(prefix, keys[c], dialect);
  }
  prefix += ") VALUES (";
  const CellReader cells(rs);
  std::string line;
  for (std::uint64_t row = 0; row < rs.row_count; ++row) {
    line = prefix;
    for (std::size_t c = 0; c < ncols; ++c) {
      if (c > 0) line += ", ";
      // A PostgreSQL server may load the file with standard_conforming_strings off, where a
      // backslash in a plain literal escapes the quote after it.
      sql::append_quoted_literal(line, cells.get(row, c), dialect,
                                 sql::PgBackslashes::EitherSetting);
    }
    line += ");\n";
    if (auto r = put(writer, line); !r) return r;
  }
  return {};
}

Result<void> export_markdown(const ColumnarResultSet& rs, ByteSink& writer) {
  const std::size_t ncols = rs.columns.size();
  std::string line;
  // Without columns there is no table to draw. A known count of affected rows, 0 included, gives
  // one status line; otherwise nothing is written.
  if (ncols == 0) {
    if (!rs.affected_rows) return {};
    line += "OK (";
    line += std::to_string(*rs.affected_rows);
    line += " row(s) affected)\n";
    return put(writer, line);
  }
  line = "|";
  for (const auto& col : rs.columns) {
    line.push_back(' ');
    append_escaped_markdown(line, col.name);
    line += " |";
  }
  line.push_back('\n');
  line.push_back('|');
  for (std::size_t c = 0; c < ncols; ++c) line += " --- |";
  line.push_back('\n');
  if (auto r = put(writer, line); !r) return r;
  const CellReader cells(rs);
  std::string scratch;
  for (std::uint64_t row = 0; row < rs.row_count; ++row) {
    line.clear();
    line.push_back('|');
    for (std::size_t c = 0; c < ncols; ++c) {
      line.push_back(' ');
      append_table_cell(line, cells.get(row, c), kMarkdownEscapes, scratch);
      line += " |";
    }
    line.push_back('\n');
    if (auto r = put(writer, line); !r) return r;
  }
  return {};
}

// The opening tags and the header row form one write, each row another, and the closing tags the
// last. A failed write returns before the closing tags.
Result<void> export_html(const ColumnarResultSet& rs, ByteSink& writer) {
  const std::size_t ncols = rs.columns.size();
  std::string line = "<table><thead><tr>\n";
  for (const auto& col : rs.columns) {
    line += "<th>";
    append_escaped_html(line, col.name);
    line += "</th>";
  }
  line += "</tr></thead><tbody>\n";
  if (auto r = put(writer, line); !r) return r;
  const CellReader cells(rs);
  std::string scratch;
  for (std::uint64_t row = 0; row < rs.row_count; ++row) {
    line.clear();
    line += "<tr>";
    for (std::size_t c = 0; c < ncols; ++c) {
      line += "<td>";
      append_table_cell(line, cells.get(row, c), kHtmlEscapes, scratch);
      line += "</td>";
    }
    line += "</tr>\n";
    if (auto r = put(writer, line); !r) return r;
  }
  return put(writer, "</tbody></table>\n");
}

}  // namespace

Result<void> export_result_set(const ColumnarResultSet& result, ExportFormat format,
                               std::string_view table_name, sql::SqlDialect dialect,
                               ByteSink& writer) {
  Result<void> r;
  switch (format) {
    case ExportFormat::Csv:
      r = export_delimited(result, ',', writer);
      break;
    case ExportFormat::Tsv:
      r = export_delimited(result, '\t', writer);
      break;
    case ExportFormat::Json:
      r = export_json(result, false, writer);
      break;
    case ExportFormat::Jsonl:
      r = export_json(result, true, writer);
      break;
    case ExportFormat::Sql:
      r = export_sql(result, table_name, dialect, writer);
      break;
    case ExportFormat::Markdown:
      r = export_markdown(result, writer);
      break;
    case ExportFormat::Html:
      r = export_html(result, writer);
      break;
  }
  // The flush is skipped after a failure, so the caller gets the first error and not a later one.
  if (!r) return r;
  return finish(writer);
}

void append_lossless_cell_text(std::string& out, const CellView& cell) {
  if (cell.kind == CellKind::Binary) {
    append_hex_text(out, cell.bytes);
  } else {
    cell.append_display_text(out);
  }
}

std::string lossless_cell_text(const CellValue& cell) {
  std::string out;
  append_lossless_cell_text(out, cell.view());
  return out;
}

std::string escape_delimited(std::string_view text, char delimiter) {
  if (!needs_delimited_quotes(text, delimiter)) return std::string(text);
  std::string out;
  // Passing true for is_numeric switches the formula guard off and leaves only the quoting: =1,2
  // becomes "=1,2" without an apostrophe.
  append_delimited_field(out, text, true, delimiter);
  return out;
}

std::string neutralize_spreadsheet_formula(std::string_view text, bool is_numeric) {
  std::string out;
  if (needs_formula_guard(text, is_numeric)) out.push_back('\'');
  out.append(text);
  return out;
}

bool is_strict_decimal_literal(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // Rejects empty text, a lone sign and .5, which have no digit before the point.
  if (i == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  // Steps over the point and notes where the fraction starts. "1." fails because `i` stays at
  // frac_start (both 2), and "1.2.3" because `i` stops at 3, before the end.
  const std::size_t frac_start = ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i > frac_start && i == text.size();
}

std::string escape_markdown_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_markdown(out, text);
  return out;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_html(out, text);
  return out;
}

json::Value cell_to_json(const CellValue& cell) {
  switch (cell.kind()) {
    case CellKind::Null:
      return json::Value();
    case CellKind::Int64:
      return json::Value::from_i64(cell.as_int64());
    case CellKind::Float64: {
      const double f = cell.as_float64();
      if (std::isfinite(f)) return json::Value::from_f64(f);
      if (std::isnan(f)) return json::Value("NaN");
      return json::Value(f > 0 ? "Infinity" : "-Infinity");
    }
    case CellKind::Bool:
      return json::Value(cell.as_bool());
    case CellKind::Json:
      if (auto parsed = json::parse(cell.as_text())) return std::move(*parsed);
      return json::Value(cell.as_text());
    case CellKind::Binary:
      return json::Value(lossless_cell_text(cell));
    case CellKind::Decimal:
    case CellKind::Text:
    case CellKind::Timestamp:
      return json::Value(cell.as_text());
  }
  return json::Value();
}

// The views in `names` and `next_suffix` borrow from `columns`. Collecting all names first
// reserves those of later columns: for a, a, a_2 the second column passes over a_2 and becomes
// a_3.
std::vector<std::string> unique_json_column_keys(std::span<const ColumnMeta> columns) {
  std::unordered_set<std::string_view> names;
  for (const auto& col : columns) names.insert(col.name);
  std::unordered_set<std::string> given;
  // Candidates refused for a name stay refused (both sets only grow), so each name resumes
  // its search where the last one ended.
  std::unordered_map<std::string_view, std::uint64_t> next_suffix;
  std::vector<std::string> keys;
  keys.reserve(columns.size());
  for (const auto& col : columns) {
    if (given.insert(col.name).second) {
      keys.push_back(col.name);
      continue;
    }
    // `n` refers into the map, so its increments last until the next repeat. For a, a, a_3, a the
    // second column takes a_2 and leaves 3; the fourth finds a_3 reserved and takes a_4.
    std::uint64_t& n = next_suffix.try_emplace(col.name, 2).first->second;
    std::string candidate;
    for (;; ++n) {
      candidate = col.name;
      candidate.push_back('_');
      candidate += std::to_string(n);
      if (!names.contains(candidate) && !given.contains(candidate)) break;
    }
    ++n;
    given.insert(candidate);
    keys.push_back(std::move(candidate));
  }
  return keys;
}

}  // namespace tw::exporter
