#pragma once

// The program's standard streams: results to standard output, diagnostics to standard error,
// and standard input or a file read whole as UTF-8 text.

#include <cstdio>
#include <string>
#include <string_view>

#include "tw/core/error.hpp"
#include "tw/core/secret.hpp"
#include "tw/exporter/sink.hpp"

namespace tw::cli::io {

// Standard output as the sink of a command's results; a failure's message is the system's text
// for it. A write refused because the reader of standard output has gone is remembered (see
// stdout_reader_gone()).
class StdoutSink final : public exporter::ByteSink {
 public:
  [[nodiscard]] Result<void> write(std::string_view bytes) override;
  [[nodiscard]] Result<void> flush() override;

 private:
  Result<void> watch(Result<void> written);

  exporter::FileSink file_{stdout};
};

// Whether a write to standard output failed because its reader closed its end early, as
// `head -1` does once it has its line. Nothing is lost that anyone would read: the command ends
// quietly (finish()).
bool stdout_reader_gone();

// Results go to standard output, written and flushed at once, through a StdoutSink. Every
// diagnostic is one line on standard error.
[[nodiscard]] Result<void> out(std::string_view text);
inline void err_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// All of standard input, or of a file named by UTF-8 text, as UTF-8 text. A failure's message is
// the system's text for it, or "stream did not contain valid UTF-8". The file read is a
// connection list, which may hold passwords: every buffer that held its text is overwritten
// before it is released.
Result<std::string> read_stdin_text();
Result<WipedString> read_file_text(const std::string& path);

}  // namespace tw::cli::io
