/*
 * Reads a whole file into a string in blocks of 64 KiB, checking the byte limit before each block
 * is appended, and reports failures as message text.
 */
#include "tw/net/files.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tw/core/platform.hpp"

namespace tw::net {
namespace {

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::string& path,
                                                        std::size_t max_bytes) {
  // Cleared so that a stale value is not reported; ENOENT is used when a failed open leaves it at
  // 0.
  errno = 0;
  platform::FilePtr f = platform::open_file(path, "rb");
  if (!f) return std::unexpected(errno_text(errno != 0 ? errno : ENOENT));
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    if (n > 0) {
      if (out.size() + n > max_bytes) {
        return std::unexpected("file is larger than " + std::to_string(max_bytes) + " bytes");
      }
      out.append(buf, n);
    }
    // A short read means end of file or an error; a file of exactly 64 KiB ends with a second read
    // of 0 bytes.
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return std::unexpected(errno_text(errno != 0 ? errno : EIO));
      break;
    }
  }
  return out;
}

}  // namespace tw::net
