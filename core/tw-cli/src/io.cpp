#include "io.hpp"

#include <cerrno>
#include <cstring>

namespace tw::cli::io {

namespace {

bool read_all(std::FILE* f, std::string& out, std::string& error) {
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    out.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f)) {
        error = std::strerror(errno);
        return false;
      }
      return true;
    }
  }
}

}  // namespace

bool read_stdin(std::string& out, std::string& error) {
  return read_all(stdin, out, error);
}

bool read_file(const std::string& path, std::string& out, std::string& error) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = std::strerror(errno == 0 ? ENOENT : errno);
    return false;
  }
  const bool ok = read_all(f, out, error);
  std::fclose(f);
  return ok;
}

}  // namespace tw::cli::io
