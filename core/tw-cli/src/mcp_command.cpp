#include <string>

#include "io.hpp"
#include "tw/cli/app.hpp"
#include "tw/cli/targets.hpp"
#include "tw/mcp/server.hpp"

namespace tw::cli {

int run_mcp_command(std::span<const std::string> args) {
  if (args.size() != 1 || args[0].starts_with("-")) {
    io::err_line("usage: tarnwick mcp <sqlite-file|:memory:>");
    return kExitUsage;
  }
  auto driver = open_sqlite_target(args[0], true);
  if (!driver) {
    io::err_line("open error: " + driver.error());
    return kExitFailure;
  }
  mcp::McpServer server(*driver);
  const mcp::StdioEnd end = mcp::run_mcp(server);
  switch (end.kind) {
    case mcp::StdioEnd::Kind::InputEnded:
      return kExitOk;
    case mcp::StdioEnd::Kind::ReadFailed:
      io::err_line("stdin read error: " + end.read_error);
      return kExitFailure;
    case mcp::StdioEnd::Kind::WriteFailed:
      break;
  }
  return kExitFailure;
}

}  // namespace tw::cli
