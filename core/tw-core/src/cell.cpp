/*
 * Turns a single cell into display text or a JSON object, and converts between the view form of a
 * cell and the form that owns its payload. Output is written once, on the view: the owning value
 * builds a view of itself and forwards to it, so the two forms cannot render differently. Going
 * back, the view picks the factory for its kind. Equality works on the owning form's own fields.
 * The column descriptions that accompany cells are written as JSON here too.
 */
#include "tw/core/cell.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>

namespace tw {
namespace {

void append_int(std::string& out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits
  // and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

constexpr std::size_t kBinaryPreview = 16;

// Shows at most the first 16 bytes in hex, then the full size. The bytes 01 ab ff give \x01abff (3
// B); a 20-byte value gives 32 hex digits, "..." and (20 B).
void append_binary_display(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t shown = bytes.size() < kBinaryPreview ? bytes.size() : kBinaryPreview;
  out.append("\\x");
  for (std::size_t i = 0; i < shown; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  if (bytes.size() > kBinaryPreview) out.append("...");
  out.append(" (");
  append_uint(out, bytes.size());
  out.append(" B)");
}

bool is_text_kind(CellKind k) {
  return k == CellKind::Decimal || k == CellKind::Text || k == CellKind::Timestamp ||
         k == CellKind::Json;
}

}  // namespace

// The enumerator's number is the index, so the words must stay in the enum's declared order. A
// number past the end gives an empty view instead of reading outside the array.
std::string_view to_word(ColumnType t) noexcept {
  static constexpr std::array<std::string_view, 8> w{"int64", "float64",   "decimal", "text",
                                                     "bool",  "timestamp", "json",    "binary"};
  const auto i = static_cast<std::size_t>(t);
  return i < w.size() ? w[i] : std::string_view{};
}

std::string_view to_word(CellKind k) noexcept {
  // The same words as for column types, moved up by one because "null" comes first; the two tables
  // cannot share an index.
  static constexpr std::array<std::string_view, 9> w{
      "null", "int64", "float64", "decimal", "text", "bool", "timestamp", "json", "binary"};
  const auto i = static_cast<std::size_t>(k);
  return i < w.size() ? w[i] : std::string_view{};
}

// ---- CellView ----

void CellView::append_display_text(std::string& out) const {
  // Each kind reads its own payload field and no other. A kind outside the enumerators appends
  // nothing.
  switch (kind) {
    case CellKind::Null:
      out.append("NULL");
      return;
    case CellKind::Int64:
      append_int(out, i);
      return;
    case CellKind::Float64:
      json::append_display_float(out, f);
      return;
    case CellKind::Bool:
      out.append(b ? "true" : "false");
      return;
    case CellKind::Decimal:
    case CellKind::Text:
    case CellKind::Timestamp:
    case CellKind::Json:
      out.append(text);
      return;
    case CellKind::Binary:
      append_binary_display(out, bytes);
      return;
  }
}

std::string CellView::display_text() const {
  std::string out;
  append_display_text(out);
  return out;
}

void CellView::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.key("kind");
  w.string(to_word(kind));
  switch (kind) {
    case CellKind::Null:
      // A null cell is the object with "kind" alone; there is no "value" member.
      break;
    case CellKind::Int64:
      w.key("value");
      w.int64(i);
      break;
    case CellKind::Float64:
      w.key("value");
      // JSON has no number for NaN or the infinities, so these go out as strings. A reader of a
      // float64 cell must accept both a number and these three words.
      if (std::isnan(f)) {
        w.string("NaN");
      } else if (std::isinf(f)) {
        w.string(f > 0 ? "Infinity" : "-Infinity");
      } else {
        w.float64(f);
      }
      break;
    case CellKind::Bool:
      w.key("value");
      w.boolean(b);
      break;
    case CellKind::Decimal:
    case CellKind::Text:
    case CellKind::Timestamp:
    case CellKind::Json:
      w.key("value");
      w.string(text);
      break;
    case CellKind::Binary:
      w.key("value");
      w.begin_array();
      // Bytes become numbers from 0 to 255: 01 ff is written as [1,255].
      for (std::uint8_t byte : bytes) w.uint64(byte);
      w.end_array();
      break;
  }
  w.end_object();
}

// ---- CellValue ----

CellValue CellValue::int64(std::int64_t v) {
  CellValue c;
  c.kind_ = CellKind::Int64;
  c.i_ = v;
  return c;
}

CellValue CellValue::float64(double v) {
  CellValue c;
  c.kind_ = CellKind::Float64;
  c.f_ = v;
  return c;
}

CellValue CellValue::boolean(bool v) {
  CellValue c;
  c.kind_ = CellKind::Bool;
  c.b_ = v;
  return c;
}

// The four text-like factories below all pass through here. A kind such as Int64 with "5" gives a
// Text cell holding "5", so the kind never points at a payload field that was not filled.
CellValue CellValue::text_of_kind(CellKind kind, std::string v) {
  CellValue c;
  // Only the text-like kinds carry a text payload; anything else is taken as plain text.
  c.kind_ = is_text_kind(kind) ? kind : CellKind::Text;
  c.text_ = std::move(v);
  return c;
}

CellValue CellValue::decimal(std::string v) {
  return text_of_kind(CellKind::Decimal, std::move(v));
}
CellValue CellValue::text(std::string v) {
  return text_of_kind(CellKind::Text, std::move(v));
}
CellValue CellValue::timestamp(std::string v) {
  return text_of_kind(CellKind::Timestamp, std::move(v));
}
CellValue CellValue::json(std::string v) {
  return text_of_kind(CellKind::Json, std::move(v));
}

CellValue CellValue::binary(Bytes v) {
  CellValue c;
  c.kind_ = CellKind::Binary;
  c.bytes_ = std::move(v);
  return c;
}

// Copies over all payload fields whatever the kind; the fields that do not belong to the kind keep
// their defaults, so readers must choose by kind.
CellView CellValue::view() const {
  CellView v;
  v.kind = kind_;
  v.i = i_;
  v.f = f_;
  v.b = b_;
  v.text = text_;
  v.bytes = bytes_;
  return v;
}

std::string CellValue::display_text() const {
  return view().display_text();
}

void CellValue::append_display_text(std::string& out) const {
  view().append_display_text(out);
}

void CellValue::write_json(json::JsonWriter& w) const {
  view().write_json(w);
}

std::string CellValue::to_json() const {
  std::string out;
  json::JsonWriter w(out);
  write_json(w);
  return out;
}

// Kinds must match first: Int64 1 differs from Float64 1.0. Text-like payloads compare as text, so
// the decimals 1.0 and 1.00 differ too.
bool operator==(const CellValue& a, const CellValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case CellKind::Null:
      return true;
    case CellKind::Int64:
      return a.i_ == b.i_;
    case CellKind::Float64:
      // Comparing bits makes a NaN equal to a NaN of the same bits, which == would deny, and tells
      // 0.0 from -0.0, which == would not.
      return std::bit_cast<std::uint64_t>(a.f_) == std::bit_cast<std::uint64_t>(b.f_);
    case CellKind::Bool:
      return a.b_ == b.b_;
    case CellKind::Decimal:
    case CellKind::Text:
    case CellKind::Timestamp:
    case CellKind::Json:
      return a.text_ == b.text_;
    case CellKind::Binary:
      return a.bytes_ == b.bytes_;
  }
  return false;
}

// ---- ColumnMeta ----

void ColumnMeta::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member("name", std::string_view{name});
  w.member("type_name", std::string_view{type_name});
  w.member("col_type", to_word(col_type));
  w.member("is_primary_key", is_primary_key);
  w.member_opt_string("foreign_key_table", foreign_key_table);
  w.end_object();
}

// Writes a key and its array, so the caller must have an object open. No columns gives an empty
// array, not a missing member.
void write_columns_json(json::JsonWriter& w, std::string_view member,
                        const std::vector<ColumnMeta>& columns) {
  w.key(member);
  w.begin_array();
  for (const auto& c : columns) c.write_json(w);
  w.end_array();
}

}  // namespace tw

namespace tw {

// Types without a text-like kind, such as Int64 or Bool, give Text, so the result is always a kind
// that text_of_kind keeps as it is.
CellKind text_kind_for(ColumnType t) noexcept {
  switch (t) {
    case ColumnType::Decimal: return CellKind::Decimal;
    case ColumnType::Timestamp: return CellKind::Timestamp;
    case ColumnType::Json: return CellKind::Json;
    default: return CellKind::Text;
  }
}

// Text and bytes are copied into new containers, so the result does not depend on the memory the
// view refers to.
CellValue CellView::to_value() const {
  switch (kind) {
    case CellKind::Null: return CellValue::null();
    case CellKind::Int64: return CellValue::int64(i);
    case CellKind::Float64: return CellValue::float64(f);
    case CellKind::Bool: return CellValue::boolean(b);
    case CellKind::Decimal:
    case CellKind::Text:
    case CellKind::Timestamp:
    case CellKind::Json: return CellValue::text_of_kind(kind, std::string(text));
    case CellKind::Binary: return CellValue::binary(Bytes(bytes.begin(), bytes.end()));
  }
  return CellValue::null();
}

}  // namespace tw
