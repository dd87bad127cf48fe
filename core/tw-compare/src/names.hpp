#pragma once

// Table keys as views into the compared records, and the qualified table name of statements.

#include <compare>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/schema.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::compare {

// (schema, name) borrowed from a TableInfo that outlives it; ordered by schema, then name,
// byte for byte.
struct KeyView {
  std::string_view schema;
  std::string_view name;

  friend bool operator==(const KeyView&, const KeyView&) = default;
  friend std::strong_ordering operator<=>(const KeyView& a, const KeyView& b) {
    if (auto c = a.schema.compare(b.schema); c != 0) return c <=> 0;
    return a.name.compare(b.name) <=> 0;
  }
};

inline KeyView key_of(const TableInfo& t) {
  return {t.schema, t.name};
}

// The pieces joined (GCC 12 has no std::format).
inline std::string cat(std::initializer_list<std::string_view> pieces) {
  std::size_t n = 0;
  for (auto p : pieces) n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : pieces) out += p;
  return out;
}

// The quoted name alone when the schema is empty or the dialect is sqlite; otherwise the quoted
// schema, "." and the quoted name ("public" included).
std::string qualify_table(std::string_view schema, std::string_view name, sql::SqlDialect dialect);

// The quoted names joined by ", ".
void append_quoted_list(std::string& out, const std::vector<std::string>& names,
                        sql::SqlDialect dialect);

}  // namespace tw::compare
