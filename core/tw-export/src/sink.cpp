/*
 * Gathers small writes in a buffer and passes them to a C stream in order; stdio errors come back
 * as StorageFailed with the error number kept.
 */
#include "tw/exporter/sink.hpp"

#include <cerrno>
#include <cstring>

namespace tw::exporter {

std::unexpected<TwError> FileSink::stream_failure(int err) {
  error_number_ = err;
  return fail(ErrorCode::StorageFailed, err != 0 ? std::strerror(err) : "write failed");
}

Result<void> FileSink::put(std::string_view bytes) {
  if (bytes.empty()) return {};
  // A short write need not set errno, and a stale value must not be reported.
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return stream_failure(errno);
  }
  return {};
}

FileSink::~FileSink() {
  (void)drain();
}

// The buffered bytes count as taken whether or not the stream takes them.
Result<void> FileSink::drain() {
  auto r = put(buffer_);
  buffer_.clear();
  return r;
}

Result<void> FileSink::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto r = drain(); !r) return r;
  }
  // The buffer is empty here, so bypassing it keeps the byte order.
  if (bytes.size() >= kBufferSize) return put(bytes);
  if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
  buffer_.append(bytes);
  return {};
}

Result<void> FileSink::flush() {
  if (auto r = drain(); !r) return r;
  errno = 0;
  if (std::fflush(file_) != 0) return stream_failure(errno);
  return {};
}

}  // namespace tw::exporter
