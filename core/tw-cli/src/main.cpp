#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app.hpp"
#include "tw/core/std_streams.hpp"

int main(int argc, char** argv) {
  tw::use_binary_std_streams();
  // A closed output pipe must surface as a failed write, which the command recognises and ends
  // on quietly, not kill the process. Windows has no SIGPIPE: a write to a closed pipe fails
  // there already.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  try {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return tw::cli::run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "internal error: %s\n", e.what());
  } catch (...) {
    std::fputs("internal error\n", stderr);
  }
  return tw::cli::kExitFailure;
}
