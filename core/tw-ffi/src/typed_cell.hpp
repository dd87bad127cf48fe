#pragma once

// Staged values arrive from the host as text; parse_typed_cell gives each one the kind its
// column holds (by the engine type name cached at introspection), so that the ledger compares
// and keys it, and the commit plan writes it as a literal, by that kind. Whatever does not fit
// the column type stays text, exactly as passed.

#include <optional>
#include <string_view>

#include "tw/core/cell.hpp"

namespace tw::ffi {

// One value text as a cell:
// - `is_null`: null, whatever the text;
// - no type name: int64 when the text is the canonical decimal form of a 64-bit integer ("-"
//   allowed, no "+", no leading zero, not "-0"), otherwise text;
// - array types (trailing "[]", leading "_", "ARRAY" anywhere): text;
// - base name (up to the first blank or "(") one of the integer names INT, INT2, INT4, INT8,
//   BIGINT, SERIAL, INTEGER, TINYINT, SMALLINT, MEDIUMINT, BIGSERIAL, SMALLSERIAL: int64 of
//   [+-]digits, leading zeros allowed;
// - "NUMERIC" or "DECIMAL" in the name: decimal, the text unchecked;
// - "REAL", "FLOAT" or "DOUBLE": float64 of a finite decimal number (an underflow reads as zero);
// - "BOOL": false for 0, f, false and true for 1, t, true (ASCII case ignored);
// - text otherwise. Type names are compared case-sensitively (the cache holds them in upper
//   case); the value text is never trimmed.
CellValue parse_typed_cell(std::string_view text, bool is_null,
                           std::optional<std::string_view> type_name);

}  // namespace tw::ffi
