#pragma once

// Connection URLs: the record a URL describes, and its password, which never enters the record.
// Both read the URL with the same grammar; the caller owns what is returned.

#include <optional>
#include <string>
#include <string_view>

#include "tw/core/connection.hpp"
#include "tw/core/error.hpp"
#include "tw/core/secret.hpp"

namespace tw::foreign_import {

// Reads a connection URL into a new connection record. A password in the URL is skipped
// unread: it never reaches the record or an error message. Failures are InvalidArgument.
[[nodiscard]] Result<ConnectionConfig> import_connection_url(
    std::string_view url, std::optional<std::string_view> name = std::nullopt);

// The password of a URL's authority ("scheme://user:password@host..."), percent-decoded straight
// into a wiped buffer, each invalid UTF-8 sequence replaced by U+FFFD. None when the URL has no
// "://", its authority no "@" or no ":" before it, or the password is empty.
[[nodiscard]] std::optional<SecretBuffer> url_password(std::string_view url);

// "%XX" (either case) becomes that byte, anything else is copied ("+" stays "+"); the bytes
// are then read as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace tw::foreign_import
