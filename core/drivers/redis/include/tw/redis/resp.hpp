#pragma once

// RESP2/RESP3 encoder and bounded decoder.
//
// The decoder is a resumable state machine: it is fed whatever bytes are buffered, consumes what
// it can and says whether it needs more. The same machine serves a memory reader (tests, fuzzing,
// benchmarks) and the driver's socket reader, so every bound holds whatever the chunking.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tw/core/error.hpp"

namespace tw::redis {

// Fixed bounds of one reply.
inline constexpr std::uint64_t kReplyByteBudget = 67108864;  // 64 MiB of headers and payloads
inline constexpr std::uint64_t kReplyElementBudget = 1000000;
inline constexpr std::uint32_t kMaxDepth = 16;             // the reply itself is depth 0
inline constexpr std::size_t kMaxHeaderLine = 65536;       // including CR LF
inline constexpr std::uint32_t kMaxPushRun = 255;          // push frames skipped before a value
inline constexpr std::size_t kBulkReserveCap = 65536;      // bytes reserved ahead for one payload
inline constexpr std::size_t kAggregateReserveCap = 4096;  // elements reserved ahead

struct RespValue {
  struct SimpleString {
    std::string text;
    friend bool operator==(const SimpleString&, const SimpleString&) = default;
  };
  // "-" simple errors and "!" blob errors.
  struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct Integer {
    std::int64_t value = 0;
    friend bool operator==(const Integer&, const Integer&) = default;
  };
  // "$" bulk and "=" verbatim strings (format prefix kept), "_" null (absent bytes).
  struct Bulk {
    std::optional<std::string> bytes;
    friend bool operator==(const Bulk&, const Bulk&) = default;
  };
  // "*" arrays, "~" sets and "%" maps (flattened key, value, key, value...).
  struct Array {
    std::vector<RespValue> items;
    friend bool operator==(const Array&, const Array&);
  };
  // "*" or "~" with length -1.
  struct Nil {
    friend bool operator==(const Nil&, const Nil&) = default;
  };
  struct Boolean {
    bool value = false;
    friend bool operator==(const Boolean&, const Boolean&) = default;
  };
  // "," doubles and "(" big numbers, kept as their text.
  struct Number {
    std::string text;
    friend bool operator==(const Number&, const Number&) = default;
  };

  using Variant = std::variant<SimpleString, Error, Integer, Bulk, Array, Nil, Boolean, Number>;
  Variant v;

  RespValue() : v(Nil{}) {}
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, RespValue>)RespValue(T&& alt)
      : v(std::forward<T>(alt)) {}  // NOLINT: implicit from each variant

  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(v);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&v);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&v);
  }

  friend bool operator==(const RespValue& a, const RespValue& b) { return a.v == b.v; }
};

inline bool operator==(const RespValue::Array& a, const RespValue::Array& b) {
  return a.items == b.items;
}

// A short, escaped rendering for diagnostics and test output, e.g. [+OK, :5, $"a\r"].
std::string debug_string(const RespValue& value);

// One frame as read from the wire: a value, or a RESP3 push frame whose content was discarded.
struct RespWireFrame {
  struct Push {
    friend bool operator==(const Push&, const Push&) = default;
  };
  std::variant<RespValue, Push> v;

  bool is_push() const noexcept { return std::holds_alternative<Push>(v); }
  friend bool operator==(const RespWireFrame&, const RespWireFrame&) = default;
};

// The budget of one reply.
struct RespBudget {
  std::uint64_t remaining_bytes = kReplyByteBudget;
  std::uint64_t remaining_elements = kReplyElementBudget;

  // Takes n from remaining_bytes, or fails and leaves the budget as it was.
  [[nodiscard]] Result<void> charge_bytes(std::uint64_t n);
};

// "*<count>\r\n" then "$<len>\r\n<bytes>\r\n" for each argument, sent as they are.
std::string encode_resp_command_bytes(const std::vector<std::string>& arguments);

// The resumable decoder behind every read operation below.
class RespDecoder {
 public:
  enum class Status : std::uint8_t { NeedMore, Done, Failed };

  // A value at `depth`, skipping push frames (read_resp_value).
  static RespDecoder value(RespBudget& budget, std::uint32_t depth = 0);
  // One frame at `depth`, a push frame included (read_resp_wire_frame).
  static RespDecoder wire_frame(RespBudget& budget, std::uint32_t depth = 0);
  // One header line (read_bounded_crlf_line).
  static RespDecoder line();
  // The payload announced by a "$", "=" or "!" header (read_bulk_payload).
  static RespDecoder bulk_payload(std::string_view length_text, RespBudget& budget);

  RespDecoder(RespDecoder&&) noexcept = default;
  RespDecoder& operator=(RespDecoder&&) noexcept = default;

  // Consumes a prefix of `data` (reported in `consumed`). NeedMore means every byte was
  // consumed and the reply is incomplete; after Done or Failed the rest of `data` is untouched.
  Status feed(std::span<const std::uint8_t> data, std::size_t& consumed);
  // The stream ended cleanly: fails with the message for the place where it ended.
  Status end_of_stream();
  // The stream reported an error: fails with its text.
  void fail_with(TwError error);

  Status status() const noexcept;
  const TwError& error() const noexcept { return error_; }
  TwError take_error() { return std::move(error_); }
  RespWireFrame take_frame() { return std::move(frame_); }
  RespValue take_value();
  std::string take_line() { return std::move(line_result_); }
  std::optional<std::string> take_bulk() { return std::move(bulk_result_); }

 private:
  enum class Target : std::uint8_t { Value, WireFrame, Line, BulkPayload };
  enum class Phase : std::uint8_t {
    StartFrame,
    BulkHeader,
    Line,
    Payload,
    Terminator,
    Done,
    Failed
  };
  enum class BulkKind : std::uint8_t { Bulk, BlobError, Bare };

  struct Aggregate {
    enum class Kind : std::uint8_t { Array, Map, AttributePairs, AttributeTarget, Push };
    Kind kind = Kind::Array;
    std::uint32_t depth = 0;      // depth of the aggregate frame itself
    std::uint32_t push_run = 0;   // push frames skipped in a row for the element being read
    std::uint64_t remaining = 0;  // elements still to read
    std::vector<RespValue> items;
  };

  RespDecoder(Target target, RespBudget* budget, std::uint32_t depth);

  bool start_frame();
  bool on_line(std::string_view line);
  bool on_header(std::string_view content);
  bool start_bulk(std::string_view length_text, BulkKind kind);
  bool finish_bulk(std::string&& payload);
  std::size_t take_bulk_run(const char* p, std::size_t n);
  template <class T>
  bool emit(T&& alt);
  bool deliver(RespWireFrame&& frame);
  bool fail(std::string_view message);

  Target target_;
  Phase phase_;
  BulkKind bulk_kind_ = BulkKind::Bulk;
  bool payload_reserved_ = false;
  std::uint8_t terminator_len_ = 0;
  char terminator_[2] = {0, 0};
  std::uint32_t base_depth_ = 0;
  std::uint32_t frame_depth_ = 0;
  std::uint32_t top_push_run_ = 0;
  RespBudget* budget_ = nullptr;
  std::uint64_t missing_ = 0;  // payload bytes still to read
  std::string line_;           // a header line split across reads
  std::string payload_;        // a bulk payload split across reads
  std::string length_text_;    // the input of a bulk_payload decoder
  std::vector<Aggregate> stack_;
  RespWireFrame frame_;
  std::string line_result_;
  std::optional<std::string> bulk_result_;
  TwError error_;
};

// A synchronous buffered byte source for the read operations below.
class RespReader {
 public:
  virtual ~RespReader() = default;
  // The buffered bytes, reading more first when none are buffered; empty at the end of the
  // stream; an error when the read fails.
  virtual Result<std::span<const std::uint8_t>> fill_buffer() = 0;
  virtual void consume(std::size_t n) = 0;
};

// Serves bytes from memory in chunks (the sizes cycle through `chunk_sizes`; empty means all at
// once), then the end of the stream, or `end_error` when one is set.
class MemoryRespReader final : public RespReader {
 public:
  explicit MemoryRespReader(std::string_view data, std::vector<std::size_t> chunk_sizes = {});

  Result<std::span<const std::uint8_t>> fill_buffer() override;
  void consume(std::size_t n) override;

  std::size_t position() const noexcept { return pos_; }
  std::optional<TwError> end_error;

 private:
  std::string_view data_;
  std::vector<std::size_t> chunk_sizes_;
  std::size_t next_chunk_ = 0;
  std::size_t pos_ = 0;
  std::size_t buffer_end_ = 0;
};

// Runs a decoder over a reader until it is done or fails.
RespDecoder::Status drive(RespDecoder& decoder, RespReader& reader);

[[nodiscard]] Result<RespValue> read_resp_value(RespReader& reader, RespBudget& budget,
                                                std::uint32_t depth = 0);
[[nodiscard]] Result<RespWireFrame> read_resp_wire_frame(RespReader& reader, RespBudget& budget,
                                                         std::uint32_t depth = 0);
[[nodiscard]] Result<std::optional<std::string>> read_bulk_payload(std::string_view length_text,
                                                                   RespReader& reader,
                                                                   RespBudget& budget);
[[nodiscard]] Result<std::string> read_bounded_crlf_line(RespReader& reader);

}  // namespace tw::redis
