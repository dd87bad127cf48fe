#include "tw/sql/beautify.hpp"

#include <string>

#include "io.hpp"
#include "tw/cli/app.hpp"
#include "tw/cli/args.hpp"
#include "tw/core/unicode.hpp"

namespace tw::cli {

namespace {

constexpr std::string_view kBeautifyUsage =
    "usage: tarnwick beautify [<sql>|'-'] [--dialect "
    "postgres|sqlite|mysql|duckdb|mssql|clickhouse]";

std::optional<sql::SqlDialect> dialect_from_word(std::string_view word) {
  using sql::SqlDialect;
  if (word == "postgres" || word == "postgresql") return SqlDialect::Postgres;
  if (word == "mysql") return SqlDialect::Mysql;
  if (word == "sqlite") return SqlDialect::Sqlite;
  if (word == "duckdb") return SqlDialect::Duckdb;
  if (word == "mssql") return SqlDialect::Mssql;
  if (word == "clickhouse") return SqlDialect::Clickhouse;
  return std::nullopt;
}

}  // namespace

int run_beautify(std::span<const std::string> args) {
  sql::SqlDialect dialect = sql::SqlDialect::Postgres;
  static constexpr OptionSpec kSpecs[] = {{"--dialect", "--dialect requires a value"}};
  auto positional = parse_command_args(
      args, "beautify", kSpecs, true,
      [&](std::string_view, std::string_view value) -> std::optional<std::string> {
        const std::string word = unicode::ascii_lower(value);
        auto d = dialect_from_word(word);
        if (!d) {
          return "unsupported dialect '" + word +
                 "' (expected postgres|sqlite|mysql|duckdb|mssql|clickhouse)";
        }
        dialect = *d;
        return std::nullopt;
      });
  if (!positional) {
    io::err_line(positional.error().message);
    return kExitUsage;
  }
  if (positional->size() > 1) {
    io::err_line(kBeautifyUsage);
    return kExitUsage;
  }
  std::string sql_text;
  if (positional->empty() || (*positional)[0] == "-") {
    std::string error;
    if (!io::read_stdin(sql_text, error)) {
      io::err_line("stdin read error: " + error);
      return kExitFailure;
    }
    if (unicode::validate_utf8(sql_text)) {
      io::err_line("stdin read error: stream did not contain valid UTF-8");
      return kExitFailure;
    }
  } else {
    sql_text = (*positional)[0];
  }
  io::out(sql::beautify_sql(sql_text, dialect) + "\n");
  return kExitOk;
}

}  // namespace tw::cli
