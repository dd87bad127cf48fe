#include <string_view>

#include "app.hpp"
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

}  // namespace

int run(std::span<const std::string> args) {
  if (args.empty()) {
    io::out(kUsage);
    return kExitUsage;
  }
  const std::string& command = args[0];
  const auto rest = args.subspan(1);
  if (command == "help" || command == "-h" || command == "--help") {
    io::out(kUsage);
    return kExitOk;
  }
  if (command == "version") {
    if (!rest.empty()) {
      io::err_line("unexpected arguments to 'version'");
      return kExitUsage;
    }
    io::out(kVersion);
    return kExitOk;
  }
  if (command == "query") return run_query(rest);
  if (command == "introspect") return run_introspect(rest);
  if (command == "beautify") return run_beautify(rest);
  if (command == "import-tableplus") return run_import_tableplus(rest);
  if (command == "mcp") return run_mcp_command(rest);
  io::err_line("unknown subcommand: " + command);
  io::out(kUsage);
  return kExitUsage;
}

}  // namespace tw::cli
