#pragma once

// ColumnarResultSet: the rows of one statement in typed column lanes, with affected rows, time and
// truncation; and the fold of a script's results into the one shown. The result set owns its
// cells; views borrowed from it are valid until it next changes.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tw/core/cell.hpp"

namespace tw {

// Storage of the lanes, out of the way of callers.
namespace lane_storage {

// Fixed-width values in segments that never move: growing adds a segment instead of copying
// what is held. Only the first segment grows by copying, up to one segment's size, so that a
// small result stays small.
template <class T>
class Segmented {
 public:
  Segmented() = default;
  Segmented(const Segmented& other);
  Segmented& operator=(const Segmented& other);
  Segmented(Segmented&& other) noexcept { swap(other); }
  Segmented& operator=(Segmented&& other) noexcept {
    Segmented(std::move(other)).swap(*this);
    return *this;
  }
  void swap(Segmented& other) noexcept {
    segments_.swap(other.segments_);
    std::swap(first_capacity_, other.first_capacity_);
    std::swap(size_, other.size_);
    std::swap(tail_, other.tail_);
    std::swap(tail_end_, other.tail_end_);
  }

  void push_back(T v) {
    if (tail_ == tail_end_) grow();
    *tail_++ = v;
    ++size_;
  }
  T operator[](std::size_t i) const { return segments_[i >> kShift][i & kMask]; }
  std::size_t size() const { return size_; }
  void reserve(std::size_t n);

 private:
  static constexpr unsigned kShift = 14;
  static constexpr std::size_t kSegment = std::size_t{1} << kShift;
  static constexpr std::size_t kMask = kSegment - 1;
  void grow();
  void point_tail();

  std::vector<std::unique_ptr<T[]>> segments_;
  std::size_t first_capacity_ = 0;  // of segments_[0]; kSegment once a second one exists
  std::size_t size_ = 0;
  T* tail_ = nullptr;
  T* tail_end_ = nullptr;
};

// One bit per row, zero unless set; the words are made only once a bit is set, so a column
// without nulls (or a boolean column without true) keeps none.
class BitList {
 public:
  void set(std::size_t i) {
    const std::size_t w = i >> 6;
    if (w >= words_.size()) words_.resize(w + 1, 0);
    words_[w] |= std::uint64_t{1} << (i & 63);
  }
  bool test(std::size_t i) const {
    const std::size_t w = i >> 6;
    return w < words_.size() && ((words_[w] >> (i & 63)) & 1) != 0;
  }

 private:
  std::vector<std::uint64_t> words_;
};

// Texts or byte strings packed into chunks that never move, a 4-byte end offset per row
// within its chunk. A value never spans two chunks; each chunk starts at a row.
class ByteStore {
 public:
  ByteStore() = default;
  ByteStore(const ByteStore& other);
  ByteStore& operator=(const ByteStore& other);
  ByteStore(ByteStore&&) noexcept = default;
  ByteStore& operator=(ByteStore&&) noexcept = default;

  // False, storing nothing, for a value too long for a 4-byte offset.
  bool append(const void* data, std::size_t n) {
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < n ||
        (ends_.size() & kBlockMask) == 0) {
      return append_slow(data, n);
    }
    Chunk& c = chunks_.back();
    if (n != 0) std::memcpy(c.data.get() + c.used, data, n);
    c.used += n;
    ends_.push_back(static_cast<std::uint32_t>(c.used));
    return true;
  }
  std::string_view get(std::size_t row) const {
    std::size_t c = block_chunk_[row >> kBlockShift];
    while (c + 1 < chunks_.size() && chunks_[c + 1].first_row <= row) ++c;
    const Chunk& chunk = chunks_[c];
    const std::size_t begin = row == chunk.first_row ? 0 : ends_[row - 1];
    return std::string_view(chunk.data.get() + begin, ends_[row] - begin);
  }
  std::size_t size() const { return ends_.size(); }
  void reserve(std::size_t rows);

 private:
  static constexpr unsigned kBlockShift = 6;  // rows per entry of block_chunk_, as a power of 2
  static constexpr std::size_t kBlockMask = (std::size_t{1} << kBlockShift) - 1;
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::uint64_t first_row = 0;
  };
  void add_chunk(std::size_t need);
  bool append_slow(const void* data, std::size_t n);

  std::vector<Chunk> chunks_;
  Segmented<std::uint32_t> ends_;
  std::vector<std::uint32_t> block_chunk_;  // chunk holding the first row of each block of rows
};

}  // namespace lane_storage

// One column's storage. Typed forms keep plain values plus a null flag per row; the first
// cell a typed form can neither take nor convert turns the lane into Mixed for good.
class TypedColumnLane {
 public:
  enum class Form : std::uint8_t { Int64, Float64, Bool, Text, Binary, Mixed };

  static TypedColumnLane for_type(ColumnType type);

  Form form() const { return static_cast<Form>(lane_.index()); }
  std::size_t size() const;

  void push_typed(CellValue cell, ColumnType column_type);
  std::optional<CellValue> get(std::uint64_t row, ColumnType column_type) const;
  // Borrowed view of a row (must be in range).
  CellView view(std::uint64_t row, ColumnType column_type) const;

 private:
  template <class T>
  using Segmented = lane_storage::Segmented<T>;
  using BitList = lane_storage::BitList;
  using ByteStore = lane_storage::ByteStore;

  struct Int64Lane {
    Segmented<std::int64_t> values;
    BitList nulls;
  };
  struct Float64Lane {
    Segmented<double> values;
    BitList nulls;
  };
  struct BoolLane {
    BitList values;
    BitList nulls;
    std::size_t size = 0;
  };
  struct TextLane {
    ByteStore values;
    BitList nulls;
  };
  struct BinaryLane {
    ByteStore values;
    BitList nulls;
  };
  struct MixedLane {
    std::vector<CellValue> cells;
  };

  // The typed appends take what the lane's form accepts and answer false otherwise (the Mixed
  // form included); the caller then widens and appends the cell as it came.
  bool try_null();
  bool try_int64(std::int64_t v);
  bool try_float64(double v);
  bool try_bool(bool v);
  bool try_text(CellKind kind, std::string_view text);
  bool try_binary(std::span<const std::uint8_t> bytes);

  void append(CellValue&& cell, ColumnType column_type);
  void append_null(ColumnType column_type);
  void append_int64(std::int64_t v, ColumnType column_type);
  void append_float64(double v, ColumnType column_type);
  void append_bool(bool v, ColumnType column_type);
  void append_text(std::string_view text, ColumnType column_type);
  void append_binary(std::span<const std::uint8_t> bytes, ColumnType column_type);
  void widen_and_push(CellValue&& cell, ColumnType column_type);
  void widen(ColumnType column_type);
  void reserve(std::size_t rows);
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
  // Typed cells without building a CellValue: each stores what push_cell stores for the
  // matching cell.
  void push_null();
  void push_int64(std::int64_t v);
  void push_float64(double v);
  void push_bool(bool v);
  void end_row();
  // Room for this many rows in every lane, for a producer that knows its row cap; appending
  // past it is fine.
  void reserve(std::uint64_t rows);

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
  ColumnType column_type(std::size_t i) const {
    return i < columns.size() ? columns[i].col_type : ColumnType::Text;
  }
  // The lane of the next cell, or null past the last lane; counts the cell either way.
  TypedColumnLane* next_lane() {
    const std::size_t i = pending_cells_++;
    return i < lanes_.size() ? &lanes_[i] : nullptr;
  }

  void pad_row();

  std::vector<TypedColumnLane> lanes_;
  std::size_t pending_cells_ = 0;  // cells pushed into the row being built
};

// The common cases inline: a value of the lane's own type goes straight into its storage.

inline void ColumnarResultSet::push_int64(std::int64_t v) {
  TypedColumnLane* lane = next_lane();
  if (lane == nullptr) return;
  if (auto* l = std::get_if<TypedColumnLane::Int64Lane>(&lane->lane_)) {
    l->values.push_back(v);
    return;
  }
  lane->append_int64(v, column_type(pending_cells_ - 1));
}

inline void ColumnarResultSet::push_float64(double v) {
  TypedColumnLane* lane = next_lane();
  if (lane == nullptr) return;
  if (auto* l = std::get_if<TypedColumnLane::Float64Lane>(&lane->lane_)) {
    l->values.push_back(v);
    return;
  }
  lane->append_float64(v, column_type(pending_cells_ - 1));
}

inline void ColumnarResultSet::push_text(std::string_view text) {
  TypedColumnLane* lane = next_lane();
  if (lane == nullptr) return;
  if (auto* l = std::get_if<TypedColumnLane::TextLane>(&lane->lane_)) {
    if (l->values.append(text.data(), text.size())) return;
  }
  lane->append_text(text, column_type(pending_cells_ - 1));
}

inline void ColumnarResultSet::push_binary(std::span<const std::uint8_t> bytes) {
  TypedColumnLane* lane = next_lane();
  if (lane == nullptr) return;
  if (auto* l = std::get_if<TypedColumnLane::BinaryLane>(&lane->lane_)) {
    if (l->values.append(bytes.data(), bytes.size())) return;
  }
  lane->append_binary(bytes, column_type(pending_cells_ - 1));
}

inline void ColumnarResultSet::end_row() {
  if (pending_cells_ < lanes_.size()) pad_row();
  pending_cells_ = 0;
  ++row_count;
}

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
