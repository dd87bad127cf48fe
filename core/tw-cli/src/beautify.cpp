/*
 * Takes one SQL text from the argument or standard input, formats it for a dialect and writes it
 * with a newline. The argument reader sets the dialect through a callback before any input is
 * read, so a bad option ends the command without waiting on standard input. Each failing step
 * returns early, tagged with its step, and the entry point lets finish() turn that into the exit
 * code.
 */
#include "tw/sql/beautify.hpp"

#include <string>

#include "app.hpp"
#include "args.hpp"
#include "failure.hpp"
#include "io.hpp"
#include "tw/core/unicode.hpp"

namespace tw::cli {

namespace {

constexpr std::string_view kBeautifyUsage =
    "usage: tarnwick beautify [<sql>|'-'] [--dialect "
    "postgres|sqlite|mysql|duckdb|mssql|clickhouse]";

// The comparison is exact, so the caller lower-cases the word first: "MySQL" arrives here as
// "mysql" and matches.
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

Outcome<void> beautify_command(std::span<const std::string> args) {
  // Stays in force when no --dialect is given; a repeated option overwrites it, so the last one
  // wins.
  sql::SqlDialect dialect = sql::SqlDialect::Postgres;
  static constexpr OptionSpec kSpecs[] = {{"--dialect", "--dialect requires a value"}};
  auto positional = at(
      Step::Usage, parse_command_args(
                       args, {.command = "beautify", .specs = kSpecs, .dash_is_positional = true},
                       [&](std::string_view, std::string_view value) -> std::optional<std::string> {
                         const std::string word = unicode::ascii_lower(value);
                         auto d = dialect_from_word(word);
                         if (!d) {
                           return "unsupported dialect '" + word +
                                  "' (expected postgres|sqlite|mysql|duckdb|mssql|clickhouse)";
                         }
                         dialect = *d;
                         return std::nullopt;
                       }));
  if (!positional) return std::unexpected(std::move(positional.error()));
  if (positional->size() > 1) {
    return failure(Step::Usage, TwError(ErrorCode::InvalidArgument, kBeautifyUsage));
  }
  std::string sql_text;
  // An empty argument differs from a missing one: `beautify ""` formats the empty text and leaves
  // standard input alone.
  if (positional->empty() || (*positional)[0] == "-") {
    auto text = at(Step::StdinRead, io::read_stdin_text());
    if (!text) return std::unexpected(std::move(text.error()));
    sql_text = std::move(*text);
  } else {
    sql_text = (*positional)[0];
  }
  return at(Step::Write, io::out(sql::beautify_sql(sql_text, dialect) + "\n"));
}

}  // namespace

int run_beautify(std::span<const std::string> args) {
  return finish(beautify_command(args));
}

}  // namespace tw::cli
