/*
 * Reads the one file named on the command line, turns the connections found in it into indented
 * JSON and writes that out, with a failed step tagged for finish().
 */
#include <string>

#include "app.hpp"
#include "failure.hpp"
#include "io.hpp"
#include "tw/core/connection.hpp"
#include "tw/foreign_import/tableplus.hpp"

namespace tw::cli {

namespace {

Outcome<void> import_tableplus_command(std::span<const std::string> args) {
  // A leading "-" is refused even if such a file exists, so "-x.plist" has to be given as
  // "./-x.plist".
  if (args.size() != 1 || args[0].starts_with("-")) {
    return failure(Step::Usage, TwError(ErrorCode::InvalidArgument,
                                        "usage: tarnwick import-tableplus <Connections.plist>"));
  }
  auto text = at(Step::Read, io::read_file_text(args[0]));
  if (!text) return std::unexpected(std::move(text.error()));
  const auto connections = foreign_import::import_tableplus_plist_xml(*text);
  return at(Step::Write, io::out(connections_to_json(connections, json::Layout::Indented) + "\n"));
}

}  // namespace

int run_import_tableplus(std::span<const std::string> args) {
  return finish(import_tableplus_command(args));
}

}  // namespace tw::cli
