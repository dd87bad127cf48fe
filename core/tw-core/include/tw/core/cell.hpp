#pragma once

// Cell values and column metadata: CellValue owns its data, CellView borrows it from a result set
// and is valid until that result set next changes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/json.hpp"

namespace tw {

using Bytes = std::vector<std::uint8_t>;

enum class ColumnType : std::uint8_t { Int64, Float64, Decimal, Text, Bool, Timestamp, Json, Binary };
std::string_view to_word(ColumnType t) noexcept;

enum class CellKind : std::uint8_t { Null, Int64, Float64, Decimal, Text, Bool, Timestamp, Json, Binary };
std::string_view to_word(CellKind k) noexcept;

// The kind a text-like cell of a column of this type takes: decimal, timestamp and json for
// their own types, text for every other.
CellKind text_kind_for(ColumnType t) noexcept;

class CellValue;

// A borrowed view of one cell; valid while the owner (cell or result set) is unchanged.
struct CellView {
  CellKind kind = CellKind::Null;
  std::int64_t i = 0;
  double f = 0.0;
  bool b = false;
  std::string_view text;                 // decimal, text, timestamp, json
  std::span<const std::uint8_t> bytes;   // binary

  bool is_null() const { return kind == CellKind::Null; }
  // An owning copy of the viewed cell.
  CellValue to_value() const;
  void append_display_text(std::string& out) const;
  std::string display_text() const;
  void write_json(json::JsonWriter& w) const;
};

class CellValue {
 public:
  CellValue() = default;  // null
  static CellValue null() { return {}; }
  static CellValue int64(std::int64_t v);
  static CellValue float64(double v);
  static CellValue decimal(std::string v);
  static CellValue text(std::string v);
  static CellValue boolean(bool v);
  static CellValue timestamp(std::string v);
  static CellValue json(std::string v);
  static CellValue binary(Bytes v);
  // A text-like cell of the given kind (Decimal, Text, Timestamp or Json; any other kind gives
  // a Text cell).
  static CellValue text_of_kind(CellKind kind, std::string v);

  CellKind kind() const { return kind_; }
  bool is_null() const { return kind_ == CellKind::Null; }
  std::int64_t as_int64() const { return i_; }
  double as_float64() const { return f_; }
  bool as_bool() const { return b_; }
  const std::string& as_text() const { return text_; }  // decimal, text, timestamp, json
  const Bytes& as_bytes() const { return bytes_; }

  CellView view() const;
  std::string display_text() const;
  void append_display_text(std::string& out) const;
  // {"kind":K,"value":V} ({"kind":"null"} for null), compact.
  void write_json(json::JsonWriter& w) const;
  std::string to_json() const;

  // Same kind and same payload; floats compare by bit pattern so NaN equals itself.
  friend bool operator==(const CellValue& a, const CellValue& b);

 private:
  CellKind kind_ = CellKind::Null;
  std::int64_t i_ = 0;
  double f_ = 0.0;
  bool b_ = false;
  std::string text_;
  Bytes bytes_;
};

struct ColumnMeta {
  std::string name;
  std::string type_name;
  ColumnType col_type = ColumnType::Text;
  bool is_primary_key = false;
  std::optional<std::string> foreign_key_table;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const ColumnMeta&, const ColumnMeta&) = default;
};

// Writes `"<member>":[...]` into the open object of `w`.
void write_columns_json(json::JsonWriter& w, std::string_view member,
                        const std::vector<ColumnMeta>& columns);

}  // namespace tw
