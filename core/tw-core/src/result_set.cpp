#include "tw/core/result_set.hpp"

#include <utility>

#include "tw/core/unicode.hpp"

namespace tw {
namespace {

constexpr std::int64_t kMaxExactInt = std::int64_t{1} << 53;

// The boolean a text cell names: "1", "t", "yes", "true" / "0", "f", "no", "false" after trimming
// Unicode white space and lowering A-Z. Empty when it names none.
std::optional<bool> bool_word(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  if (t.empty() || t.size() > 5) return std::nullopt;
  char buf[5];
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view w(buf, t.size());
  if (w == "1" || w == "t" || w == "yes" || w == "true") return true;
  if (w == "0" || w == "f" || w == "no" || w == "false") return false;
  return std::nullopt;
}

inline std::size_t span_begin(const std::vector<std::size_t>& ends, std::uint64_t row) {
  return row == 0 ? 0 : ends[row - 1];
}

}  // namespace

// ---- TypedColumnLane ----

TypedColumnLane TypedColumnLane::for_type(ColumnType type) {
  TypedColumnLane lane;
  switch (type) {
    case ColumnType::Int64:
      lane.lane_.emplace<Int64Lane>();
      break;
    case ColumnType::Float64:
      lane.lane_.emplace<Float64Lane>();
      break;
    case ColumnType::Bool:
      lane.lane_.emplace<BoolLane>();
      break;
    case ColumnType::Binary:
      lane.lane_.emplace<BinaryLane>();
      break;
    case ColumnType::Decimal:
    case ColumnType::Text:
    case ColumnType::Timestamp:
    case ColumnType::Json:
      lane.lane_.emplace<TextLane>();
      break;
  }
  return lane;
}

TypedColumnLane::Form TypedColumnLane::form() const {
  return static_cast<Form>(lane_.index());
}

std::size_t TypedColumnLane::size() const {
  switch (form()) {
    case Form::Int64:
      return std::get<Int64Lane>(lane_).nulls.size();
    case Form::Float64:
      return std::get<Float64Lane>(lane_).nulls.size();
    case Form::Bool:
      return std::get<BoolLane>(lane_).nulls.size();
    case Form::Text:
      return std::get<TextLane>(lane_).nulls.size();
    case Form::Binary:
      return std::get<BinaryLane>(lane_).nulls.size();
    case Form::Mixed:
      return std::get<MixedLane>(lane_).cells.size();
  }
  return 0;
}

void TypedColumnLane::push_typed(CellValue cell, ColumnType column_type) {
  append(std::move(cell), column_type);
}

void TypedColumnLane::append_text(std::string_view text, ColumnType column_type) {
  if (auto* l = std::get_if<TextLane>(&lane_)) {
    l->data.append(text);
    l->ends.push_back(l->data.size());
    l->nulls.push_back(0);
    return;
  }
  append(CellValue::text(std::string(text)), column_type);
}

void TypedColumnLane::append_binary(std::span<const std::uint8_t> bytes, ColumnType column_type) {
  if (auto* l = std::get_if<BinaryLane>(&lane_)) {
    l->data.insert(l->data.end(), bytes.begin(), bytes.end());
    l->ends.push_back(l->data.size());
    l->nulls.push_back(0);
    return;
  }
  append(CellValue::binary(Bytes(bytes.begin(), bytes.end())), column_type);
}

// Takes the cell by reference so that appending a row moves no cell.
void TypedColumnLane::append(CellValue&& cell, ColumnType column_type) {
  const CellKind kind = cell.kind();
  switch (form()) {
    case Form::Int64: {
      auto& l = std::get<Int64Lane>(lane_);
      if (kind == CellKind::Null || kind == CellKind::Int64) {
        l.values.push_back(cell.as_int64());
        l.nulls.push_back(kind == CellKind::Null);
        return;
      }
      break;
    }
    case Form::Float64: {
      auto& l = std::get<Float64Lane>(lane_);
      if (kind == CellKind::Null || kind == CellKind::Float64) {
        l.values.push_back(kind == CellKind::Null ? 0.0 : cell.as_float64());
        l.nulls.push_back(kind == CellKind::Null);
        return;
      }
      if (kind == CellKind::Int64) {
        const std::int64_t v = cell.as_int64();
        if (v >= -kMaxExactInt && v <= kMaxExactInt) {
          l.values.push_back(static_cast<double>(v));
          l.nulls.push_back(0);
          return;
        }
      }
      break;
    }
    case Form::Bool: {
      auto& l = std::get<BoolLane>(lane_);
      std::optional<bool> v;
      if (kind == CellKind::Null) {
        l.values.push_back(0);
        l.nulls.push_back(1);
        return;
      }
      if (kind == CellKind::Bool) {
        v = cell.as_bool();
      } else if (kind == CellKind::Int64) {
        if (cell.as_int64() == 0) v = false;
        if (cell.as_int64() == 1) v = true;
      } else if (kind == CellKind::Text) {
        v = bool_word(cell.as_text());
      }
      if (v) {
        l.values.push_back(*v ? 1 : 0);
        l.nulls.push_back(0);
        return;
      }
      break;
    }
    case Form::Text: {
      auto& l = std::get<TextLane>(lane_);
      if (kind == CellKind::Null) {
        l.ends.push_back(l.data.size());
        l.nulls.push_back(1);
        return;
      }
      if (kind == CellKind::Decimal || kind == CellKind::Text || kind == CellKind::Timestamp ||
          kind == CellKind::Json) {
        l.data.append(cell.as_text());
        l.ends.push_back(l.data.size());
        l.nulls.push_back(0);
        return;
      }
      break;
    }
    case Form::Binary: {
      auto& l = std::get<BinaryLane>(lane_);
      if (kind == CellKind::Null) {
        l.ends.push_back(l.data.size());
        l.nulls.push_back(1);
        return;
      }
      if (kind == CellKind::Binary) {
        const Bytes& b = cell.as_bytes();
        l.data.insert(l.data.end(), b.begin(), b.end());
        l.ends.push_back(l.data.size());
        l.nulls.push_back(0);
        return;
      }
      break;
    }
    case Form::Mixed:
      std::get<MixedLane>(lane_).cells.push_back(std::move(cell));
      return;
  }
  widen(column_type);
  std::get<MixedLane>(lane_).cells.push_back(std::move(cell));
}

void TypedColumnLane::widen(ColumnType column_type) {
  if (form() == Form::Mixed) return;
  const std::size_t n = size();
  MixedLane mixed;
  mixed.cells.reserve(n + 1);
  for (std::size_t row = 0; row < n; ++row)
    mixed.cells.push_back(view(row, column_type).to_value());
  lane_ = std::move(mixed);
}

CellView TypedColumnLane::view(std::uint64_t row, ColumnType column_type) const {
  CellView v;
  switch (form()) {
    case Form::Int64: {
      const auto& l = std::get<Int64Lane>(lane_);
      if (l.nulls[row]) return v;
      v.kind = CellKind::Int64;
      v.i = l.values[row];
      return v;
    }
    case Form::Float64: {
      const auto& l = std::get<Float64Lane>(lane_);
      if (l.nulls[row]) return v;
      v.kind = CellKind::Float64;
      v.f = l.values[row];
      return v;
    }
    case Form::Bool: {
      const auto& l = std::get<BoolLane>(lane_);
      if (l.nulls[row]) return v;
      v.kind = CellKind::Bool;
      v.b = l.values[row] != 0;
      return v;
    }
    case Form::Text: {
      const auto& l = std::get<TextLane>(lane_);
      if (l.nulls[row]) return v;
      v.kind = text_kind_for(column_type);
      const std::size_t begin = span_begin(l.ends, row);
      v.text = std::string_view(l.data).substr(begin, l.ends[row] - begin);
      return v;
    }
    case Form::Binary: {
      const auto& l = std::get<BinaryLane>(lane_);
      if (l.nulls[row]) return v;
      v.kind = CellKind::Binary;
      const std::size_t begin = span_begin(l.ends, row);
      v.bytes = std::span<const std::uint8_t>(l.data).subspan(begin, l.ends[row] - begin);
      return v;
    }
    case Form::Mixed:
      return std::get<MixedLane>(lane_).cells[row].view();
  }
  return v;
}

std::optional<CellValue> TypedColumnLane::get(std::uint64_t row, ColumnType column_type) const {
  if (row >= size()) return std::nullopt;
  if (form() == Form::Mixed) return std::get<MixedLane>(lane_).cells[row];
  return view(row, column_type).to_value();
}

// ---- ColumnarResultSet ----

ColumnarResultSet::ColumnarResultSet(std::vector<ColumnMeta> cols) : columns(std::move(cols)) {
  lanes_.reserve(columns.size());
  for (const auto& c : columns) lanes_.push_back(TypedColumnLane::for_type(c.col_type));
}

void ColumnarResultSet::push_row(std::vector<CellValue> row) {
  if (pending_cells_ != 0) end_row();
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    const ColumnType type = i < columns.size() ? columns[i].col_type : ColumnType::Text;
    if (i < row.size()) {
      lanes_[i].append(std::move(row[i]), type);
    } else {
      lanes_[i].append(CellValue::null(), type);
    }
  }
  ++row_count;
}

void ColumnarResultSet::push_cell(CellValue cell) {
  const std::size_t i = pending_cells_++;
  if (i >= lanes_.size()) return;
  const ColumnType type = i < columns.size() ? columns[i].col_type : ColumnType::Text;
  lanes_[i].append(std::move(cell), type);
}

void ColumnarResultSet::push_text(std::string_view text) {
  const std::size_t i = pending_cells_++;
  if (i >= lanes_.size()) return;
  lanes_[i].append_text(text, i < columns.size() ? columns[i].col_type : ColumnType::Text);
}

void ColumnarResultSet::push_binary(std::span<const std::uint8_t> bytes) {
  const std::size_t i = pending_cells_++;
  if (i >= lanes_.size()) return;
  lanes_[i].append_binary(bytes, i < columns.size() ? columns[i].col_type : ColumnType::Text);
}

void ColumnarResultSet::end_row() {
  for (std::size_t i = pending_cells_; i < lanes_.size(); ++i) {
    const ColumnType type = i < columns.size() ? columns[i].col_type : ColumnType::Text;
    lanes_[i].append(CellValue::null(), type);
  }
  pending_cells_ = 0;
  ++row_count;
}

std::optional<CellValue> ColumnarResultSet::cell(std::uint64_t row, std::uint64_t column) const {
  if (column >= columns.size() || column >= lanes_.size()) return std::nullopt;
  return lanes_[column].get(row, columns[column].col_type);
}

CellView ColumnarResultSet::cell_view(std::uint64_t row, std::uint64_t column) const {
  if (column >= columns.size() || column >= lanes_.size()) return {};
  const TypedColumnLane& lane = lanes_[column];
  if (row >= lane.size()) return {};
  return lane.view(row, columns[column].col_type);
}

}  // namespace tw
