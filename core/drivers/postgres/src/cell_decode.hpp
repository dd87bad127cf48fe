#pragma once

// Decoding of PostgreSQL binary values into cells.
//
// Every server type decodes: types without a rule of their own give binary cells with the bytes
// as received, so that no column is ever refused. Domains are unwrapped to their base type
// first. A failure is a plain message text; extract_pg_cell wraps it into a TwError (Internal)
// naming the column.
//
// Display texts follow the server's own output where it has one (dates and times, intervals,
// numeric, inet, arrays), with these fixed choices: timestamptz is written in UTC with a "Z"
// suffix, BC years carry " BC" at the end, money always has two decimal places, and array
// texts carry no bounds decoration.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/cell.hpp"
#include "tw/core/error.hpp"
#include "wire/connection.hpp"
#include "wire/types.hpp"

namespace tw::postgres {

using DecodeFailure = std::string;
template <class T>
using DecodeResult = std::expected<T, DecodeFailure>;

// Decodes one non-NULL binary value of `type` (domains are unwrapped here). `scratch` holds the
// text of values that need formatting; it is overwritten.
DecodeResult<void> decode_pg_value(const wire::PgType& type, std::span<const std::uint8_t> payload,
                                   std::string& scratch, CellView& out);

// The decoder the driver uses for every column: accepts every type.
class UniversalPgCell {
 public:
  static DecodeResult<UniversalPgCell> decode(const wire::PgType& type,
                                              std::span<const std::uint8_t> payload);

  const CellValue& value() const { return value_; }
  CellValue take() { return std::move(value_); }

 private:
  CellValue value_;
};

// The cell of column `index` of a row, with `type` the column's type as the wire client reports
// it; SQL NULL gives the null cell. Failure: Internal, "failed to decode postgres column #<i>
// (<type name>): error deserializing column <i>: <message>".
Result<CellValue> extract_pg_cell(const wire::DataRowView& row, std::size_t index,
                                  const wire::PgType& type);
Result<CellValue> extract_pg_cell(const wire::Row& row, std::size_t index,
                                  const wire::PgType& type);

// The error of extract_pg_cell for a decoder failure of column `index`.
TwError pg_cell_error(std::size_t index, const wire::PgType& type, std::string_view message);

// The logical column type of a server type (domains unwrapped).
ColumnType map_pg_type(const wire::PgType& type);

// Exactly 8 bytes, big-endian; else "invalid 8-byte PostgreSQL integer payload".
DecodeResult<std::int64_t> read_i64_be(std::span<const std::uint8_t> payload);

// Days relative to 2000-01-01: "2024-01-02", "0044-03-15 BC", "infinity", "-infinity".
std::string format_pg_date(std::int32_t days);
// Microseconds since midnight: "08:05:09", "24:00:00", "12:00:00.5" (hours not reduced).
std::string format_pg_time(std::int64_t micros);

// Exactly `expected_len` (6 or 8) bytes as "08:00:2b:01:02:03".
DecodeResult<std::string> decode_pg_macaddr(std::span<const std::uint8_t> payload,
                                            std::size_t expected_len);

// A binary array of `array_type` (kind Array, its element type as inner) as "{1,2}",
// "{{1,2},{3,4}}", "{}"; lower bounds are not shown.
DecodeResult<std::string> decode_pg_nd_array(const wire::PgType& array_type,
                                             std::span<const std::uint8_t> payload);

// One dimension: "{a,NULL,\"b c\"}", each element quoted as the server quotes array elements.
std::string format_pg_text_array(std::span<const std::optional<std::string>> elements);
// Elements in row-major order nested by `dims` (all lengths positive): "{{1,2},{3,4}}".
std::string format_nd_array(std::span<const std::int32_t> dims,
                            std::span<const std::optional<std::string>> elements);

}  // namespace tw::postgres
