#pragma once

// Row identity for staged changes: a PrimaryKeyRef is the row's key columns as (column,
// canonical key text) pairs, where the key text tags the value with its kind so that values of
// different kinds never meet (the integer 5 is "i64:5", the text 5 is "txt:5"). cell_eq is the
// one value comparison of the staging code: same kind and same payload, floats by bit pattern.

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tw/core/cell.hpp"

namespace tw::session {

// A row's key columns with their typed values, in the caller's column order (`pk_values`).
using KeyValues = std::vector<std::pair<std::string, CellValue>>;

// Column name -> value, ordered bytewise by column name.
using RowValues = std::map<std::string, CellValue, std::less<>>;

// "null:", "i64:-5", "f64:3ff0000000000000" (the bit pattern), "dec:1.50", "txt:x",
// "bool:true", "ts:...", "json:...", "bin:00ff".
std::string canonical_cell_key(const CellValue& value);

// The cell that a canonical key text stands for (canonical_cell_key read back), or none for a
// text that canonical_cell_key never writes.
std::optional<CellValue> cell_of_canonical_key(std::string_view key_text);

// Same kind and equal payload; float64 by bit pattern (NaN equals the same NaN, 0.0 differs
// from -0.0); kinds never cross (int64 1 differs from decimal 1).
bool cell_eq(const CellValue& a, const CellValue& b);

struct PrimaryKeyRef {
  // In the caller's column order; not sorted, may be empty.
  std::vector<std::pair<std::string, std::string>> pairs;

  static PrimaryKeyRef single(std::string column, const CellValue& value);
  static PrimaryKeyRef from_pairs(const KeyValues& values);

  // Pair by pair, column name before key text, bytes as unsigned, a prefix first.
  friend std::strong_ordering operator<=>(const PrimaryKeyRef&, const PrimaryKeyRef&) = default;
  friend bool operator==(const PrimaryKeyRef&, const PrimaryKeyRef&) = default;
};

}  // namespace tw::session
