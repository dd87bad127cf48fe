#include "tw/net/error_text.hpp"

#include <asio/error.hpp>

#include "tw/core/platform.hpp"

namespace tw::net {

std::string error_text(const std::error_code& ec) {
#ifdef _WIN32
  // Asio keeps a category of its own for the system's codes.
  if (ec.category() == asio::error::get_system_category()) {
    return platform::system_message(std::error_code(ec.value(), std::system_category()));
  }
#endif
  return platform::system_message(ec);
}

}  // namespace tw::net
