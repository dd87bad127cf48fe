/*
 * Encodes Redis commands and decodes RESP2 and RESP3 replies incrementally, from input cut at
 * arbitrary points. feed runs a state machine over phase_: a frame start is charged to the budget,
 * its header line is collected, and the header yields a value, a bulk payload or an open aggregate
 * on stack_. Finished values pass through emit or deliver, which fill and close the aggregates
 * above them. The budget is shared by pointer and must outlive the decoder. For synchronous use,
 * drive pumps a RespReader into a decoder, and the read functions at the end wrap it for each kind
 * of target.
 */
#include "tw/redis/resp.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "tw/core/unicode.hpp"

namespace tw::redis {
namespace {

constexpr std::string_view kMsgDepth = "RESP nesting depth limit exceeded";
constexpr std::string_view kMsgElements = "RESP response exceeds cumulative element budget";
constexpr std::string_view kMsgBytes = "RESP response exceeds cumulative 64 MiB memory budget";
constexpr std::string_view kMsgClosed = "redis connection closed unexpectedly";
constexpr std::string_view kMsgLineTooLong = "RESP header line exceeds 64 KiB limit";
constexpr std::string_view kMsgNoCrlf = "malformed RESP header line missing CRLF terminator";
constexpr std::string_view kMsgEmpty = "empty RESP frame";
constexpr std::string_view kMsgPrefix = "unsupported RESP frame prefix";
constexpr std::string_view kMsgInteger = "invalid RESP integer";
constexpr std::string_view kMsgBulkLen = "invalid RESP bulk length";
constexpr std::string_view kMsgBulkNeg = "invalid negative RESP bulk length";
constexpr std::string_view kMsgMidBulk = "redis connection closed mid-bulk payload";
constexpr std::string_view kMsgBulkCrlf = "malformed RESP bulk string CRLF terminator";
// What the end of the stream reads as where exactly two more bytes were due.
constexpr std::string_view kMsgEarlyEof = "unexpected end of file";
constexpr std::string_view kMsgArrayLen = "invalid RESP array length";
constexpr std::string_view kMsgArrayNeg = "invalid negative RESP array length";
constexpr std::string_view kMsgArrayLimit = "RESP array exceeds element limit";
constexpr std::string_view kMsgMapLen = "invalid RESP3 map length";
constexpr std::string_view kMsgMapLimit = "RESP3 map exceeds element limit";
constexpr std::string_view kMsgAttrLen = "invalid RESP3 attribute length";
constexpr std::string_view kMsgAttrLimit = "RESP3 attribute exceeds element limit";
constexpr std::string_view kMsgPushLen = "invalid RESP3 push length";
constexpr std::string_view kMsgPushLimit = "RESP3 push exceeds element limit";
constexpr std::string_view kMsgBoolean = "invalid RESP3 boolean";
constexpr std::string_view kMsgPushRun = "too many consecutive RESP3 push frames before reply";

// Optional sign, at least one digit, nothing else, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  // from_chars accepts a leading '-' but not '+', so the plus is removed by hand. The second test
  // refuses "+-5", which would otherwise be read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Comparing `end` with the end of the text refuses trailing characters, as in "12a"; overflow
  // shows up in `ec`.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Optional "+", then at least one digit, nothing else, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Negative counts stop here, so "%-1" is an invalid map length, whereas "*-1" is a null array.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string lossy_text(std::string_view s) {
  // ASCII is already valid UTF-8, so the common case is a plain copy without the replacement pass.
  if (is_ascii(s)) return std::string(s);
  return unicode::lossy_utf8(s);
}

// Twice n when that fits within `limit`.
bool pairs_fit(std::uint64_t n, std::uint64_t limit) {
  // The first test keeps 2 * n from wrapping: n = 2^63 would double to 0 and pass the limit check.
  return n <= std::numeric_limits<std::uint64_t>::max() / 2 && 2 * n <= limit;
}

// Produces printable ASCII only. Quotes and backslashes are escaped too, so the closing quote that
// append_debug puts after a bulk string stays unambiguous.
void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          out += "\\x";
          // The high four bits come first: 0xe9 gives kHex[14] and kHex[9], written as \xe9.
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

// Marks each value with its RESP prefix and recurses into arrays. An array of the bulk string "a"
// and the integer 3 prints as [$"a", :3]. Maps were flattened by the decoder, so they print as
// arrays, and a null bulk ($null) stays distinct from a null array (nil).
void append_debug(std::string& out, const RespValue& value) {
  std::visit(
      [&out](const auto& alt) {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, RespValue::SimpleString>) {
          out += '+';
          append_escaped(out, alt.text);
        } else if constexpr (std::is_same_v<T, RespValue::Error>) {
          out += '-';
          append_escaped(out, alt.text);
        } else if constexpr (std::is_same_v<T, RespValue::Integer>) {
          out += ':';
          out += std::to_string(alt.value);
        } else if constexpr (std::is_same_v<T, RespValue::Bulk>) {
          if (!alt.bytes) {
            out += "$null";
          } else {
            out += "$\"";
            append_escaped(out, *alt.bytes);
            out += '"';
          }
        } else if constexpr (std::is_same_v<T, RespValue::Array>) {
          out += '[';
          for (std::size_t i = 0; i < alt.items.size(); ++i) {
            if (i > 0) out += ", ";
            append_debug(out, alt.items[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, RespValue::Nil>) {
          out += "nil";
        } else if constexpr (std::is_same_v<T, RespValue::Boolean>) {
          out += alt.value ? "#t" : "#f";
        } else {
          out += ',';
          append_escaped(out, alt.text);
        }
      },
      value.v);
}

}  // namespace

std::string debug_string(const RespValue& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

Result<void> RespBudget::charge_bytes(std::uint64_t n) {
  // Compared before subtracting because the counter is unsigned and would wrap. A refused charge
  // leaves the budget unchanged.
  if (remaining_bytes < n) return fail(ErrorCode::TransportFailed, std::string(kMsgBytes));
  remaining_bytes -= n;
  return {};
}

// Writes a command as an array of bulk strings: {"GET", "k"} becomes
// "*2\r\n$3\r\nGET\r\n$1\r\nk\r\n". Lengths are counted in bytes, so arguments may contain CRLF or
// zero bytes without escaping.
std::string encode_resp_command_bytes(const std::vector<std::string>& arguments) {
  std::string out;
  out.reserve(16 * arguments.size() + 16);
  char digits[24];
  auto put_count = [&](char prefix, std::size_t n) {
    out += prefix;
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
    out += "\r\n";
  };
  put_count('*', arguments.size());
  for (const auto& arg : arguments) {
    put_count('$', arg.size());
    out += arg;
    out += "\r\n";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// RespDecoder

RespDecoder::RespDecoder(Target target, RespBudget* budget, std::uint32_t depth)
    : target_(target),
      phase_(Phase::StartFrame),
      base_depth_(depth),
      frame_depth_(depth),
      budget_(budget) {}

// Decodes one reply value; push frames that arrive before it are skipped by deliver. Starting at
// depth 0, at most kMaxDepth + 1 aggregates can be open at once, which is what the stack reserves.
RespDecoder RespDecoder::value(RespBudget& budget, std::uint32_t depth) {
  RespDecoder d(Target::Value, &budget, depth);
  d.stack_.reserve(kMaxDepth + 1);
  return d;
}

// Unlike value(), a top-level push frame ends the decoding and is returned as the result.
RespDecoder RespDecoder::wire_frame(RespBudget& budget, std::uint32_t depth) {
  RespDecoder d(Target::WireFrame, &budget, depth);
  d.stack_.reserve(kMaxDepth + 1);
  return d;
}

// Reads a single CRLF line without interpreting it. The budget pointer may be null because on_line
// finishes a Line target before on_header would use it.
RespDecoder RespDecoder::line() {
  RespDecoder d(Target::Line, nullptr, 0);
  d.phase_ = Phase::Line;
  return d;
}

// For a caller that already holds the length text of a bulk header. The length is parsed on the
// first feed, so a bad one is reported as a decoder failure like the rest.
RespDecoder RespDecoder::bulk_payload(std::string_view length_text, RespBudget& budget) {
  RespDecoder d(Target::BulkPayload, &budget, 0);
  d.phase_ = Phase::BulkHeader;
  d.length_text_ = std::string(length_text);
  return d;
}

RespDecoder::Status RespDecoder::status() const noexcept {
  switch (phase_) {
    case Phase::Done:
      return Status::Done;
    case Phase::Failed:
      return Status::Failed;
    default:
      return Status::NeedMore;
  }
}

RespValue RespDecoder::take_value() {
  // Moves the value out, so it should be taken once, after Done. A push frame holds no value and
  // gives a default RespValue.
  if (auto* v = std::get_if<RespValue>(&frame_.v)) return std::move(*v);
  return RespValue{};
}

// Returns false so that the parsing steps can end with `return fail(...)`. feed ignores that
// result and reads phase_ instead, so setting Failed is what stops the machine.
bool RespDecoder::fail(std::string_view message) {
  error_ = TwError(ErrorCode::TransportFailed, message);
  phase_ = Phase::Failed;
  return false;
}

// Lets the code that reads the transport end the decoding with its own error, code included, where
// fail() always uses TransportFailed.
void RespDecoder::fail_with(TwError error) {
  error_ = std::move(error);
  phase_ = Phase::Failed;
}

// Every frame is checked for depth and charged one element before its header is read.
bool RespDecoder::start_frame() {
  // A child lies one level below the innermost open aggregate. Aggregates and their children each
  // cost one element: an array of two integers uses three.
  frame_depth_ = stack_.empty() ? base_depth_ : stack_.back().depth + 1;
  if (frame_depth_ > kMaxDepth) return fail(kMsgDepth);
  if (budget_->remaining_elements == 0) return fail(kMsgElements);
  --budget_->remaining_elements;
  phase_ = Phase::Line;
  return true;
}

bool RespDecoder::on_line(std::string_view line) {
  // The line still includes its '\n', so the '\r' must be second to last. A lone "\n" has size 1
  // and fails on the length test.
  if (line.size() < 2 || line[line.size() - 2] != '\r') return fail(kMsgNoCrlf);
  std::string_view content = line.substr(0, line.size() - 2);
  if (target_ == Target::Line) {
    line_result_ = std::string(content);
    phase_ = Phase::Done;
    return true;
  }
  return on_header(content);
}

bool RespDecoder::on_header(std::string_view content) {
  // The charge covers the prefix and the text but not the CRLF: ":42" costs 3 bytes. take_bulk_run
  // must charge the same amounts.
  if (!budget_->charge_bytes(content.size())) return fail(kMsgBytes);
  if (content.empty()) return fail(kMsgEmpty);
  const char prefix = content.front();
  const std::string_view rest = content.substr(1);
  using Kind = Aggregate::Kind;

  // Pushes an aggregate that waits for `count` child frames. With `keep` false the children are
  // decoded and dropped, so no room is reserved. The cap on the reservation stops a large
  // announced count from allocating memory before the elements arrive.
  auto open = [&](Kind kind, std::uint64_t count, bool keep) {
    Aggregate a;
    a.kind = kind;
    a.depth = frame_depth_;
    a.remaining = count;
    if (keep)
      a.items.reserve(
          static_cast<std::size_t>(std::min<std::uint64_t>(count, kAggregateReserveCap)));
    stack_.push_back(std::move(a));
    phase_ = Phase::StartFrame;
    return true;
  };

  switch (prefix) {
    case '+':
      return emit(RespValue::SimpleString{lossy_text(rest)});
    case '-':
      return emit(RespValue::Error{lossy_text(rest)});
    case ':': {
      auto n = parse_i64(rest);
      if (!n) return fail(kMsgInteger);
      return emit(RespValue::Integer{*n});
    }
    // A verbatim string ('=') is treated as an ordinary bulk, so its format prefix, such as
    // "txt:", stays in the payload.
    case '$':
    case '=':
      return start_bulk(rest, BulkKind::Bulk);
    case '!':
      return start_bulk(rest, BulkKind::BlobError);
    // Sets ('~') are decoded as arrays, in the order received.
    case '*':
    case '~': {
      auto n = parse_i64(rest);
      if (!n) return fail(kMsgArrayLen);
      if (*n == -1) return emit(RespValue::Nil{});
      if (*n < -1) return fail(kMsgArrayNeg);
      const auto count = static_cast<std::uint64_t>(*n);
      // Each element will need one unit of the budget, so a count above what is left could never
      // finish and is refused at once.
      if (count > budget_->remaining_elements) return fail(kMsgArrayLimit);
      // An empty aggregate is delivered immediately, since no child would ever arrive to close it.
      if (count == 0) return emit(RespValue::Array{});
      return open(Kind::Array, count, true);
    }
    case '%': {
      auto n = parse_u64(rest);
      if (!n) return fail(kMsgMapLen);
      if (!pairs_fit(*n, budget_->remaining_elements)) return fail(kMsgMapLimit);
      if (*n == 0) return emit(RespValue::Array{});
      // A map is kept as a flat array of alternating keys and values: "%2" waits for four frames.
      return open(Kind::Map, 2 * *n, true);
    }
    case '|': {
      auto n = parse_u64(rest);
      if (!n) return fail(kMsgAttrLen);
      if (!pairs_fit(*n, budget_->remaining_elements)) return fail(kMsgAttrLimit);
      // An attribute without pairs still decorates the frame after it, so decoding goes straight
      // to waiting for that frame.
      if (*n == 0) return open(Kind::AttributeTarget, 1, false);
      return open(Kind::AttributePairs, 2 * *n, false);
    }
    case '>': {
      auto n = parse_u64(rest);
      if (!n) return fail(kMsgPushLen);
      if (*n > budget_->remaining_elements) return fail(kMsgPushLimit);
      if (*n == 0) return deliver(RespWireFrame{RespWireFrame::Push{}});
      return open(Kind::Push, *n, false);
    }
    case '#':
      if (rest == "t") return emit(RespValue::Boolean{true});
      if (rest == "f") return emit(RespValue::Boolean{false});
      return fail(kMsgBoolean);
    // Doubles and big numbers keep their text, so no precision or range is lost here.
    case ',':
    case '(':
      return emit(RespValue::Number{lossy_text(rest)});
    // The RESP3 null becomes a Bulk without bytes, the same value as "$-1", and not Nil, which
    // stands for "*-1".
    case '_':
      return emit(RespValue::Bulk{});
    default:
      return fail(kMsgPrefix);
  }
}

// The budget admits the announced length before anything is reserved or read.
bool RespDecoder::start_bulk(std::string_view length_text, BulkKind kind) {
  auto n = parse_i64(length_text);
  if (!n) return fail(kMsgBulkLen);
  bulk_kind_ = kind;
  // A length of -1 has no payload or terminator, so the result is final at once: no string for a
  // bare payload, an empty error for '!', a null bulk otherwise.
  if (*n == -1) {
    if (kind == BulkKind::Bare) {
      bulk_result_.reset();
      phase_ = Phase::Done;
      return true;
    }
    if (kind == BulkKind::BlobError) return emit(RespValue::Error{});
    return emit(RespValue::Bulk{});
  }
  if (*n < -1) return fail(kMsgBulkNeg);
  const auto len = static_cast<std::uint64_t>(*n);
  if (!budget_->charge_bytes(len)) return fail(kMsgBytes);
  missing_ = len;
  payload_.clear();
  payload_reserved_ = false;
  terminator_len_ = 0;
  // A zero-length bulk has nothing to collect and goes directly to its CRLF. If the stream ends
  // there, the error is the one for a missing terminator, not for a cut payload.
  phase_ = len == 0 ? Phase::Terminator : Phase::Payload;
  return true;
}

bool RespDecoder::finish_bulk(std::string&& payload) {
  switch (bulk_kind_) {
    case BulkKind::Bare:
      // A bare payload belongs to no frame, so it bypasses deliver and is kept in bulk_result_.
      // Bulk values keep their raw bytes; only the text of a blob error is converted to valid
      // UTF-8.
      bulk_result_ = std::move(payload);
      phase_ = Phase::Done;
      return true;
    case BulkKind::BlobError:
      return emit(RespValue::Error{lossy_text(payload)});
    case BulkKind::Bulk:
      break;
  }
  return emit(RespValue::Bulk{std::move(payload)});
}

// A finished value: the common case, an element of an array that is not yet full, goes
// straight into place.
template <class T>
bool RespDecoder::emit(T&& alt) {
  if (!stack_.empty()) {
    Aggregate& a = stack_.back();
    // The last element, with `remaining` at 1, must go through deliver because it closes the array
    // and perhaps its parents. This shortcut has to repeat what deliver does for other elements:
    // reset push_run, append, count down.
    if ((a.kind == Aggregate::Kind::Array || a.kind == Aggregate::Kind::Map) && a.remaining > 1) {
      a.push_run = 0;
      a.items.emplace_back(std::forward<T>(alt));
      --a.remaining;
      phase_ = Phase::StartFrame;
      return true;
    }
  }
  return deliver(RespWireFrame{RespValue{std::forward<T>(alt)}});
}

// Elements of an array that are bulk strings wholly buffered are read here in one go, the last
// element excepted. Anything unusual (a sign, a long header, a budget running out, a frame cut
// by the buffer's end) is left to the general path, which then sees it untouched.
std::size_t RespDecoder::take_bulk_run(const char* p, std::size_t n) {
  if (stack_.empty()) return 0;
  Aggregate& a = stack_.back();
  // When the children would be too deep, nothing is taken, so that start_frame reports the depth
  // error.
  if ((a.kind != Aggregate::Kind::Array && a.kind != Aggregate::Kind::Map) ||
      a.depth + 1 > kMaxDepth) {
    return 0;
  }
  std::size_t pos = 0;
  while (a.remaining > 1 && budget_->remaining_elements > 0 && pos < n && p[pos] == '$') {
    const std::size_t digits = pos + 1;
    std::size_t end = digits;
    std::uint64_t len = 0;
    // Eighteen digits at most keep `len` below 10^18, so neither the multiplication nor `len + 2`
    // further down can overflow.
    while (end < n && end - digits < 18 && p[end] >= '0' && p[end] <= '9') {
      len = len * 10 + static_cast<std::uint64_t>(p[end] - '0');
      ++end;
    }
    // Nothing has been charged or stored for this frame yet, so leaving the loop here or at the
    // checks below lets feed read it from its first byte.
    if (end == digits || n - end < 2 || p[end] != '\r' || p[end + 1] != '\n') break;
    const std::size_t body = end + 2;
    if (n - body < len + 2 || p[body + len] != '\r' || p[body + len + 1] != '\n') break;
    // Header without CRLF plus payload, as in on_header and start_bulk. For "$5\r\nhello\r\n" the
    // charge is 2 + 5 = 7 bytes, while `pos` moves by 4 + 5 + 2 = 11.
    const std::uint64_t charge = (end - pos) + len;
    if (budget_->remaining_bytes < charge) break;
    --budget_->remaining_elements;
    budget_->remaining_bytes -= charge;
    a.push_run = 0;
    a.items.emplace_back(RespValue::Bulk{std::string(p + body, static_cast<std::size_t>(len))});
    --a.remaining;
    pos = body + static_cast<std::size_t>(len) + 2;
  }
  return pos;
}

// Hands a finished frame to whoever waits for it, closing every aggregate it completes.
bool RespDecoder::deliver(RespWireFrame&& frame) {
  using Kind = Aggregate::Kind;
  // Each pass hands the frame to one level. For "*1\r\n*1\r\n:5\r\n" the 5 completes the inner
  // array, `frame` becomes [5], that completes the outer array, and [[5]] reaches the empty stack
  // as the result. A loop is used in place of recursion.
  for (;;) {
    if (stack_.empty()) {
      // A caller that wants a value does not see push frames; they are dropped and the next frame
      // is read. The limit keeps a stream of nothing but pushes from holding the decoder forever.
      if (target_ == Target::Value && frame.is_push()) {
        if (++top_push_run_ > kMaxPushRun) return fail(kMsgPushRun);
        phase_ = Phase::StartFrame;
        return true;
      }
      frame_ = std::move(frame);
      phase_ = Phase::Done;
      return true;
    }
    Aggregate& a = stack_.back();
    if (a.kind == Kind::AttributeTarget) {
      // The decorated frame stands for the whole attribute frame, a push frame included.
      stack_.pop_back();
      continue;
    }
    // A push may arrive between the elements of an aggregate. It is dropped and does not lower
    // `remaining`, so the announced count still refers to real elements. Any real element resets
    // the run.
    if (frame.is_push()) {
      if (++a.push_run > kMaxPushRun) return fail(kMsgPushRun);
      phase_ = Phase::StartFrame;
      return true;
    }
    a.push_run = 0;
    // The children of push and attribute frames are counted but not stored. The get cannot fail,
    // since push frames have returned above.
    if (a.kind == Kind::Array || a.kind == Kind::Map) {
      a.items.push_back(std::move(std::get<RespValue>(frame.v)));
    }
    if (--a.remaining > 0) {
      phase_ = Phase::StartFrame;
      return true;
    }
    switch (a.kind) {
      case Kind::Array:
      case Kind::Map:
        // The items must be moved out before pop_back, which destroys the aggregate that `a`
        // refers to.
        frame.v = RespValue{RespValue::Array{std::move(a.items)}};
        stack_.pop_back();
        continue;
      case Kind::Push:
        // The finished push now travels up as a frame of its own, so the next pass treats it as
        // any other push: skipped inside an aggregate, returned or skipped at the top level.
        frame.v = RespWireFrame::Push{};
        stack_.pop_back();
        continue;
      case Kind::AttributePairs:
        // The same stack entry now waits for the decorated frame. For "|1\r\n+k\r\n+v\r\n:7\r\n"
        // the two strings are dropped and 7 is delivered as if the attribute were not there.
        a.kind = Kind::AttributeTarget;
        a.remaining = 1;
        phase_ = Phase::StartFrame;
        return true;
      case Kind::AttributeTarget:
        break;  // handled above
    }
  }
}

// Runs phases until the target is done, has failed or needs more input, and reports in `consumed`
// how far it got. NeedMore is returned only when `data` is used up; after Done, bytes beyond the
// frame are left for the caller. Calling it again after Done or Failed consumes nothing and
// repeats the status.
RespDecoder::Status RespDecoder::feed(std::span<const std::uint8_t> data, std::size_t& consumed) {
  const auto* base = reinterpret_cast<const char*>(data.data());
  const std::size_t size = data.size();
  std::size_t pos = 0;
  for (;;) {
    switch (phase_) {
      case Phase::StartFrame:
        // The run leaves at least one element of the array open, so start_frame always has a
        // following frame to begin, even if the buffer is now empty.
        if (pos < size && base[pos] == '$') pos += take_bulk_run(base + pos, size - pos);
        start_frame();
        break;
      case Phase::BulkHeader:
        start_bulk(length_text_, BulkKind::Bare);
        break;
      case Phase::Line: {
        if (pos == size) {
          consumed = pos;
          return Status::NeedMore;
        }
        const char* start = base + pos;
        const std::size_t avail = size - pos;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
        if (lf == nullptr) {
          // The limit is checked before appending, so a peer that never sends a line feed cannot
          // make line_ grow past it.
          if (line_.size() + avail > kMaxHeaderLine) {
            fail(kMsgLineTooLong);
            break;
          }
          line_.append(start, avail);
          pos = size;
          break;
        }
        const std::size_t take = static_cast<std::size_t>(lf - start) + 1;
        if (line_.size() + take > kMaxHeaderLine) {
          fail(kMsgLineTooLong);
          break;
        }
        pos += take;
        if (line_.empty()) {
          // The whole line lies in the caller's buffer and is parsed in place without a copy. A
          // line split across feeds is joined in line_ first.
          on_line(std::string_view(start, take));
        } else {
          line_.append(start, take);
          // Moved into a local so that line_ is empty for the next header while the view given to
          // on_line stays valid.
          std::string line = std::move(line_);
          line_.clear();
          on_line(line);
        }
        // A short payload that is wholly buffered is taken in one piece.
        if (phase_ == Phase::Payload && size - pos >= missing_ + 2 &&
            base[pos + missing_] == '\r' && base[pos + missing_ + 1] == '\n') {
          std::string payload(base + pos, static_cast<std::size_t>(missing_));
          pos += static_cast<std::size_t>(missing_) + 2;
          missing_ = 0;
          finish_bulk(std::move(payload));
        }
        break;
      }
      case Phase::Payload: {
        if (pos == size) {
          consumed = pos;
          return Status::NeedMore;
        }
        if (!payload_reserved_) {
          // Room for the announced size up to a cap; the rest grows as bytes arrive.
          payload_.reserve(
              static_cast<std::size_t>(std::min<std::uint64_t>(missing_, kBulkReserveCap)));
          payload_reserved_ = true;
        }
        // Takes what is there: with 10 bytes missing and 4 in the buffer, 4 are appended and 6
        // wait for the next feed.
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(missing_, size - pos));
        payload_.append(base + pos, take);
        pos += take;
        missing_ -= take;
        if (missing_ == 0) {
          terminator_len_ = 0;
          phase_ = Phase::Terminator;
        }
        break;
      }
      // The two bytes are gathered one by one because CR and LF may arrive in different buffers.
      case Phase::Terminator: {
        while (terminator_len_ < 2 && pos < size) terminator_[terminator_len_++] = base[pos++];
        if (terminator_len_ < 2) {
          consumed = pos;
          return Status::NeedMore;
        }
        if (terminator_[0] != '\r' || terminator_[1] != '\n') {
          fail(kMsgBulkCrlf);
          break;
        }
        std::string payload = std::move(payload_);
        payload_.clear();
        finish_bulk(std::move(payload));
        break;
      }
      case Phase::Done:
        consumed = pos;
        return Status::Done;
      case Phase::Failed:
        consumed = pos;
        return Status::Failed;
    }
  }
}

RespDecoder::Status RespDecoder::end_of_stream() {
  std::size_t consumed = 0;
  // Checks that need no bytes (depth, budget) come before the end of the stream is noticed.
  if (feed(std::span<const std::uint8_t>{}, consumed) != Status::NeedMore) return status();
  // The phase tells where the stream stopped: inside a payload, at the CRLF after it, or at a
  // header, where the connection counts as closed unexpectedly.
  switch (phase_) {
    case Phase::Payload:
      fail(kMsgMidBulk);
      break;
    case Phase::Terminator:
      fail(kMsgEarlyEof);
      break;
    default:
      fail(kMsgClosed);
      break;
  }
  return Status::Failed;
}

// ---------------------------------------------------------------------------------------------
// Memory reader and the synchronous read operations

MemoryRespReader::MemoryRespReader(std::string_view data, std::vector<std::size_t> chunk_sizes)
    : data_(data), chunk_sizes_(std::move(chunk_sizes)) {}

Result<std::span<const std::uint8_t>> MemoryRespReader::fill_buffer() {
  // A new chunk is opened only when the current one is used up; until then the unread rest is
  // returned again. At the end of the data, end_error is returned if set, otherwise an empty span,
  // which drive takes as the end of the stream.
  if (pos_ == buffer_end_) {
    if (pos_ == data_.size()) {
      if (end_error) return std::unexpected(*end_error);
      return std::span<const std::uint8_t>{};
    }
    std::size_t chunk = data_.size() - pos_;
    if (!chunk_sizes_.empty()) {
      // At least one byte is left here, so the clamp bounds are valid, and a chunk size of 0
      // becomes 1 so that progress is certain. Sizes repeat in a cycle: five bytes with sizes {2}
      // arrive as 2, 2 and 1.
      chunk = std::clamp<std::size_t>(chunk_sizes_[next_chunk_], 1, chunk);
      next_chunk_ = (next_chunk_ + 1) % chunk_sizes_.size();
    }
    buffer_end_ = pos_ + chunk;
  }
  return std::span(reinterpret_cast<const std::uint8_t*>(data_.data()) + pos_, buffer_end_ - pos_);
}

void MemoryRespReader::consume(std::size_t n) {
  // Clamped so that a reader can never move past the chunk it has handed out.
  pos_ = std::min(pos_ + n, buffer_end_);
}

// Feeds the decoder from the reader until it finishes or fails. A read error is given to the
// decoder through fail_with, so callers find every failure in take_error.
RespDecoder::Status drive(RespDecoder& decoder, RespReader& reader) {
  for (;;) {
    auto buffered = reader.fill_buffer();
    if (!buffered) {
      // Checks that need no bytes still come first.
      std::size_t consumed = 0;
      if (decoder.feed(std::span<const std::uint8_t>{}, consumed) !=
          RespDecoder::Status::NeedMore) {
        return decoder.status();
      }
      decoder.fail_with(std::move(buffered.error()));
      return RespDecoder::Status::Failed;
    }
    if (buffered->empty()) return decoder.end_of_stream();
    std::size_t consumed = 0;
    auto status = decoder.feed(*buffered, consumed);
    // Only the bytes used are consumed, so several replies can be read from one reader in turn,
    // each call starting where the last one stopped.
    reader.consume(consumed);
    if (status != RespDecoder::Status::NeedMore) return status;
  }
}

// `depth` is the level of the outermost frame, so a caller already inside nested data can count it
// towards the depth limit. The budget belongs to the caller and stays reduced after the call,
// which lets several reads share one.
Result<RespValue> read_resp_value(RespReader& reader, RespBudget& budget, std::uint32_t depth) {
  auto decoder = RespDecoder::value(budget, depth);
  if (drive(decoder, reader) != RespDecoder::Status::Done)
    return std::unexpected(decoder.take_error());
  return decoder.take_value();
}

// Differs from read_resp_value in that a top-level push frame is returned to the caller and not
// skipped.
Result<RespWireFrame> read_resp_wire_frame(RespReader& reader, RespBudget& budget,
                                           std::uint32_t depth) {
  auto decoder = RespDecoder::wire_frame(budget, depth);
  if (drive(decoder, reader) != RespDecoder::Status::Done)
    return std::unexpected(decoder.take_error());
  return decoder.take_frame();
}

// Reads the payload and CRLF that follow a header already parsed by the caller. A length of "-1"
// gives an empty optional, though drive still asks the reader for a buffer first.
Result<std::optional<std::string>> read_bulk_payload(std::string_view length_text,
                                                     RespReader& reader, RespBudget& budget) {
  auto decoder = RespDecoder::bulk_payload(length_text, budget);
  if (drive(decoder, reader) != RespDecoder::Status::Done)
    return std::unexpected(decoder.take_error());
  return decoder.take_bulk();
}

// Returns the line without its CRLF. No budget is involved; the header line limit in feed bounds
// the length.
Result<std::string> read_bounded_crlf_line(RespReader& reader) {
  auto decoder = RespDecoder::line();
  if (drive(decoder, reader) != RespDecoder::Status::Done)
    return std::unexpected(decoder.take_error());
  return decoder.take_line();
}

}  // namespace tw::redis
