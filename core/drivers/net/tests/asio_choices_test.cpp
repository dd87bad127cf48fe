// Every unit of a program that uses Asio must see the same Asio: a unit that includes standard
// headers first (as this one does, <memory> before anything; the order below is the point)
// against one that includes Asio first.

// clang-format off
#include <memory>

#include <gtest/gtest.h>

#include "asio_choices.hpp"
// clang-format on

namespace tw::net::testing {
namespace {

TEST(AsioChoices, DoNotDependOnWhatAUnitIncludesFirst) {
  EXPECT_EQ(asio_choices(), asio_choices_of_asio_first_unit());
}

}  // namespace
}  // namespace tw::net::testing
