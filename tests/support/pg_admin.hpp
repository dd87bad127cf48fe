#pragma once

// A plain-TCP connection to the PostgreSQL test server as its admin user, for the tests of
// components that use the server as a fixture (round trips of generated SQL), to the test
// database or to `database`. Link tw_driver_postgres and check the env keys with
// TW_REQUIRE_TEST_ENV first.

#include <cstdint>
#include <string>
#include <utility>

#include "test_env.hpp"
#include "tw/core/secret.hpp"
#include "tw/net/runtime.hpp"
#include "tw/postgres/driver.hpp"

namespace tw::testing {

inline Result<postgres::PostgresDriver> connect_pg_admin(std::string database = {}) {
  const auto& env = TestEnv::get();
  postgres::PostgresConnectOptions options{
      .host = env["PG_HOST"],
      .port = static_cast<std::uint16_t>(std::stoi(env["PG_PLAIN_PORT"])),
      .user = env["PG_ADMIN_USER"],
      .password = SecretBuffer(env["PG_ADMIN_PASSWORD"]),
      .database = database.empty() ? env["PG_DATABASE"] : std::move(database),
      .tls_mode = TlsMode::Disable,
      .ca_file = std::nullopt,
  };
  return net::block_on(postgres::PostgresDriver::connect_tcp_with_tls(std::move(options)));
}

}  // namespace tw::testing
