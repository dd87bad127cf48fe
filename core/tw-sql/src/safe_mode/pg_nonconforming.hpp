#pragma once

// A PostgreSQL statement as a server reads it with standard_conforming_strings off (a server
// default, or set in the session): there a plain or national string literal takes backslash
// escapes as an E'...' literal does, so "\'" does not end it and what follows may read as code.
// The reading is written out as a text whose ordinary reading gives the same tokens, so that the
// classifier and the call guard judge it as they judge any text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "token_list.hpp"
#include "tw/sql/token.hpp"

namespace tw::sql::safe_mode {

// A plain ('...') or national (N'...') literal token holding a backslash: the two readings take
// its backslashes differently.
bool reads_differently_without_conforming_strings(SqlTokenKind kind, std::string_view t);

// A backslash that takes no quote along leaves every quote where it was: without "\'" a text's
// literals end alike under both readings, and its tokens are the same.
bool has_backslash_quote(std::string_view t);

// The verdict's reason when the second reading of a script would lex more than its budget.
inline constexpr std::string_view kSecondReadingBudgetReason =
    "Too many literals with backslashes to check for calls outside the read-only transaction "
    "(blocked fail-closed)";

class NonconformingReading {
 public:
  enum class Outcome : std::uint8_t {
    Alike,        // every literal ends where it did: the same tokens
    Refused,      // the statement ends inside a literal, identifier or comment: nothing runs
    Written,      // text() holds the reading
    OutOfBudget,  // reading it would lex more than the budget left
  };

  // Reads `text`, a statement that tokens [first, last] of `tokens` cut as lexing it alone does.
  // Where a literal ends elsewhere the rest of the statement is lexed again from there; those
  // bytes are taken from `budget`, shared by the statements of a script.
  Outcome read(std::string_view text, const detail::TokenList& tokens, std::size_t first,
               std::size_t last, std::size_t& budget);

  // The statement with every plain or national literal that holds a backslash written as an
  // E'...' literal; valid until the next read.
  std::string_view text() const { return out_; }

 private:
  std::string out_;
  detail::TokenList relexed_;
};

}  // namespace tw::sql::safe_mode
