#pragma once

// Frontend message encoders and a bounds-checked reader for backend message bodies
// (protocol 3.0). Encoders append to a byte buffer and refuse texts that the protocol cannot
// carry (an embedded NUL byte) and messages longer than the protocol allows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::postgres::wire {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::int32_t kProtocolVersion3 = 196608;  // 3.0
inline constexpr std::int32_t kSslRequestCode = 80877103;

enum class Format : std::int16_t { Text = 0, Binary = 1 };

// One value bound to a statement parameter; no value means SQL NULL. The bytes are not copied:
// they must stay alive until the request that uses them has been awaited.
struct Param {
  std::optional<std::string_view> value;
  Format format = Format::Text;
};

namespace frontend {

// Each returns false (and leaves `out` as it was) when a text holds a NUL byte or the message
// would be too long.
bool startup(Bytes& out, std::span<const std::pair<std::string_view, std::string_view>> params);
void ssl_request(Bytes& out);
bool query(Bytes& out, std::string_view sql);
bool parse(Bytes& out, std::string_view name, std::string_view sql,
           std::span<const std::uint32_t> param_types);
bool describe(Bytes& out, char kind, std::string_view name);  // kind 'S' or 'P'
bool bind(Bytes& out, std::string_view portal, std::string_view statement,
          std::span<const Param> params, Format result_format);
bool execute(Bytes& out, std::string_view portal, std::uint32_t max_rows);
bool close(Bytes& out, char kind, std::string_view name);
void sync(Bytes& out);
void flush(Bytes& out);
void terminate(Bytes& out);
bool copy_fail(Bytes& out, std::string_view message);

// Sizes of the password-bearing messages, so that they can be built in a buffer of fixed size
// that is wiped afterwards.
std::size_t password_message_size(std::size_t password_len);
std::size_t sasl_initial_response_size(std::string_view mechanism, std::size_t data_len);
std::size_t sasl_response_size(std::size_t data_len);

}  // namespace frontend

// Reads the fields of one backend message body; every read checks the bounds, and a failed read
// leaves the reader failed.
class BodyReader {
 public:
  explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}

  std::optional<std::uint8_t> u8();
  std::optional<std::int16_t> i16();
  std::optional<std::int32_t> i32();
  std::optional<std::uint32_t> u32();
  std::optional<std::string_view> cstr();  // up to the next NUL, which is consumed
  std::optional<std::span<const std::uint8_t>> bytes(std::size_t n);
  std::span<const std::uint8_t> rest();
  bool at_end() const { return pos_ == body_.size(); }
  std::size_t remaining() const { return body_.size() - pos_; }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t pos_ = 0;
};

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
inline std::uint16_t load_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((std::uint16_t{p[0]} << 8) | std::uint16_t{p[1]});
}
void append_be32(Bytes& out, std::uint32_t v);
void append_be16(Bytes& out, std::uint16_t v);

}  // namespace tw::postgres::wire
