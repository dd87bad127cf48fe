// Forms that cannot be judged by their first word alone: WITH (the common table expressions and
// the main statement may both change data), PRAGMA of sqlite and duckdb, and T-SQL batches, which
// may run further statements without any semicolon.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "safe_mode/classifier.hpp"
#include "word_table.hpp"

namespace tw::sql::safe_mode {
namespace {

using C = StatementSafetyClass;

// Exact, case-sensitive comparison, so the entries must be spelled in the same upper case as the
// words looked up.
template <std::size_t N>
bool in_list(std::string_view w, const std::array<std::string_view, N>& list) noexcept {
  for (std::string_view x : list) {
    if (x == w) return true;
  }
  return false;
}

// False for the last token, so callers need no bounds check of their own.
bool next_is_paren(const TokenView& v, std::size_t i) {
  return i + 1 < v.size() && v.is_punct(i + 1, '(');
}

// The next significant tokens after i have exactly these words.
template <class... W>
bool followed_by(const TokenView& v, std::size_t i, W... words) {
  std::size_t j = i;
  // The fold moves j on by one for each word and stops at the first mismatch or at the end, so it
  // does not read past the last token. With "CONVERSATION", "GROUP" it tests tokens i + 1 and i +
  // 2.
  return ((++j < v.size() && v.word(j) == std::string_view(words)) && ...);
}

}  // namespace

// Works in two passes. The backward one records for each token whether a WHERE lies ahead in its
// own scope; the forward one rates every data-changing word with that answer and keeps the most
// severe verdict. The answer is ready for each DELETE and UPDATE, so neither has to search ahead.
SafeModeAssessment classify_cte(const TokenView& v, SqlDialect dialect) {
  const std::size_t n = v.size();
  // Backward pass: for each token, whether a WHERE of its own scope follows it before the next
  // statement starts (first: as seen from an UPDATE, second: from any other statement).
  std::vector<std::pair<bool, bool>> where_follows(n, {false, false});
  // One entry for each open parenthesis, over a bottom entry for the top level that must never be
  // popped, because scopes.back() is read without a check.
  std::vector<std::pair<bool, bool>> scopes{{false, false}};
  for (std::size_t k = n; k-- > 0;) {
    // Walking backward, a ")" enters a scope and a "(" leaves it. In WITH x AS (SELECT 1 WHERE a)
    // DELETE FROM t the WHERE marks only the inner scope, so the DELETE sees none and is rated as
    // having no WHERE.
    if (v.is_punct(k, ')')) {
      scopes.emplace_back(false, false);
      continue;
    }
    if (v.is_punct(k, '(')) {
      if (scopes.size() > 1) {
        scopes.pop_back();
      } else {
        // A "(" that nothing closes has no scope to leave. What follows it is dropped, so a WHERE
        // after it does not count for the tokens before it.
        scopes.back() = {false, false};
      }
      continue;
    }
    // Stored before the token itself is looked at, so the entry describes only what comes after
    // token k.
    where_follows[k] = scopes.back();
    // A column reached through a dot or an alias after AS may also be spelled WHERE; neither of
    // them filters anything.
    if (v.kind(k) == SqlTokenKind::Keyword && v.word(k) == "WHERE" &&
        !preceded_by_qualifier_dot(v, k) && !(k > 0 && v.is_keyword(k - 1, "AS"))) {
      scopes.back() = {true, true};
    }
    // T-SQL needs no semicolon between statements, so a later statement's WHERE must not vouch for
    // an earlier DELETE. Each starter clears the flag for the tokens before it. The two flags are
    // cleared by separate tests because an UPDATE and other statements do not share the same set
    // of starters.
    if (dialect == SqlDialect::Mssql && v.is_word_token(k) && !preceded_by_qualifier_dot(v, k)) {
      const bool paren = next_is_paren(v, k);
      if (is_mssql_statement_starter(v.word(k), true, paren)) scopes.back().first = false;
      if (is_mssql_statement_starter(v.word(k), false, paren)) scopes.back().second = false;
    }
  }

  std::optional<SafeModeAssessment> best;
  // Whether a SELECT has been seen, kept per parenthesis level, so that one inside a common table
  // expression does not affect an INTO of the main statement.
  std::vector<bool> select_seen{false};
  for (std::size_t i = 0; i < n; ++i) {
    if (v.is_punct(i, '(')) {
      select_seen.push_back(false);
      continue;
    }
    if (v.is_punct(i, ')')) {
      if (select_seen.size() > 1) select_seen.pop_back();
      continue;
    }
    if (!v.is_word_token(i) || preceded_by_qualifier_dot(v, i)) continue;
    const std::string_view w = v.word(i);
    // Checked before the keyword filter below, so these two words count whatever kind of word
    // token the lexer made of them.
    if (w == "OUTFILE" || w == "DUMPFILE") {
      keep_most_severe(best, verdict(C::Ddl, "CTE INTO OUTFILE / DUMPFILE writes server files"));
    }
    if (v.kind(i) != SqlTokenKind::Keyword) continue;
    if (w == "INTO") {
      // An INTO is harmless by itself only directly after the verb that opens its scope or follows
      // a closed one. In WITH c AS (SELECT 1) INSERT INTO t the tokens before INTO are ")" and
      // INSERT, and the SELECT was seen one level down, so the INSERT alone is rated. Any other
      // INTO counts as SELECT INTO.
      const bool belongs_to_insert =
          i >= 2 && !select_seen.back() && v.kind(i - 1) == SqlTokenKind::Keyword &&
          (v.word(i - 1) == "INSERT" || v.word(i - 1) == "MERGE" || v.word(i - 1) == "REPLACE") &&
          !preceded_by_qualifier_dot(v, i - 1) &&
          (v.is_punct(i - 2, '(') || v.is_punct(i - 2, ')'));
      if (!belongs_to_insert) {
        keep_most_severe(best, verdict(C::Ddl, "CTE SELECT INTO creates a new database table"));
      }
    } else if (w == "INSERT" || w == "MERGE" || w == "REPLACE") {
      keep_most_severe(best, verdict(C::MutatingWithWhere, "CTE executes data mutation"));
    } else if (w == "SELECT") {
      select_seen.back() = true;
    } else if (w == "DELETE") {
      // DELETE reads the second flag and UPDATE the first, matching how the backward pass filled
      // them.
      if (where_follows[i].second) {
        keep_most_severe(best, verdict(C::MutatingWithWhere, "CTE executes DELETE"));
      } else {
        keep_most_severe(best, verdict(C::Destructive, "CTE executes DELETE without WHERE"));
        if (is_destructive(best)) break;  // nothing ranks higher
      }
    } else if (w == "UPDATE") {
      if (where_follows[i].first) {
        keep_most_severe(best, verdict(C::MutatingWithWhere, "CTE executes UPDATE"));
      } else {
        keep_most_severe(best,
                         verdict(C::MutatingWithoutWhere, "CTE executes UPDATE without WHERE"));
      }
    }
  }
  // Reached with nothing held only if no word above produced a verdict, which makes read-only the
  // default.
  if (!best) return verdict(C::ReadOnly, "Read-only CTE query");
  return std::move(*best);
}

// Rates by form first and by name second: an assignment or an unreadable argument is Ddl whatever
// the name, and only then do the name lists decide. `start` must be below v.size(), since the word
// count is taken from it by unsigned subtraction.
SafeModeAssessment classify_pragma(const TokenView& v, std::size_t start, SqlDialect dialect) {
  constexpr std::string_view kModifies =
      "PRAGMA modifies database session, storage, or schema settings";
  const std::size_t n = v.size();
  // The whole rest of the statement is searched, so an equals sign inside an argument list also
  // counts as an assignment.
  for (std::size_t i = start; i < n; ++i) {
    if (v.kind(i) == SqlTokenKind::Operator && (v.word(i) == "=" || v.word(i) == "==")) {
      return verdict(C::Ddl,
                     "PRAGMA assignment modifies database session, storage, or schema settings");
    }
  }
  // Word positions from the PRAGMA on.
  const auto word = [&](std::size_t k) { return v.word(start + k); };
  const std::size_t words = n - start;
  std::string_view name;
  std::size_t arg_pos = 2;
  if (words < 3) {
    name = words >= 2 ? word(1) : std::string_view{};
  } else if (word(2) == ".") {
    name = words >= 4 ? word(3) : std::string_view{};
    arg_pos = 4;
  } else {
    name = word(1);
  }
  constexpr std::string_view quotes = "\"`[]'";
  // Strips quote characters from both ends so that a quoted name still matches the lists. A name
  // that is missing or made of quotes alone becomes empty, which no list contains.
  if (const auto b = name.find_first_not_of(quotes); b == std::string_view::npos) {
    name = {};
  } else {
    name = name.substr(b, name.find_last_not_of(quotes) - b + 1);
  }

  const bool has_argument = arg_pos < words;
  const bool call_form = has_argument && word(arg_pos) == "(" && v.word(n - 1) == ")";
  if (has_argument && !call_form) return verdict(C::Ddl, std::string(kModifies));

  static constexpr std::array<std::string_view, 19> read_only_names{
      "INDEX_INFO",       "INDEX_LIST",        "PAGE_COUNT",      "INDEX_XINFO",
      "MODULE_LIST",      "DATA_VERSION",      "DATABASE_LIST",   "FUNCTION_LIST",
      "COLLATION_LIST",   "FREELIST_COUNT",    "COMPILE_OPTIONS", "INTEGRITY_CHECK",
      "FOREIGN_KEY_LIST", "FOREIGN_KEY_CHECK", "PRAGMA_LIST",     "QUICK_CHECK",
      "TABLE_XINFO",      "TABLE_INFO",        "TABLE_LIST"};
  // These names only report, so they stay read-only with an argument too; in the call form it says
  // what to report on.
  const bool listed = in_list(name, read_only_names);

  // DuckDB accepts only the listed names, even without an argument. SQLite goes on to the rules
  // below, where a bare name normally just shows the current value.
  if (dialect == SqlDialect::Duckdb) {
    if (listed) return verdict(C::ReadOnly, "Read-only PRAGMA query");
    return verdict(C::Ddl, "DuckDB PRAGMA may modify database or session state");
  }
  static constexpr std::array<std::string_view, 4> always_modify{
      "OPTIMIZE", "SHRINK_MEMORY", "WAL_CHECKPOINT", "INCREMENTAL_VACUUM"};
  if (in_list(name, always_modify)) return verdict(C::Ddl, std::string(kModifies));
  if (!has_argument) {
    if (name.empty()) return verdict(C::Ddl, std::string(kModifies));
    return verdict(C::ReadOnly, "Read-only PRAGMA query");
  }
  if (listed) return verdict(C::ReadOnly, "Read-only PRAGMA query");
  return verdict(C::Ddl, std::string(kModifies));
}

namespace {

// FETCH NEXT n ROWS ONLY after OFFSET ... ROWS limits rows; any other FETCH moves a cursor.
bool is_row_limiting_fetch(const TokenView& v, std::size_t i) {
  const std::size_t n = v.size();
  if (i == 0 || i + 2 >= n) return false;
  // The clause can only follow the ROW or ROWS that ends an OFFSET, as in OFFSET 0 ROWS FETCH NEXT
  // (5) ROWS ONLY.
  if (v.word(i - 1) != "ROWS" && v.word(i - 1) != "ROW") return false;
  if (v.word(i + 1) != "NEXT" && v.word(i + 1) != "FIRST") return false;
  // FETCH NEXT FROM c reads from a cursor, even when the word before it happens to be ROWS.
  if (v.word(i + 2) == "FROM" || v.word(i + 2) == "INTO") return false;
  std::size_t depth = 0;
  for (std::size_t j = i + 2; j < n; ++j) {
    if (v.is_punct(j, '(')) {
      ++depth;
      continue;
    }
    if (v.is_punct(j, ')')) {
      // A ")" that was not opened after the FETCH ends the enclosing scope before any ONLY was
      // found.
      if (depth == 0) return false;
      --depth;
      continue;
    }
    if (depth != 0 || !v.is_word_token(j) || preceded_by_qualifier_dot(v, j)) continue;
    const std::string_view w = v.word(j);
    if ((w == "ROWS" || w == "ROW") && j + 1 < n && v.word(j + 1) == "ONLY") return true;
    // Another clause or statement begins before ROWS ONLY, so an ONLY further on cannot belong to
    // this FETCH.
    if (w == "FROM" || w == "INTO" || w == "FETCH" ||
        is_mssql_statement_starter(w, false, next_is_paren(v, j))) {
      return false;
    }
  }
  return false;
}

std::string templ(std::string_view a, std::string_view word, std::string_view b) {
  std::string s;
  s.reserve(a.size() + word.size() + b.size());
  s.append(a).append(word).append(b);
  return s;
}

}  // namespace

namespace {

// The word lists of the batch scan, one bit a list (a word may be in two).
enum : std::uint8_t { kDestructiveWord = 1, kMutatingWord = 2, kPlainWord = 4, kDirectWord = 8 };

// Filled at compile time, so the scan makes one lookup for each word instead of walking four
// lists. RECEIVE, ENABLE and DISABLE carry the direct bit besides the bit that gives their
// verdict.
constexpr auto kScanWords = [] {
  detail::WordTable<256> t;
  for (std::string_view w :
       {"DROP", "KILL", "REVERT", "SETUSER", "TRUNCATE", "SHUTDOWN", "RECONFIGURE"}) {
    t.add(w, kDestructiveWord);
  }
  for (std::string_view w : {"USE", "SET", "OPEN", "SAVE", "MERGE", "CLOSE", "INSERT", "RECEIVE",
                             "WAITFOR", "WRITETEXT", "UPDATETEXT", "DEALLOCATE"}) {
    t.add(w, kMutatingWord);
  }
  for (std::string_view w :
       {"ADD", "DENY", "EXEC", "DBCC", "BULK", "ALTER", "GRANT", "CREATE", "REVOKE", "ENABLE",
        "BACKUP", "COMMIT", "DISABLE", "EXECUTE", "RESTORE", "ROLLBACK", "CHECKPOINT"}) {
    t.add(w, kPlainWord);
  }
  for (std::string_view w : {"GET", "MOVE", "SEND", "COPY", "THROW", "ENABLE", "OUTPUT", "RENAME",
                             "RECEIVE", "DISABLE"}) {
    t.add(w, kDirectWord);
  }
  return t;
}();
// Bounds the cost of a lookup. Adding words can lengthen the probe chains and stop the build here.
static_assert(kScanWords.longest_probe() <= 4);

}  // namespace

// Walks the batch once and rates the words found outside parentheses, keeping the most severe
// verdict. Text inside parentheses is skipped whole, so a subquery or column list adds nothing.
std::optional<SafeModeAssessment> scan_mssql_embedded_statements(const TokenView& v) {
  std::optional<SafeModeAssessment> best;
  std::size_t depth = 0;
  std::size_t case_depth = 0;
  bool select_seen = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v.is_punct(i, '(')) {
      ++depth;
      continue;
    }
    if (v.is_punct(i, ')')) {
      // A stray ")" is ignored; going below zero would wrap around and hide the rest of the batch.
      if (depth > 0) --depth;
      continue;
    }
    if (depth != 0 || preceded_by_qualifier_dot(v, i) || !v.is_word_token(i)) continue;
    const std::string_view w = v.word(i);
    const std::uint8_t listed = kScanWords.find(w);

    // An END that closes a CASE must be used up here, or it could be taken for END CONVERSATION
    // further down.
    if (w == "END" && case_depth > 0) {
      --case_depth;
      continue;
    }
    if (w == "CASE") {
      ++case_depth;
      continue;
    }
    if (w == "SELECT") {
      select_seen = true;
      continue;
    }
    // select_seen ties an INTO to an earlier SELECT. The INTO of INSERT INTO t alone finds it
    // false and is left to the verdict of INSERT.
    if (w == "INTO" && select_seen) {
      keep_most_severe(best, verdict(C::Ddl, "MSSQL batch contains SELECT INTO statement"));
      continue;
    }

    // A word right after AS may be an alias, which does not end the running SELECT: in SELECT a AS
    // fetch INTO t the INTO still belongs to the SELECT. Only the reset depends on this, not the
    // verdicts below.
    const bool after_as = i > 0 && v.is_keyword(i - 1, "AS");
    if (!after_as) {
      // The INTO of FETCH NEXT FROM c INTO @x fills variables, so it must not count as that of an
      // earlier SELECT.
      if (w == "FETCH") {
        select_seen = false;
      } else if (!(listed & kDirectWord) &&
                 is_mssql_statement_starter(w, false, next_is_paren(v, i))) {
        select_seen = false;
      }
    }

    // The three listed classes come first and cover words that are rated on sight. Words with no
    // more than the direct bit fall through to the branches below.
    if (listed & kDestructiveWord) {
      keep_most_severe(best, verdict(C::Destructive,
                                     templ("MSSQL batch contains destructive ", w, " statement")));
    } else if (listed & kMutatingWord) {
      keep_most_severe(best, verdict(C::MutatingWithWhere,
                                     templ("MSSQL batch contains mutating ", w, " statement")));
    } else if (listed & kPlainWord) {
      keep_most_severe(best, verdict(C::Ddl, templ("MSSQL batch contains ", w, " statement")));
    } else if (w == "DELETE") {
      // Looks ahead from the verb within its own scope, so a WHERE inside a subquery does not make
      // the DELETE a filtered one.
      if (has_where_in_same_scope(v, i, SqlDialect::Mssql)) {
        keep_most_severe(best,
                         verdict(C::MutatingWithWhere, "MSSQL batch contains DELETE statement"));
      } else {
        keep_most_severe(best,
                         verdict(C::Destructive, "MSSQL batch contains DELETE without WHERE"));
      }
    } else if (w == "UPDATE") {
      if (has_where_in_same_scope(v, i, SqlDialect::Mssql)) {
        keep_most_severe(best,
                         verdict(C::MutatingWithWhere, "MSSQL batch contains UPDATE statement"));
      } else {
        keep_most_severe(
            best, verdict(C::MutatingWithoutWhere, "MSSQL batch contains UPDATE without WHERE"));
      }
    } else if (w == "GET") {
      // This word and SEND, MOVE, COPY and RENAME may also be ordinary names, so they count only
      // with the words that complete the statement.
      if (followed_by(v, i, "CONVERSATION", "GROUP")) {
        keep_most_severe(best,
                         verdict(C::MutatingWithWhere,
                                 "MSSQL batch contains mutating GET CONVERSATION GROUP statement"));
      }
    } else if (w == "END") {
      if (followed_by(v, i, "CONVERSATION")) {
        keep_most_severe(best, verdict(C::MutatingWithWhere,
                                       "MSSQL batch contains mutating END CONVERSATION statement"));
      }
    } else if (w == "SEND") {
      if (followed_by(v, i, "ON", "CONVERSATION")) {
        keep_most_severe(best,
                         verdict(C::MutatingWithWhere,
                                 "MSSQL batch contains mutating SEND ON CONVERSATION statement"));
      }
    } else if (w == "MOVE") {
      if (followed_by(v, i, "CONVERSATION")) {
        keep_most_severe(best,
                         verdict(C::MutatingWithWhere,
                                 "MSSQL batch contains mutating MOVE CONVERSATION statement"));
      }
    } else if (w == "BEGIN") {
      // A plain BEGIN ... END block gets no verdict of its own; the loop goes on and rates the
      // statements inside it.
      if (followed_by(v, i, "TRAN") || followed_by(v, i, "TRANSACTION") ||
          followed_by(v, i, "DISTRIBUTED") || followed_by(v, i, "DIALOG") ||
          followed_by(v, i, "CONVERSATION")) {
        keep_most_severe(
            best,
            verdict(C::MutatingWithWhere,
                    "MSSQL batch contains mutating BEGIN transaction/conversation statement"));
      }
    } else if (w == "COPY") {
      if (followed_by(v, i, "INTO")) {
        keep_most_severe(best, verdict(C::Ddl, "MSSQL batch contains COPY INTO statement"));
      }
    } else if (w == "RENAME") {
      if (followed_by(v, i, "OBJECT")) {
        keep_most_severe(best, verdict(C::Ddl, "MSSQL batch contains RENAME OBJECT statement"));
      }
    } else if (w == "FETCH") {
      if (!is_row_limiting_fetch(v, i)) {
        keep_most_severe(best, verdict(C::MutatingWithWhere,
                                       "MSSQL batch contains mutating cursor FETCH statement"));
      }
    }
    // Nothing ranks above Destructive, so the rest of the batch cannot change the verdict, and the
    // reason names the first destructive statement.
    if (is_destructive(best)) break;
  }
  return best;
}

}  // namespace tw::sql::safe_mode
