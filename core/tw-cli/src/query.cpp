/*
 * Runs one SQL script against a SQLite or PostgreSQL target and prints the result of its last
 * statement. The options and positional arguments are settled first, then the optional safe-mode
 * check and the split into statements, so a refused or empty script never opens the target.
 * PostgreSQL receives the whole list of statements in one call, while SQLite statements are
 * executed here one at a time. Both paths leave their outcome in the same result set, which passes
 * the interrupt check, the truncation warning and the export. A failure carries the step it
 * happened in up to the entry point, which turns it into an exit code.
 */
#include <charconv>
#include <optional>
#include <string>

#include "app.hpp"
#include "args.hpp"
#include "failure.hpp"
#include "interrupts.hpp"
#include "io.hpp"
#include "postgres_target.hpp"
#include "targets.hpp"
#include "tw/core/unicode.hpp"
#include "tw/exporter/export.hpp"
#include "tw/exporter/sink.hpp"
#include "tw/sql/safe_mode.hpp"
#include "tw/sql/splitter.hpp"

namespace tw::cli {

namespace {

constexpr std::string_view kQueryTargets = "<sqlite-file|:memory:|postgres://...>";
constexpr std::string_view kQueryUsage =
    "usage: tarnwick query <sqlite-file|:memory:|postgres://...> <sql> [--format "
    "csv|tsv|json|jsonl|markdown|sql|html] [--limit N] [--safe-mode]";

// Matches exactly, so the caller must pass the word already lower-cased. "md" is a second spelling
// of "markdown" that the usage text does not list.
std::optional<exporter::ExportFormat> format_from_word(std::string_view word) {
  using exporter::ExportFormat;
  if (word == "csv") return ExportFormat::Csv;
  if (word == "tsv") return ExportFormat::Tsv;
  if (word == "json") return ExportFormat::Json;
  if (word == "jsonl") return ExportFormat::Jsonl;
  if (word == "sql") return ExportFormat::Sql;
  if (word == "markdown" || word == "md") return ExportFormat::Markdown;
  if (word == "html") return ExportFormat::Html;
  return std::nullopt;
}

// An optional "+", then decimal digits only; 1 to 18446744073709551615.
std::optional<std::uint64_t> parse_limit(std::string_view text) {
  // Only one sign is dropped: "+5" gives 5, while "++5" still has a "+" in the digit loop and is
  // refused.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A number past the 64-bit range makes from_chars report an error, so it is refused instead of
  // wrapping. Zero is refused here as well, since it passes the digit check.
  if (ec != std::errc() || ptr != text.data() + text.size() || v == 0) return std::nullopt;
  return v;
}

bool is_json_format(exporter::ExportFormat f) {
  return f == exporter::ExportFormat::Json || f == exporter::ExportFormat::Jsonl;
}

// The line of a json or jsonl result without columns; a failed write is an export error, as
// for every other result.
Outcome<void> print_affected_rows(std::uint64_t n) {
  return at(Step::Export, io::out("{\"affected_rows\":" + std::to_string(n) + "}\n"));
}

// Errors return at once with their step. The order matters: the safe-mode verdict covers the whole
// text before the first statement runs, so a blocked script has changed nothing.
Outcome<void> query_command(std::span<const std::string> args, InterruptWatch& interrupts) {
  exporter::ExportFormat format = exporter::ExportFormat::Markdown;
  std::uint64_t limit = 1000;
  bool safe_mode = false;
  static constexpr OptionSpec kSpecs[] = {
      {"--format", "--format requires a value"},
      {"--limit", "--limit requires a positive integer"},
      {"--safe-mode", ""},
  };
  // The callback returns an error text to refuse a value, or nullopt to accept it after storing it
  // in the captured locals.
  auto positional = at(
      Step::Usage,
      parse_command_args(
          args, {.command = "query", .specs = kSpecs},
          [&](std::string_view name, std::string_view value) -> std::optional<std::string> {
            if (name == "--format") {
              // Lower-casing makes "--format CSV" work, and the error message shows the lowered
              // word.
              const std::string word = unicode::ascii_lower(value);
              auto f = format_from_word(word);
              if (!f) {
                return "unsupported format '" + word +
                       "' (expected csv|tsv|json|jsonl|markdown|sql|html)";
              }
              format = *f;
            } else if (name == "--limit") {
              auto l = parse_limit(value);
              if (!l) {
                return "invalid --limit '" + std::string(value) + "' (must be a positive integer)";
              }
              limit = *l;
            } else {
              safe_mode = true;
            }
            return std::nullopt;
          }));
  if (!positional) return std::unexpected(std::move(positional.error()));
  const auto usage = failure(Step::Usage, TwError(ErrorCode::InvalidArgument, kQueryUsage));
  // A single positional is the SQL text, with the target taken from the environment; two are the
  // target and then the SQL.
  if (positional->empty() || positional->size() > 2) return usage;

  const bool given = positional->size() == 2;
  // Owns the text that `target` views, so it has to stay alive until the end of the function.
  const auto target_text =
      command_target(given ? std::optional<std::string_view>((*positional)[0]) : std::nullopt);
  if (!target_text) return usage;
  const std::string_view target = target_text->view();
  const std::string_view sql_text = (*positional)[given ? 1 : 0];
  const TargetKind kind = target_kind(target);
  const bool postgres = kind == TargetKind::Postgres;
  // A URL of another kind gets the SQLite dialect for now; it is refused further down, before
  // anything is opened.
  const sql::SqlDialect dialect = postgres ? sql::SqlDialect::Postgres : sql::SqlDialect::Sqlite;

  // On PostgreSQL the assessment also refuses calls of the built-in functions that act outside
  // the read-only transaction the statements run in.
  if (safe_mode) {
    auto verdict = sql::evaluate_safe_mode(sql_text, SafeModeLevel::Guarded, dialect);
    if (verdict.safety_class != sql::StatementSafetyClass::ReadOnly) {
      return failure(Step::SafeMode, TwError(ErrorCode::SafeModeBlocked, verdict.reason));
    }
  }

  const std::vector<sql::StatementSpan> statements = sql::split_statements(sql_text, dialect);
  if (statements.empty()) {
    // A script of nothing but blanks or comments succeeds: the JSON formats still print a line,
    // the others print nothing.
    return is_json_format(format) ? print_affected_rows(0) : Outcome<void>{};
  }

  // Declared first, so that it is left last: the connection's closing work goes on while the
  // result is printed.
  PostgresRuntime runtime;
  ColumnarResultSet printed;
  if (postgres) {
    auto prepared = prepare_postgres(target);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    auto result = postgres_query(*prepared, safe_mode, statements, limit, interrupts, runtime);
    if (!result) return std::unexpected(std::move(result.error()));
    printed = std::move(*result);
  } else {
    if (kind == TargetKind::OtherUrl) {
      return std::unexpected(unsupported_target(target, kQueryTargets));
    }
    auto driver = at(Step::Open, open_sqlite_target(target, safe_mode));
    if (!driver) return std::unexpected(std::move(driver.error()));
    // Interrupted again and again, so that a statement that starts meanwhile stops too.
    interrupts.react([handle = driver->interrupt_handle()] { handle.interrupt(); }, true);
    const auto stopped = failure(Step::Interrupt, TwError(ErrorCode::Internal, "interrupted"));
    ScriptTotals totals;
    for (const auto& statement : statements) {
      // Catches a signal that came between two statements, or during one that finished all the
      // same.
      if (interrupts.interrupted()) return stopped;
      auto result = at(Step::Query, driver->execute_query(statement.text, limit));
      // An error after a signal is taken as the effect of the interrupt, so the driver's own
      // message is dropped.
      if (!result && interrupts.interrupted()) return stopped;
      if (!result) return std::unexpected(std::move(result.error()));
      totals.add(*result);
      // Each result replaces the one before, so rows of earlier statements are not printed.
      printed = std::move(*result);
    }
    totals.apply(printed, statements.size());
  }

  // The last statement may complete despite a signal; this check keeps its result from being
  // printed.
  if (interrupts.interrupted()) {
    return failure(Step::Interrupt, TwError(ErrorCode::Internal, "interrupted"));
  }
  if (printed.truncated) {
    io::err_line("warning: result truncated at " + std::to_string(limit) +
                 " rows (pass --limit <N> to fetch more)");
  }
  // Other formats go on to the exporter even without columns. A result with no row count is
  // printed as 0.
  if (printed.columns.empty() && is_json_format(format)) {
    return print_affected_rows(printed.affected_rows.value_or(0));
  }
  io::StdoutSink sink;
  return at(Step::Export,
            exporter::export_result_set(printed, format, "query_result", dialect, sink));
}

}  // namespace

// The watch is created here so that it outlives the command and can still be asked afterwards. A
// signal that arrives too late to make the command fail leaves the exit code at success.
int run_query(std::span<const std::string> args) {
  InterruptWatch interrupts;
  const int code = finish(query_command(args, interrupts));
  // A statement stopped by the signal has reported its own error.
  return interrupts.interrupted() && code != kExitOk ? kExitInterrupted : code;
}

}  // namespace tw::cli
