#include "plain_read.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace tw::postgres {
namespace {

// Words that a plain read never holds: commands and clauses that write, lock or run code.
constexpr std::string_view kWritingWords[] = {
    "call",  "copy",   "delete", "do",     "execute", "insert",    "into",  "lock",
    "merge", "notify", "nowait", "update", "refresh", "returning", "share", "truncate",
};

// Words that may stand before an opening parenthesis in a plain read: keywords whose
// parenthesis opens a list or a subquery, type names with a modifier, and built-in functions that
// only read. Sorted, for a binary search.
// clang-format off
constexpr std::string_view kMayPrecedeParenthesis[] = {
    "abs", "age", "all", "and", "any", "array", "array_agg", "array_length", "array_to_string",
    "as", "avg", "between", "bit", "bit_and", "bit_or", "bool_and", "bool_or", "btrim", "by",
    "cardinality", "case", "cast", "ceil", "ceiling", "char", "char_length", "character",
    "character_length", "coalesce", "concat", "concat_ws", "corr", "count", "cube", "cume_dist",
    "date_part", "date_trunc", "decimal", "dense_rank", "distinct", "div", "else", "every",
    "except", "exists", "exp", "extract", "filter", "first_value", "float", "floor", "format",
    "from", "generate_series", "greatest", "group", "grouping", "having", "ilike", "in", "initcap",
    "intersect", "interval", "is", "join", "json_agg", "json_build_array", "json_build_object",
    "jsonb_agg", "jsonb_build_array", "jsonb_build_object", "lag", "last_value", "lateral", "lead",
    "least", "left", "length", "like", "limit", "ln", "log", "lower", "lpad", "ltrim",
    "materialized", "max", "md5", "min", "mod", "not", "now", "nth_value", "ntile", "nullif",
    "numeric", "octet_length", "offset", "on", "or", "order", "over", "overlay", "partition",
    "percent_rank", "percentile_cont", "percentile_disc", "pi", "position", "power", "range",
    "rank", "regexp_match", "regexp_replace", "repeat", "replace", "reverse", "right", "rollup",
    "round", "row", "row_number", "rows", "rpad", "rtrim", "select", "sets", "sign", "similar",
    "some", "split_part", "sqrt", "starts_with", "stddev", "stddev_pop", "stddev_samp",
    "string_agg", "strpos", "substr", "substring", "sum", "then", "time", "timestamp", "to_char",
    "to_date", "to_json", "to_jsonb", "to_number", "to_timestamp", "trim", "trunc", "union",
    "unnest", "upper", "using", "values", "var_pop", "var_samp", "varchar", "variance", "varying",
    "when", "where", "window", "with", "within", "zone",
};
// clang-format on

bool is_word_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool is_word_char(unsigned char c) {
  return is_word_start(c) || (c >= '0' && c <= '9') || c == '$';
}

// The end of a dollar-quoted string that starts at `i` with its tag, or npos when `i` opens none.
std::size_t dollar_quote_end(std::string_view s, std::size_t i) {
  std::size_t j = i + 1;
  if (j < s.size() && is_word_start(static_cast<unsigned char>(s[j]))) {
    while (j < s.size() && is_word_char(static_cast<unsigned char>(s[j])) && s[j] != '$') ++j;
  }
  if (j >= s.size() || s[j] != '$') return std::string_view::npos;
  const std::string_view tag = s.substr(i, j + 1 - i);
  const std::size_t close = s.find(tag, j + 1);
  return close == std::string_view::npos ? s.size() : close + tag.size();
}

}  // namespace

bool is_plain_read(std::string_view sql) {
  static_assert(
      std::is_sorted(std::begin(kMayPrecedeParenthesis), std::end(kMayPrecedeParenthesis)));
  const std::size_t n = sql.size();
  std::string word;        // the last word, lower-cased; empty when the last token was no word
  bool qualified = false;  // that word followed a dot
  bool dot = false;
  bool first = true;
  std::size_t word_end = std::string_view::npos;
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(sql[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const std::size_t eol = sql.find('\n', i);
      i = eol == std::string_view::npos ? n : eol + 1;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      int depth = 0;
      while (i < n) {
        if (sql[i] == '/' && i + 1 < n && sql[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (sql[i] == '*' && i + 1 < n && sql[i + 1] == '/') {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
      continue;
    }
    if (is_word_start(c)) {
      const std::size_t start = i;
      while (i < n && is_word_char(static_cast<unsigned char>(sql[i]))) ++i;
      word.assign(sql.substr(start, i - start));
      std::transform(word.begin(), word.end(), word.begin(), [](char ch) {
        return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
      });
      if (first && word != "select" && word != "values" && word != "table" && word != "with") {
        return false;
      }
      first = false;
      if (std::find(std::begin(kWritingWords), std::end(kWritingWords), word) !=
          std::end(kWritingWords)) {
        return false;
      }
      qualified = dot;
      dot = false;
      word_end = i;
      continue;
    }
    const bool after_word = !word.empty();
    if (c == '(') {
      // A parenthesis after a word calls a function, unless the word is listed.
      if (after_word &&
          (qualified || !std::binary_search(std::begin(kMayPrecedeParenthesis),
                                            std::end(kMayPrecedeParenthesis), word))) {
        return false;
      }
      word.clear();
      dot = false;
      ++i;
      continue;
    }
    const bool escapes = after_word && word_end == i && word == "e";
    word.clear();
    if (first) return false;
    if (c == '\'') {
      dot = false;
      ++i;
      while (i < n) {
        if (escapes && sql[i] == '\\') {
          i += 2;
        } else if (sql[i] == '\'') {
          if (i + 1 < n && sql[i + 1] == '\'') {
            i += 2;
          } else {
            ++i;
            break;
          }
        } else {
          ++i;
        }
      }
      continue;
    }
    if (c == '"') {
      // A quoted name: never one of the listed words, so a parenthesis after it is refused.
      ++i;
      while (i < n) {
        if (sql[i] == '"') {
          if (i + 1 < n && sql[i + 1] == '"') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      word = "\"";
      qualified = dot;
      dot = false;
      continue;
    }
    if (c == '$') {
      const std::size_t end = dollar_quote_end(sql, i);
      i = end == std::string_view::npos ? i + 1 : end;
      continue;
    }
    dot = c == '.';
    ++i;
  }
  return !first;
}

}  // namespace tw::postgres
