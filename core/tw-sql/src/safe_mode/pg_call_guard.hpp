#pragma once

// PostgreSQL's built-in functions that no read-only statement may call, although a statement
// that calls them reads as a query: those that act outside the transaction (signals, server
// files, connections of their own, replication, statistics, WAL, backups) and those that change
// state inside it (sequences, large objects, settings, notifications). Functions written by
// users are not known here and can still write.

#include <cstddef>
#include <optional>
#include <string_view>

#include "split_internal.hpp"
#include "token_list.hpp"
#include "tw/sql/safe_mode.hpp"

namespace tw::sql::safe_mode {

// Looks for such calls in one postgres script. A call is a name token (bare, quoted, U&-quoted,
// schema-qualified, any case) followed by "(" after optional white space and comments; a column
// or a literal that only spells the name is no call. The text is read as the server does with
// standard_conforming_strings on and, statement by statement, with it off, so that backslashes
// in literals hide nothing.
class PgCallGuard {
 public:
  explicit PgCallGuard(std::string_view sql);
  PgCallGuard(const PgCallGuard&) = delete;
  PgCallGuard& operator=(const PgCallGuard&) = delete;

  // Reads a statement of the script the second way; the splitter's statements are offered in
  // order, each once.
  void statement(const detail::StatementBounds& s);

  // The verdict, its action not yet set, naming the first function called: a call found in the
  // script as the server reads it by default, else one found by the second reading of the
  // statements offered. A call is mutating_with_where; a script whose second reading would take
  // too long is destructive (blocked fail-closed). Only a verdict more severe than `statements`,
  // the class of the script's statements, is returned. `tokens` is lex(sql, postgres).
  std::optional<SafeModeAssessment> verdict(const detail::TokenList& tokens,
                                            StatementSafetyClass statements) const;

 private:
  std::optional<SafeModeAssessment> first_call(const detail::TokenList& tokens) const;

  std::string_view sql_;
  std::size_t budget_;          // bytes lexed again by the second reading, over the whole script
  std::size_t next_backslash_;  // in the script, at or after the last statement offered
  std::optional<SafeModeAssessment> escaped_;  // the second reading's first finding
  detail::TokenList own_;                      // a statement lexed on its own
  detail::TokenList relexed_;  // the rest of a statement after a literal that reads otherwise
};

}  // namespace tw::sql::safe_mode
