// Verdict of one statement, chosen by its first word, with the rules for statements that carry
// other statements inside them (parenthesised queries, COPY of a query, CREATE TABLE AS).

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "safe_mode/classifier.hpp"
#include "tw/core/unicode.hpp"

namespace tw::sql::safe_mode {
namespace {

using C = StatementSafetyClass;

constexpr std::string_view kReadOnly = "Read-only query";
constexpr std::string_view kSelectInto =
    "SELECT INTO / OUTFILE creates a table or writes server files";
constexpr std::string_view kPragmaTvf =
    "Mutating SQLite pragma_* table-valued function modifies database state";

// The comparison is exact and case-sensitive, so a word must already have the upper-case form the
// list uses.
template <std::size_t N>
bool in_list(std::string_view w, const std::array<std::string_view, N>& list) noexcept {
  for (std::string_view x : list) {
    if (x == w) return true;
  }
  return false;
}

std::string concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

// Verdict for words that no rule calls read-only: an unknown first word counts as a possible
// change, never as a query.
SafeModeAssessment may_modify(std::string_view word) {
  return verdict(C::MutatingWithWhere, concat("Statement ", word, " may modify database state"));
}

// Packs a finished verdict. The kind keeps its default, so resolve() depends on that default being
// Verdict.
InnerWork answer(SafeModeAssessment a) {
  InnerWork w;
  w.verdict = std::move(a);
  return w;
}

// A text that still holds semicolons (a block body) is judged piece by piece.
InnerWork plan_pieces(const TokenView& v) {
  InnerWork w;
  w.kind = InnerWork::Kind::Pieces;
  const std::string_view text = v.text();
  std::size_t piece_start = 0;
  // Blank pieces are dropped, so "a; ;b" yields two pieces. Token offsets index v.text() directly,
  // which is why they can be used with substr as they are.
  auto take = [&](std::size_t end) {
    const std::string_view piece = unicode::trim(text.substr(piece_start, end - piece_start));
    if (!piece.empty()) w.pieces.push_back(piece);
  };
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v.is_punct(i, ';')) continue;
    const SqlToken& t = v.token(i);
    take(static_cast<std::size_t>(t.byte_start));
    piece_start = static_cast<std::size_t>(t.byte_end);
  }
  // The text after the last semicolon is a piece too: "BEGIN; DELETE FROM t; END" gives "BEGIN",
  // "DELETE FROM t" and "END".
  take(text.size());
  return w;
}

// A statement that starts with "(", possibly a chain of set operations.
InnerWork plan_parenthesized_query(const TokenView& v, SqlDialect dialect, std::uint64_t depth) {
  // Each level of parentheses costs one more recursive evaluation through resolve(), so the limit
  // bounds the stack. Past it the verdict is Destructive, so that deep nesting cannot pass as a
  // query.
  if (depth >= kMaxDepth) {
    return answer(verdict(
        C::Destructive, "Parenthesized query nesting depth limit exceeded (blocked fail-closed)"));
  }
  // Token indexes of one operand of the set operation, both ends included.
  struct Range {
    std::size_t first;
    std::size_t last;
  };
  std::vector<Range> ranges;
  std::size_t seg_start = 0;
  std::size_t paren = 0;
  // `end` is exclusive while Range::last is inclusive. An operand without tokens, as after a
  // trailing UNION, adds no range.
  auto close_segment = [&](std::size_t end) {
    if (end > seg_start) ranges.push_back({seg_start, end - 1});
  };
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v.is_punct(i, '(')) {
      ++paren;
    } else if (v.is_punct(i, ')')) {
      // A stray ")" is ignored; decrementing zero would wrap the unsigned counter and hide every
      // later set operator.
      if (paren > 0) --paren;
    } else if (paren == 0 && v.kind(i) == SqlTokenKind::Keyword &&
               (v.word(i) == "UNION" || v.word(i) == "INTERSECT" || v.word(i) == "EXCEPT")) {
      close_segment(i);
      // An ALL or DISTINCT belongs to the operator, not to the next operand. In "(SELECT 1) UNION
      // ALL (DELETE FROM t)" UNION is token 4, so the first range is 0 to 3, next becomes 6 and
      // the second range is 6 to 10.
      std::size_t next = i + 1;
      if (next < v.size() && (v.is_keyword(next, "ALL") || v.is_keyword(next, "DISTINCT"))) {
        ++next;
      }
      seg_start = next;
      // The loop's own increment then lands on the first token of the next operand, so its "(" is
      // still counted.
      i = next - 1;
    }
  }
  close_segment(v.size());

  InnerWork w;
  w.kind = InnerWork::Kind::Segments;
  for (const Range& r : ranges) {
    InnerWork::Segment seg;
    // An operand without parentheses, such as the second one in "(SELECT 1) UNION SELECT 2", is
    // judged whole.
    if (!v.is_punct(r.first, '(')) {
      seg.inner = v.cut(r.first, r.last);  // nothing to judge when it cannot be cut out
      w.segments.push_back(std::move(seg));
      continue;
    }
    std::size_t close = v.closing_paren(r.first);
    if (close != npos && close > r.last) close = npos;  // cannot happen for a depth-0 "("
    // When the ")" is missing, everything up to the end of the operand counts as the inner
    // statement, so an unbalanced text is still judged.
    const std::size_t inner_last = close != npos ? close - 1 : r.last;
    // For "()" the closing index is r.first + 1, so inner_last equals r.first, nothing is cut and
    // the segment is marked malformed below.
    if (r.first + 1 <= inner_last) seg.inner = v.cut(r.first + 1, inner_last);
    if (!seg.inner) {
      seg.malformed = verdict(C::MutatingWithWhere, "Empty or malformed parenthesized statement");
    }
    // What follows the ")" runs whatever the parentheses held.
    if (close != npos && close < r.last) {
      // The end argument is exclusive, hence r.last + 1. In "(SELECT 1) INTO OUTFILE 'f'" the
      // inner query is read-only, and only this check on the tail raises the verdict to Ddl.
      if (has_select_into_or_outfile(v, close + 1, r.last + 1)) {
        seg.after_paren = verdict(C::Ddl, std::string(kSelectInto));
      } else if (dialect == SqlDialect::Sqlite &&
                 has_mutating_sqlite_pragma_tvf(v, close + 1, r.last + 1)) {
        seg.after_paren = verdict(C::Ddl, std::string(kPragmaTvf));
      }
    }
    w.segments.push_back(std::move(seg));
  }
  return w;
}

// `dflt` is the outer statement's verdict. resolve() returns it unless the inner statement is
// MutatingWithoutWhere or Destructive; then the inner class wins and `prefix` goes before its
// reason.
InnerWork wrap(SafeModeAssessment dflt, std::string_view inner, std::string_view prefix) {
  InnerWork w;
  w.kind = InnerWork::Kind::Wrap;
  w.verdict = std::move(dflt);
  w.inner = inner;
  w.prefix = prefix;
  return w;
}

// Looks for TABLE and then AS outside parentheses, because CREATE TABLE AS runs the statement that
// follows. Other forms, such as CREATE VIEW ... AS, keep the plain Ddl verdict and their query is
// not judged.
InnerWork plan_create(const TokenView& v, std::uint64_t depth) {
  SafeModeAssessment dflt = verdict(C::Ddl, "CREATE modifies database schema or permissions");
  std::size_t paren = 0;
  bool table = false;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v.is_punct(i, '(')) {
      ++paren;
      continue;
    }
    if (v.is_punct(i, ')')) {
      if (paren > 0) --paren;
      continue;
    }
    // Inside parentheses an AS can belong to a column definition, as in "b int GENERATED ALWAYS AS
    // (a)", and a word after a qualifier dot is a name; neither may start the inner statement.
    if (paren != 0 || v.kind(i) != SqlTokenKind::Keyword || preceded_by_qualifier_dot(v, i)) {
      continue;
    }
    if (v.word(i) == "TABLE") {
      table = true;
    } else if (table && v.word(i) == "AS") {
      // Checked only once an inner statement is about to be judged, so an ordinary CREATE at the
      // depth limit is still Ddl.
      if (depth >= kMaxDepth) {
        return answer(verdict(
            C::Destructive, "CREATE TABLE AS nesting depth limit exceeded (blocked fail-closed)"));
      }
      if (i + 1 >= v.size()) return answer(std::move(dflt));
      const auto inner = v.cut(i + 1, v.size() - 1);
      if (!inner) return answer(std::move(dflt));
      return wrap(std::move(dflt), *inner, "CREATE TABLE AS executes inner statement: ");
    }
  }
  return answer(std::move(dflt));
}

InnerWork plan_copy(const TokenView& v, std::uint64_t depth) {
  // Tested before the parenthesis check, so it covers COPY of a table as well as COPY of a query
  // with PROGRAM after the ")".
  if (has_top_level_keyword(v, "PROGRAM")) {
    return answer(verdict(C::Destructive, "COPY PROGRAM executes arbitrary host OS commands"));
  }
  SafeModeAssessment dflt = verdict(C::Ddl, "COPY imports or exports bulk server-side data");
  if (v.size() < 2 || !v.is_punct(1, '(')) return answer(std::move(dflt));
  if (depth >= kMaxDepth) {
    return answer(
        verdict(C::Destructive, "COPY query nesting depth limit exceeded (blocked fail-closed)"));
  }
  // In "COPY (DELETE FROM t) TO STDOUT" the "(" is token 1 and the ")" token 5, so tokens 2 to 4
  // are judged and the DELETE without WHERE makes the COPY Destructive. Without a ")" the rest of
  // the text is taken; "COPY ()" gives last = 1 and keeps the default.
  const std::size_t close = v.closing_paren(1);
  const std::size_t last = close != npos ? close - 1 : v.size() - 1;
  if (last < 2) return answer(std::move(dflt));
  const auto inner = v.cut(2, last);
  if (!inner) return answer(std::move(dflt));
  return wrap(std::move(dflt), *inner, "COPY query executes inner statement: ");
}

SafeModeAssessment classify_select_like(const TokenView& v, SqlDialect dialect,
                                        std::string_view first) {
  if (has_select_into_or_outfile(v)) {
    if (first == "SELECT") return verdict(C::Ddl, std::string(kSelectInto));
    return verdict(C::Ddl,
                   concat(first, " ... INTO / OUTFILE creates a table or writes server files"));
  }
  if (dialect == SqlDialect::Sqlite && (first == "SELECT" || first == "VALUES") &&
      has_mutating_sqlite_pragma_tvf(v)) {
    return verdict(C::Ddl, std::string(kPragmaTvf));
  }
  return verdict(C::ReadOnly, std::string(kReadOnly));
}

// The rule chosen by the first word.
InnerWork plan_by_first_word(const TokenView& v, SqlDialect dialect, std::uint64_t depth) {
  if (v.empty()) return answer(verdict(C::ReadOnly, std::string(kReadOnly)));
  const std::string_view first = v.first_word();
  const bool mssql = dialect == SqlDialect::Mssql;
  const bool mysql = dialect == SqlDialect::Mysql;

  if (first == "(") return plan_parenthesized_query(v, dialect, depth);
  if (first == "DO") {
    return answer(verdict(C::Destructive,
                          "Anonymous DO procedural block can execute arbitrary mutations or DDL"));
  }
  if (first == "SELECT") return answer(classify_select_like(v, dialect, first));
  if (!mssql && (first == "SHOW" || first == "VALUES")) {
    return answer(classify_select_like(v, dialect, first));
  }
  if (!mssql && (first == "DESC" || first == "DESCRIBE")) {
    // In MySQL DESC and DESCRIBE are synonyms of EXPLAIN, so "DESC ANALYZE SELECT ..." runs its
    // statement and needs the EXPLAIN rules.
    if (mysql && v.size() > 1) {
      const std::string_view second = v.word(1);
      if (second == "FORMAT" || second == "ANALYZE" || second == "ANALYSE" || second == "(") {
        return classify_explain(v, dialect, depth, false);
      }
    }
    if (has_select_into_or_outfile(v)) {
      return answer(verdict(C::Ddl, concat(first, " ... INTO / OUTFILE writes server files")));
    }
    return answer(verdict(C::ReadOnly, std::string(kReadOnly)));
  }
  if (!mssql && first == "EXPLAIN") return classify_explain(v, dialect, depth, false);
  if (mysql && (first == "ANALYZE" || first == "ANALYSE")) {
    // A bare ANALYZE or one of these second words means table maintenance, which is no query.
    // Anything else is treated as ANALYZE applied to a statement.
    if (v.size() < 2 || v.word(1) == "TABLE" || v.word(1) == "LOCAL" ||
        v.word(1) == "NO_WRITE_TO_BINLOG") {
      return answer(may_modify(first));
    }
    return classify_explain(v, dialect, depth, true);
  }
  if (first == "WITH") {
    SafeModeAssessment a = classify_cte(v, dialect);
    // Only a read-only result is replaced here; any other verdict of classify_cte() keeps its
    // class and reason.
    if (a.safety_class == C::ReadOnly && dialect == SqlDialect::Sqlite &&
        has_mutating_sqlite_pragma_tvf(v)) {
      return answer(verdict(C::Ddl, std::string(kPragmaTvf)));
    }
    return answer(std::move(a));
  }
  if (first == "PRAGMA" && (dialect == SqlDialect::Sqlite || dialect == SqlDialect::Duckdb)) {
    return answer(classify_pragma(v, 0, dialect));
  }
  if (first == "INSERT" || first == "MERGE" || first == "REPLACE") {
    return answer(verdict(C::MutatingWithWhere, concat(first, " statement modifies table data")));
  }
  if (first == "UPDATE") {
    // Token 0 is the UPDATE itself, so the WHERE sought is the one in its own scope.
    if (has_where_in_same_scope(v, 0, dialect)) {
      return answer(verdict(C::MutatingWithWhere, "UPDATE statement modifies matching rows"));
    }
    return answer(verdict(C::MutatingWithoutWhere,
                          "UPDATE statement has NO WHERE clause and will modify every row"));
  }
  // Without a WHERE a DELETE is Destructive, one class above the matching UPDATE, because the rows
  // are gone rather than changed.
  if (first == "DELETE") {
    if (has_where_in_same_scope(v, 0, dialect)) {
      return answer(verdict(C::MutatingWithWhere, "DELETE statement removes matching rows"));
    }
    return answer(
        verdict(C::Destructive, "DELETE statement has NO WHERE clause and will delete every row"));
  }
  if (first == "CREATE") return plan_create(v, depth);
  static constexpr std::array<std::string_view, 10> schema_words{
      "ALTER",  "GRANT",  "REVOKE",  "RENAME",  "ATTACH",
      "DETACH", "VACUUM", "REINDEX", "CLUSTER", "DISCARD"};
  if (in_list(first, schema_words)) {
    return answer(verdict(C::Ddl, concat(first, " modifies database schema or permissions")));
  }
  if (first == "DROP" || first == "TRUNCATE") {
    return answer(
        verdict(C::Destructive, concat(first, " permanently destroys data or schema objects")));
  }
  if (first == "COPY") return plan_copy(v, depth);
  return answer(may_modify(first));
}

// Judges the inner texts of `work` one level below `depth`; the view they came from is gone, so
// its buffers serve the inner views.
SafeModeAssessment resolve(InnerWork& work, SafeModeLevel level, SqlDialect dialect,
                           std::uint64_t depth, ViewBuffers& buffers) {
  switch (work.kind) {
    case InnerWork::Kind::Verdict:
      return std::move(work.verdict);
    case InnerWork::Kind::Pieces: {
      // Starts at read-only with Allow, which is also the answer when no piece is left, as for
      // ";;". The pieces are siblings, so they keep the same depth. On equal severity the earlier
      // piece keeps its reason.
      SafeModeAssessment running{C::ReadOnly, SafeModeAction::Allow, std::string(kReadOnly)};
      for (std::string_view piece : work.pieces) {
        SafeModeAssessment a =
            evaluate_single_statement_depth(piece, level, dialect, depth, buffers);
        if (is_more_severe(a.safety_class, running.safety_class)) running = std::move(a);
      }
      return running;
    }
    case InnerWork::Kind::Segments: {
      std::optional<SafeModeAssessment> best;
      for (InnerWork::Segment& seg : work.segments) {
        // A malformed segment carries its own verdict instead of an inner text. A segment with
        // neither adds nothing here, though its tail is still weighed below.
        if (seg.malformed) {
          keep_most_severe(best, std::move(*seg.malformed));
        } else if (seg.inner) {
          keep_most_severe(best, evaluate_single_statement_depth(*seg.inner, level, dialect,
                                                                 depth + 1, buffers));
        }
        if (seg.after_paren) keep_most_severe(best, std::move(*seg.after_paren));
      }
      // No segment could be judged, so the statement must not be reported as read-only.
      if (!best) {
        return verdict(C::MutatingWithWhere, "Parenthesized statement may modify database state");
      }
      return std::move(*best);
    }
    case InnerWork::Kind::Wrap: {
      SafeModeAssessment inner =
          evaluate_single_statement_depth(work.inner, level, dialect, depth + 1, buffers);
      // Milder inner classes leave the outer Ddl verdict in place: creating a table from a SELECT
      // is still Ddl.
      if (inner.safety_class == C::MutatingWithoutWhere || inner.safety_class == C::Destructive) {
        return verdict(inner.safety_class, concat(work.prefix, inner.reason));
      }
      return std::move(work.verdict);
    }
    case InnerWork::Kind::Explain: {
      SafeModeAssessment inner =
          evaluate_single_statement_depth(work.inner, level, dialect, depth + 1, buffers);
      // EXPLAIN ANALYZE really runs its statement, so every class other than read-only is passed
      // up.
      if (inner.safety_class != C::ReadOnly) {
        return verdict(inner.safety_class,
                       concat("EXPLAIN ANALYZE executes inner statement: ", inner.reason));
      }
      // Reached only for a read-only inner statement, so the variable assignment never hides a
      // more serious finding.
      if (work.variable) {
        return verdict(C::MutatingWithWhere,
                       "EXPLAIN ANALYZE INTO @var assigns a session variable");
      }
      return verdict(C::ReadOnly, "Read-only EXPLAIN ANALYZE query");
    }
  }
  // Reached only if `kind` holds a value without a case above; a new kind left out of the switch
  // is therefore blocked.
  return verdict(C::Destructive, "Unknown safe-mode state (blocked fail-closed)");
}

// What a statement's own tokens tell; the inner texts are judged once the view is gone.
struct Plan {
  InnerWork work;
  // Set only for mssql statements without a semicolon token; finish() weighs it against the
  // verdict of `work`.
  std::optional<SafeModeAssessment> scan;
};

Plan plan_statement(const TokenView& v, SqlDialect dialect, std::uint64_t depth) {
  Plan p;
  bool has_semicolon = false;
  // A semicolon token at any position, even inside parentheses, selects the piecewise path before
  // the first word is looked at.
  for (std::size_t i = 0; i < v.size() && !has_semicolon; ++i) {
    has_semicolon = v.is_punct(i, ';');
  }
  if (has_semicolon) {
    p.work = plan_pieces(v);
  } else {
    p.work = plan_by_first_word(v, dialect, depth);
    // T-SQL does not require semicolons between statements, so "SELECT 1 DELETE FROM t" starts
    // like a query yet also deletes; the first word alone cannot show that.
    if (dialect == SqlDialect::Mssql) p.scan = scan_mssql_embedded_statements(v);
  }
  return p;
}

SafeModeAssessment finish(Plan& p, SafeModeLevel level, SqlDialect dialect, std::uint64_t depth,
                          ViewBuffers& buffers) {
  const bool pieces = p.work.kind == InnerWork::Kind::Pieces;
  SafeModeAssessment result = resolve(p.work, level, dialect, depth, buffers);
  if (pieces) return result;  // each piece already carries its action
  // On equal severity the first-word rule keeps its reason.
  if (p.scan && is_more_severe(p.scan->safety_class, result.safety_class)) {
    result = std::move(*p.scan);
  }
  // The verdicts were built without the level, so the action is derived last, from the class that
  // finally won.
  result.action = action_for(result.safety_class, level);
  return result;
}

}  // namespace

SafeModeAssessment evaluate_single_statement_depth(std::string_view text, SafeModeLevel level,
                                                   SqlDialect dialect, std::uint64_t depth,
                                                   ViewBuffers& buffers) {
  Plan p;
  {
    // The braces end the view's life before finish() runs, because the inner views built there
    // reuse the same buffers.
    const TokenView v(text, dialect, buffers);
    p = plan_statement(v, dialect, depth);
  }
  return finish(p, level, dialect, depth, buffers);
}

// For callers without buffers of their own; one set then serves the whole recursion.
SafeModeAssessment evaluate_single_statement_depth(std::string_view text, SafeModeLevel level,
                                                   SqlDialect dialect, std::uint64_t depth) {
  ViewBuffers buffers;
  return evaluate_single_statement_depth(text, level, dialect, depth, buffers);
}

// Builds the view from tokens already lexed for a larger text instead of lexing `text` again.
// Depth starts at 0, and inner statements go through evaluate_single_statement_depth() as usual.
SafeModeAssessment evaluate_statement_tokens(std::string_view text, const detail::TokenList& list,
                                             std::uint64_t text_start, std::size_t first,
                                             std::size_t last, SafeModeLevel level,
                                             SqlDialect dialect, ViewBuffers& buffers) {
  Plan p;
  {
    const TokenView v(text, dialect, list, text_start, first, last, buffers);
    p = plan_statement(v, dialect, 0);
  }
  return finish(p, level, dialect, 0, buffers);
}

}  // namespace tw::sql::safe_mode
