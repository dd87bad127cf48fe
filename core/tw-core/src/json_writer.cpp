/*
 * Appends JSON text to a caller's string in compact or indented form. A stack with one flag per
 * open container records whether it already has an element, which decides commas and line breaks.
 * Values pass through before_value() first; key() writes its own separator and sets a flag that
 * makes the following value skip that step. Begin and end calls must pair up, and in an object
 * each key must come before its value.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tw/core/json.hpp"

namespace tw::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// The pair for n starts at offset 2n: 42 is read from offset 84.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of `u` so that they end at `end`, two at a time; returns their start.
char* write_digits(char* end, std::uint64_t u) {
  // For 12345 the loop stores 45, then 23 before it, and leaves 1 for the last step.
  char* p = end;
  while (u >= 100) {
    const std::size_t pair = static_cast<std::size_t>(u % 100) * 2;
    u /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + pair, 2);
  }
  // At most two digits remain here; zero takes the single-digit branch, so it still prints as 0.
  if (u >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + u * 2, 2);
  } else {
    *--p = static_cast<char>('0' + u);
  }
  return p;
}

}  // namespace

void append_int64(std::string& out, std::int64_t v) {
  // Exactly enough for the longest case, a sign and the 19 digits of -9223372036854775808.
  char buf[20];
  char* const end = buf + sizeof buf;
  const auto u = static_cast<std::uint64_t>(v);
  // Negating as unsigned gives the right magnitude even for the minimum, which has no positive
  // int64 counterpart.
  char* p = write_digits(end, v < 0 ? 0 - u : u);
  if (v < 0) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

void append_uint64(std::string& out, std::uint64_t v) {
  // The largest value, 18446744073709551615, fills all 20 bytes; no NUL is needed because append
  // takes a length.
  char buf[20];
  char* const end = buf + sizeof buf;
  const char* p = write_digits(end, v);
  out.append(p, static_cast<std::size_t>(end - p));
}

namespace {

// 1 for the bytes that need an escape inside a JSON string.
constexpr auto kNeedsEscape = [] {
  std::array<std::uint8_t, 256> t{};
  // Bytes from 0x80 up stay unmarked, so UTF-8 sequences are copied as they are.
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  return t;
}();

// `clean` is the length of a prefix already known to need no escapes. Unescaped stretches are
// appended as whole runs: for a"b the run a goes out, then the escaped quote, and the final append
// adds b.
void append_escaped_body(std::string& out, std::string_view s, std::size_t clean) {
  out.append(s.data(), clean);
  std::size_t run = clean;
  for (std::size_t i = clean; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kNeedsEscape[c]) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  const std::size_t old = out.size();
  std::size_t clean = 0;
  // Copy while checking; on the first byte that needs an escape fall back to the slow path.
  out.resize_and_overwrite(old + s.size() + 2, [&](char* d, std::size_t) {
    char* p = d + old;
    *p++ = '"';
    const auto* src = reinterpret_cast<const unsigned char*>(s.data());
    for (; clean < s.size(); ++clean) {
      // The returned length keeps the opening quote and the bytes copied so far. With ab followed
      // by a newline, `clean` is 2 and the string ends after "ab.
      if (kNeedsEscape[src[clean]]) return old + 1 + clean;
      p[clean] = static_cast<char>(src[clean]);
    }
    p[clean] = '"';
    return old + s.size() + 2;
  });
  // The whole text was copied, closing quote included.
  if (clean == s.size()) return;
  std::string_view rest = s.substr(clean);
  append_escaped_body(out, rest, 0);
  out.push_back('"');
}

void JsonWriter::newline_indent() {
  out_ += '\n';
  // Two spaces per open container. The end methods pop their level before calling this, which
  // lines the closing bracket up with the line that opened it.
  out_.append(has_element_.size() * 2, ' ');
}

void JsonWriter::before_value() {
  // key() has already written the comma and marked the container as non-empty.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At top level nothing separates values, so two in a row would be joined directly.
  if (has_element_.empty()) return;
  if (has_element_.back()) out_ += ',';
  if (layout_ == Layout::Indented) newline_indent();
  has_element_.back() = 1;
}

void JsonWriter::key(std::string_view name) {
  const bool pretty = layout_ == Layout::Indented;
  bool comma = false;
  if (!has_element_.empty()) {
    // The flag is read before it is set; the slow path below still needs the old answer.
    comma = has_element_.back() != 0;
    has_element_.back() = 1;
  }
  if (!pretty) {
    // The common case in one pass: ,"name": written straight into the output, the escape test
    // made while copying.
    const std::size_t old = out_.size();
    const std::size_t n = name.size();
    bool clean = true;
    // The 4 extra bytes are the comma, two quotes and the colon; the returned length drops the one
    // left over when there is no comma.
    out_.resize_and_overwrite(old + n + 4, [&](char* d, std::size_t) {
      char* p = d + old;
      if (comma) *p++ = ',';
      *p++ = '"';
      for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (kNeedsEscape[c]) {
          clean = false;
          // Returning the old size throws away the partial key, comma included, and the code below
          // writes it again with escapes.
          return old;
        }
        p[i] = static_cast<char>(c);
      }
      p += n;
      *p++ = '"';
      *p++ = ':';
      return static_cast<std::size_t>(p - d);
    });
    if (clean) {
      after_key_ = true;
      return;
    }
  }
  if (comma) out_ += ',';
  if (pretty) newline_indent();
  append_quoted(out_, name);
  out_ += pretty ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  has_element_.push_back(0);
}

void JsonWriter::end_object() {
  // Read before the pop removes it. An empty container gets no line break, so it stays {} even
  // when indented.
  const bool had = !has_element_.empty() && has_element_.back();
  if (!has_element_.empty()) has_element_.pop_back();
  if (had && layout_ == Layout::Indented) newline_indent();
  out_ += '}';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  has_element_.push_back(0);
}

void JsonWriter::end_array() {
  const bool had = !has_element_.empty() && has_element_.back();
  if (!has_element_.empty()) has_element_.pop_back();
  if (had && layout_ == Layout::Indented) newline_indent();
  out_ += ']';
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void JsonWriter::int64(std::int64_t v) {
  before_value();
  append_int64(out_, v);
}

void JsonWriter::uint64(std::uint64_t v) {
  before_value();
  append_uint64(out_, v);
}

void JsonWriter::float64(double v) {
  before_value();
  // JSON has no form for NaN or infinity, so they are written as null.
  if (std::isfinite(v)) {
    append_json_float(out_, v);
  } else {
    out_.append("null", 4);
  }
}

void JsonWriter::boolean(bool v) {
  before_value();
  if (v) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void JsonWriter::null() {
  before_value();
  out_.append("null", 4);
}

// The text is neither checked nor escaped or re-indented; it must be one complete JSON value for
// the output to stay valid.
void JsonWriter::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

}  // namespace tw::json
