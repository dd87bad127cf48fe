/*
 * Reads one column of a kept row as a C++ value and refuses a column of another type instead of
 * converting it. The public specialisations forward either to read_nullable, which checks the
 * index, the type, NULL and then the bytes, in that order, or to read_required, which runs the
 * same read and turns an empty optional into an error. The decoding helpers return bare reason
 * strings, and col_fail wraps them with the column number. Nothing is kept between calls, and
 * decoded texts are copies, so a result may outlive the row.
 */
#include "try_get_col.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tw/core/unicode.hpp"

namespace tw::postgres {
namespace {

using wire::PgType;
using wire::Row;
using wire::TypeKind;
using Bytes = std::span<const std::uint8_t>;

// An extension's types get their oids when the extension is installed, so there is no constant to
// compare with and the name has to decide.
bool is_ltree_family(const PgType& t) {
  return t.name == "ltree" || t.name == "lquery" || t.name == "ltxtquery";
}

bool is_text_like(const PgType& t) {
  switch (t.oid) {
    case wire::oid::kText:
    case wire::oid::kVarchar:
    case wire::oid::kBpchar:
    case wire::oid::kName:
    case wire::oid::kUnknown:
      return true;
    default:
      break;
  }
  // A built-in type that is not in the switch is refused here, before names are compared, so only
  // types without a built-in entry can match by name.
  if (wire::builtin_type(t.oid)) return false;
  return t.name == "citext" || is_ltree_family(t);
}

// Expects a type that passed is_text_like. The ltree family is the one case where the bytes differ
// from the text: 01 61 2e 62 gives "a.b", while the same text in a varchar arrives without the
// leading 01.
std::expected<std::string, std::string> decode_text(const PgType& t, Bytes raw) {
  if (is_ltree_family(t)) {
    // These send a format version byte ahead of the text.
    if (raw.empty() || raw[0] != 1)
      return std::unexpected(std::string("unsupported ltree version"));
    raw = raw.subspan(1);
  }
  std::string_view s(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (auto fault = unicode::find_utf8_fault(s)) return std::unexpected(fault->to_string());
  return std::string(s);
}

// Walks the binary array form: a 12-byte header that starts with the number of dimensions, 8 bytes
// for the dimension, then each element as a 4-byte length and its bytes. A one-element array
// holding "ab" takes 12 + 8 + 4 + 2 = 26 bytes. The element type comes from the caller, not from
// the header.
std::expected<std::vector<std::string>, std::string> decode_text_array(const PgType& element,
                                                                       Bytes raw) {
  auto be32 = [&](std::size_t at) { return wire::load_be32(raw.data() + at); };
  if (raw.size() < 12) return std::unexpected(std::string("invalid array header"));
  auto ndim = static_cast<std::int32_t>(be32(0));
  if (ndim < 0) return std::unexpected(std::string("invalid array header"));
  if (ndim > 1) return std::unexpected(std::string("array has more than one dimension"));
  std::size_t pos = 12;
  std::uint64_t count = 0;
  // An empty array is sent with no dimension at all: count stays 0, the loop is skipped, and the
  // value has to end right at byte 12.
  if (ndim == 1) {
    if (raw.size() - pos < 8) return std::unexpected(std::string("invalid array header"));
    auto len = static_cast<std::int32_t>(be32(pos));
    if (len < 0) return std::unexpected(std::string("invalid array dimension"));
    count = static_cast<std::uint64_t>(len);
    // Steps over the length just read and the lower bound behind it, which has no counterpart in a
    // vector.
    pos += 8;
  }
  // The vector grows with the elements found. The count is only what the header claims, up to
  // 2147483647, and reserving for it would let a short value ask for a huge allocation.
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    // pos is moved only after a check that the bytes are there, so it stays at or below raw.size()
    // and this unsigned subtraction cannot wrap.
    if (raw.size() - pos < 4) return std::unexpected(std::string("array shorter than announced"));
    auto len = static_cast<std::int32_t>(be32(pos));
    pos += 4;
    // Length -1 marks a NULL, which a vector of plain strings cannot hold, so one NULL element
    // fails the whole array.
    if (len == -1) return std::unexpected(std::string("unexpected NULL element"));
    if (len < 0 || raw.size() - pos < static_cast<std::size_t>(len)) {
      return std::unexpected(std::string("array shorter than announced"));
    }
    auto s = decode_text(element, raw.subspan(pos, static_cast<std::size_t>(len)));
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
    pos += static_cast<std::size_t>(len);
  }
  if (pos != raw.size()) return std::unexpected(std::string("array longer than announced"));
  return out;
}

std::unexpected<TwError> col_fail(std::size_t index, const std::string& reason) {
  return fail(ErrorCode::Internal,
              "postgres column #" + std::to_string(index) + " decode error: " + reason);
}

// The column's type after the index check, or the failure.
Result<const PgType*> column_type(const Row& row, std::size_t index) {
  if (index >= row.size()) {
    return col_fail(
        index, "column index out of range for a row of " + std::to_string(row.size()) + " columns");
  }
  // The pointer handed back is borrowed from the type object that the row's column holds, so it is
  // for use while the row is there.
  const auto& type = row.column(index).type;
  if (!type) return col_fail(index, "column type unknown");
  return type.get();
}

std::string mismatch(const PgType& t, const char* what) {
  return "cannot read postgres type " + t.name + " as " + what;
}

template <class T>
Result<std::optional<T>> read_nullable(const Row& row, std::size_t index);

template <>
Result<std::optional<std::string>> read_nullable<std::string>(const Row& row, std::size_t index) {
  auto t = column_type(row, index);
  if (!t) return std::unexpected(t.error());
  // The type is checked before NULL, here and in the other specialisations, so a NULL in a column
  // of the wrong type is reported as a mismatch and not passed off as an empty value.
  if (!is_text_like(**t)) return col_fail(index, mismatch(**t, "text"));
  auto raw = row.raw(index);
  if (!raw) return std::optional<std::string>{};
  auto s = decode_text(**t, *raw);
  if (!s) return col_fail(index, s.error());
  return std::optional<std::string>(std::move(*s));
}

template <>
Result<std::optional<std::int64_t>> read_nullable<std::int64_t>(const Row& row, std::size_t index) {
  auto t = column_type(row, index);
  if (!t) return std::unexpected(t.error());
  if ((*t)->oid != wire::oid::kInt8) return col_fail(index, mismatch(**t, "a 64-bit integer"));
  auto raw = row.raw(index);
  if (!raw) return std::optional<std::int64_t>{};
  if (raw->size() != 8)
    return col_fail(index, "invalid int8 value of " + std::to_string(raw->size()) + " bytes");
  // Joins two big-endian halves. The first is widened before the shift, because shifting a 32-bit
  // value by 32 is undefined. Eight ff bytes give the largest unsigned value, which the cast turns
  // into -1.
  std::uint64_t v =
      (std::uint64_t{wire::load_be32(raw->data())} << 32) | wire::load_be32(raw->data() + 4);
  return std::optional<std::int64_t>(static_cast<std::int64_t>(v));
}

template <>
Result<std::optional<bool>> read_nullable<bool>(const Row& row, std::size_t index) {
  auto t = column_type(row, index);
  if (!t) return std::unexpected(t.error());
  if ((*t)->oid != wire::oid::kBool) return col_fail(index, mismatch(**t, "a boolean"));
  auto raw = row.raw(index);
  if (!raw) return std::optional<bool>{};
  if (raw->size() != 1)
    return col_fail(index, "invalid bool value of " + std::to_string(raw->size()) + " bytes");
  return std::optional<bool>((*raw)[0] != 0);
}

template <>
Result<std::optional<std::vector<std::string>>> read_nullable<std::vector<std::string>>(
    const Row& row, std::size_t index) {
  auto t = column_type(row, index);
  if (!t) return std::unexpected(t.error());
  const PgType& type = **t;
  // Both levels are checked: the column must be an array with a known element type, and that
  // element type must itself be readable as text.
  if (type.kind != TypeKind::Array || !type.inner || !is_text_like(*type.inner)) {
    return col_fail(index, mismatch(type, "a list of texts"));
  }
  auto raw = row.raw(index);
  if (!raw) return std::optional<std::vector<std::string>>{};
  auto v = decode_text_array(*type.inner, *raw);
  if (!v) return col_fail(index, v.error());
  return std::optional<std::vector<std::string>>(std::move(*v));
}

// There are two layers to open: the outer Result says whether the read worked, the inner optional
// whether the value was NULL. The value is moved out of both.
template <class T>
Result<T> read_required(const Row& row, std::size_t index) {
  auto v = read_nullable<T>(row, index);
  if (!v) return std::unexpected(v.error());
  if (!*v) return col_fail(index, "unexpected NULL value");
  return std::move(**v);
}

}  // namespace

// The header only declares the general template, so another result type needs a declaration there
// and a definition here. Types with no optional form, such as bool, turn a NULL into an error.
template <>
Result<std::string> try_get_col<std::string>(const Row& row, std::size_t index) {
  return read_required<std::string>(row, index);
}
template <>
Result<std::optional<std::string>> try_get_col<std::optional<std::string>>(const Row& row,
                                                                           std::size_t index) {
  return read_nullable<std::string>(row, index);
}
template <>
Result<std::int64_t> try_get_col<std::int64_t>(const Row& row, std::size_t index) {
  return read_required<std::int64_t>(row, index);
}
template <>
Result<std::optional<std::int64_t>> try_get_col<std::optional<std::int64_t>>(const Row& row,
                                                                             std::size_t index) {
  return read_nullable<std::int64_t>(row, index);
}
template <>
Result<bool> try_get_col<bool>(const Row& row, std::size_t index) {
  return read_required<bool>(row, index);
}
template <>
Result<std::vector<std::string>> try_get_col<std::vector<std::string>>(const Row& row,
                                                                       std::size_t index) {
  return read_required<std::vector<std::string>>(row, index);
}

}  // namespace tw::postgres
