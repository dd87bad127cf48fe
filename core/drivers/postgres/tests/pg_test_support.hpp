#pragma once

// Helpers shared by the tests that talk to the test servers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "scoped_env.hpp"
#include "test_env.hpp"
#include "tw/net/runtime.hpp"
#include "tw/postgres/driver.hpp"
#include "wire/connection.hpp"

namespace tw::postgres {

// The wire client's connection under a driver, for tests that look at the protocol state.
struct PostgresDriverTestAccess {
  static wire::Connection& connection(PostgresDriver& d) { return *d.conn_; }
};

}  // namespace tw::postgres

namespace tw::testing {

// Helpers of the component's tests, written in its own names.
using namespace tw::postgres;

inline asio::thread_pool& runtime() {
  auto rt = net::shared_runtime();
  if (!rt) std::abort();
  return **rt;
}

// A wiped buffer holding `text`, for the password of a connect; none for none.
inline std::optional<SecretBuffer> secret(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return SecretBuffer(*text);
}

inline std::uint16_t port_of(const char* key) {
  return static_cast<std::uint16_t>(std::stoi(tw::testing::TestEnv::get()[key]));
}

using tw::testing::ScopedEnv;

}  // namespace tw::testing
