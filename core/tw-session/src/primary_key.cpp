/*
 * Turns cell values into tagged text keys and back, and builds primary key references from such
 * keys. A key is a type tag, a colon and the body, so values of different kinds never share one:
 * the integer 7 is "i64:7" and the text 7 is "txt:7". canonical_cell_key and cell_of_canonical_key
 * must change together, tag by tag, or keys already built stop reading back.
 */
#include "tw/session/primary_key.hpp"

#include <bit>
#include <charconv>
#include <cstdint>

#include "tw/core/unicode.hpp"

namespace tw::session {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_int(std::string& out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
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
      // The bit pattern is written, highest digit first, so no rounding is involved: 1.0 gives
      // "f64:3ff0000000000000", and 0.0 and -0.0 get different keys.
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
      // Four characters for "bin:" and two hex digits per byte.
      out.reserve(4 + 2 * value.as_bytes().size());
      for (std::uint8_t b : value.as_bytes()) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
      }
      break;
  }
  return out;
}

// Returns nullopt for an unknown tag, a missing colon or a body that does not fit its tag.
std::optional<CellValue> cell_of_canonical_key(std::string_view key_text) {
  // Splits at the first colon only, so "txt:a:b" gives the tag "txt" and the body "a:b".
  const std::size_t colon = key_text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view tag = key_text.substr(0, colon);
  const std::string_view body = key_text.substr(colon + 1);
  // Reads two characters without a bounds check; both callers make sure first that the body has an
  // even length. -1 marks a character that is no hex digit.
  auto hex_byte = [&](std::size_t at) {
    const int high = unicode::hex_digit_value(body[at]);
    const int low = unicode::hex_digit_value(body[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
  };
  if (tag == "null" && body.empty()) return CellValue::null();
  if (tag == "i64") {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // Refuses an empty body, a number beyond 64 bits and trailing characters, as in "i64:7x".
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return CellValue::int64(v);
  }
  if (tag == "f64") {
    if (body.size() != 16) return std::nullopt;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 16; i += 2) {
      const int byte = hex_byte(i);
      if (byte < 0) return std::nullopt;
      // The first byte read ends up highest, matching the digit order in which the key was
      // written.
      bits = bits << 8 | static_cast<std::uint64_t>(byte);
    }
    return CellValue::float64(std::bit_cast<double>(bits));
  }
  if (tag == "dec") return CellValue::decimal(std::string(body));
  if (tag == "txt") return CellValue::text(std::string(body));
  if (tag == "ts") return CellValue::timestamp(std::string(body));
  if (tag == "json") return CellValue::json(std::string(body));
  if (tag == "bool" && (body == "true" || body == "false"))
    return CellValue::boolean(body == "true");
  // An empty body is valid and gives an empty binary value; an odd length falls through to
  // nullopt.
  if (tag == "bin" && body.size() % 2 == 0) {
    Bytes bytes;
    bytes.reserve(body.size() / 2);
    for (std::size_t i = 0; i < body.size(); i += 2) {
      const int byte = hex_byte(i);
      if (byte < 0) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    return CellValue::binary(std::move(bytes));
  }
  return std::nullopt;
}

bool cell_eq(const CellValue& a, const CellValue& b) {
  return a == b;
}

PrimaryKeyRef PrimaryKeyRef::single(std::string column, const CellValue& value) {
  PrimaryKeyRef key;
  key.pairs.emplace_back(std::move(column), canonical_cell_key(value));
  return key;
}

// Pairs keep the order of `values`, and an empty input gives a key without pairs.
PrimaryKeyRef PrimaryKeyRef::from_pairs(const KeyValues& values) {
  PrimaryKeyRef key;
  key.pairs.reserve(values.size());
  for (const auto& [column, value] : values)
    key.pairs.emplace_back(column, canonical_cell_key(value));
  return key;
}

}  // namespace tw::session
