#include "safe_mode/pg_nonconforming.hpp"

#include <optional>

#include "lexer_internal.hpp"
#include "safe_mode/pg_uescape.hpp"
#include "tw/sql/lexer.hpp"

namespace tw::sql::safe_mode {
namespace {

using EscapedLiteral = detail::PgConstantEnd;

// The literal starting at `start` cut by the escape rules, in every part it is continued over:
// a backslash takes the next byte along.
EscapedLiteral escaped_literal(std::string_view sql, std::size_t start) {
  return detail::pg_constant_end(sql, sql.find('\'', start) + 1, detail::PgQuoting::Escapes);
}

// A string, quoted identifier or block comment that the text ends inside: the server refuses
// the whole text then, before running any of it.
bool ends_open(SqlTokenKind kind, std::string_view t) {
  switch (kind) {
    case SqlTokenKind::StringLiteral:
      return !is_closed_string_literal(t, SqlDialect::Postgres);
    case SqlTokenKind::Identifier:
      return (t.starts_with('"') || is_unicode_quoted(t)) &&
             !is_closed_quoted_identifier(t, SqlDialect::Postgres);
    case SqlTokenKind::Comment:
      return t.starts_with("/*") && !(t.size() >= 4 && t.ends_with("*/"));
    default:
      return false;
  }
}

}  // namespace

bool reads_differently_without_conforming_strings(SqlTokenKind kind, std::string_view t) {
  if (kind != SqlTokenKind::StringLiteral) return false;
  const bool plain = t.starts_with('\'') ||
                     ((t.starts_with('N') || t.starts_with('n')) && t.size() > 1 && t[1] == '\'');
  return plain && t.find('\\') != std::string_view::npos;
}

bool has_backslash_quote(std::string_view t) {
  for (std::size_t at = t.find('\\'); at != std::string_view::npos; at = t.find('\\', at + 1)) {
    if (at + 1 < t.size() && t[at + 1] == '\'') return true;
  }
  return false;
}

NonconformingReading::Outcome NonconformingReading::read(std::string_view text,
                                                         const detail::TokenList& tokens,
                                                         std::size_t first, std::size_t last,
                                                         std::size_t& budget) {
  out_.clear();
  const detail::TokenList* run = &tokens;
  std::size_t from = first;
  std::size_t to = last + 1;
  std::size_t origin = 0;  // where token `from` of `run` starts in the text
  std::uint64_t shift = run->start(from);
  const auto text_of = [&](std::size_t j) {
    return text.substr(origin + static_cast<std::size_t>(run->start(j) - shift),
                       static_cast<std::size_t>(run->end(j) - run->start(j)));
  };
  std::size_t copied = 0;  // bytes of the text written out so far
  bool parted_once = false;
  for (;;) {
    std::optional<EscapedLiteral> parted;  // the first literal the readings end differently
    for (std::size_t j = from; j < to && !parted; ++j) {
      const std::string_view t = text_of(j);
      if (!reads_differently_without_conforming_strings(run->kind(j), t)) continue;
      const auto start = static_cast<std::size_t>(t.data() - text.data());
      out_.append(text.substr(copied, start - copied));
      if (t.starts_with('\'')) {
        out_ += " E";  // the space keeps a word before the quote from taking the E
        copied = start;
      } else {
        out_ += 'E';  // in place of the N
        copied = start + 1;
      }
      const EscapedLiteral literal = escaped_literal(text, start);
      // A literal left open ends the text inside it: the server refuses it then.
      if (literal.end != start + t.size() || !literal.closed) parted = literal;
    }
    // Where every literal ends alike, both readings give the same tokens.
    if (!parted && !parted_once) return Outcome::Alike;
    parted_once = true;
    if (!parted) {
      // Read to the end: a statement the server refuses as a whole runs nothing.
      if (ends_open(run->kind(to - 1), text_of(to - 1))) return Outcome::Refused;
      break;
    }
    if (parted->end >= text.size()) {
      if (!parted->closed) return Outcome::Refused;
      break;
    }
    if (text.size() - parted->end > budget) return Outcome::OutOfBudget;
    budget -= text.size() - parted->end;
    origin = parted->end;
    detail::lex_into(relexed_, text.substr(origin), SqlDialect::Postgres);
    run = &relexed_;
    from = 0;
    to = relexed_.size();
    shift = 0;
  }
  out_.append(text.substr(copied));
  return Outcome::Written;
}

}  // namespace tw::sql::safe_mode
