#pragma once

// Helpers of the session-opening calls: the TLS mode words and the database name of a SQLite
// path.

#include <expected>
#include <string>
#include <string_view>

#include "tw/core/enums.hpp"

namespace tw::ffi {

// The TLS mode named by a word (trimmed, ASCII case ignored; the empty text is prefer), or the
// message "unsupported tls_mode '<word>'".
std::expected<TlsMode, std::string> parse_tls_mode(std::string_view text);

// The last component of a SQLite file path ("/" and "\" both separate; trailing separators and
// "." components are ignored), or the whole path when it has none (it ends in "..", or is only
// separators or a drive).
std::string sqlite_database_name(std::string_view path);

}  // namespace tw::ffi
