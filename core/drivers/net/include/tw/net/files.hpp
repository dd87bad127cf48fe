#pragma once

// Bounded whole-file reading for certificate and key files; the caller owns the text returned.

#include <cstddef>
#include <expected>
#include <string>

namespace tw::net {

// Largest certificate file read whole; anything bigger is not a certificate file.
inline constexpr std::size_t kMaxCertificateFileBytes = 64u << 20;

// Reads a whole file, named by UTF-8 text, of at most `max_bytes`; on failure the operating
// system's error text ("No such file or directory") or "file is larger than N bytes".
std::expected<std::string, std::string> read_whole_file(const std::string& path,
                                                        std::size_t max_bytes);

}  // namespace tw::net
