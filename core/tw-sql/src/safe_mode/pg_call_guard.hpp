#pragma once

// PostgreSQL's built-in and contrib functions that no read-only statement may call, although a
// statement that calls them reads as a query: those that act outside the transaction (signals,
// server files, connections of their own, replication, statistics, WAL, backups, session locks,
// index maintenance, heap surgery, session state that a rollback keeps) and those that change
// state inside it (sequences, large objects, settings, notifications). A test holds the list
// against every volatile function of the server's catalog. Functions written by users are not
// known here and can still write.
//
// The guard also reads each statement the second way the server may read it, with
// standard_conforming_strings off, and judges that reading too.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "safe_mode/pg_nonconforming.hpp"
#include "safe_mode/token_view.hpp"
#include "split_internal.hpp"
#include "token_list.hpp"
#include "tw/sql/safe_mode.hpp"

namespace tw::sql::safe_mode {

// Looks for such calls in one postgres script. A call is a name token (bare, quoted, U&-quoted
// with or without UESCAPE, schema-qualified, any case) followed by "(", or after a "." (the
// attribute notation (x).f and a column reference t.f, which the server may read as f(x) and
// f(t)), with optional white space and comments between. A column that bears the name of such a
// function after a "." is taken for a call. A name standing alone, an alias (AS name(a, b)) or a
// literal that only spells the name is no call, and neither is one inside an EXPLAIN that only
// shows a plan; an EXPLAIN of EXECUTE evaluates the arguments and is searched. The text is read
// as the server does with standard_conforming_strings on and, statement by statement, with it
// off, so that backslashes in literals hide nothing.
class PgCallGuard {
 public:
  PgCallGuard(std::string_view sql, SafeModeLevel level);
  PgCallGuard(const PgCallGuard&) = delete;
  PgCallGuard& operator=(const PgCallGuard&) = delete;

  // Offered the statements of the script in order, each once, with the verdict of its own
  // reading. Answers, where the second reading differs, the verdict of that reading, which the
  // caller keeps when it is more severe: the statement's verdict is the more severe of the two.
  // When the second reading of the script would take too long, the answer is destructive
  // (blocked fail-closed).
  std::optional<SafeModeAssessment> statement(const detail::StatementBounds& s,
                                              const SafeModeAssessment& own);

  // The verdict, its action not yet set, naming the first function called: a call found in the
  // script as the server reads it by default, else one found by the second reading of the
  // statements offered. A call is mutating_with_where, and only a script whose statements are
  // read_only gets it. `tokens` is lex(sql, postgres).
  std::optional<SafeModeAssessment> verdict(const detail::TokenList& tokens,
                                            StatementSafetyClass statements) const;

  // Whether a statement offered may read otherwise with standard_conforming_strings off: a
  // literal of it ends elsewhere, or the statement ends inside one, or it was lexed alone.
  bool read_differently() const { return read_differently_; }

  // Bytes [begin, end) of the script.
  struct Range {
    std::size_t begin;
    std::size_t end;
  };

 private:
  std::optional<SafeModeAssessment> first_call(const detail::TokenList& tokens) const;

  std::string_view sql_;
  SafeModeLevel level_;
  std::size_t budget_;          // bytes lexed again by the second reading, over the whole script
  std::size_t next_backslash_;  // in the script, at or after the last statement offered
  bool read_differently_ = false;
  std::vector<Range> plain_explains_;          // statements that only plan, in text order
  std::optional<SafeModeAssessment> escaped_;  // the second reading's first call
  detail::TokenList own_;                      // a statement lexed on its own
  NonconformingReading second_;
  detail::TokenList second_tokens_;  // the second reading lexed
  ViewBuffers buffers_;
};

}  // namespace tw::sql::safe_mode
