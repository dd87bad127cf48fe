#include "tw/net/files.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace tw::net {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::string& path,
                                                        std::size_t max_bytes) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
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
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return std::unexpected(errno_text(errno != 0 ? errno : EIO));
      break;
    }
  }
  return out;
}

}  // namespace tw::net
