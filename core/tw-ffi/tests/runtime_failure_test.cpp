// A runtime that cannot be built: the failure is kept and every PostgreSQL and Redis open is
// refused, while SQLite sessions, which never use it, go on. An executable of its own, since
// the outcome of the build lasts for the life of the process.

#include <gtest/gtest.h>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::last_error_text;

TEST(RuntimeFailure, IsKeptAndRefusesNetworkSessions) {
  RegistryTestAccess::fail_runtime("no threads");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(tw_postgres_open("127.0.0.1", 1, "u", "p", "d"), 0u);
    EXPECT_EQ(last_error_text(), "asio runtime unavailable");
    EXPECT_EQ(tw_postgres_open_tls("127.0.0.1", 1, "u", "p", "d", "disable", ""), 0u);
    EXPECT_EQ(last_error_text(), "asio runtime unavailable");
    EXPECT_EQ(tw_redis_open("127.0.0.1", 1, ""), 0u);
    EXPECT_EQ(last_error_text(), "asio runtime unavailable");
    EXPECT_EQ(tw_redis_open_tls("127.0.0.1", 1, "", "", "", ""), 0u);
    EXPECT_EQ(last_error_text(), "asio runtime unavailable");
  }
  // The mode word is read before the runtime is asked for.
  EXPECT_EQ(tw_redis_open_tls("127.0.0.1", 1, "", "", "strict", ""), 0u);
  EXPECT_EQ(last_error_text(), "unsupported tls_mode 'strict'");

  const std::uint64_t s = tw_sqlite_open(":memory:");
  EXPECT_NE(s, 0u);
  EXPECT_EQ(testing::execute(s, "SELECT 1").find("error"), nullptr);
  tw_session_close(s);
}

}  // namespace
}  // namespace tw::ffi
