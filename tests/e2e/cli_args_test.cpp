// Dispatch, usage and version texts, the option grammar and its usage errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"

namespace {

using tw::testing::run_process;

const std::string kUsage =
    "Tarnwick CLI (by Corblane)\n"
    "Usage: tarnwick <command>\n"
    "  query <sqlite-file|:memory:|postgres://...> <sql> [--format "
    "csv|tsv|json|jsonl|markdown|sql|html] [--limit N] [--safe-mode]\n"
    "  introspect <sqlite-file|postgres://...> [--schema public]\n"
    "  beautify [<sql>|'-'] [--dialect postgres|sqlite|mysql|duckdb|mssql|clickhouse]\n"
    "  import-tableplus <Connections.plist>\n"
    "  mcp <sqlite-file|:memory:>\n"
    "  version\n";

const std::string kQueryUsage =
    "usage: tarnwick query <sqlite-file|:memory:|postgres://...> <sql> [--format "
    "csv|tsv|json|jsonl|markdown|sql|html] [--limit N] [--safe-mode]\n";

struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

void expect_run(const Case& c) {
  tw::testing::ProcessOptions options;
  options.env["TARNWICK_DATABASE_URL"] = std::nullopt;
  const auto r = run_process(TARNWICK_BIN, c.args, options);
  std::string shown;
  for (const auto& a : c.args) shown += "[" + a + "] ";
  EXPECT_EQ(r.exit_code, c.exit_code) << shown << r.err;
  EXPECT_EQ(r.out, c.out) << shown;
  EXPECT_EQ(r.err, c.err) << shown;
}

TEST(CliDispatch, UsageVersionAndUnknownCommands) {
  const Case cases[] = {
      {{}, 2, kUsage, ""},
      {{"help"}, 0, kUsage, ""},
      {{"help", "query", "--bogus"}, 0, kUsage, ""},
      {{"-h"}, 0, kUsage, ""},
      {{"--help"}, 0, kUsage, ""},
      {{"version"}, 0, "tarnwick 0.1.0 (by Corblane)\n", ""},
      {{"version", "x"}, 2, "", "unexpected arguments to 'version'\n"},
      {{"Query"}, 2, kUsage, "unknown subcommand: Query\n"},
      {{""}, 2, kUsage, "unknown subcommand: \n"},
  };
  for (const auto& c : cases) expect_run(c);
}

TEST(CliOptions, QueryUsageErrors) {
  const Case cases[] = {
      {{"query"}, 2, "", kQueryUsage},
      {{"query", "a", "b", "c"}, 2, "", kQueryUsage},
      {{"query", ":memory:", "SELECT 1", "--format=csv"}, 2, "",
       "unknown flag for query: --format=csv\n"},
      {{"query", "-", "SELECT 1"}, 2, "", "unknown flag for query: -\n"},
      {{"query", ":memory:", "SELECT 1", "--format"}, 2, "", "--format requires a value\n"},
      {{"query", ":memory:", "SELECT 1", "--limit"}, 2, "",
       "--limit requires a positive integer\n"},
      {{"query", ":memory:", "SELECT 1", "--limit", "--safe-mode"}, 2, "",
       "invalid --limit '--safe-mode' (must be a positive integer)\n"},
      {{"query", ":memory:", "SELECT 1", "--format", "XML"}, 2, "",
       "unsupported format 'xml' (expected csv|tsv|json|jsonl|markdown|sql|html)\n"},
      {{"query", ":memory:", "SELECT 1", "--format", "csv", "--format", "bad"}, 2, "",
       "unsupported format 'bad' (expected csv|tsv|json|jsonl|markdown|sql|html)\n"},
      // A usage error stops the reading: the later unknown flag is never seen.
      {{"query", "--format", "bad", "--bogus"}, 2, "",
       "unsupported format 'bad' (expected csv|tsv|json|jsonl|markdown|sql|html)\n"},
  };
  for (const auto& c : cases) expect_run(c);
}

TEST(CliOptions, LimitValues) {
  const char* refused[] = {"0", "-1", "+", "-", "", "1e3", "1 ", " 1", "+-1", "1.0",
                           "18446744073709551616", "99999999999999999999999"};
  for (const char* v : refused) {
    expect_run({{"query", ":memory:", "SELECT 1", "--limit", v}, 2, "",
                "invalid --limit '" + std::string(v) + "' (must be a positive integer)\n"});
  }
  for (const char* v : {"+25", "1", "18446744073709551615"}) {
    const auto r = run_process(TARNWICK_BIN, {"query", ":memory:", "SELECT 1 AS x", "--limit", v,
                                              "--format", "csv"});
    EXPECT_EQ(r.exit_code, 0) << v << r.err;
    EXPECT_EQ(r.out, "x\n1\n") << v;
  }
}

TEST(CliOptions, DoubleDashEndsOptions) {
  const auto r = run_process(TARNWICK_BIN,
                             {"query", "--format", "csv", "--", ":memory:", "SELECT -1 AS x"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "x\n-1\n");
  // After "--" an option name is positional: three positionals is a usage error.
  expect_run({{"query", "--", ":memory:", "SELECT 1", "--format"}, 2, "", kQueryUsage});
}

TEST(CliOptions, OtherCommandsUsageErrors) {
  const std::string introspect_usage =
      "usage: tarnwick introspect <sqlite-file|postgres://...> [--schema public]\n";
  const std::string beautify_usage =
      "usage: tarnwick beautify [<sql>|'-'] [--dialect "
      "postgres|sqlite|mysql|duckdb|mssql|clickhouse]\n";
  const std::string mcp_usage = "usage: tarnwick mcp <sqlite-file|:memory:>\n";
  const std::string import_usage = "usage: tarnwick import-tableplus <Connections.plist>\n";
  const Case cases[] = {
      {{"introspect"}, 2, "", introspect_usage},
      {{"introspect", "a", "b"}, 2, "", introspect_usage},
      {{"introspect", "a", "--schema"}, 2, "", "--schema requires a value\n"},
      {{"introspect", "-x"}, 2, "", "unknown flag for introspect: -x\n"},
      {{"beautify", "-", "-"}, 2, "", beautify_usage},
      {{"beautify", "-x"}, 2, "", "unknown flag for beautify: -x\n"},
      {{"beautify", "--dialect"}, 2, "", "--dialect requires a value\n"},
      {{"beautify", "x", "--dialect", " postgres"}, 2, "",
       "unsupported dialect ' postgres' (expected postgres|sqlite|mysql|duckdb|mssql|clickhouse)\n"},
      {{"beautify", "x", "--dialect", "Oracle"}, 2, "",
       "unsupported dialect 'oracle' (expected postgres|sqlite|mysql|duckdb|mssql|clickhouse)\n"},
      {{"mcp"}, 2, "", mcp_usage},
      {{"mcp", "a", "b"}, 2, "", mcp_usage},
      {{"mcp", "-x"}, 2, "", mcp_usage},
      {{"import-tableplus"}, 2, "", import_usage},
      {{"import-tableplus", "--", "x"}, 2, "", import_usage},
      {{"import-tableplus", "-x"}, 2, "", import_usage},
  };
  for (const auto& c : cases) expect_run(c);
}

}  // namespace
