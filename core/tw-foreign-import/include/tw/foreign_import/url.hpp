#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tw/core/connection.hpp"
#include "tw/core/error.hpp"

namespace tw::foreign_import {

// Reads a connection URL into a new connection record. A password in the URL is skipped
// unread: it never reaches the record or an error message. Failures are InvalidArgument.
[[nodiscard]] Result<ConnectionConfig> import_connection_url(
    std::string_view url, std::optional<std::string_view> name = std::nullopt);

// "%XX" (either case) becomes that byte, anything else is copied ("+" stays "+"); the bytes
// are then read as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace tw::foreign_import
