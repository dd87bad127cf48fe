/*
 * Encodes client messages by appending them to the caller's buffer, and decodes server message
 * bodies field by field. A typed message of variable size reserves its length after the type byte,
 * appends its fields and then patches the length in; start-up does the same without a type byte. A
 * refused message leaves the buffer at its earlier size, so messages queued before it stay intact.
 * The reader moves one position forward over bytes it does not own, and a failed read moves that
 * position to the end.
 */
#include "protocol.hpp"

#include <limits>

namespace tw::postgres::wire {
namespace {

// Messages the server accepts are below 1 GiB; stay well inside the int32 length field.
constexpr std::size_t kMaxMessage = std::size_t{1} << 30;

bool has_nul(std::string_view s) {
  // Texts travel NUL-terminated, so an embedded NUL would end the field early and the server would
  // read the rest as the next fields.
  return s.find('\0') != std::string_view::npos;
}

// Writes the type byte and a length placeholder; returns the offset of the length field.
std::size_t begin(Bytes& out, char type) {
  out.push_back(static_cast<std::uint8_t>(type));
  std::size_t at = out.size();
  append_be32(out, 0);
  return at;
}

// Fills in the length; on an oversize message removes it and gives false.
bool finish(Bytes& out, std::size_t len_at, std::size_t start) {
  // The length counts its own four bytes but not the type byte: query "SELECT 1" gives 4 + 8 + 1 =
  // 13. That is why `len_at` and `start` differ by one, and why undoing needs `start`.
  std::size_t len = out.size() - len_at;
  if (len > kMaxMessage) {
    out.resize(start);
    return false;
  }
  auto v = static_cast<std::uint32_t>(len);
  out[len_at] = static_cast<std::uint8_t>(v >> 24);
  out[len_at + 1] = static_cast<std::uint8_t>(v >> 16);
  out[len_at + 2] = static_cast<std::uint8_t>(v >> 8);
  out[len_at + 3] = static_cast<std::uint8_t>(v);
  return true;
}

void append_cstr(Bytes& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

}  // namespace

void append_be32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void append_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

namespace frontend {

bool startup(Bytes& out, std::span<const std::pair<std::string_view, std::string_view>> params) {
  for (const auto& [k, v] : params) {
    if (has_nul(k) || has_nul(v)) return false;
  }
  // A start-up packet has no type byte, so the length sits at `start` and covers the whole packet.
  // With only user=bob it is 4 + 4 + 5 + 4 + 1 = 18.
  std::size_t start = out.size();
  append_be32(out, 0);
  append_be32(out, static_cast<std::uint32_t>(kProtocolVersion3));
  for (const auto& [k, v] : params) {
    append_cstr(out, k);
    append_cstr(out, v);
  }
  // A zero byte where the next name would begin ends the parameter list.
  out.push_back(0);
  std::size_t len = out.size() - start;
  // The server refuses start-up packets above 10000 bytes; so do we, before sending.
  if (len > 10000) {
    out.resize(start);
    return false;
  }
  auto v = static_cast<std::uint32_t>(len);
  out[start] = static_cast<std::uint8_t>(v >> 24);
  out[start + 1] = static_cast<std::uint8_t>(v >> 16);
  out[start + 2] = static_cast<std::uint8_t>(v >> 8);
  out[start + 3] = static_cast<std::uint8_t>(v);
  return true;
}

void ssl_request(Bytes& out) {
  // The length is fixed: four bytes for itself and four for the code, again without a type byte.
  append_be32(out, 8);
  append_be32(out, static_cast<std::uint32_t>(kSslRequestCode));
}

bool query(Bytes& out, std::string_view sql) {
  if (has_nul(sql)) return false;
  std::size_t start = out.size();
  std::size_t at = begin(out, 'Q');
  append_cstr(out, sql);
  return finish(out, at, start);
}

bool parse(Bytes& out, std::string_view name, std::string_view sql,
           std::span<const std::uint32_t> param_types) {
  // The count travels in 16 bits; 65536 would be cast to 0 and no longer match the OIDs that
  // follow.
  if (has_nul(name) || has_nul(sql) || param_types.size() > 65535) return false;
  std::size_t start = out.size();
  std::size_t at = begin(out, 'P');
  append_cstr(out, name);
  append_cstr(out, sql);
  append_be16(out, static_cast<std::uint16_t>(param_types.size()));
  for (auto oid : param_types) append_be32(out, oid);
  return finish(out, at, start);
}

bool describe(Bytes& out, char kind, std::string_view name) {
  if (has_nul(name)) return false;
  std::size_t start = out.size();
  std::size_t at = begin(out, 'D');
  out.push_back(static_cast<std::uint8_t>(kind));
  append_cstr(out, name);
  return finish(out, at, start);
}

bool bind(Bytes& out, std::string_view portal, std::string_view statement,
          std::span<const Param> params, Format result_format) {
  if (has_nul(portal) || has_nul(statement) || params.size() > 65535) return false;
  std::size_t start = out.size();
  std::size_t at = begin(out, 'B');
  append_cstr(out, portal);
  append_cstr(out, statement);
  append_be16(out, static_cast<std::uint16_t>(params.size()));
  for (const auto& p : params) append_be16(out, static_cast<std::uint16_t>(p.format));
  // The count is sent twice, once before the format codes and once before the values; without
  // parameters both are 0.
  append_be16(out, static_cast<std::uint16_t>(params.size()));
  for (const auto& p : params) {
    if (!p.value) {
      // Length -1 marks SQL NULL and no bytes follow it; an empty value has length 0 instead.
      append_be32(out, 0xFFFFFFFFu);
      continue;
    }
    // Checked before the cast and the copy, so the 32-bit length is exact and a huge value is
    // never copied.
    if (p.value->size() > kMaxMessage) {
      out.resize(start);
      return false;
    }
    append_be32(out, static_cast<std::uint32_t>(p.value->size()));
    out.insert(out.end(), p.value->begin(), p.value->end());
    // Checking the running total after each value stops the buffer from growing through all
    // remaining parameters before `finish` would refuse it.
    if (out.size() - start > kMaxMessage) {
      out.resize(start);
      return false;
    }
  }
  // One result format code applies to every column.
  append_be16(out, 1);
  append_be16(out, static_cast<std::uint16_t>(result_format));
  return finish(out, at, start);
}

bool execute(Bytes& out, std::string_view portal, std::uint32_t max_rows) {
  // The row limit is a signed 32-bit field on the wire, so larger values would turn negative; 0
  // asks for all rows.
  if (has_nul(portal) ||
      max_rows > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return false;
  }
  std::size_t start = out.size();
  std::size_t at = begin(out, 'E');
  append_cstr(out, portal);
  append_be32(out, max_rows);
  return finish(out, at, start);
}

bool close(Bytes& out, char kind, std::string_view name) {
  if (has_nul(name)) return false;
  std::size_t start = out.size();
  std::size_t at = begin(out, 'C');
  out.push_back(static_cast<std::uint8_t>(kind));
  append_cstr(out, name);
  return finish(out, at, start);
}

void sync(Bytes& out) {
  // With no body, the length is just its own four bytes; nothing can be refused, hence no result.
  out.push_back('S');
  append_be32(out, 4);
}

void flush(Bytes& out) {
  out.push_back('H');
  append_be32(out, 4);
}

void terminate(Bytes& out) {
  out.push_back('X');
  append_be32(out, 4);
}

bool copy_fail(Bytes& out, std::string_view message) {
  if (has_nul(message)) return false;
  std::size_t start = out.size();
  std::size_t at = begin(out, 'f');
  append_cstr(out, message);
  return finish(out, at, start);
}

std::size_t password_message_size(std::size_t password_len) {
  // Type byte, length, password and closing NUL: 8 characters need 14 bytes.
  return 1 + 4 + password_len + 1;
}

std::size_t sasl_initial_response_size(std::string_view mechanism, std::size_t data_len) {
  // The mechanism name ends in a NUL and the data has its own four-byte length: "SCRAM-SHA-256"
  // with 32 bytes of data needs 1 + 4 + 13 + 1 + 4 + 32 = 55.
  return 1 + 4 + mechanism.size() + 1 + 4 + data_len;
}

std::size_t sasl_response_size(std::size_t data_len) {
  // No inner length or NUL here: the data runs to the end of the message.
  return 1 + 4 + data_len;
}

}  // namespace frontend

std::optional<std::uint8_t> BodyReader::u8() {
  if (remaining() < 1) {
    // Jumping to the end keeps later reads from decoding the middle of a field. `at_end()` is then
    // true as well, so callers must check each result to tell a complete body from a short one.
    pos_ = body_.size();
    return std::nullopt;
  }
  return body_[pos_++];
}

std::optional<std::int16_t> BodyReader::i16() {
  if (remaining() < 2) {
    pos_ = body_.size();
    return std::nullopt;
  }
  auto v = static_cast<std::int16_t>(load_be16(body_.data() + pos_));
  pos_ += 2;
  return v;
}

std::optional<std::int32_t> BodyReader::i32() {
  // `u32()` does the bounds check; the cast turns 0xFFFFFFFF into -1, the length the server sends
  // for NULL.
  auto v = u32();
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

std::optional<std::uint32_t> BodyReader::u32() {
  if (remaining() < 4) {
    pos_ = body_.size();
    return std::nullopt;
  }
  auto v = load_be32(body_.data() + pos_);
  pos_ += 4;
  return v;
}

std::optional<std::string_view> BodyReader::cstr() {
  for (std::size_t i = pos_; i < body_.size(); ++i) {
    if (body_[i] == 0) {
      // The view points into the body and lives only as long as those bytes. A NUL right at the
      // position gives an empty string, not a failure.
      std::string_view s(reinterpret_cast<const char*>(body_.data() + pos_), i - pos_);
      pos_ = i + 1;
      return s;
    }
  }
  pos_ = body_.size();
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> BodyReader::bytes(std::size_t n) {
  // Comparing with what remains avoids the overflow that `pos_ + n` could have; a negative length
  // cast to `size_t` becomes huge and fails here.
  if (remaining() < n) {
    pos_ = body_.size();
    return std::nullopt;
  }
  auto s = body_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::span<const std::uint8_t> BodyReader::rest() {
  // Cannot fail: at the end, or after a failed read, it gives an empty span.
  auto s = body_.subspan(pos_);
  pos_ = body_.size();
  return s;
}

}  // namespace tw::postgres::wire
