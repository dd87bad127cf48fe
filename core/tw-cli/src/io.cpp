#include "io.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "tw/core/platform.hpp"
#include "tw/core/unicode.hpp"

namespace tw::cli::io {

namespace {

std::atomic<bool> g_reader_gone{false};

// Reads straight into the text's own buffer, so that no other copy of the stream's bytes is made.
template <class Text>
Result<Text> read_all_text(std::FILE* f) {
  constexpr std::size_t kChunk = 1 << 16;
  Text out;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + kChunk);  // the capacity grows geometrically: reading stays linear
    const std::size_t n = std::fread(out.data() + at, 1, kChunk, f);
    out.resize(at + n);
    if (n < kChunk) {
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

// Each write starts with no system error pending, so that a failed one is judged by its own.
Result<void> StdoutSink::write(std::string_view bytes) {
  platform::clear_last_system_error();
  return watch(file_.write(bytes));
}

Result<void> StdoutSink::flush() {
  platform::clear_last_system_error();
  return watch(file_.flush());
}

Result<void> StdoutSink::watch(Result<void> written) {
  if (!written && platform::stdout_reader_gone(file_.error_number())) {
    g_reader_gone.store(true, std::memory_order_relaxed);
  }
  return written;
}

bool stdout_reader_gone() {
  return g_reader_gone.load(std::memory_order_relaxed);
}

Result<void> out(std::string_view text) {
  StdoutSink sink;
  if (auto written = sink.write(text); !written) return written;
  return sink.flush();
}

Result<std::string> read_stdin_text() {
  return read_all_text<std::string>(stdin);
}

Result<WipedString> read_file_text(const std::string& path) {
  errno = 0;
  platform::FilePtr f = platform::open_file(path, "rb");
  if (!f) return fail(ErrorCode::StorageFailed, std::strerror(errno == 0 ? ENOENT : errno));
  // Unbuffered: the C library keeps no copy of the file's bytes in a buffer of its own.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  return read_all_text<WipedString>(f.get());
}

}  // namespace tw::cli::io
