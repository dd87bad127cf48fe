// Damaged registry locks. Each damage lasts for the life of the process, so this executable
// holds nothing else, and the result registry is damaged before the session registry.

#include <gtest/gtest.h>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::execute_handle;
using testing::last_error_text;
using testing::take;
using testing::viewport;

TEST(RegistryPoison, DamagedResultsThenDamagedSessions) {
  const std::uint64_t s = tw_sqlite_open(":memory:");
  const std::uint64_t r = execute_handle(s, "SELECT 1");

  RegistryTestAccess::poison(results());
  const std::string results_poisoned = error_json("internal", "results lock poisoned");
  EXPECT_EQ(take(tw_session_execute_query_json(s, "SELECT 1", 0)), results_poisoned);
  EXPECT_EQ(last_error_text(), "results lock poisoned");
  EXPECT_EQ(viewport(r, 0, 1), results_poisoned);
  tw_cursor_free(r);
  EXPECT_EQ(take(tw_session_list_schemas_json(s)), R"(["main"])")
      << "calls that do not touch the results go on";

  RegistryTestAccess::poison(sessions());
  // A lookup in a damaged session registry finds nothing.
  EXPECT_EQ(take(tw_session_list_schemas_json(s)),
            error_json("not_found", "invalid session handle"));
  EXPECT_EQ(tw_sqlite_open(":memory:"), 0u);
  EXPECT_EQ(last_error_text(), "session lock poisoned");
  tw_session_close(s);  // skips both registries, reports nothing
  EXPECT_EQ(last_error_text(), "session lock poisoned");
}

}  // namespace
}  // namespace tw::ffi
