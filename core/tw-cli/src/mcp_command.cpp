#include <string>

#include "io.hpp"
#include "mcp_serve.hpp"
#include "tw/cli/app.hpp"
#include "tw/cli/targets.hpp"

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
  return run_mcp(*driver);
}

}  // namespace tw::cli
