#pragma once

// Helpers shared by the tests that talk to the test servers.

#include "scoped_env.hpp"
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "test_env.hpp"
#include "tw/net/runtime.hpp"
#include "tw/pg/driver.hpp"

namespace tw::pg::test {

inline asio::thread_pool& runtime() {
  auto rt = net::shared_runtime();
  if (!rt) std::abort();
  return **rt;
}

inline Result<PostgresDriver> connect(std::string host, std::uint16_t port, std::string user,
                                      std::optional<std::string> password, std::string database,
                                      TlsMode mode, std::optional<std::string> ca_file) {
  std::optional<SecretBuffer> pw;
  if (password) pw.emplace(*password);
  return net::block_on(runtime(), PostgresDriver::connect_tcp_with_tls(
                                      std::move(host), port, std::move(user), std::move(pw),
                                      std::move(database), mode, std::move(ca_file)));
}

inline std::uint16_t port_of(const char* key) {
  return static_cast<std::uint16_t>(std::stoi(tw::test::TestEnv::get()[key]));
}

using tw::testing::ScopedEnv;

}  // namespace tw::pg::test
