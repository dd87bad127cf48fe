#pragma once

// Safe mode: how dangerous a SQL script or a Redis command is before it reaches a server.
// Every rating is one SafeModeAssessment (class, action, reason). The program and the MCP server
// refuse anything whose class is not read_only, so a class that is too mild is a security fault:
// where the analysis cannot finish within its fixed limits it answers destructive with a reason
// ending "(blocked fail-closed)".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tw/core/enums.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::json {
class JsonWriter;
}

namespace tw::sql {

// The numeric values are stable; severity is NOT their order (see severity_rank).
enum class StatementSafetyClass : std::uint8_t {
  ReadOnly,
  MutatingWithWhere,
  MutatingWithoutWhere,
  Ddl,
  Destructive,
};

enum class SafeModeAction : std::uint8_t { Allow, Confirm, RequireBiometric };

// "read_only", "mutating_with_where", "mutating_without_where", "ddl", "destructive".
std::string_view to_word(StatementSafetyClass c) noexcept;
// "allow", "confirm", and "require_biometric" for every other value.
std::string_view to_word(SafeModeAction a) noexcept;

// read_only 0 < mutating_with_where 1 < ddl 2 < mutating_without_where 3 < destructive 4.
int severity_rank(StatementSafetyClass c) noexcept;
// Strictly more severe; equal ranks are not.
bool is_more_severe(StatementSafetyClass a, StatementSafetyClass b) noexcept;

// allow for read_only or level off; otherwise confirm at alert, require_biometric at guarded
// (and at any other level value).
SafeModeAction action_for(StatementSafetyClass c, SafeModeLevel level) noexcept;

struct SafeModeAssessment {
  StatementSafetyClass safety_class = StatementSafetyClass::ReadOnly;
  SafeModeAction action = SafeModeAction::Allow;
  std::string reason;

  // {"safety_class","action","reason"}
  void write_json(json::JsonWriter& w) const;

  friend bool operator==(const SafeModeAssessment&, const SafeModeAssessment&) = default;
};

// Rates a whole script: the most severe statement verdict (the first one on equal rank); for
// mysql also what the server would run inside executable comments; for postgres each statement
// read both ways a server reads backslashes in literals (standard_conforming_strings on and off),
// and the calls of built-in functions that no read-only statement may make (backend signals,
// server files, dblink, replication, session locks, index maintenance, sequence changes,
// large-object writes, set_config, pg_notify, ...), which make a script that reads as a query
// mutating_with_where, with a reason naming the first one called. A function written by a user
// is not known and can still write. Never fails; time is linear in the script length plus fixed
// budgets.
SafeModeAssessment evaluate_safe_mode(std::string_view sql, SafeModeLevel level,
                                      SqlDialect dialect);

// The plain per-statement part of evaluate_safe_mode, without the executable-comment analysis of
// mysql, and for postgres without the second reading of backslashes and the function calls.
SafeModeAssessment evaluate_sql_stream(std::string_view sql, SafeModeLevel level,
                                       SqlDialect dialect);

// Rates one Redis command, given as its words (command name first). Only the command name and,
// for a few commands, the sub-command are looked at; keys and values never are.
SafeModeAssessment evaluate_redis_safe_mode(std::span<const std::string_view> args,
                                            SafeModeLevel level);
SafeModeAssessment evaluate_redis_safe_mode(std::span<const std::string> args, SafeModeLevel level);

}  // namespace tw::sql
