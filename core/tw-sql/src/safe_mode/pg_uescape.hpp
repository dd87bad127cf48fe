#pragma once

// Unicode-escaped PostgreSQL names (U&"d\0061ta", U&"d!0061ta" UESCAPE '!'): the escape
// character that a UESCAPE clause declares, read from the string constant after it as the server
// reads that constant (a plain, escape (E'...') or dollar-quoted literal, and a plain or escape
// literal continued on further lines: '' line break '!'), and the name the escapes spell.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tw::sql::safe_mode {

// A U&"..." identifier token.
bool is_unicode_quoted(std::string_view token);

// The name that `body`, the text between the quotes of a U&"..." identifier with its doubled
// quotes undone, spells with `escape` (one character): an escape followed by four hexadecimal
// digits, or by "+" and six, is that code point, one beyond ASCII as the byte 0x01, which no
// name looked for holds; two escapes are one. An escape followed by anything else stays as it is
// (the server refuses such a name).
std::string unicode_escaped_name(std::string_view body, std::string_view escape);

// The characters a constant stands for, one per reading the server may apply (a plain literal
// takes backslash escapes where standard_conforming_strings is off), each one character in
// UTF-8. Not known when a reading holds anything but one character that every server encoding
// reads alike, or the constant is of a form the server does not take there: the caller must then
// assume the worst.
struct UescapeChars {
  bool known = false;
  std::array<std::string, 2> chars;
  std::size_t count = 0;
};

// `parts` are the texts of the string literal tokens that follow UESCAPE, in text order. The
// lexer makes one token of a constant continued on further lines, so only a single token is
// read; several are several constants, which the server refuses there. A reading in which a
// plain literal would end elsewhere is left to the caller's reading of the whole statement with
// backslash escapes.
UescapeChars uescape_chars(std::span<const std::string_view> parts);

}  // namespace tw::sql::safe_mode
