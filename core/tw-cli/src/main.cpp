#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app.hpp"
#include "tw/core/platform.hpp"

namespace {

// Runs the command whose arguments `collect` gives, with the one catch-all of the program.
int run_program(const std::function<std::vector<std::string>()>& collect) {
  tw::platform::use_binary_std_streams();
  // A closed output pipe must surface as a failed write, which the command recognises and ends
  // on quietly, not kill the process. Windows has no SIGPIPE: a write to a closed pipe fails
  // there already.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  try {
    tw::platform::use_utf8_console();
    return tw::cli::run(collect());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "internal error: %s\n", e.what());
  } catch (...) {
    std::fputs("internal error\n", stderr);
  }
  return tw::cli::kExitFailure;
}

}  // namespace

#ifdef _WIN32
// The wide entry point (linked with -municode): the narrow argv holds the arguments in the ANSI
// code page, which loses every character outside it.
int wmain(int argc, wchar_t** argv) {
  return run_program([&] { return tw::platform::arguments_from_wide(argc, argv); });
}
#else
int main(int argc, char** argv) {
  return run_program([&] { return std::vector<std::string>(argv + 1, argv + argc); });
}
#endif
