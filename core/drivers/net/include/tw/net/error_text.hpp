#pragma once

// The text of an error code from Asio or the standard library, for a message that shows it.

#include <string>
#include <system_error>

namespace tw::net {

// The code's text as UTF-8. Asio's system errors (sockets, name resolution) are the operating
// system's, described by platform::system_message: on Windows the system's message in the user's
// language, which Asio's own text gives in the ANSI code page instead.
std::string error_text(const std::error_code& ec);

}  // namespace tw::net
