#pragma once

// A command's failure travels as the TwError that stopped it, tagged with the step where it
// happened; finish() is the one place that turns it into the line on standard error and the
// exit code. A result that cannot be written because standard output's reader has gone ends
// the command quietly with exit code 0.

#include <cstdint>
#include <expected>
#include <utility>

#include "tw/core/error.hpp"

namespace tw::cli {

enum class Step : std::uint8_t {
  Usage,       // the message alone; exit 2
  TargetUrl,   // "invalid PostgreSQL connection URL: <error>"; exit 2
  Runtime,     // "failed to start async runtime"; exit 1
  Open,        // "open error: <error>"; exit 1
  Query,       // "query error: <error>"; exit 1
  Introspect,  // "introspect error: <error>"; exit 1
  Export,      // "export error: <error>"; exit 1
  Read,        // "read error: <message>"; exit 1
  StdinRead,   // "stdin read error: <message>"; exit 1
  SafeMode,    // "Safe Mode blocked write query: <message>"; exit 3
  ReplyWrite,  // nothing (the output is gone); exit 1
  Write,       // "write error: <message>"; exit 1
  Interrupt,   // "interrupted" (SIGINT or SIGTERM stopped the command); exit 130
};

struct CommandFailure {
  Step step;
  TwError error;
};

template <class T>
using Outcome = std::expected<T, CommandFailure>;

[[nodiscard]] inline std::unexpected<CommandFailure> failure(Step step, TwError error) {
  return std::unexpected(CommandFailure{step, std::move(error)});
}

// A failed result tagged with its step; a value passes through.
template <class T>
Outcome<T> at(Step step, Result<T> result) {
  if (!result) return failure(step, std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Writes the failure's line, if any, and gives the exit code; 0 for success.
int finish(const Outcome<void>& outcome);

}  // namespace tw::cli
