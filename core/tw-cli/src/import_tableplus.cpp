#include <string>

#include "io.hpp"
#include "tw/cli/app.hpp"
#include "tw/core/connection.hpp"
#include "tw/core/unicode.hpp"
#include "tw/foreign_import/tableplus.hpp"

namespace tw::cli {

int run_import_tableplus(std::span<const std::string> args) {
  if (args.size() != 1 || args[0].starts_with("-")) {
    io::err_line("usage: tarnwick import-tableplus <Connections.plist>");
    return kExitUsage;
  }
  std::string text;
  std::string error;
  if (!io::read_file(args[0], text, error)) {
    io::err_line("read error: " + error);
    return kExitFailure;
  }
  if (unicode::validate_utf8(text)) {
    io::err_line("read error: stream did not contain valid UTF-8");
    return kExitFailure;
  }
  const auto connections = foreign_import::import_tableplus_plist_xml(text);
  io::out(connections_to_json(connections, json::Layout::Indented) + "\n");
  return kExitOk;
}

}  // namespace tw::cli
