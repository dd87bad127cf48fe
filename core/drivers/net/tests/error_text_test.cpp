// The texts of Asio's and the standard library's error codes as the drivers show them: UTF-8,
// the system's own words for the system's errors.

#include "tw/net/error_text.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>

#include "os_text.hpp"
#include "tw/core/unicode.hpp"

namespace tw::net {
namespace {

TEST(ErrorText, IsUtf8InTheSystemsWords) {
  struct Case {
    std::error_code code;
    std::string expected;
  };
  const Case cases[] = {
      {asio::error::connection_refused, tw::testing::refused_connection_text()},
#ifdef _WIN32
      {asio::error::host_not_found, tw::testing::windows_message(WSAHOST_NOT_FOUND)},
      {std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()),
       tw::testing::windows_message(ERROR_FILE_NOT_FOUND)},
#else
      {asio::error::host_not_found, "Host not found (authoritative)"},
      {std::error_code(ENOENT, std::system_category()), "No such file or directory"},
#endif
      // Asio's own conditions are worded by Asio.
      {asio::error::eof, "End of file"},
      {std::error_code(ENOENT, std::generic_category()), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.category().name() + std::string(" ") + std::to_string(c.code.value()));
    const std::string text = error_text(c.code);
    EXPECT_EQ(text, c.expected);
    EXPECT_FALSE(unicode::find_utf8_fault(text)) << text;
  }
}

}  // namespace
}  // namespace tw::net
