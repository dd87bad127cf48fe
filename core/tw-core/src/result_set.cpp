/*
 * Stores rows of cells column by column, one lane per column, each lane started in the compact
 * form that suits the column's declared type. An incoming cell goes through a try_ method of its
 * lane; when that method refuses it, the whole lane is rewritten as a list of CellValues and stays
 * so. Reads rebuild a cell from the lane and the column type, because a compact lane keeps no kind
 * per row. Rows are matched across lanes by position alone, so every lane must gain one entry per
 * row, nulls included. Numbers lie in segments and text in byte chunks, so large columns grow
 * without moving earlier segments or chunks.
 */
#include "tw/core/result_set.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "tw/core/unicode.hpp"

namespace tw {
namespace {

// Up to 2^53 a double holds every integer exactly; 2^53 + 1 would already round to 2^53. try_int64
// takes this as the limit for putting integers into a Float64 lane.
constexpr std::int64_t kMaxExactInt = std::int64_t{1} << 53;

// The boolean a text cell names: "1", "t", "yes", "true" / "0", "f", "no", "false" after trimming
// Unicode white space and lowering A-Z. Empty when it names none.
std::optional<bool> bool_word(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  // The longest word, "false", has 5 bytes, so this test also keeps the copy below within buf.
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

// The kinds that share a TextLane. append sends the same four to try_text, so a new textual kind
// has to be added in both places.
bool is_text_kind(CellKind kind) {
  return kind == CellKind::Decimal || kind == CellKind::Text || kind == CellKind::Timestamp ||
         kind == CellKind::Json;
}

// Rows asked for by reserve beyond this are left to growth: a cap is a bound, not a size.
constexpr std::size_t kMaxReservedRows = std::size_t{1} << 24;

// Text chunks start small, double up to this size, and stay there; a longer value gets a
// chunk of its own size.
constexpr std::size_t kFirstChunk = 1024;
// Chunk sizes run 1024, 2048, 4096 and so on up to 1 MiB. After a chunk made for a 5 MiB value the
// next one is 1 MiB again, since add_chunk caps the doubled size.
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;

}  // namespace

// ---- storage ----

namespace lane_storage {

// Copies segment by segment into buffers of the same capacities. The first segment may be smaller
// than kSegment only while it is the sole one, so an element's segment follows from its index
// alone.
template <class T>
Segmented<T>::Segmented(const Segmented& other)
    : first_capacity_(other.first_capacity_), size_(other.size_) {
  segments_.reserve(other.segments_.size());
  for (std::size_t s = 0; s < other.segments_.size(); ++s) {
    const std::size_t cap = s == 0 ? first_capacity_ : kSegment;
    auto seg = std::make_unique_for_overwrite<T[]>(cap);
    // Elements held by segment s; the slots behind them are uninitialized and must not be read.
    // With size_ = kSegment + 3, segment 0 gives kSegment and segment 1 gives 3. The inner min
    // keeps the unsigned subtraction from wrapping.
    const std::size_t held = std::min(cap, size_ - std::min(size_, s * kSegment));
    std::copy_n(other.segments_[s].get(), held, seg.get());
    segments_.push_back(std::move(seg));
  }
  // tail_ and tail_end_ are raw pointers, so they have to be set from the new buffers and not
  // taken from other.
  point_tail();
}

template <class T>
Segmented<T>& Segmented<T>::operator=(const Segmented& other) {
  // The copy is finished in a temporary before it is moved in, so a failed allocation leaves this
  // object as it was.
  if (this != &other) *this = Segmented(other);
  return *this;
}

// Derives the write position and its end from size_ and the last segment. It has to run after
// every change of the segments, or the pointers refer to a buffer that is full or freed.
template <class T>
void Segmented<T>::point_tail() {
  if (segments_.empty()) {
    tail_ = tail_end_ = nullptr;
    return;
  }
  const std::size_t last = segments_.size() - 1;
  const std::size_t cap = last == 0 ? first_capacity_ : kSegment;
  T* base = segments_[last].get();
  // With size_ = kSegment and a second segment just added, last is 1 and the offset is 0.
  tail_ = base + (size_ - last * kSegment);
  tail_end_ = base + cap;
}

// Makes room once the last segment is full. The first segment starts at 16 slots unless reserved
// and doubles by copying until it reaches kSegment, which keeps short columns small; from then on
// whole segments are added and stored elements stay where they are.
template <class T>
void Segmented<T>::grow() {
  if (segments_.empty()) {
    reserve(16);
    return;
  }
  if (segments_.size() == 1 && first_capacity_ < kSegment) {
    // A reserved first segment can have a size that does not double exactly to kSegment, hence the
    // clamp.
    const std::size_t cap = std::min(kSegment, first_capacity_ * 2);
    auto seg = std::make_unique_for_overwrite<T[]>(cap);
    std::copy_n(segments_[0].get(), size_, seg.get());
    segments_[0] = std::move(seg);
    first_capacity_ = cap;
  } else {
    segments_.push_back(std::make_unique_for_overwrite<T[]>(kSegment));
  }
  point_tail();
}

// Allocates at most the first segment. For a larger n the list of segment pointers is sized as
// well, and grow adds the segments themselves on demand. Once a segment exists, no room for
// elements is added here.
template <class T>
void Segmented<T>::reserve(std::size_t n) {
  n = std::min(n, kMaxReservedRows);
  if (n == 0) return;
  segments_.reserve((n + kSegment - 1) >> kShift);
  if (segments_.empty()) {
    first_capacity_ = std::min(n, kSegment);
    segments_.push_back(std::make_unique_for_overwrite<T[]>(first_capacity_));
    point_tail();
  }
}

// Chunk data is cut to the bytes in use, so in the copy capacity equals used and the next
// non-empty append opens a new chunk. ends_ and block_chunk_ hold offsets and indexes, not
// pointers, and stay valid as copied.
ByteStore::ByteStore(const ByteStore& other)
    : ends_(other.ends_), block_chunk_(other.block_chunk_) {
  chunks_.reserve(other.chunks_.size());
  for (const Chunk& c : other.chunks_) {
    Chunk copy;
    copy.capacity = c.used;
    copy.used = c.used;
    copy.first_row = c.first_row;
    // A chunk that has taken only empty values has used == 0, hence the minimum of one byte.
    copy.data = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(c.used, 1));
    std::memcpy(copy.data.get(), c.data.get(), c.used);
    chunks_.push_back(std::move(copy));
  }
}

ByteStore& ByteStore::operator=(const ByteStore& other) {
  if (this != &other) *this = ByteStore(other);
  return *this;
}

// Opens a chunk whose first row is the one about to be appended, so it must run before that row
// enters ends_. Room left in the previous chunk stays unused, because a value is kept in one
// piece.
void ByteStore::add_chunk(std::size_t need) {
  std::size_t cap = kFirstChunk;
  if (!chunks_.empty())
    cap = std::min(kMaxChunk, std::max(chunks_.back().capacity, kFirstChunk) * 2);
  cap = std::max(cap, need);
  Chunk c;
  c.data = std::make_unique_for_overwrite<char[]>(cap);
  c.capacity = cap;
  c.first_row = ends_.size();
  chunks_.push_back(std::move(c));
}

// Appends one value and records where it ends within its chunk. Offsets have 32 bits, so a longer
// value is refused with nothing changed, and the lane then widens. Ends inside a chunk still fit,
// as a chunk is no larger than the greater of 1 MiB and the value it was opened for.
bool ByteStore::append_slow(const void* data, std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) return false;
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < n) add_chunk(n);
  Chunk& c = chunks_.back();
  // Null rows are appended as (nullptr, 0), and a null pointer must not reach memcpy.
  if (n != 0) std::memcpy(c.data.get() + c.used, data, n);
  c.used += n;
  // Notes the chunk of the first row of each block, which gives a lookup by row a chunk to start
  // from.
  if ((ends_.size() & kBlockMask) == 0) {
    block_chunk_.push_back(static_cast<std::uint32_t>(chunks_.size() - 1));
  }
  ends_.push_back(static_cast<std::uint32_t>(c.used));
  return true;
}

// Sizes the per-row tables only; how many bytes the values will take is not known here.
void ByteStore::reserve(std::size_t rows) {
  rows = std::min(rows, kMaxReservedRows);
  ends_.reserve(rows);
  block_chunk_.reserve((rows >> kBlockShift) + 1);
}

// The members are defined in this source file, so an element type used elsewhere needs its
// instantiation here, or linking fails.
template class Segmented<std::int64_t>;
template class Segmented<double>;
template class Segmented<std::uint32_t>;

}  // namespace lane_storage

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
    // One form serves four types and the lane does not record which; view takes the kind from the
    // column type passed to it.
    case ColumnType::Decimal:
    case ColumnType::Text:
    case ColumnType::Timestamp:
    case ColumnType::Json:
      lane.lane_.emplace<TextLane>();
      break;
  }
  return lane;
}

std::size_t TypedColumnLane::size() const {
  switch (form()) {
    case Form::Int64:
      return std::get<Int64Lane>(lane_).values.size();
    case Form::Float64:
      return std::get<Float64Lane>(lane_).values.size();
    case Form::Bool:
      // A BoolLane counts its rows itself, since false and null rows set no value bit.
      return std::get<BoolLane>(lane_).size;
    case Form::Text:
      return std::get<TextLane>(lane_).values.size();
    case Form::Binary:
      return std::get<BinaryLane>(lane_).values.size();
    case Form::Mixed:
      return std::get<MixedLane>(lane_).cells.size();
  }
  return 0;
}

void TypedColumnLane::reserve(std::size_t rows) {
  switch (form()) {
    case Form::Int64:
      std::get<Int64Lane>(lane_).values.reserve(rows);
      break;
    case Form::Float64:
      std::get<Float64Lane>(lane_).values.reserve(rows);
      break;
    case Form::Text:
      std::get<TextLane>(lane_).values.reserve(rows);
      break;
    case Form::Binary:
      std::get<BinaryLane>(lane_).values.reserve(rows);
      break;
    case Form::Bool:
    case Form::Mixed:
      break;
  }
}

// Appends a null by marking the row's index and storing a placeholder (0, 0.0 or an empty value),
// so that value index and row index stay equal. The index is read before the push, while the size
// is still the new row's number. A Mixed lane answers false, as it does to every try_ method, and
// gets its cell through widen_and_push.
bool TypedColumnLane::try_null() {
  switch (form()) {
    case Form::Int64: {
      auto& l = *std::get_if<Int64Lane>(&lane_);
      l.nulls.set(l.values.size());
      l.values.push_back(0);
      return true;
    }
    case Form::Float64: {
      auto& l = *std::get_if<Float64Lane>(&lane_);
      l.nulls.set(l.values.size());
      l.values.push_back(0.0);
      return true;
    }
    case Form::Bool: {
      auto& l = *std::get_if<BoolLane>(&lane_);
      l.nulls.set(l.size++);
      return true;
    }
    case Form::Text: {
      auto& l = *std::get_if<TextLane>(&lane_);
      l.nulls.set(l.values.size());
      return l.values.append(nullptr, 0);
    }
    case Form::Binary: {
      auto& l = *std::get_if<BinaryLane>(&lane_);
      l.nulls.set(l.values.size());
      return l.values.append(nullptr, 0);
    }
    case Form::Mixed:
      break;
  }
  return false;
}

// Accepts an integer where the lane can hold it without loss: Int64 as it is, Float64 within 2^53
// either way, Bool for 0 and 1. A converted value reads back as the lane's kind, so 1 in a Bool
// lane becomes true.
bool TypedColumnLane::try_int64(std::int64_t v) {
  switch (form()) {
    case Form::Int64:
      std::get_if<Int64Lane>(&lane_)->values.push_back(v);
      return true;
    case Form::Float64:
      if (v < -kMaxExactInt || v > kMaxExactInt) return false;
      std::get_if<Float64Lane>(&lane_)->values.push_back(static_cast<double>(v));
      return true;
    case Form::Bool:
      if (v != 0 && v != 1) return false;
      return try_bool(v == 1);
    default:
      return false;
  }
}

// No conversion is tried: 2.0 sent to an Int64 lane is refused and widens it.
bool TypedColumnLane::try_float64(double v) {
  if (form() != Form::Float64) return false;
  std::get_if<Float64Lane>(&lane_)->values.push_back(v);
  return true;
}

bool TypedColumnLane::try_bool(bool v) {
  if (form() != Form::Bool) return false;
  auto& l = *std::get_if<BoolLane>(&lane_);
  if (v) l.values.set(l.size);
  ++l.size;
  return true;
}

// A Text lane takes any of the four textual kinds but does not keep which one it was. A Bool lane
// takes the words known to bool_word, and only from Text cells: "yes" is stored as true, while
// "maybe" is refused and widens the lane.
bool TypedColumnLane::try_text(CellKind kind, std::string_view text) {
  switch (form()) {
    case Form::Text:
      return is_text_kind(kind) &&
             std::get_if<TextLane>(&lane_)->values.append(text.data(), text.size());
    case Form::Bool: {
      if (kind != CellKind::Text) return false;
      const std::optional<bool> v = bool_word(text);
      return v && try_bool(*v);
    }
    default:
      return false;
  }
}

bool TypedColumnLane::try_binary(std::span<const std::uint8_t> bytes) {
  if (form() != Form::Binary) return false;
  return std::get_if<BinaryLane>(&lane_)->values.append(bytes.data(), bytes.size());
}

void TypedColumnLane::push_typed(CellValue cell, ColumnType column_type) {
  append(std::move(cell), column_type);
}

// Takes the cell by reference so that appending a row moves no cell.
void TypedColumnLane::append(CellValue&& cell, ColumnType column_type) {
  // The try_ methods get values or views taken from the cell, so the cell is still whole when a
  // refusal makes widen_and_push move it.
  bool taken = false;
  switch (cell.kind()) {
    case CellKind::Null:
      taken = try_null();
      break;
    case CellKind::Int64:
      taken = try_int64(cell.as_int64());
      break;
    case CellKind::Float64:
      taken = try_float64(cell.as_float64());
      break;
    case CellKind::Bool:
      taken = try_bool(cell.as_bool());
      break;
    case CellKind::Decimal:
    case CellKind::Text:
    case CellKind::Timestamp:
    case CellKind::Json:
      taken = try_text(cell.kind(), cell.as_text());
      break;
    case CellKind::Binary:
      taken = try_binary(cell.as_bytes());
      break;
  }
  if (!taken) widen_and_push(std::move(cell), column_type);
}

// This and the append_ methods below build a CellValue only when the lane refuses the value; a
// text that fits is copied straight into the lane without a std::string in between.
void TypedColumnLane::append_null(ColumnType column_type) {
  if (!try_null()) widen_and_push(CellValue::null(), column_type);
}

void TypedColumnLane::append_int64(std::int64_t v, ColumnType column_type) {
  if (!try_int64(v)) widen_and_push(CellValue::int64(v), column_type);
}

void TypedColumnLane::append_float64(double v, ColumnType column_type) {
  if (!try_float64(v)) widen_and_push(CellValue::float64(v), column_type);
}

void TypedColumnLane::append_bool(bool v, ColumnType column_type) {
  if (!try_bool(v)) widen_and_push(CellValue::boolean(v), column_type);
}

void TypedColumnLane::append_text(std::string_view text, ColumnType column_type) {
  if (!try_text(CellKind::Text, text))
    widen_and_push(CellValue::text(std::string(text)), column_type);
}

void TypedColumnLane::append_binary(std::span<const std::uint8_t> bytes, ColumnType column_type) {
  if (!try_binary(bytes)) {
    widen_and_push(CellValue::binary(Bytes(bytes.begin(), bytes.end())), column_type);
  }
}

// After widen the lane is Mixed whatever it was before, so get_if cannot give null here.
void TypedColumnLane::widen_and_push(CellValue&& cell, ColumnType column_type) {
  widen(column_type);
  std::get_if<MixedLane>(&lane_)->cells.push_back(std::move(cell));
}

// Rewrites the lane as one CellValue per row, at a cost linear in the rows but only once. In an
// Int64 column holding 1 and 2, a text "x" turns both into Int64 cells and is then pushed as the
// third. Values converted on entry stay converted: an integer 1 accepted by a Bool lane remains
// true.
void TypedColumnLane::widen(ColumnType column_type) {
  if (form() == Form::Mixed) return;
  const std::size_t n = size();
  MixedLane mixed;
  mixed.cells.reserve(n + 1);
  for (std::size_t row = 0; row < n; ++row)
    mixed.cells.push_back(view(row, column_type).to_value());
  // Replaced last, because view reads from the old lane until the loop is done.
  lane_ = std::move(mixed);
}

// Every way out of view() returns a fresh value, so that it is built in the caller's slot
// rather than on the stack and copied.
CellView TypedColumnLane::view(std::uint64_t row, ColumnType column_type) const {
  // row is not checked here; get and cell_view compare it with size() first. Text and bytes are
  // handed out as views into the lane, so they must not be used after the lane has been widened or
  // destroyed.
  auto make = [](CellKind kind, auto&& fill) {
    CellView v;
    v.kind = kind;
    fill(v);
    return v;
  };
  switch (form()) {
    case Form::Int64: {
      const auto& l = *std::get_if<Int64Lane>(&lane_);
      // The null mark is tested first, as the slot of a null row holds only a placeholder.
      if (l.nulls.test(row)) return CellView{};
      return make(CellKind::Int64, [&](CellView& v) { v.i = l.values[row]; });
    }
    case Form::Float64: {
      const auto& l = *std::get_if<Float64Lane>(&lane_);
      if (l.nulls.test(row)) return CellView{};
      return make(CellKind::Float64, [&](CellView& v) { v.f = l.values[row]; });
    }
    case Form::Bool: {
      const auto& l = *std::get_if<BoolLane>(&lane_);
      if (l.nulls.test(row)) return CellView{};
      return make(CellKind::Bool, [&](CellView& v) { v.b = l.values.test(row); });
    }
    case Form::Text: {
      const auto& l = *std::get_if<TextLane>(&lane_);
      if (l.nulls.test(row)) return CellView{};
      // A Json cell accepted into a Text column therefore reads back with the column's kind.
      return make(text_kind_for(column_type), [&](CellView& v) { v.text = l.values.get(row); });
    }
    case Form::Binary: {
      const auto& l = *std::get_if<BinaryLane>(&lane_);
      if (l.nulls.test(row)) return CellView{};
      return make(CellKind::Binary, [&](CellView& v) {
        const std::string_view b = l.values.get(row);
        v.bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()),
                                                b.size());
      });
    }
    case Form::Mixed:
      return std::get_if<MixedLane>(&lane_)->cells[row].view();
  }
  return CellView{};
}

// An empty result means that the row lies outside the lane; a null cell comes back as a CellValue.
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

// Adds a complete row. Cells pushed singly before it form an open row, which is ended first so
// that the lanes line up. With 3 lanes, a row of 2 cells gets a null in the third, and of a row of
// 5 cells the last two are dropped.
void ColumnarResultSet::push_row(std::vector<CellValue> row) {
  if (pending_cells_ != 0) end_row();
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    if (i < row.size()) {
      lanes_[i].append(std::move(row[i]), column_type(i));
    } else {
      lanes_[i].append_null(column_type(i));
    }
  }
  ++row_count;
}

// pending_cells_ is the position in the open row and counts on past the last lane, where cells are
// dropped. row_count does not change here.
void ColumnarResultSet::push_cell(CellValue cell) {
  const std::size_t i = pending_cells_++;
  if (i < lanes_.size()) lanes_[i].append(std::move(cell), column_type(i));
}

void ColumnarResultSet::push_null() {
  const std::size_t i = pending_cells_++;
  if (i < lanes_.size()) lanes_[i].append_null(column_type(i));
}

void ColumnarResultSet::push_bool(bool v) {
  const std::size_t i = pending_cells_++;
  if (i < lanes_.size()) lanes_[i].append_bool(v, column_type(i));
}

// Gives a null to each lane the open row has not reached. pending_cells_ is left as it is, so the
// caller has to reset it.
void ColumnarResultSet::pad_row() {
  for (std::size_t i = pending_cells_; i < lanes_.size(); ++i)
    lanes_[i].append_null(column_type(i));
}

void ColumnarResultSet::reserve(std::uint64_t rows) {
  // Clamped while still 64 bits wide, so that a huge count is not cut to a small one by a narrower
  // size_t.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(rows, kMaxReservedRows));
  for (auto& lane : lanes_) lane.reserve(n);
}

// The row is tested against the lane and not against row_count, so cells of a row still being
// pushed can already be read.
std::optional<CellValue> ColumnarResultSet::cell(std::uint64_t row, std::uint64_t column) const {
  if (column >= columns.size() || column >= lanes_.size()) return std::nullopt;
  return lanes_[column].get(row, columns[column].col_type);
}

// A position out of range gives a default CellView, the same as a null cell does; cell tells the
// two apart.
CellView ColumnarResultSet::cell_view(std::uint64_t row, std::uint64_t column) const {
  if (column >= columns.size() || column >= lanes_.size()) return {};
  const TypedColumnLane& lane = lanes_[column];
  if (row >= lane.size()) return {};
  return lane.view(row, columns[column].col_type);
}

}  // namespace tw
