#pragma once

// The splitter's statements before their texts are copied, for safe mode, which reads each
// statement's tokens from the token list the split was made of instead of lexing it again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "token_list.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::sql::detail {

struct StatementBounds {
  std::uint64_t byte_start = 0;  // as in StatementSpan
  std::uint64_t byte_end = 0;
  std::string_view text;  // StatementSpan::text, a view into the split text
  // The statement's significant tokens are those of [first_token, last_token] in `tokens`, whose
  // offsets count from `tokens_offset` in the split text.
  const TokenList* tokens = nullptr;
  std::uint64_t tokens_offset = 0;
  std::size_t first_token = 0;
  std::size_t last_token = 0;
  // Ended by a ";" outside every block: the splitter starts afresh after it, in the state of
  // the start of a text.
  bool at_semicolon = false;
};

class StatementVisitor {
 public:
  // False ends the split: the statements after this one are not wanted.
  virtual bool statement(const StatementBounds& s) = 0;

 protected:
  ~StatementVisitor() = default;
};

// Whether lexing s.text on its own cuts the statement's significant tokens as s.tokens does
// (`sql` is the split text).
bool lexes_alike_alone(std::string_view sql, const StatementBounds& s, SqlDialect dialect);

// The statements of split_statements(sql, dialect) in text order; `tokens` is lex(sql, dialect).
// The bounds and their token list are valid during the call of the visitor.
void split_into(std::string_view sql, SqlDialect dialect, const TokenList& tokens,
                StatementVisitor& visitor);

}  // namespace tw::sql::detail
