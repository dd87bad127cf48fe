/*
 * Proposes completions for a SQL text at a cursor. The text before the cursor is lexed on its own
 * to find the word being typed and what stands before it, while the whole statement around the
 * cursor supplies the aliases. A name before a dot leads to the columns of a table or the tables
 * of a schema; otherwise tables, columns and keyword phrases compete in one list. Each candidate's
 * score is its fuzzy match plus a bonus for its sort, and the list is ranked and cut at the end.
 * No state outlives a call.
 */
#include "tw/sql/completion.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <utility>

#include "tw/core/json.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"
#include "tw/sql/splitter.hpp"
#include "tw/sql/token.hpp"

namespace tw::sql {

std::string_view to_word(CompletionKind kind) noexcept {
  switch (kind) {
    case CompletionKind::Keyword:
      return "keyword";
    case CompletionKind::Table:
      return "table";
    case CompletionKind::Column:
      return "column";
    case CompletionKind::Function:
      return "function";
  }
  // Reached only by a value outside the enumerators; callers still get a usable word.
  return "keyword";
}

void CompletionItem::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member("label", std::string_view(label));
  w.member_opt_string("detail", detail);
  w.member("kind", to_word(kind));
  w.member_i64("score", score);
  w.end_object();
}

namespace {

constexpr std::size_t kMaxItems = 25;

// A phrase is matched as one label, so typing "join" scores JOIN 100 as an exact match and LEFT
// JOIN 50 as a substring, before the bonus.
constexpr std::array<std::string_view, 16> kKeywordPhrases = {
    "SELECT",   "FROM",        "WHERE",     "JOIN",    "LEFT JOIN", "INNER JOIN",
    "GROUP BY", "ORDER BY",    "HAVING",    "LIMIT",   "OFFSET",    "INSERT INTO",
    "UPDATE",   "DELETE FROM", "RETURNING", "DISTINCT"};

// Bonuses are added to a fuzzy score of 10 to 100, so their distances set the ranking. The weakest
// table in table position (10 + 300) beats the best keyword (100 + 40). Elsewhere the sorts
// overlap: an exact table name (100 + 80) ties with a column matched by prefix (80 + 100).
constexpr std::int32_t kTableBonus = 80;
constexpr std::int32_t kTablePositionBonus = 300;
constexpr std::int32_t kSchemaTableBonus = 300;
constexpr std::int32_t kQualifiedColumnBonus = 200;
constexpr std::int32_t kColumnBonus = 100;
constexpr std::int32_t kKeywordBonus = 40;

bool is_significant(const SqlToken& t) {
  return t.kind != SqlTokenKind::Whitespace && t.kind != SqlTokenKind::Comment;
}

// Length of the UTF-8 character at `s[i]`, never past the end nor over a non-continuation.
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Starts at 1, so a stray or cut-off byte still counts as a character and the caller's loop
  // advances.
  std::size_t k = 1;
  while (k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) {
    ++k;
  }
  return k;
}

// Quotes and brackets of quoted names, at both ends.
std::string_view strip_quotes(std::string_view s) {
  // Any run of these characters goes, paired or not; a name made only of them becomes empty.
  auto is_quote = [](char c) { return c == '"' || c == '`' || c == '[' || c == ']'; };
  while (!s.empty() && is_quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_quote(s.back())) s.remove_suffix(1);
  return s;
}

struct Candidates {
  std::vector<CompletionItem> items;

  void add(std::string_view label, std::string detail, CompletionKind kind, std::int32_t score) {
    items.push_back({std::string(label), std::move(detail), kind, score});
  }
};

std::string table_detail(const TableInfo& t) {
  return t.schema + "." + t.name;
}

// Alias name (lower case) to table text, from FROM/JOIN/UPDATE clauses of the statement.
std::map<std::string, std::string, std::less<>> scan_aliases(std::string_view text,
                                                             SqlDialect dialect) {
  std::map<std::string, std::string, std::less<>> aliases;
  std::vector<SqlToken> sig;
  // The tokens are copied into `sig` because the list being walked is a temporary that ends with
  // the loop.
  for (const SqlToken& t : tokenize(text, dialect)) {
    if (is_significant(t)) sig.push_back(t);
  }
  auto slice = [&](std::size_t i) { return sig[i].slice(text); };
  const std::size_t n = sig.size();
  // An entry needs at least three tokens: keyword, table and alias.
  for (std::size_t i = 0; i + 2 < n; ++i) {
    const std::string_view w = slice(i);
    if (!unicode::iequals_ascii(w, "from") && !unicode::iequals_ascii(w, "join") &&
        !unicode::iequals_ascii(w, "update")) {
      continue;
    }
    // Steps over dotted parts to the last one. In «FROM public.users AS u», `table` moves from 1
    // to 3 and `alias` from 4 to 5, which records u -> users without the schema.
    std::size_t table = i + 1;
    while (table + 1 < n && slice(table + 1) == ".") table += 2;
    if (table >= n) continue;  // «FROM a.» at the end: no table name yet
    std::size_t alias = table + 1;
    if (alias >= n) continue;
    if (sig[alias].kind == SqlTokenKind::Keyword && unicode::iequals_ascii(slice(alias), "as")) {
      ++alias;
      if (alias >= n) continue;
    }
    // A keyword right after the table name is thus not taken for an alias.
    if (sig[alias].kind != SqlTokenKind::Identifier) continue;
    // When an alias is used twice in the statement, the later one wins.
    aliases.insert_or_assign(unicode::ascii_lower(strip_quotes(slice(alias))),
                             std::string(strip_quotes(slice(table))));
  }
  return aliases;
}

// Must stay a strict ordering, false for equal items: both the insertion loop and std::merge rely
// on that for stability.
bool ranks_before(const CompletionItem& a, const CompletionItem& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.label < b.label;
}

// Stable: equal items keep the order in which they were made. Short lists by insertion, longer
// ones by merging sorted halves.
void stable_rank(std::vector<CompletionItem>& items, std::size_t lo, std::size_t hi,
                 std::vector<CompletionItem>& buffer) {
  // Also ends the recursion for empty and one-item ranges.
  if (hi - lo <= 20) {
    for (std::size_t i = lo + 1; i < hi; ++i) {
      for (std::size_t j = i; j > lo && ranks_before(items[j], items[j - 1]); --j) {
        std::swap(items[j], items[j - 1]);
      }
    }
    return;
  }
  const std::size_t mid = lo + (hi - lo) / 2;
  stable_rank(items, lo, mid, buffer);
  stable_rank(items, mid, hi, buffer);
  // One buffer serves all levels, since both halves are finished with it before this merge begins.
  buffer.clear();
  // On a tie std::merge takes from the first range, which keeps the earlier item in front.
  std::merge(std::make_move_iterator(items.begin() + lo),
             std::make_move_iterator(items.begin() + mid),
             std::make_move_iterator(items.begin() + mid),
             std::make_move_iterator(items.begin() + hi), std::back_inserter(buffer), ranks_before);
  std::move(buffer.begin(), buffer.end(), items.begin() + lo);
}

void sort_and_cut(std::vector<CompletionItem>& items) {
  std::vector<CompletionItem> buffer;
  stable_rank(items, 0, items.size(), buffer);
  // Without the test, resize would pad a short list with blank items.
  if (items.size() > kMaxItems) items.resize(kMaxItems);
}

}  // namespace

// Grades a match from exact (100) through prefix, substring and scattered characters (25),
// ignoring ASCII case; no value means no match. An empty typed word gives every candidate 10, so
// all stay in the list.
std::optional<std::int32_t> fuzzy_score(std::string_view candidate, std::string_view typed) {
  if (typed.empty()) return 10;
  const std::string c = unicode::ascii_lower(candidate);
  const std::string t = unicode::ascii_lower(typed);
  if (c == t) return 100;
  if (c.starts_with(t)) return 80;
  if (c.find(t) != std::string::npos) return 50;
  // Each character of the typed word, in order, anywhere after the previous one.
  std::size_t from = 0;
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t len = char_length(t, i);
    // Whole characters are searched, so the bytes of one cannot match in pieces. For "uid" in
    // "user_id" the hits are at 0, 5 and 6.
    const std::size_t at = c.find(std::string_view(t).substr(i, len), from);
    if (at == std::string::npos) return std::nullopt;
    from = at + len;
    i += len;
  }
  return 25;
}

std::vector<CompletionItem> complete_sql(std::string_view sql, std::uint64_t cursor,
                                         const std::vector<TableInfo>& tables, SqlDialect dialect) {
  // 1. The cursor, clamped and moved back onto a character boundary.
  std::size_t pos = static_cast<std::size_t>(std::min<std::uint64_t>(cursor, sql.size()));
  while (pos > 0 && pos < sql.size() && (static_cast<unsigned char>(sql[pos]) & 0xC0) == 0x80) {
    --pos;
  }
  // Cutting at the cursor makes the last token end there: with the cursor after SEL in SELECT, the
  // typed word is SEL.
  const std::string_view prefix = sql.substr(0, pos);
  const std::vector<SqlToken> prefix_tokens = tokenize(prefix, dialect);

  // 2. Nothing to propose inside a literal or a comment.
  if (!prefix_tokens.empty()) {
    // Only the kind is tested, so a cursor right behind a closing quote gets no proposals either.
    const SqlTokenKind last = prefix_tokens.back().kind;
    if (last == SqlTokenKind::StringLiteral || last == SqlTokenKind::Comment) return {};
  }

  // 3. Aliases of the statement under the cursor.
  const std::optional<StatementSpan> statement = statement_at_cursor(sql, pos, dialect);
  // The full statement is scanned, not the prefix, so in «SELECT u. FROM users u» the alias is
  // known while the cursor is still before FROM.
  const auto aliases = scan_aliases(statement ? std::string_view(statement->text) : sql, dialect);

  // 4. Typed word, qualifier and context.
  std::vector<const SqlToken*> sig;
  for (const SqlToken& t : prefix_tokens) {
    if (is_significant(t)) sig.push_back(&t);
  }
  auto text_of = [&](const SqlToken* t) { return t->slice(prefix); };
  std::string_view typed;
  std::optional<std::string_view> qualifier;
  const SqlToken* context = nullptr;
  // After white space a new word begins: `typed` stays empty and the last significant token is the
  // context, as in «FROM ».
  if (!prefix_tokens.empty() && prefix_tokens.back().kind == SqlTokenKind::Whitespace) {
    if (!sig.empty()) context = sig.back();
  } else if (sig.empty()) {
    // nothing typed, no context
  } else if (text_of(sig.back()) == ".") {
    if (sig.size() >= 2) qualifier = text_of(sig[sig.size() - 2]);
  } else if (sig.back()->kind == SqlTokenKind::Operator ||
             sig.back()->kind == SqlTokenKind::Punctuation) {
    context = sig.back();
  } else {
    typed = text_of(sig.back());
    // «u.na» gives typed "na" and qualifier "u"; in «public.users.na» only "users" is used.
    if (sig.size() >= 3 && text_of(sig[sig.size() - 2]) == ".") {
      qualifier = text_of(sig[sig.size() - 3]);
    } else if (sig.size() >= 2) {
      context = sig[sig.size() - 2];
    }
  }

  Candidates out;
  if (qualifier) {
    // 5. Qualified: columns of the named table (or alias), or the tables of a schema.
    const std::string_view q = strip_quotes(*qualifier);
    const std::string q_lower = unicode::ascii_lower(q);
    const auto alias = aliases.find(q_lower);
    const bool is_alias = alias != aliases.end();
    const bool names_table = std::any_of(tables.begin(), tables.end(), [&](const TableInfo& t) {
      return unicode::iequals_ascii(t.name, q);
    });
    const bool names_schema = std::any_of(tables.begin(), tables.end(), [&](const TableInfo& t) {
      return !t.schema.empty() && unicode::iequals_ascii(t.schema, q);
    });
    // An alias or table name takes precedence over a schema of the same name.
    if (!is_alias && !names_table && names_schema) {
      for (const TableInfo& t : tables) {
        if (t.schema.empty() || !unicode::iequals_ascii(t.schema, q)) continue;
        if (const auto s = fuzzy_score(t.name, typed)) {
          out.add(t.name, table_detail(t), CompletionKind::Table, *s + kSchemaTableBonus);
        }
      }
    } else {
      // Compares names without schema, so same-named tables in two schemas both give their
      // columns.
      auto named = [&](const TableInfo& t) {
        return unicode::iequals_ascii(t.name, q) ||
               (is_alias && unicode::iequals_ascii(t.name, alias->second));
      };
      // If no table bears the name, the qualifier counts as a prefix: «ord.» offers the columns of
      // orders.
      const bool any_named = std::any_of(tables.begin(), tables.end(), named);
      for (const TableInfo& t : tables) {
        const bool chosen =
            any_named ? named(t) : unicode::ascii_lower(t.name).starts_with(q_lower);
        if (!chosen) continue;
        for (const ColumnInfo& c : t.columns) {
          if (const auto s = fuzzy_score(c.name, typed)) {
            out.add(c.name, c.data_type + " (" + t.name + ")", CompletionKind::Column,
                    *s + kQualifiedColumnBonus);
          }
        }
      }
    }
  } else {
    // 6. General: tables, columns outside table position, keyword phrases.
    bool table_position = false;
    if (context) {
      const std::string_view c = text_of(context);
      table_position = unicode::iequals_ascii(c, "update") || unicode::iequals_ascii(c, "from") ||
                       unicode::iequals_ascii(c, "join") || unicode::iequals_ascii(c, "into");
    }
    for (const TableInfo& t : tables) {
      if (const auto s = fuzzy_score(t.name, typed)) {
        out.add(t.name, table_detail(t), CompletionKind::Table,
                *s + (table_position ? kTablePositionBonus : kTableBonus));
      }
      // Columns make no sense right after FROM, JOIN, INTO or UPDATE; keyword phrases are still
      // offered below the tables.
      if (table_position) continue;
      for (const ColumnInfo& c : t.columns) {
        if (const auto s = fuzzy_score(c.name, typed)) {
          out.add(c.name, t.name + " \u00B7 " + c.data_type, CompletionKind::Column,
                  *s + kColumnBonus);
        }
      }
    }
    for (std::string_view phrase : kKeywordPhrases) {
      if (const auto s = fuzzy_score(phrase, typed)) {
        out.add(phrase, "SQL keyword", CompletionKind::Keyword, *s + kKeywordBonus);
      }
    }
  }

  // 7. Best first, ties by label, then in the order made.
  sort_and_cut(out.items);
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  return std::move(out.items);
}

}  // namespace tw::sql
