#pragma once

#include <span>
#include <string>

namespace tw::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSafeMode = 3;
inline constexpr int kExitInterrupted = 130;  // as a shell reports a command ended by Ctrl-C

// Runs one command; `args` are the arguments after the program path. Returns the exit code.
int run(std::span<const std::string> args);

// The commands, each given the arguments after its command word.
int run_query(std::span<const std::string> args);
int run_introspect(std::span<const std::string> args);
int run_beautify(std::span<const std::string> args);
int run_import_tableplus(std::span<const std::string> args);
int run_mcp_command(std::span<const std::string> args);

}  // namespace tw::cli
