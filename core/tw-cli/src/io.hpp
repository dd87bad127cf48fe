#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "tw/core/error.hpp"

namespace tw::cli::io {

// Results go to standard output, written and flushed at once; a failure's message is the
// system's text for it. Every diagnostic is one line on standard error.
[[nodiscard]] Result<void> out(std::string_view text);
inline void err_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// All of standard input, or of a file named by UTF-8 text, as UTF-8 text. A failure's message is
// the system's text for it, or "stream did not contain valid UTF-8".
Result<std::string> read_stdin_text();
Result<std::string> read_file_text(const std::string& path);

}  // namespace tw::cli::io
