#include "safe_mode/pg_uescape.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "lexer_internal.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"

namespace tw::sql::safe_mode {
namespace {

enum class Form : std::uint8_t { Plain, Escape, Dollar, Other };

Form form_of(std::string_view t) {
  if (t.starts_with('\'')) return Form::Plain;
  if (t.size() >= 2 && (t[0] == 'E' || t[0] == 'e') && t[1] == '\'') return Form::Escape;
  if (t.starts_with('$')) return Form::Dollar;
  return Form::Other;  // national, bit string, Unicode-escaped: the server refuses them there
}

// The body of a plain literal read as written: a doubled quote is one quote.
void append_verbatim(std::string& out, std::string_view body) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    out += body[i];
    if (body[i] == '\'' && i + 1 < body.size() && body[i + 1] == '\'') ++i;
  }
}

enum class Escaped : std::uint8_t {
  Read,
  Parts,    // the escapes end the literal before its last quote
  Unknown,  // a value the server refuses, or one that depends on its encoding
};

std::optional<std::uint32_t> digits_value(std::string_view s, std::size_t at, std::size_t n,
                                          int base) {
  if (at + n > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = at; k < at + n; ++k) {
    const int d = unicode::hex_digit_value(s[k]);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
  }
  return v;
}

// The longest run of up to `most` digits of `base` at `at`.
std::size_t digit_run(std::string_view s, std::size_t at, std::size_t most, int base) {
  std::size_t n = 0;
  while (n < most && at + n < s.size()) {
    const int d = unicode::hex_digit_value(s[at + n]);
    if (d < 0 || d >= base) break;
    ++n;
  }
  return n;
}

// The body of a literal read with backslash escapes, as an E'...' literal is.
Escaped append_escaped(std::string& out, std::string_view body) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\'') {
      if (i + 1 >= body.size() || body[i + 1] != '\'') return Escaped::Parts;
      out += '\'';
      ++i;
      continue;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= body.size()) return Escaped::Parts;  // it takes the closing quote along
    const char e = body[i + 1];
    if (e >= '0' && e <= '7') {
      const std::size_t n = digit_run(body, i + 1, 3, 8);
      const std::uint32_t byte = *digits_value(body, i + 1, n, 8) & 0xFF;
      // A byte beyond ASCII is a character only in some encodings; a zero byte is refused.
      if (byte == 0 || byte >= 0x80) return Escaped::Unknown;
      out += static_cast<char>(byte);
      i += n;
    } else if (e == 'x' && digit_run(body, i + 2, 2, 16) > 0) {
      const std::size_t n = digit_run(body, i + 2, 2, 16);
      const std::uint32_t byte = *digits_value(body, i + 2, n, 16);
      if (byte == 0 || byte >= 0x80) return Escaped::Unknown;
      out += static_cast<char>(byte);
      i += 1 + n;
    } else if (e == 'u' || e == 'U') {
      const std::size_t n = e == 'u' ? 4 : 8;
      const auto cp = digits_value(body, i + 2, n, 16);
      // Surrogate pairs are joined by the server; no name needs them.
      if (!cp || *cp == 0 || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) {
        return Escaped::Unknown;
      }
      unicode::append_utf8(out, static_cast<char32_t>(*cp));
      i += 1 + n;
    } else {
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        default:
          out += e;  // the byte after the backslash stands for itself
      }
      ++i;
    }
  }
  return Escaped::Read;
}

bool one_character(std::string_view s) {
  std::size_t len = 0;
  return !s.empty() && unicode::decode(s, 0, len).has_value() && len == s.size();
}

// The bodies of a closed constant of the plain or escape form, one per part it is continued
// over, each between its opening and its closing quote.
std::vector<std::string_view> bodies_of(std::string_view constant) {
  detail::PgQuoting quoting{};
  std::size_t body = 0;
  detail::pg_string_opening(constant, quoting, body);
  std::vector<std::string_view> bodies;
  for (;;) {
    const std::size_t close = detail::pg_part_close(constant, body, quoting);
    bodies.push_back(constant.substr(body, close - body));
    const std::size_t next = detail::pg_continuation_quote(constant, close + 1);
    if (next == std::string_view::npos) return bodies;
    body = next + 1;
  }
}

}  // namespace

bool is_unicode_quoted(std::string_view token) {
  return token.size() >= 3 && (token[0] == 'U' || token[0] == 'u') && token[1] == '&' &&
         token[2] == '"';
}

std::string unicode_escaped_name(std::string_view body, std::string_view escape) {
  std::string name;
  const std::size_t e = escape.size();
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (e == 0 || !body.substr(i).starts_with(escape) || i + e >= body.size()) {
      name += body[i];
      continue;
    }
    if (body.substr(i + e).starts_with(escape)) {
      name += escape;
      i += 2 * e - 1;
      continue;
    }
    const bool wide = body[i + e] == '+';
    const std::size_t digits = wide ? 6 : 4;
    const std::size_t from = i + e + (wide ? 1 : 0);
    const auto cp = digits_value(body, from, digits, 16);
    if (!cp) {
      name += body[i];
      continue;
    }
    name += *cp < 0x80 ? static_cast<char>(*cp) : '\x01';
    i = from + digits - 1;
  }
  return name;
}

UescapeChars uescape_chars(std::span<const std::string_view> parts) {
  UescapeChars out;
  // The lexer takes a constant continued over line breaks as one token: several tokens are
  // several constants, which the server does not take there.
  if (parts.size() != 1 || !is_closed_string_literal(parts[0], SqlDialect::Postgres)) return out;
  const std::string_view constant = parts[0];
  const Form form = form_of(constant);
  std::array<std::string, 2> readings;
  std::size_t count = 0;
  if (form == Form::Other) return out;
  if (form == Form::Dollar) {
    const std::size_t tag = constant.find('$', 1) + 1;
    readings[count++] = std::string(constant.substr(tag, constant.size() - 2 * tag));
  } else {
    const std::vector<std::string_view> bodies = bodies_of(constant);
    std::string escaped;
    Escaped read = Escaped::Read;
    for (std::size_t k = 0; k < bodies.size() && read == Escaped::Read; ++k) {
      read = append_escaped(escaped, bodies[k]);
    }
    if (form == Form::Plain) {
      std::string verbatim;
      for (std::string_view b : bodies) append_verbatim(verbatim, b);
      readings[count++] = std::move(verbatim);
    }
    if (read == Escaped::Unknown || (form == Form::Escape && read != Escaped::Read)) return out;
    if (read == Escaped::Read && (count == 0 || escaped != readings[0])) {
      readings[count++] = std::move(escaped);
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (!one_character(readings[k])) return out;
  }
  out.known = true;
  out.chars = std::move(readings);
  out.count = count;
  return out;
}

}  // namespace tw::sql::safe_mode
