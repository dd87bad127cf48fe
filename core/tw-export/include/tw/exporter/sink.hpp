#pragma once

// Where an export's bytes go: the ByteSink interface, a sink appending to a caller-owned string,
// and one writing to a C stream the caller keeps open.

#include <cstdio>
#include <string>
#include <string_view>

#include "tw/core/error.hpp"

namespace tw::exporter {

// Where an export goes. A sink either takes all bytes or fails with the system's text for the
// failure; bytes it took before a failure stay taken.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual Result<void> write(std::string_view bytes) = 0;
  // Pushes buffered bytes out, so that a late failure is still reported by the export.
  [[nodiscard]] virtual Result<void> flush() { return {}; }
};

// Appends to a caller-owned string; never fails.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Result<void> write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }

 private:
  std::string& out_;
};

// Writes to a C stream (standard output, a file); failures carry strerror's text, and the error
// number stays readable for a caller that treats some causes apart. Bytes are gathered in a
// buffer of its own (1 MiB) and handed to the stream in large writes, so a failure may surface at
// a later write or at flush. What is still buffered when the sink goes away is handed to the
// stream then.
class FileSink final : public ByteSink {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  explicit FileSink(std::FILE* file) : file_(file) {}
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override;
  Result<void> write(std::string_view bytes) override;
  Result<void> flush() override;
  // The C library's error number of the latest failed write or flush; 0 when none failed or the
  // stream gave none.
  int error_number() const { return error_number_; }

 private:
  Result<void> drain();
  Result<void> put(std::string_view bytes);
  std::unexpected<TwError> stream_failure(int err);

  std::FILE* file_;
  std::string buffer_;
  int error_number_ = 0;
};

}  // namespace tw::exporter
