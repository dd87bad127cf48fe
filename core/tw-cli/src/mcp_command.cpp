#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>

#include "app.hpp"
#include "failure.hpp"
#include "interrupts.hpp"
#include "targets.hpp"
#include "tw/mcp/server.hpp"

namespace tw::cli {

namespace {

Outcome<void> mcp_command(std::span<const std::string> args, InterruptWatch& interrupts,
                          const std::shared_ptr<std::atomic<bool>>& stop) {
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
  interrupts.react(
      [stop, handle = driver->interrupt_handle(), main = pthread_self()] {
        *stop = true;
        handle.interrupt();
        wake_thread(main);
      },
      true);
  mcp::StdioEnd end = mcp::run_mcp(server, stop.get());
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
  // A signal ends the server as the end of its input does: the query running is interrupted,
  // its reply is written whole, and the read that waits for the next frame returns. One that
  // comes before the server runs ends it before the first frame.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  InterruptWatch interrupts([stop] { *stop = true; }, true);
  return finish(mcp_command(args, interrupts, stop));
}

}  // namespace tw::cli
