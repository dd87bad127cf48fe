/*
 * Picks the command by the first argument and hands it the arguments after that word, returning
 * the exit code it gives. Help, version and unknown words are answered here. The usage text goes
 * through the same output helper whether it was asked for or follows an error, and only the exit
 * code tells the two apart.
 */
#include <string_view>

#include "app.hpp"
#include "failure.hpp"
#include "io.hpp"

namespace tw::cli {

namespace {

constexpr std::string_view kUsage =
    "Tarnwick CLI (by Corblane)\n"
    "Usage: tarnwick <command>\n"
    "  query <sqlite-file|:memory:|postgres://...> <sql> [--format "
    "csv|tsv|json|jsonl|markdown|sql|html] [--limit N] [--safe-mode]\n"
    "  introspect <sqlite-file|postgres://...> [--schema public]\n"
    "  beautify [<sql>|'-'] [--dialect postgres|sqlite|mysql|duckdb|mssql|clickhouse]\n"
    "  import-tableplus <Connections.plist>\n"
    "  mcp <sqlite-file|:memory:>\n"
    "  version\n";

constexpr std::string_view kVersion = "tarnwick 0.1.0 (by Corblane)\n";

// Prints a text of the program's own; a failed write turns a success into a write error.
int print(std::string_view text, int exit_code) {
  auto written = io::out(text);
  // Only a success is replaced: after a usage error the code stays 2 even if the text could not be
  // written. finish() may still give 0 here, when the reader of standard output has gone.
  if (!written && exit_code == kExitOk) return finish(failure(Step::Write, written.error()));
  return exit_code;
}

}  // namespace

int run(std::span<const std::string> args) {
  if (args.empty()) {
    return print(kUsage, kExitUsage);
  }
  const std::string& command = args[0];
  const auto rest = args.subspan(1);
  if (command == "help" || command == "-h" || command == "--help") {
    return print(kUsage, kExitOk);
  }
  if (command == "version") {
    if (!rest.empty()) {
      io::err_line("unexpected arguments to 'version'");
      return kExitUsage;
    }
    return print(kVersion, kExitOk);
  }
  if (command == "query") return run_query(rest);
  if (command == "introspect") return run_introspect(rest);
  if (command == "beautify") return run_beautify(rest);
  if (command == "import-tableplus") return run_import_tableplus(rest);
  if (command == "mcp") return run_mcp_command(rest);
  io::err_line("unknown subcommand: " + command);
  return print(kUsage, kExitUsage);
}

}  // namespace tw::cli
