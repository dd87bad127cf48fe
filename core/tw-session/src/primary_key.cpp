#include "tw/session/primary_key.hpp"

#include <bit>
#include <charconv>
#include <cstdint>

namespace tw::session {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

std::string canonical_cell_key(const CellValue& value) {
  std::string out;
  switch (value.kind()) {
    case CellKind::Null:
      out = "null:";
      break;
    case CellKind::Int64:
      out = "i64:";
      append_int(out, value.as_int64());
      break;
    case CellKind::Float64: {
      out = "f64:";
      const auto bits = std::bit_cast<std::uint64_t>(value.as_float64());
      for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(bits >> shift) & 0xf]);
      break;
    }
    case CellKind::Decimal:
      out = "dec:" + value.as_text();
      break;
    case CellKind::Text:
      out = "txt:" + value.as_text();
      break;
    case CellKind::Bool:
      out = value.as_bool() ? "bool:true" : "bool:false";
      break;
    case CellKind::Timestamp:
      out = "ts:" + value.as_text();
      break;
    case CellKind::Json:
      out = "json:" + value.as_text();
      break;
    case CellKind::Binary:
      out = "bin:";
      out.reserve(4 + 2 * value.as_bytes().size());
      for (std::uint8_t b : value.as_bytes()) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
      }
      break;
  }
  return out;
}

bool cell_eq(const CellValue& a, const CellValue& b) {
  return a == b;
}

PrimaryKeyRef PrimaryKeyRef::single(std::string column, const CellValue& value) {
  PrimaryKeyRef key;
  key.pairs.emplace_back(std::move(column), canonical_cell_key(value));
  return key;
}

PrimaryKeyRef PrimaryKeyRef::from_pairs(const KeyValues& values) {
  PrimaryKeyRef key;
  key.pairs.reserve(values.size());
  for (const auto& [column, value] : values)
    key.pairs.emplace_back(column, canonical_cell_key(value));
  return key;
}

}  // namespace tw::session
