/*
 * Decodes, checks and converts Unicode text. decode_at is the shared core: it reads one UTF-8
 * character or measures the broken bytes at a position, and trimming, lossy copying, the fault
 * search and the conversion to UTF-16 are built on it. ascii_run lets the long scans pass over
 * plain ASCII eight bytes at a time. Broken input is an expected case with an answer that differs
 * by function: stopping there, a replacement character or a fault position. The helpers at the end
 * treat ASCII characters only.
 */
#include "tw/core/unicode.hpp"

#include <cstring>

namespace tw::unicode {
namespace {

inline unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

inline bool is_cont(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Incomplete means that the text ended inside a character that was well formed so far, so more
// bytes could finish it. Invalid cannot be mended by further input.
enum class Step : std::uint8_t { Ok, Invalid, Incomplete };

struct Decoded {
  Step step;
  std::size_t len;  // bytes of the character, or of the maximal invalid subpart
  char32_t cp;
};

// One character at s[i] (i < s.size()). The accepted second-byte ranges are those of the
// well-formed UTF-8 table, so overlong forms, surrogates and values above U+10FFFF are caught at
// the earliest byte and the maximal invalid subpart is as short as possible.
inline Decoded decode_at(std::string_view s, std::size_t i) noexcept {
  const unsigned char b0 = byte_at(s, i);
  if (b0 < 0x80) return {Step::Ok, 1, b0};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  // 0xC0 and 0xC1 are left out, as they could only start overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would give
    // a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would pass
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {Step::Invalid, 1, 0};
  }
  // k is the number of bytes accepted so far, and so also the length to skip on failure: E2 82
  // followed by "a" stops with k = 2. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return {Step::Incomplete, k, 0};
    const unsigned char b = byte_at(s, i + k);
    const bool ok = (k == 1) ? (b >= lo && b <= hi) : is_cont(b);
    if (!ok) return {Step::Invalid, k, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {Step::Ok, need + 1, cp};
}

// Length of the run of ASCII bytes starting at i.
inline std::size_t ascii_run(std::string_view s, std::size_t i) noexcept {
  const std::size_t start = i;
  const std::size_t n = s.size();
  while (i + 8 <= n) {
    std::uint64_t w;
    // memcpy reads the word at any alignment, and the mask tests the top bit of all eight bytes at
    // once, whatever the byte order. A word with a non-ASCII byte is left to the byte loop, which
    // finds the exact place.
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && byte_at(s, i) < 0x80) ++i;
  return i - start;
}

// Byte length of a White_Space character that ends `s`, or 0.
inline std::size_t trailing_space_len(std::string_view s) noexcept {
  const std::size_t n = s.size();
  if (n == 0) return 0;
  const unsigned char last = byte_at(s, n - 1);
  if (last < 0x80) return is_white_space(last) ? 1 : 0;
  // Every non-ASCII white-space character is 2 or 3 bytes; its first byte is a lead byte, so
  // a match here is a whole character even inside otherwise invalid text.
  for (std::size_t len : {std::size_t{2}, std::size_t{3}}) {
    if (n < len) break;
    const std::size_t at = n - len;
    const Decoded d = decode_at(s, at);
    // The lengths must agree, since a shorter character may start at this position. U+3000 is E3
    // 80 80: with len 2 decoding starts on 80 and fails, with len 3 it matches.
    if (d.step == Step::Ok && d.len == len) return is_white_space(d.cp) ? len : 0;
  }
  return 0;
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
  // Of the control characters here only tab to carriage return count, so 0x1C to 0x1F do not.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Broken bytes end the trimming just as a visible character does, so they are kept.
std::string_view trim_start(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_at(s, i);
    if (d.step != Step::Ok || !is_white_space(d.cp)) break;
    i += d.len;
  }
  return s.substr(i);
}

// Works backwards one character at a time, so the cost depends on what is removed and not on the
// length of the text.
std::string_view trim_end(std::string_view s) noexcept {
  while (std::size_t len = trailing_space_len(s)) s.remove_suffix(len);
  return s;
}

std::string_view trim(std::string_view s) noexcept {
  return trim_end(trim_start(s));
}

bool is_blank(std::string_view s) noexcept {
  return trim_start(s).empty();
}

// len is at least 1 on every path, so a caller that adds it to i moves on even after an empty
// result.
std::optional<char32_t> decode(std::string_view s, std::size_t i, std::size_t& len) noexcept {
  if (i >= s.size()) {
    len = 1;
    return std::nullopt;
  }
  const Decoded d = decode_at(s, i);
  len = d.len;
  if (d.step != Step::Ok) return std::nullopt;
  return d.cp;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past the Unicode range become U+FFFD, which keeps the output well
  // formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 2);
  } else if (c < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (c >> 12)),
                       static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 4);
  }
}

// Copies valid runs whole and puts one U+FFFD for each broken subpart: "a", FF, "b" gives "a", EF
// BF BD, "b". good_from is then set behind the broken bytes, where the next run starts.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  std::size_t good_from = 0;  // start of the valid run not yet copied
  while (i < bytes.size()) {
    i += ascii_run(bytes, i);
    if (i >= bytes.size()) break;
    const Decoded d = decode_at(bytes, i);
    if (d.step == Step::Ok) {
      i += d.len;
      continue;
    }
    out.append(bytes.substr(good_from, i - good_from));
    out.append("\xEF\xBF\xBD");
    i += d.len;
    good_from = i;
  }
  out.append(bytes.substr(good_from));
  return out;
}

std::string Utf8Fault::to_string() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i += ascii_run(bytes, i);
    if (i >= bytes.size()) break;
    const Decoded d = decode_at(bytes, i);
    if (d.step == Step::Ok) {
      i += d.len;
      continue;
    }
    Utf8Fault fault;
    fault.valid_up_to = i;
    // error_len stays empty for a character cut off by the end of the text, which to_string
    // reports as incomplete.
    if (d.step == Step::Invalid) fault.error_len = d.len;
    return fault;
  }
  return std::nullopt;
}

std::size_t utf16_length(std::string_view s) noexcept {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t run = ascii_run(s, i);
    units += run;
    i += run;
    if (i >= s.size()) break;
    const Decoded d = decode_at(s, i);
    if (d.step == Step::Ok) {
      // Four UTF-8 bytes mean a character above U+FFFF, which takes a surrogate pair.
      units += d.len == 4 ? 2 : 1;
      i += d.len;
    } else {
      // Each byte at which decoding fails counts as one unit, and the scan goes on at the next
      // byte.
      units += 1;
      i += 1;
    }
  }
  return units;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(3 * s.size());  // the most one code unit takes; a pair takes 4 bytes for 2 units
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner is encoded by hand, as append_utf8 would turn it into
      // U+FFFD. D800 becomes ED A0 80, which utf8_to_utf16 reads back as D800.
      const char b[3] = {static_cast<char>(0xE0 | (u >> 12)),
                         static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (u & 0x3F))};
      out.append(b, 3);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for any input, since no sequence gives more units than it has bytes.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_at(s, i);
    if (d.step == Step::Ok) {
      if (d.cp < 0x10000) {
        out.push_back(static_cast<char16_t>(d.cp));
      } else {
        // 0x1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its low ten bits,
        // 0x200, give DE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((d.cp - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((d.cp - 0x10000) & 0x3FF)));
      }
      i += d.len;
    } else if (byte_at(s, i) == 0xED && i + 2 < s.size() && byte_at(s, i + 1) >= 0xA0 &&
               byte_at(s, i + 1) <= 0xBF && is_cont(byte_at(s, i + 2))) {
      // For ED A0 80 the middle term is 0x20 << 6 = 0x800, which makes D800.
      out.push_back(static_cast<char16_t>(0xD000 | ((byte_at(s, i + 1) & 0x3F) << 6) |
                                          (byte_at(s, i + 2) & 0x3F)));
      i += 3;
    } else {
      out.push_back(u'\uFFFD');
      i += d.len;
    }
  }
  return out;
}

int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes of multi-byte characters lie outside A-Z and pass unchanged, so length and encoding are
// kept.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  // Also keeps b[i] in range in the loop.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tw::unicode
