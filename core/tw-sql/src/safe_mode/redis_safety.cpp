// Safe mode for one Redis command: decided by the command name and, for the commands with
// inspection sub-commands, by the sub-command. Keys and values are never looked at.

#include <array>
#include <optional>
#include <string>

#include "tw/core/unicode.hpp"
#include "tw/sql/safe_mode.hpp"

namespace tw::sql {
namespace {

using C = StatementSafetyClass;

// Compares exactly, so both the word and the list must be in upper case.
template <std::size_t N>
bool in_list(std::string_view w, const std::array<std::string_view, N>& list) noexcept {
  for (std::string_view x : list) {
    if (x == w) return true;
  }
  return false;
}

// A command in none of the tables is rated as mutating, so a new read command has to be added
// here. The array size must follow: too small a number does not compile, too large a one leaves
// empty names.
constexpr std::array<std::string_view, 47> kReadOnly{
    "GET",       "TTL",       "PING",      "ECHO",       "MGET",       "TYPE",     "PTTL",
    "SCAN",      "HGET",      "HLEN",      "LLEN",       "XLEN",       "INFO",     "TIME",
    "ROLE",      "KEYS",      "HMGET",     "HKEYS",      "HVALS",      "HSCAN",    "SCARD",
    "SSCAN",     "ZCARD",     "ZRANK",     "ZSCAN",      "STRLEN",     "EXISTS",   "LRANGE",
    "LINDEX",    "ZRANGE",    "ZSCORE",    "ZCOUNT",     "XRANGE",     "DBSIZE",   "SELECT",
    "OBJECT",    "HGETALL",   "HEXISTS",   "COMMAND",    "GETRANGE",   "SMEMBERS", "SISMEMBER",
    "ZREVRANGE", "XREVRANGE", "RANDOMKEY", "EXPIRETIME", "PEXPIRETIME"};

// Looked up after kReadOnly, so a name put in both lists would count as read-only.
constexpr std::array<std::string_view, 21> kDestructive{
    "DEL",     "EVAL",     "FCALL",    "DEBUG",    "UNLINK",   "SWAPDB",    "RENAME",
    "SCRIPT",  "MODULE",   "FLUSHDB",  "EVALSHA",  "EVAL_RO",  "SLAVEOF",   "MIGRATE",
    "RESTORE", "FLUSHALL", "SHUTDOWN", "FCALL_RO", "RENAMENX", "REPLICAOF", "EVALSHA_RO"};

// `otherwise` is the class when the sub-command is missing or not listed. More than five
// sub-commands need a larger array.
struct InspectionRow {
  std::string_view command;
  std::array<std::string_view, 5> read_only_subcommands;  // empty entries are unused
  std::string_view reason;
  C otherwise;
};

// These rows are tried before the two lists and always decide, so listing one of their commands
// there has no effect. CONFIG GET is allowed, while CONFIG SET and a bare CONFIG are both rated
// Destructive.
constexpr std::array<InspectionRow, 6> kInspection{{
    {"ACL",
     {"LIST", "USERS", "WHOAMI", "GETUSER"},
     "Read-only Redis ACL inspection",
     C::Destructive},
    {"CLIENT",
     {"ID", "LIST", "INFO", "GETNAME"},
     "Read-only Redis CLIENT inspection",
     C::MutatingWithWhere},
    {"CONFIG", {"GET"}, "Read-only Redis CONFIG GET", C::Destructive},
    {"MEMORY",
     {"HELP", "USAGE", "STATS", "DOCTOR", "MALLOC-STATS"},
     "Read-only Redis MEMORY inspection",
     C::MutatingWithWhere},
    {"CLUSTER",
     {"INFO", "NODES", "SLOTS", "SHARDS"},
     "Read-only Redis CLUSTER inspection",
     C::MutatingWithWhere},
    {"FUNCTION",
     {"LIST", "DUMP", "HELP", "STATS"},
     "Read-only Redis FUNCTION inspection",
     C::Destructive},
}};

// Brings a word to the form the tables use: " get " becomes "GET".
std::string converted(std::string_view word) {
  return unicode::ascii_upper(unicode::trim(word));
}

// The level changes only the action; class and reason follow from the command, so "del" gives
// "Destructive or privileged Redis command DEL" at every level.
SafeModeAssessment rated(C c, SafeModeLevel level, std::string_view command) {
  std::string reason;
  switch (c) {
    case C::ReadOnly:
      reason = "Read-only Redis command ";
      break;
    case C::Destructive:
      reason = "Destructive or privileged Redis command ";
      break;
    default:
      reason = "Mutating Redis command ";
      break;
  }
  reason.append(command);
  return SafeModeAssessment{c, action_for(c, level), std::move(reason)};
}

// A template, so that both public overloads share one set of rules without first copying strings
// into views.
template <class Text>
SafeModeAssessment evaluate(std::span<const Text> args, SafeModeLevel level) {
  if (args.empty()) {
    return SafeModeAssessment{C::ReadOnly, SafeModeAction::Allow, "Empty Redis command"};
  }
  const std::string command = converted(args[0]);
  // A blank command name is no command at all; a server only answers it with an error.
  if (command.empty()) return rated(C::ReadOnly, level, command);
  for (const InspectionRow& row : kInspection) {
    if (command != row.command) continue;
    if (args.size() >= 2) {
      const std::string sub = converted(args[1]);
      for (std::string_view ro : row.read_only_subcommands) {
        // Without the check for empty entries, a blank sub-command would match an unused one:
        // CONFIG followed by "" would pass as read-only instead of being rated Destructive.
        if (!ro.empty() && sub == ro) {
          // Allowed directly, without asking action_for, so a listed inspection passes at every
          // level.
          return SafeModeAssessment{C::ReadOnly, SafeModeAction::Allow, std::string(row.reason)};
        }
      }
    }
    return rated(row.otherwise, level, command);
  }
  if (in_list(command, kReadOnly)) return rated(C::ReadOnly, level, command);
  if (in_list(command, kDestructive)) return rated(C::Destructive, level, command);
  // The cautious default for an unlisted name: SET, as well as a misspelt command, is treated as a
  // write.
  return rated(C::MutatingWithWhere, level, command);
}

}  // namespace

SafeModeAssessment evaluate_redis_safe_mode(std::span<const std::string_view> args,
                                            SafeModeLevel level) {
  return evaluate(args, level);
}

SafeModeAssessment evaluate_redis_safe_mode(std::span<const std::string> args,
                                            SafeModeLevel level) {
  return evaluate(args, level);
}

}  // namespace tw::sql
