#pragma once

// ColumnarResultSet: the rows of one statement in typed column lanes, with affected rows, time and
// truncation; and the fold of a script's results into the one shown. The result set owns its
// cells; views borrowed from it are valid until it next changes.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tw/core/cell.hpp"

namespace tw {

// One column's storage. Typed forms keep plain values plus a null flag per row; the first
// cell a typed form can neither take nor convert turns the lane into Mixed for good.
class TypedColumnLane {
 public:
  enum class Form : std::uint8_t { Int64, Float64, Bool, Text, Binary, Mixed };

  static TypedColumnLane for_type(ColumnType type);

  Form form() const;
  std::size_t size() const;

  void push_typed(CellValue cell, ColumnType column_type);
  std::optional<CellValue> get(std::uint64_t row, ColumnType column_type) const;
  // Borrowed view of a row (must be in range).
  CellView view(std::uint64_t row, ColumnType column_type) const;

 private:
  // Null flags and booleans as one byte each: cheaper to append and read than packed bits.
  struct Int64Lane {
    std::vector<std::int64_t> values;
    std::vector<std::uint8_t> nulls;
  };
  struct Float64Lane {
    std::vector<double> values;
    std::vector<std::uint8_t> nulls;
  };
  struct BoolLane {
    std::vector<std::uint8_t> values;
    std::vector<std::uint8_t> nulls;
  };
  // Texts and byte strings are concatenated into one buffer; row i spans [ends[i-1], ends[i]).
  struct TextLane {
    std::string data;
    std::vector<std::size_t> ends;
    std::vector<std::uint8_t> nulls;
  };
  struct BinaryLane {
    Bytes data;
    std::vector<std::size_t> ends;
    std::vector<std::uint8_t> nulls;
  };
  struct MixedLane {
    std::vector<CellValue> cells;
  };

  void append(CellValue&& cell, ColumnType column_type);
  void append_text(std::string_view text, ColumnType column_type);
  void append_binary(std::span<const std::uint8_t> bytes, ColumnType column_type);
  void widen(ColumnType column_type);
  friend class ColumnarResultSet;

  std::variant<Int64Lane, Float64Lane, BoolLane, TextLane, BinaryLane, MixedLane> lane_;
};

class ColumnarResultSet {
 public:
  ColumnarResultSet() = default;
  explicit ColumnarResultSet(std::vector<ColumnMeta> columns);

  // Appends one row: a short row is padded with nulls, extra cells are dropped.
  void push_row(std::vector<CellValue> row);
  // Row building without a row vector: push_cell for column 0, 1, ..., then end_row (which
  // pads the missing trailing columns with nulls).
  void push_cell(CellValue cell);
  // A text or binary cell from borrowed bytes: copied straight into a text or binary lane, so
  // the common case allocates nothing per cell.
  void push_text(std::string_view text);
  void push_binary(std::span<const std::uint8_t> bytes);
  void end_row();

  // An independent copy of the cell; empty when out of range.
  std::optional<CellValue> cell(std::uint64_t row, std::uint64_t column) const;
  // A borrowed view, without copying; a null view when out of range. Valid until the next
  // append to this result set.
  CellView cell_view(std::uint64_t row, std::uint64_t column) const;

  const TypedColumnLane& lane(std::size_t column) const { return lanes_[column]; }
  std::size_t lane_count() const { return lanes_.size(); }

  std::vector<ColumnMeta> columns;
  std::uint64_t row_count = 0;
  std::optional<std::uint64_t> affected_rows;
  std::uint64_t execution_time_ms = 0;
  bool truncated = false;

 private:
  std::vector<TypedColumnLane> lanes_;
  std::size_t pending_cells_ = 0;  // cells pushed into the row being built
};

// Folds the results of a script's statements, run one after another, into the one a caller
// shows: the last result, with the execution times summed and, when that result has no columns,
// the affected rows summed. A single statement's result is left as it is.
struct ScriptTotals {
  std::uint64_t execution_ms = 0;
  std::uint64_t affected = 0;

  void add(const ColumnarResultSet& r) {
    execution_ms += r.execution_time_ms;
    affected += r.affected_rows.value_or(0);
  }
  void apply(ColumnarResultSet& last, std::size_t statement_count) const {
    if (statement_count < 2) return;
    last.execution_time_ms = execution_ms;
    if (last.columns.empty()) last.affected_rows = affected;
  }
};

}  // namespace tw
