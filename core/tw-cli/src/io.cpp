#include "io.hpp"

#include <cerrno>
#include <cstring>

#include "tw/core/platform.hpp"
#include "tw/core/unicode.hpp"
#include "tw/exporter/sink.hpp"

namespace tw::cli::io {

namespace {

Result<std::string> read_all_text(std::FILE* f) {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    out.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f)) return fail(ErrorCode::StorageFailed, std::strerror(errno));
      break;
    }
  }
  if (unicode::find_utf8_fault(out)) {
    return fail(ErrorCode::InvalidArgument, "stream did not contain valid UTF-8");
  }
  return out;
}

}  // namespace

Result<void> out(std::string_view text) {
  exporter::FileSink sink(stdout);
  if (auto written = sink.write(text); !written) return written;
  return sink.flush();
}

Result<std::string> read_stdin_text() {
  return read_all_text(stdin);
}

Result<std::string> read_file_text(const std::string& path) {
  errno = 0;
  platform::FilePtr f = platform::open_file(path, "rb");
  if (!f) return fail(ErrorCode::StorageFailed, std::strerror(errno == 0 ? ENOENT : errno));
  return read_all_text(f.get());
}

}  // namespace tw::cli::io
