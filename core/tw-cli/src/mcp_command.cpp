#include <string>

#include "app.hpp"
#include "failure.hpp"
#include "targets.hpp"
#include "tw/mcp/server.hpp"

namespace tw::cli {

namespace {

Outcome<void> mcp_command(std::span<const std::string> args) {
  if (args.size() != 1 || args[0].starts_with("-")) {
    return failure(Step::Usage, TwError(ErrorCode::InvalidArgument,
                                        "usage: tarnwick mcp <sqlite-file|:memory:>"));
  }
  if (target_kind(args[0]) != TargetKind::Sqlite) {
    return std::unexpected(unsupported_target(args[0], "<sqlite-file|:memory:>"));
  }
  auto driver = at(Step::Open, open_sqlite_target(args[0], true));
  if (!driver) return std::unexpected(std::move(driver.error()));
  mcp::McpServer server(*driver);
  mcp::StdioEnd end = mcp::run_mcp(server);
  switch (end.kind) {
    case mcp::StdioEnd::Kind::InputEnded:
      return {};
    case mcp::StdioEnd::Kind::ReadFailed:
      return failure(Step::StdinRead, TwError(ErrorCode::StorageFailed, std::move(end.read_error)));
    case mcp::StdioEnd::Kind::WriteFailed:
      break;
  }
  return failure(Step::ReplyWrite, TwError(ErrorCode::StorageFailed, "reply not written"));
}

}  // namespace

int run_mcp_command(std::span<const std::string> args) {
  return finish(mcp_command(args));
}

}  // namespace tw::cli
