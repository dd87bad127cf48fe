#pragma once

// UTF-8 and ASCII text helpers: white space and trimming, validation with the first fault, lossy
// repair, UTF-16 lengths, case folding. Views returned point into the argument.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::unicode {

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c) noexcept;

// Trims White_Space characters (decoded as UTF-8) at both ends / the start / the end.
std::string_view trim(std::string_view s) noexcept;
std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;
bool is_blank(std::string_view s) noexcept;  // empty after trim

// Decodes one UTF-8 character at `s[i]`. On success returns the code point and sets `len`;
// on an invalid or incomplete sequence returns nothing and sets `len` to the length of the
// maximal invalid subpart (at least 1).
std::optional<char32_t> decode(std::string_view s, std::size_t i, std::size_t& len) noexcept;

void append_utf8(std::string& out, char32_t c);

// Each maximal invalid subpart becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

struct Utf8Fault {
  std::size_t valid_up_to = 0;           // byte offset of the first bad sequence
  std::optional<std::size_t> error_len;  // its length; empty when the input ends inside it

  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I"
  std::string to_string() const;
};
// The first fault of the bytes as UTF-8; empty when they are valid UTF-8.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) noexcept;

// Number of UTF-16 code units of valid UTF-8 text (invalid bytes count one unit each).
std::size_t utf16_length(std::string_view s) noexcept;

// UTF-16 (the Windows API's text) as UTF-8. An unpaired surrogate becomes its three-byte form
// (ED A0 80 to ED BF BF), which is not valid UTF-8: validity checks refuse it as they refuse bad
// bytes elsewhere, and utf8_to_utf16 turns it back into the same surrogate, so a name the system
// gave survives the round trip. The result's buffer is allocated once, before it is filled.
std::string utf16_to_utf8(std::u16string_view s);

// UTF-8 as UTF-16. The three-byte form of a surrogate gives that surrogate; every other maximal
// invalid subpart gives one U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);

// The value of an ASCII hexadecimal digit (either case), or -1 for any other byte.
int hex_digit_value(char c) noexcept;

// ASCII-only case helpers.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b) noexcept;

}  // namespace tw::unicode
