/*
 * Compares a safety assessment with the expected one and supplies short names and string builders
 * for the scripts under test. A SafeCase carries both the input and the verdict it should give.
 * expect_assessment checks class, action and reason separately, so one mismatch does not hide
 * another, and streams the case into each failure message.
 */
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tw/sql/safe_mode.hpp"

namespace tw::testing {

// Helpers of the component's tests, written in its own names.
using namespace tw::sql;

using C = StatementSafetyClass;
using A = SafeModeAction;
using L = SafeModeLevel;
using D = SqlDialect;

inline constexpr D kPg = D::Postgres;
inline constexpr D kMy = D::Mysql;
inline constexpr D kSl = D::Sqlite;
inline constexpr D kDk = D::Duckdb;
inline constexpr D kMs = D::Mssql;
inline constexpr D kCh = D::Clickhouse;
inline constexpr D kAllDialects[] = {kPg, kMy, kSl, kDk, kMs, kCh};

inline const char* dialect_name(D d) {
  // Indexed by the enumerator's numeric value, so the order here must follow SqlDialect; a value
  // past the last name reads outside the array.
  static const char* names[] = {"postgres", "mysql", "sqlite", "duckdb", "mssql", "clickhouse"};
  return names[static_cast<int>(d)];
}

// (dialect, level, script) -> (class, action, reason)
struct SafeCase {
  D dialect;
  L level;
  std::string sql;
  C safety_class;
  A action;
  std::string reason;
};

inline std::ostream& operator<<(std::ostream& os, const SafeCase& c) {
  return os << dialect_name(c.dialect) << " level " << static_cast<int>(c.level) << ": «" << c.sql
            << "»";
}

inline void expect_assessment(const SafeModeAssessment& got, const SafeCase& c) {
  EXPECT_EQ(to_word(got.safety_class), to_word(c.safety_class)) << c;
  EXPECT_EQ(to_word(got.action), to_word(c.action)) << c;
  EXPECT_EQ(got.reason, c.reason) << c;
}

// `inner` wrapped in `n` pairs of parentheses.
inline std::string parens(int n, const std::string& inner) {
  // n must not be negative: the cast would turn it into a huge count.
  return std::string(static_cast<std::size_t>(n), '(') + inner +
         std::string(static_cast<std::size_t>(n), ')');
}

inline std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace tw::testing
