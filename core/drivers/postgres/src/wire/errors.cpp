/*
 * Turns the field list of a server error body into a ServerError, and renders errors as text.
 * Parsing is all or nothing, so a malformed body yields no partly filled error.
 */
#include "errors.hpp"

namespace tw::postgres::wire {

std::string ServerError::text() const {
  std::string out = severity + ": " + message;
  if (detail) out += "\nDETAIL: " + *detail;
  if (hint) out += "\nHINT: " + *hint;
  return out;
}

bool ServerError::ends_session() const {
  // The S field may be translated to the server's language, so the untranslated V field is
  // preferred for matching these English words.
  std::string_view s = severity_nonlocalized.empty() ? severity : severity_nonlocalized;
  return s == "FATAL" || s == "PANIC";
}

// Each field is a type byte and a zero-terminated string; a zero type byte ends the list. For
// "SERROR\0\0", end is 6 and i moves to 7, where the terminator is read, leaving i at 8, the body
// size. A repeated type overwrites the earlier value.
std::optional<ServerError> parse_error_fields(std::span<const std::uint8_t> body) {
  ServerError e;
  std::size_t i = 0;
  while (true) {
    if (i >= body.size()) return std::nullopt;
    char type = static_cast<char>(body[i++]);
    if (type == '\0') break;
    std::size_t end = i;
    while (end < body.size() && body[end] != 0) ++end;
    // The value ran to the end of the body without its zero byte.
    if (end >= body.size()) return std::nullopt;
    std::string value(reinterpret_cast<const char*>(body.data() + i), end - i);
    i = end + 1;
    switch (type) {
      case 'S':
        e.severity = std::move(value);
        break;
      case 'V':
        e.severity_nonlocalized = std::move(value);
        break;
      case 'C':
        e.code = std::move(value);
        break;
      case 'M':
        e.message = std::move(value);
        break;
      case 'D':
        e.detail = std::move(value);
        break;
      case 'H':
        e.hint = std::move(value);
        break;
      case 'P':
        e.position = std::move(value);
        break;
      case 'p':
        e.internal_position = std::move(value);
        break;
      case 'q':
        e.internal_query = std::move(value);
        break;
      case 'W':
        e.where = std::move(value);
        break;
      case 's':
        e.schema = std::move(value);
        break;
      case 't':
        e.table = std::move(value);
        break;
      case 'c':
        e.column = std::move(value);
        break;
      case 'd':
        e.datatype = std::move(value);
        break;
      case 'n':
        e.constraint = std::move(value);
        break;
      case 'F':
        e.file = std::move(value);
        break;
      case 'L':
        e.line = std::move(value);
        break;
      case 'R':
        e.routine = std::move(value);
        break;
      default:
        break;  // fields added by later servers
    }
  }
  // Bytes after the terminator reject the whole body.
  if (i != body.size()) return std::nullopt;
  if (e.severity.empty()) e.severity = e.severity_nonlocalized;
  return e;
}

// A server error takes precedence; kind and cause are then left out.
std::string WireError::text() const {
  if (server) return server->text();
  std::string out = kind;
  if (cause) out += ": " + *cause;
  return out;
}

}  // namespace tw::postgres::wire
