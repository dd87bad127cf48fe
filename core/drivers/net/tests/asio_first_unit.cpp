// Includes Asio before any standard header, unlike the test that compares with it.
#include "asio_choices.hpp"

namespace tw::net::testing {

std::string asio_choices_of_asio_first_unit() {
  return asio_choices();
}

}  // namespace tw::net::testing
