#include "failure.hpp"

#include <string>

#include "app.hpp"
#include "io.hpp"

namespace tw::cli {

int finish(const Outcome<void>& outcome) {
  if (outcome) return kExitOk;
  const TwError& e = outcome.error().error;
  const Step step = outcome.error().step;
  // A reader that stopped reading early (`| head -1`) has what it asked for: the command ends
  // quietly and reports success, so that a pipeline under `set -o pipefail` does not fail for
  // it. Every other write failure, a full disk for one, is still reported.
  if ((step == Step::Export || step == Step::Write) && io::stdout_reader_gone()) return kExitOk;
  switch (step) {
    case Step::Usage:
      io::err_line(e.message);
      return kExitUsage;
    case Step::TargetUrl:
      io::err_line("invalid PostgreSQL connection URL: " + e.to_string());
      return kExitUsage;
    case Step::Runtime:
      io::err_line("failed to start async runtime");
      return kExitFailure;
    case Step::Open:
      io::err_line("open error: " + e.to_string());
      return kExitFailure;
    case Step::Query:
      io::err_line("query error: " + e.to_string());
      return kExitFailure;
    case Step::Introspect:
      io::err_line("introspect error: " + e.to_string());
      return kExitFailure;
    case Step::Export:
      io::err_line("export error: " + e.to_string());
      return kExitFailure;
    case Step::Read:
      io::err_line("read error: " + e.message);
      return kExitFailure;
    case Step::StdinRead:
      io::err_line("stdin read error: " + e.message);
      return kExitFailure;
    case Step::SafeMode:
      io::err_line("Safe Mode blocked write query: " + e.message);
      return kExitSafeMode;
    case Step::ReplyWrite:
      return kExitFailure;
    case Step::Write:
      io::err_line("write error: " + e.message);
      return kExitFailure;
    case Step::Interrupt:
      io::err_line("interrupted");
      return kExitInterrupted;
  }
  return kExitFailure;
}

}  // namespace tw::cli
