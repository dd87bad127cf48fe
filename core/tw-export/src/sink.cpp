#include "tw/exporter/sink.hpp"

#include <cerrno>
#include <cstring>

namespace tw::exporter {
namespace {

std::unexpected<TwError> stream_failure(int err) {
  return fail(ErrorCode::StorageFailed, err != 0 ? std::strerror(err) : "write failed");
}

}  // namespace

Result<void> FileSink::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return stream_failure(errno);
  }
  return {};
}

Result<void> FileSink::flush() {
  errno = 0;
  if (std::fflush(file_) != 0) return stream_failure(errno);
  return {};
}

}  // namespace tw::exporter
