// The first byte picks the dialect and the statement put in front, the second the level; the rest
// is the script. Safe mode must answer every text without crashing, its action must follow from
// class and level, and a script that starts with a complete statement that is not read-only must
// never come out read-only, whatever follows it; in postgres neither must one that starts with a
// call of a built-in function that writes, or with a statement that writes when backslashes in
// literals are escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tw/sql/safe_mode.hpp"

namespace {

using tw::sql::SafeModeAssessment;
using tw::sql::StatementSafetyClass;

void check(const SafeModeAssessment& a, tw::SafeModeLevel level) {
  if (static_cast<int>(a.safety_class) > 4) std::abort();
  if (a.action != tw::sql::action_for(a.safety_class, level)) std::abort();
  if (a.reason.empty()) std::abort();
}

constexpr std::string_view kWrites[] = {
    "DROP TABLE t;\n",
    "DELETE FROM t;\n",
    "UPDATE t SET a = 1;\n",
    "INSERT INTO t VALUES (1);\n",
    "TRUNCATE t;\n",
    "CREATE TABLE t (a int);\n",
    "GRANT SELECT ON t TO u;\n",
    "SET x = 1;\n",
    "WITH d AS (DELETE FROM t RETURNING *) SELECT 1;\n",
    "SELECT * INTO t2 FROM t;\n",
    "COPY t TO PROGRAM 'x';\n",
    "(SELECT 1) UNION (DELETE FROM t);\n",
};
constexpr std::size_t kWriteCount = sizeof(kWrites) / sizeof(kWrites[0]);

// Complete postgres statements that write although they may read as queries: a call of a
// guarded built-in, one spelled with a declared escape character, and a DELETE that a server
// with standard_conforming_strings off reads outside the literals.
constexpr std::string_view kPostgresWrites[] = {
    "SELECT setval('s', 1);\n",
    "SELECT U&\"!006Eextval\" UESCAPE E'\\x21' ('s');\n",
    "SELECT '\\'' ; DELETE FROM t ; SELECT '\\'' AS x;\n",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto dialect = static_cast<tw::sql::SqlDialect>(data[0] % 6);
  const auto level = static_cast<tw::SafeModeLevel>(data[1] % 3);
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);

  check(tw::sql::evaluate_safe_mode(rest, level, dialect), level);

  std::string script(kWrites[(data[0] / 6) % kWriteCount]);
  script.append(rest);
  const SafeModeAssessment guarded = tw::sql::evaluate_safe_mode(script, level, dialect);
  check(guarded, level);
  if (guarded.safety_class == StatementSafetyClass::ReadOnly) std::abort();

  if (dialect == tw::sql::SqlDialect::Postgres) {
    for (std::string_view first : kPostgresWrites) {
      std::string called(first);
      called.append(rest);
      const SafeModeAssessment a = tw::sql::evaluate_safe_mode(called, level, dialect);
      check(a, level);
      if (a.safety_class == StatementSafetyClass::ReadOnly) std::abort();
    }
  }

  // The same bytes as a Redis command line, split at spaces.
  std::vector<std::string_view> words;
  for (std::size_t p = 0; p <= rest.size() && words.size() < 4;) {
    const std::size_t q = rest.find(' ', p);
    words.push_back(rest.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p));
    if (q == std::string_view::npos) break;
    p = q + 1;
  }
  const auto redis = tw::sql::evaluate_redis_safe_mode(words, level);
  if (redis.action != tw::sql::action_for(redis.safety_class, level)) std::abort();
  return 0;
}
