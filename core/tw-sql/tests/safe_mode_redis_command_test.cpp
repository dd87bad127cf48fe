// Safe mode for Redis commands: the inspection sub-commands, both lists and the edge cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "safe_mode_test_support.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

// One table row: the words of a command and the level go in, and the other three fields are the
// expected assessment. The reason is compared as a whole string, so a change to its wording needs
// the same change in the rows.
struct RedisCase {
  std::vector<std::string> args;
  L level;
  // The class follows from the words alone and the action from class and level together: FLUSHALL
  // stays Destructive at Off, yet its action there is Allow.
  C safety_class;
  A action;
  std::string reason;
};

// Failure messages print the row through this. The quotes around each argument make blank and
// empty ones visible, and a row without arguments ends at the colon.
std::ostream& operator<<(std::ostream& os, const RedisCase& c) {
  os << "level " << static_cast<int>(c.level) << ":";
  for (const auto& a : c.args) os << " «" << a << "»";
  return os;
}

constexpr L G = L::Guarded;

// The rows pin the order of decisions. The first word is trimmed, also of Unicode spaces, and
// upper-cased before lookup; later words do not change a plain command, so GET with the argument
// FLUSHALL stays read-only. An unlisted word such as GETDELETEXX1 counts as mutating. For commands
// with inspection sub-commands the second word can only lower the verdict: CONFIG GET is
// read-only, while CONFIG alone or with SET stays destructive, and CLIENT KILL falls back to
// mutating.
std::vector<RedisCase> redis_cases() {
  // No words at all and one blank word are different inputs: the first gives the fixed text for an
  // empty command, the second the read-only text with nothing after its last space.
  return {
      {{}, L::Off, C::ReadOnly, A::Allow, "Empty Redis command"},
      {{}, G, C::ReadOnly, A::Allow, "Empty Redis command"},
      {{" \t "}, G, C::ReadOnly, A::Allow, "Read-only Redis command "},
      {{""}, G, C::ReadOnly, A::Allow, "Read-only Redis command "},
      {{"get", "k"}, G, C::ReadOnly, A::Allow, "Read-only Redis command GET"},
      {{"  Get  ", "k"}, G, C::ReadOnly, A::Allow, "Read-only Redis command GET"},
      {{"\xC2\xA0GET\xE3\x80\x80"}, G, C::ReadOnly, A::Allow, "Read-only Redis command GET"},
      {{"GET", "FLUSHALL"}, G, C::ReadOnly, A::Allow, "Read-only Redis command GET"},
      {{"PEXPIRETIME", "k"}, G, C::ReadOnly, A::Allow, "Read-only Redis command PEXPIRETIME"},
      {{"SET", "k", "v"},
       G,
       C::MutatingWithWhere,
       A::RequireBiometric,
       "Mutating Redis command SET"},
      {{"set", "k", "v"}, L::Alert, C::MutatingWithWhere, A::Confirm, "Mutating Redis command SET"},
      {{"FLUSHALL"},
       L::Off,
       C::Destructive,
       A::Allow,
       "Destructive or privileged Redis command FLUSHALL"},
      {{"FlushAll"},
       L::Alert,
       C::Destructive,
       A::Confirm,
       "Destructive or privileged Redis command FLUSHALL"},
      {{"FLUSHALL"},
       G,
       C::Destructive,
       A::RequireBiometric,
       "Destructive or privileged Redis command FLUSHALL"},
      {{"eval_ro", "return 1", "0"},
       G,
       C::Destructive,
       A::RequireBiometric,
       "Destructive or privileged Redis command EVAL_RO"},
      {{"MULTI"}, G, C::MutatingWithWhere, A::RequireBiometric, "Mutating Redis command MULTI"},
      {{"GETDELETEXX1"},
       G,
       C::MutatingWithWhere,
       A::RequireBiometric,
       "Mutating Redis command GETDELETEXX1"},

      // Commands with inspection sub-commands.
      {{"CONFIG", "GET", "maxmemory"}, G, C::ReadOnly, A::Allow, "Read-only Redis CONFIG GET"},
      {{"config", " get "}, G, C::ReadOnly, A::Allow, "Read-only Redis CONFIG GET"},
      {{"CONFIG", "SET", "maxmemory", "1"},
       G,
       C::Destructive,
       A::RequireBiometric,
       "Destructive or privileged Redis command CONFIG"},
      {{"CONFIG"},
       L::Alert,
       C::Destructive,
       A::Confirm,
       "Destructive or privileged Redis command CONFIG"},
      {{"CLIENT"}, G, C::MutatingWithWhere, A::RequireBiometric, "Mutating Redis command CLIENT"},
      {{"CLIENT", "KILL", "ID", "7"},
       G,
       C::MutatingWithWhere,
       A::RequireBiometric,
       "Mutating Redis command CLIENT"},
      {{"client", "list"}, G, C::ReadOnly, A::Allow, "Read-only Redis CLIENT inspection"},
      {{"CLIENT", "GETNAME"}, G, C::ReadOnly, A::Allow, "Read-only Redis CLIENT inspection"},
      {{"ACL"},
       G,
       C::Destructive,
       A::RequireBiometric,
       "Destructive or privileged Redis command ACL"},
      {{"ACL", "SETUSER", "u", "on"},
       G,
       C::Destructive,
       A::RequireBiometric,
       "Destructive or privileged Redis command ACL"},
      {{"acl", "whoami"}, G, C::ReadOnly, A::Allow, "Read-only Redis ACL inspection"},
      {{"ACL", "GETUSER", "default"}, G, C::ReadOnly, A::Allow, "Read-only Redis ACL inspection"},
      {{"MEMORY", "MALLOC-STATS"}, G, C::ReadOnly, A::Allow, "Read-only Redis MEMORY inspection"},
      {{"MEMORY", "usage", "k"}, G, C::ReadOnly, A::Allow, "Read-only Redis MEMORY inspection"},
      {{"MEMORY", "PURGE"},
       G,
       C::MutatingWithWhere,
       A::RequireBiometric,
       "Mutating Redis command MEMORY"},
      {{"CLUSTER", "NODES"}, G, C::ReadOnly, A::Allow, "Read-only Redis CLUSTER inspection"},
      {{"CLUSTER", "FAILOVER"},
       G,
       C::MutatingWithWhere,
       A::RequireBiometric,
       "Mutating Redis command CLUSTER"},
      {{"FUNCTION", "LIST"}, G, C::ReadOnly, A::Allow, "Read-only Redis FUNCTION inspection"},
      {{"FUNCTION", "FLUSH"},
       G,
       C::Destructive,
       A::RequireBiometric,
       "Destructive or privileged Redis command FUNCTION"},
      {{"FUNCTION"},
       L::Off,
       C::Destructive,
       A::Allow,
       "Destructive or privileged Redis command FUNCTION"},
  };
}

class RedisCommand : public ::testing::TestWithParam<RedisCase> {};

// Runs once per row. The three checks are EXPECTs, so a wrong class does not hide a wrong action
// or reason.
TEST_P(RedisCommand, Verdict) {
  const RedisCase& c = GetParam();
  // The span only points into the row, which the test framework keeps alive while the test runs.
  const SafeModeAssessment a =
      evaluate_redis_safe_mode(std::span<const std::string>(c.args), c.level);
  EXPECT_EQ(to_word(a.safety_class), to_word(c.safety_class)) << c;
  EXPECT_EQ(to_word(a.action), to_word(c.action)) << c;
  EXPECT_EQ(a.reason, c.reason) << c;
}

// ValuesIn copies the rows out of the temporary vector. Tests are numbered by position, so
// inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, RedisCommand, ::testing::ValuesIn(redis_cases()));

TEST(RedisLists, EveryReadOnlyCommandIsAllowedAtEveryLevel) {
  const char* words[] = {
      "GET",       "TTL",       "PING",      "ECHO",       "MGET",       "TYPE",     "PTTL",
      "SCAN",      "HGET",      "HLEN",      "LLEN",       "XLEN",       "INFO",     "TIME",
      "ROLE",      "KEYS",      "HMGET",     "HKEYS",      "HVALS",      "HSCAN",    "SCARD",
      "SSCAN",     "ZCARD",     "ZRANK",     "ZSCAN",      "STRLEN",     "EXISTS",   "LRANGE",
      "LINDEX",    "ZRANGE",    "ZSCORE",    "ZCOUNT",     "XRANGE",     "DBSIZE",   "SELECT",
      "OBJECT",    "HGETALL",   "HEXISTS",   "COMMAND",    "GETRANGE",   "SMEMBERS", "SISMEMBER",
      "ZREVRANGE", "XREVRANGE", "RANDOMKEY", "EXPIRETIME", "PEXPIRETIME"};
  // Guards against a word lost while editing this list. A command added to the evaluator must be
  // added here by hand and the number raised.
  EXPECT_EQ(std::size(words), 47u);
  for (const char* w : words) {
    for (L level : {L::Off, L::Alert, L::Guarded}) {
      // The second word is no inspection sub-command, so OBJECT and COMMAND must be read-only by
      // their first word alone.
      const std::string_view args[] = {w, "key"};
      const auto a = evaluate_redis_safe_mode(std::span<const std::string_view>(args), level);
      // The extra parentheses keep the macro from splitting the braced value at its commas.
      EXPECT_EQ(a, (SafeModeAssessment{C::ReadOnly, A::Allow,
                                       std::string("Read-only Redis command ") + w}));
    }
  }
}

// The expected action comes from action_for, so this test checks the list and the wording; the
// literal actions per level are pinned by the FLUSHALL rows of the table.
TEST(RedisLists, EveryDestructiveCommandNeedsTheLevelsAction) {
  const char* words[] = {"DEL",      "EVAL",      "FCALL",     "DEBUG",    "UNLINK",   "SWAPDB",
                         "RENAME",   "SCRIPT",    "MODULE",    "FLUSHDB",  "EVALSHA",  "EVAL_RO",
                         "SLAVEOF",  "MIGRATE",   "RESTORE",   "FLUSHALL", "SHUTDOWN", "FCALL_RO",
                         "RENAMENX", "REPLICAOF", "EVALSHA_RO"};
  EXPECT_EQ(std::size(words), 21u);
  for (const char* w : words) {
    for (L level : {L::Off, L::Alert, L::Guarded}) {
      // Lower-case input against an upper-case word in the reason shows for each command that case
      // is folded. The string needs a name because the view below points into it.
      const std::string lower = [&] {
        std::string s(w);
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
      }();
      const std::string_view args[] = {lower};
      const auto a = evaluate_redis_safe_mode(std::span<const std::string_view>(args), level);
      EXPECT_EQ(a,
                (SafeModeAssessment{C::Destructive, action_for(C::Destructive, level),
                                    std::string("Destructive or privileged Redis command ") + w}));
    }
  }
}

}  // namespace
}  // namespace tw::sql
