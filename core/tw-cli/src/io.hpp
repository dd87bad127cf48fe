#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tw::cli::io {

// Results go to standard output; every diagnostic is one line on standard error.
inline void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
inline void err_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Reads all of standard input; false with the system's error text on failure.
bool read_stdin(std::string& out, std::string& error);
// Reads a whole file; false with the system's error text on failure.
bool read_file(const std::string& path, std::string& out, std::string& error);

}  // namespace tw::cli::io
