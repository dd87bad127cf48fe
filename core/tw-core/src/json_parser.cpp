/*
 * Reads JSON text held in memory, using one cursor over the bytes and a count of the nesting
 * levels still allowed. Reading starts at parse, which takes one value and then requires that only
 * white space follows. Building values is recursive: the first byte picks the branch, and arrays
 * and objects call back for their contents. Skipping a value follows much the same grammar but
 * builds nothing and uses a loop instead of recursion. A failure is returned, not thrown, and the
 * first one ends the reading.
 */
#include "tw/core/json_parser.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "float_format.hpp"
#include "tw/core/unicode.hpp"

namespace tw::json {

namespace detail {

namespace {

// These four bytes are all the white space JSON allows; a form feed or a no-break space is an
// error.
bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lone surrogates never reach here (they are refused), so this is plain UTF-8.
void push_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The power of ten of the leading non-zero digit of a valid, non-zero JSON number, saturated far
// beyond any double's range; only its sign is needed to tell overflow from underflow.
std::int64_t decimal_exponent(std::string_view text) {
  // The exponent stops growing once it reaches 2^40, so it stays below about 1.1e13 and cannot
  // overflow however many digits the text has.
  constexpr std::int64_t kSaturate = std::int64_t{1} << 40;
  std::size_t k = 0;
  if (k < text.size() && text[k] == '-') ++k;
  std::int64_t power = 0;
  if (text[k] != '0') {
    const std::size_t int_start = k;
    while (k < text.size() && is_digit(text[k])) ++k;
    // The digits before the point set the power: 123.4 has three, which gives 2.
    power = static_cast<std::int64_t>(k - int_start) - 1;
    if (k < text.size() && text[k] == '.') ++k;
  } else {
    ++k;
    if (k < text.size() && text[k] == '.') ++k;
    const std::size_t frac_start = k;
    while (k < text.size() && text[k] == '0') ++k;
    // Counts the zeros after the point: 0.00045 has three, which gives -4, as in 4.5e-4.
    power = -static_cast<std::int64_t>(k - frac_start) - 1;
  }
  while (k < text.size() && is_digit(text[k])) ++k;
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
    ++k;
    const bool negative = k < text.size() && text[k] == '-';
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    std::int64_t exponent = 0;
    for (; k < text.size() && is_digit(text[k]); ++k) {
      if (exponent < kSaturate) exponent = exponent * 10 + (text[k] - '0');
    }
    // The written exponent shifts the power found so far: 0.001e400 gives -3 + 400 = 397.
    power += negative ? -exponent : exponent;
  }
  return power;
}

}  // namespace

Error Parser::at(std::size_t index, std::string msg) const {
  std::size_t start_of_line = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
    if (s_[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  return Error{std::move(msg), line, index - start_of_line};
}

// Returns the next byte without consuming it, or nothing at the end of the text.
std::optional<char> Parser::parse_whitespace() {
  while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
  return peek();
}

// The caller has eaten the first letter, so rest is "ull", "rue" or "alse". The byte after the
// word is not looked at: in "nullx" the x is left for the next step to refuse.
R<void> Parser::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    auto c = next_char();
    if (!c) return err(error("EOF while parsing a value"));
    if (*c != expected) return err(error("expected ident"));
  }
  return {};
}

// The cursor stands on the first digit, while start is the index of the minus sign if there is
// one, so that the slice converted at the end carries its sign.
R<Number> Parser::parse_number(bool positive, std::size_t start) {
  auto first = next_char();
  if (!first) return err(error("EOF while parsing a value"));
  bool is_float = false;
  bool overflowed = false;
  std::uint64_t significand = 0;
  if (*first == '0') {
    // A leading zero must stand alone: 0 and 0.5 pass, 01 does not.
    if (is_digit(peek_or_null())) return err(peek_error("invalid number"));
  } else if (*first >= '1' && *first <= '9') {
    significand = static_cast<std::uint64_t>(*first - '0');
    while (is_digit(peek_or_null())) {
      const auto digit = static_cast<std::uint64_t>(peek_or_null() - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap unnoticed. After
      // 1844674407370955161 a 5 still fits and gives the largest 64-bit value; a 6 does not.
      // Digits after an overflow are still eaten, so that the slice covers the whole number.
      if (!overflowed && (significand > (UINT64_MAX - digit) / 10)) overflowed = true;
      if (!overflowed) significand = significand * 10 + digit;
      eat();
    }
  } else {
    return err(error("invalid number"));
  }
  if (peek_or_null() == '.') {
    is_float = true;
    eat();
    bool any = false;
    while (is_digit(peek_or_null())) {
      eat();
      any = true;
    }
    // A point needs a digit after it. "1.x" is an invalid number, while "1." at the end of the
    // text is reported as input that stopped too early.
    if (!any) {
      if (peek()) return err(peek_error("invalid number"));
      return err(peek_error("EOF while parsing a value"));
    }
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    is_float = true;
    eat();
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    auto c = next_char();
    if (!c) return err(error("EOF while parsing a value"));
    if (!is_digit(*c)) return err(error("invalid number"));
    while (is_digit(peek_or_null())) eat();
  }
  // An integer too large for 64 bits is not an error: it falls through and is read as a double.
  if (!is_float && !overflowed) {
    if (positive) return Number::from_u64(significand);
    // Integers have no negative zero, so -0 becomes a double to keep its sign.
    if (significand == 0) return Number::from_f64(-0.0);
    // The magnitude may be one more than INT64_MAX, because INT64_MIN is -9223372036854775808.
    // Subtracting from 0 in unsigned arithmetic wraps to the right bit pattern, where negating a
    // signed value would overflow.
    if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      return Number::from_i64(static_cast<std::int64_t>(0 - significand));
    }
    // From -9223372036854775809 down to minus the largest unsigned value, the result is the
    // nearest double.
    return Number::from_f64(-static_cast<double>(significand));
  }
  // from_chars, unlike strtod, ignores the C locale: a host that sets a comma-decimal
  // LC_NUMERIC must not turn 2.5 into 2.
  const std::string_view text = s_.substr(start, i_ - start);
  double v = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars reports the same error for too large and too small and leaves v unset, so the power
  // of ten decides: 1e400 is refused, 1e-400 reads as zero.
  if (r.ec == std::errc::result_out_of_range) {
    if (decimal_exponent(text) >= 0) return err(error("number out of range"));
    // Too small for a subnormal: reads as zero of its sign.
    v = positive ? 0.0 : -0.0;
  }
  return Number::from_f64(v);
}

// Starts just after the u and reads four hex digits of either case: 00e9 gives 14 * 16 + 9 = 233.
// With fewer than four bytes left, the cursor goes to the end of the text.
R<std::uint16_t> Parser::decode_hex_escape() {
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    return err(error("EOF while parsing a string"));
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = unicode::hex_digit_value(s_[i_ + k]);
    if (h < 0) ok = false;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  // All four bytes are consumed before a bad digit is reported, so the cursor is past the escape
  // whichever digit was wrong.
  i_ += 4;
  if (!ok) return err(error("invalid escape"));
  return static_cast<std::uint16_t>(v);
}

// The backslash has been eaten. Appends the decoded character to out; on failure out may hold an
// unfinished string, which parse_str drops.
R<void> Parser::parse_escape(std::string& out) {
  auto c = next_char();
  if (!c) return err(error("EOF while parsing a string"));
  switch (*c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return err(error("invalid escape"));
  }
  auto n = decode_hex_escape();
  if (!n) return err(n.error());
  if (*n >= 0xDC00 && *n <= 0xDFFF) return err(error("lone leading surrogate in hex escape"));
  if (*n < 0xD800 || *n > 0xDBFF) {
    push_code_point(out, *n);
    return {};
  }
  const std::uint16_t n1 = *n;
  if (!peek()) return err(error("EOF while parsing a string"));
  if (*peek() != '\\') {
    eat();
    return err(error("unexpected end of hex escape"));
  }
  eat();
  if (!peek()) return err(error("EOF while parsing a string"));
  if (*peek() != 'u') {
    eat();
    return err(error("unexpected end of hex escape"));
  }
  eat();
  auto n2 = decode_hex_escape();
  if (!n2) return err(n2.error());
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return err(error("lone leading surrogate in hex escape"));
  // Each half gives ten bits, and the pair counts from 0x10000: D83D and DE00 give 0x3D << 10 |
  // 0x200 = 0xF600, and so U+1F600.
  const std::uint32_t cp =
      ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | static_cast<std::uint32_t>(*n2 - 0xDC00)) +
      0x10000;
  push_code_point(out, cp);
  return {};
}

void Parser::skip_plain_bytes() {
  while (i_ < s_.size()) {
    // Unsigned, because where char is signed the bytes from 0x80 up would be negative and would
    // pass for control characters.
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++i_;
  }
}

// The opening quote has been eaten and the closing one is eaten here. Plain bytes are appended a
// run at a time, with start marking where the current run began.
R<std::string> Parser::parse_str() {
  std::string out;
  std::size_t start = i_;
  for (;;) {
    skip_plain_bytes();
    if (i_ == s_.size()) return err(error("EOF while parsing a string"));
    const char c = s_[i_];
    if (c == '"') {
      out.append(s_.data() + start, i_ - start);
      ++i_;
      return out;
    }
    if (c == '\\') {
      out.append(s_.data() + start, i_ - start);
      ++i_;
      if (auto r = parse_escape(out); !r) return err(r.error());
      // The next run starts after the escape, so its raw text is not copied along with the decoded
      // character.
      start = i_;
      continue;
    }
    ++i_;
    return err(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

// On true the cursor is on the first byte of an element; on false it is still on the closing
// bracket, which end_seq eats. The flag first lets the first element come without a comma and is
// cleared here.
R<bool> Parser::has_next_element(bool& first) {
  auto p = parse_whitespace();
  if (!p) return err(peek_error("EOF while parsing a list"));
  if (*p == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (*p == ',') {
    eat();
    auto q = parse_whitespace();
    if (!q) return err(peek_error("EOF while parsing a value"));
    // Checked here so that "[1,]" is reported as a trailing comma and not as a missing value.
    if (*q == ']') return err(peek_error("trailing comma"));
    return true;
  }
  return err(peek_error("expected `,` or `]`"));
}

// Works as has_next_element does, but true also means that the cursor is on the opening quote of a
// key, which the caller must eat before parse_str.
R<bool> Parser::has_next_key(bool& first) {
  auto p = parse_whitespace();
  if (!p) return err(peek_error("EOF while parsing an object"));
  if (*p == '}') return false;
  if (first) {
    first = false;
    if (*p == '"') return true;
    return err(peek_error("key must be a string"));
  }
  if (*p == ',') {
    eat();
    auto q = parse_whitespace();
    if (!q) return err(peek_error("EOF while parsing a value"));
    if (*q == '"') return true;
    if (*q == '}') return err(peek_error("trailing comma"));
    return err(peek_error("key must be a string"));
  }
  return err(peek_error("expected `,` or `}`"));
}

R<void> Parser::parse_object_colon() {
  auto p = parse_whitespace();
  if (!p) return err(peek_error("EOF while parsing an object"));
  if (*p == ':') {
    eat();
    return {};
  }
  return err(peek_error("expected `:`"));
}

// After parse_value's loop the closing bracket is next, so the first branch is taken. The others
// tell what is in the way when elements are left over: a comma before the bracket, or something
// more.
R<void> Parser::end_seq() {
  auto p = parse_whitespace();
  if (!p) return err(peek_error("EOF while parsing a list"));
  if (*p == ']') {
    eat();
    return {};
  }
  if (*p == ',') {
    eat();
    auto q = parse_whitespace();
    if (q && *q == ']') return err(peek_error("trailing comma"));
    return err(peek_error("trailing characters"));
  }
  return err(peek_error("trailing characters"));
}

// The counterpart for objects; a comma here is reported as such without looking past it.
R<void> Parser::end_map() {
  auto p = parse_whitespace();
  if (!p) return err(peek_error("EOF while parsing an object"));
  if (*p == '}') {
    eat();
    return {};
  }
  if (*p == ',') return err(peek_error("trailing comma"));
  return err(peek_error("trailing characters"));
}

R<void> Parser::end() {
  if (parse_whitespace()) return err(peek_error("trailing characters"));
  return {};
}

// On success the cursor is just after the value; white space behind it is left for the next step.
R<Value> Parser::parse_value() {
  auto p = parse_whitespace();
  if (!p) return err(peek_error("EOF while parsing a value"));
  switch (*p) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return err(r.error());
      return Value();
    case 't':
      eat();
      if (auto r = parse_ident("rue"); !r) return err(r.error());
      return Value(true);
    case 'f':
      eat();
      if (auto r = parse_ident("alse"); !r) return err(r.error());
      return Value(false);
    case '-': {
      // Taken before the sign is eaten, so that the number's slice includes it.
      const std::size_t start = i_;
      eat();
      auto n = parse_number(false, start);
      if (!n) return err(n.error());
      return Value(*n);
    }
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return err(s.error());
      return Value(std::move(*s));
    }
    case '[': {
      // Takes one nesting level, which bounds the recursion; a text nested too deeply gives an
      // error instead of exhausting the stack.
      if (!enter()) return err(peek_error("recursion limit exceeded"));
      eat();
      Array items;
      bool first = true;
      // Failures inside the loop are kept here and not returned at once, so that the single
      // leave() below runs on every way out and the level is given back.
      std::optional<Error> failure;
      for (;;) {
        auto more = has_next_element(first);
        if (!more) {
          failure = more.error();
          break;
        }
        if (!*more) break;
        auto v = parse_value();
        if (!v) {
          failure = v.error();
          break;
        }
        items.push_back(std::move(*v));
      }
      leave();
      if (failure) return err(*failure);
      if (auto r = end_seq(); !r) return err(r.error());
      return Value(std::move(items));
    }
    case '{': {
      if (!enter()) return err(peek_error("recursion limit exceeded"));
      eat();
      Object members;
      bool first = true;
      std::optional<Error> failure;
      for (;;) {
        auto more = has_next_key(first);
        if (!more) {
          failure = more.error();
          break;
        }
        if (!*more) break;
        eat();  // opening quote of the key
        auto key = parse_str();
        if (!key) {
          failure = key.error();
          break;
        }
        // Checked as soon as the key is read, before its value. Without the option the later value
        // replaces the earlier: {"a":1,"a":2} gives 2.
        if (options_.reject_duplicate_keys && members.contains(*key)) {
          failure = error("duplicate field `" + *key + "`");
          break;
        }
        if (auto r = parse_object_colon(); !r) {
          failure = r.error();
          break;
        }
        auto v = parse_value();
        if (!v) {
          failure = v.error();
          break;
        }
        members.insert_or_assign(std::move(*key), std::move(*v));
      }
      leave();
      if (failure) return err(*failure);
      if (auto r = end_map(); !r) return err(r.error());
      return Value(std::move(members));
    }
    default:
      if (is_digit(*p)) {
        // The cursor has not moved past the first digit, so it is also the start of the slice.
        auto n = parse_number(true, i_);
        if (!n) return err(n.error());
        return Value(*n);
      }
      // Forms that JSON lacks end here, such as +1, .5 and NaN.
      return err(peek_error("expected value"));
  }
}

// The opening quote has been eaten. Escapes must be well formed, but \u escapes are not paired.
R<void> Parser::skip_str() {
  for (;;) {
    skip_plain_bytes();
    if (i_ == s_.size()) return err(error("EOF while parsing a string"));
    const char c = s_[i_];
    if (c == '"') {
      ++i_;
      return {};
    }
    if (c != '\\')
      return err(error("control character (\\u0000-\\u001F) found while parsing a string"));
    ++i_;
    auto e = next_char();
    if (!e) return err(error("EOF while parsing a string"));
    switch (*e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        // The four digits must still be hexadecimal; their value is dropped.
        if (auto h = decode_hex_escape(); !h) return err(h.error());
        break;
      default:
        return err(error("invalid escape"));
    }
  }
}

// The sign, if any, has been eaten. Only the grammar is checked: no value is made.
R<void> Parser::skip_number() {
  // Range is not checked either: 1e400 passes here, though parse_number refuses it.
  const char first = peek_or_null();
  if (first == '0') {
    eat();
    if (is_digit(peek_or_null())) return err(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    eat();
    while (is_digit(peek_or_null())) eat();
  } else {
    if (peek()) eat();
    return err(error("invalid number"));
  }
  if (peek_or_null() == '.') {
    eat();
    if (!is_digit(peek_or_null())) return err(peek_error("invalid number"));
    while (is_digit(peek_or_null())) eat();
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    if (!is_digit(peek_or_null())) {
      if (peek()) eat();
      return err(error("invalid number"));
    }
    while (is_digit(peek_or_null())) eat();
  }
  return {};
}

R<void> Parser::ignore_value() {
  // Iterative, so no text can exhaust the stack; each container still takes one level of the
  // depth limit, as it would if it were read, and gives it back when it closes.
  std::string frames;
  // An early return inside open containers would otherwise keep their levels taken. The destructor
  // puts the count back to its value on entry on every way out.
  struct DepthRestore {
    int& depth;
    int saved;
    ~DepthRestore() { depth = saved; }
  } restore{remaining_depth_, remaining_depth_};
  // Each round takes one scalar or one opening byte, then moves to where the next value must
  // start. In [1,[]] the rounds take the outer bracket, the 1 and the inner bracket; the last
  // round then closes both containers and returns.
  for (;;) {
    auto p = parse_whitespace();
    if (!p) return err(peek_error("EOF while parsing a value"));
    bool opened = false;
    switch (*p) {
      case 'n':
        eat();
        if (auto r = parse_ident("ull"); !r) return err(r.error());
        break;
      case 't':
        eat();
        if (auto r = parse_ident("rue"); !r) return err(r.error());
        break;
      case 'f':
        eat();
        if (auto r = parse_ident("alse"); !r) return err(r.error());
        break;
      case '-':
        eat();
        if (auto r = skip_number(); !r) return err(r.error());
        break;
      case '"':
        eat();
        if (auto r = skip_str(); !r) return err(r.error());
        break;
      case '[':
      case '{':
        if (!enter()) return err(peek_error("recursion limit exceeded"));
        // One byte for each open container, innermost last; it tells which closing byte fits and
        // whether keys are expected.
        frames.push_back(*p);
        eat();
        opened = true;
        break;
      default:
        if (is_digit(*p)) {
          if (auto r = skip_number(); !r) return err(r.error());
          break;
        }
        return err(peek_error("expected value"));
    }
    // After a value (or an opening byte): close finished containers, find the next slot.
    bool accept_comma = !opened;
    for (;;) {
      // With no container open the value is complete, and what follows it is left to the caller.
      if (frames.empty()) return {};
      const char frame = frames.back();
      auto q = parse_whitespace();
      if (!q) {
        return err(peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      }
      // After a comma a value or key is required: "[1,]" fails in the next round with "expected
      // value", where parse_value says "trailing comma".
      if (*q == ',' && accept_comma) {
        eat();
        break;
      }
      if ((*q == ']' && frame == '[') || (*q == '}' && frame == '{')) {
        eat();
        frames.pop_back();
        leave();
        // The container just closed is itself a value of the one around it, so a comma may follow.
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        return err(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      // The container was just opened and is not empty: its first item comes next, without a
      // comma.
      break;
    }
    // Takes the key and colon here, so that the next round starts on a value in objects and arrays
    // alike.
    if (!frames.empty() && frames.back() == '{') {
      auto q = parse_whitespace();
      if (!q) return err(peek_error("EOF while parsing an object"));
      if (*q != '"') return err(peek_error("key must be a string"));
      eat();
      if (auto r = skip_str(); !r) return err(r.error());
      auto c = parse_whitespace();
      if (!c) return err(peek_error("EOF while parsing an object"));
      if (*c != ':') return err(peek_error("expected `:`"));
      eat();
    }
  }
}

// Builds the message for a value of the wrong type. A scalar is read in full so that the message
// can quote it: -5 gives "integer `-5`". If the scalar is itself malformed, its syntax error is
// returned instead.
Error Parser::peek_invalid_type(std::string_view expected) {
  const char c = peek_or_null();
  std::string what;
  switch (c) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return r.error();
      what = "null";
      break;
    case 't':
      eat();
      if (auto r = parse_ident("rue"); !r) return r.error();
      what = "boolean `true`";
      break;
    case 'f':
      eat();
      if (auto r = parse_ident("alse"); !r) return r.error();
      what = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const std::size_t start = i_;
      const bool positive = c != '-';
      if (!positive) eat();
      auto n = parse_number(positive, start);
      if (!n) return n.error();
      switch (n->kind()) {
        case Number::Kind::U64: what = "integer `" + std::to_string(n->u64()) + "`"; break;
        case Number::Kind::I64: what = "integer `" + std::to_string(n->i64()) + "`"; break;
        case Number::Kind::F64: what = "floating point `" + message_float(n->f64()) + "`"; break;
      }
      break;
    }
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return s.error();
      what = "string " + debug_quoted(*s);
      break;
    }
    // Containers are named by their opening byte alone and are not read.
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default: return peek_error("expected value");
  }
  return custom("invalid type: " + what + ", expected " + std::string(expected));
}

// NaN and the infinities are handled first because the digit formatter takes finite values only.
// Large exponents have no plus sign, so 1e16 stays "1e16", and 2 is written "2.0".
std::string message_float(double v) {
  std::string out;
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  append_float_with_exponent_style(out, v, false);
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    // Strings from the reader are valid UTF-8; only single bytes need a look.
    const auto c = static_cast<unsigned char>(s[i]);
    // The first byte gives the length of the character, so that one of several bytes is copied
    // whole.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps a character cut off at the end from reading past the string.
    if (i + len > s.size()) len = s.size() - i;
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(s.data() + i, len);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace detail

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
  detail::Parser p(text, options);
  auto v = p.parse_value();
  if (v) {
    // Text after a complete value turns the success into a failure, and the value is discarded.
    if (auto e = p.end(); !e) v = std::unexpected(e.error());
  }
  if (!v) {
    // Syntax errors and trailing text meet here, so each passes through fix_position once before
    // its line and column are handed out.
    auto e = p.fix_position(v.error());
    return std::unexpected(ParseError{std::move(e.msg), e.line, e.column});
  }
  return std::move(*v);
}

}  // namespace tw::json
