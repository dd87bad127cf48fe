#pragma once

// Verdict of one statement and of the forms that need more than their first word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "safe_mode/token_view.hpp"
#include "tw/sql/safe_mode.hpp"

namespace tw::sql::safe_mode {

// Inner statements are classified one level deeper only below this depth; at it, every
// construct that needs an inner classification is blocked.
inline constexpr std::uint64_t kMaxDepth = 8;

// The reason of an EXPLAIN that only shows a plan: it runs nothing of the statement it explains.
inline constexpr std::string_view kPlainExplainReason = "Read-only EXPLAIN plan";

// A verdict before its action is known: the action field stays Allow until the statement
// classifier sets it from the level.
inline SafeModeAssessment verdict(StatementSafetyClass c, std::string reason) {
  return SafeModeAssessment{c, SafeModeAction::Allow, std::move(reason)};
}

// Keeps the more severe of `held` and `candidate`; on equal rank the one held first stays.
inline void keep_most_severe(std::optional<SafeModeAssessment>& held,
                             SafeModeAssessment&& candidate) {
  if (!held || is_more_severe(candidate.safety_class, held->safety_class)) {
    held = std::move(candidate);
  }
}

inline bool is_destructive(const std::optional<SafeModeAssessment>& a) {
  return a && a->safety_class == StatementSafetyClass::Destructive;
}

SafeModeAssessment evaluate_single_statement_depth(std::string_view text, SafeModeLevel level,
                                                   SqlDialect dialect, std::uint64_t depth);
// The same with the views' memory lent by the caller.
SafeModeAssessment evaluate_single_statement_depth(std::string_view text, SafeModeLevel level,
                                                   SqlDialect dialect, std::uint64_t depth,
                                                   ViewBuffers& buffers);

// The verdict of a top-level statement whose significant tokens are among tokens [first, last]
// of `list`, in whose text `text` starts at `text_start`; lexing `text` on its own must cut it
// alike.
SafeModeAssessment evaluate_statement_tokens(std::string_view text, const detail::TokenList& list,
                                             std::uint64_t text_start, std::size_t first,
                                             std::size_t last, SafeModeLevel level,
                                             SqlDialect dialect, ViewBuffers& buffers);

// Statements that start with WITH; default read_only "Read-only CTE query".
SafeModeAssessment classify_cte(const TokenView& v, SqlDialect dialect);

// PRAGMA in sqlite and duckdb: the statement from token `start`, the word PRAGMA, to the end.
SafeModeAssessment classify_pragma(const TokenView& v, std::size_t start, SqlDialect dialect);

// Further statements after the first word of a T-SQL batch; nothing when none is found.
std::optional<SafeModeAssessment> scan_mssql_embedded_statements(const TokenView& v);

// What is left to do for a statement once its own tokens have been read: either its verdict,
// or the inner texts to be judged one level deeper. The statement's token view is released
// before those are judged, so nesting never keeps more than one view alive.
struct InnerWork {
  enum class Kind : std::uint8_t {
    Verdict,   // `verdict` is the answer
    Pieces,    // the most severe of `pieces`, over read_only "Read-only query"
    Segments,  // the most severe candidate of `segments`
    Wrap,      // `verdict` is the default; a rank-3 or rank-4 inner verdict replaces it
    Explain,   // the analysed inner statement of EXPLAIN
  };
  struct Segment {
    std::optional<std::string_view> inner;          // judged one level deeper
    std::optional<SafeModeAssessment> malformed;    // in place of an inner text
    std::optional<SafeModeAssessment> after_paren;  // from the tokens after its ")"
  };

  Kind kind = Kind::Verdict;
  SafeModeAssessment verdict;
  std::vector<std::string_view> pieces;
  std::vector<Segment> segments;
  std::string_view inner;
  std::string_view prefix;
  bool variable = false;  // Explain: a MySQL INTO @variable option
};

// EXPLAIN and its MySQL synonyms; `analyse` starts on for MySQL's ANALYZE <statement>.
InnerWork classify_explain(const TokenView& v, SqlDialect dialect, std::uint64_t depth,
                           bool analyse);

}  // namespace tw::sql::safe_mode
