// Handle numbering from the start of a process: sessions and results share one sequence that
// starts at 1. Kept in an executable of its own, so that no other test takes a handle first.

#include <gtest/gtest.h>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute_handle;

TEST(HandleNumbering, SessionsAndResultsShareOneSequenceFromOne) {
  const std::uint64_t first = tw_sqlite_open(":memory:");
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(execute_handle(first, "SELECT 1"), 2u);
  const std::uint64_t second = tw_sqlite_open("");
  EXPECT_EQ(second, 3u);

  // A failed open takes no handle; a failed query takes none either.
  EXPECT_EQ(tw_sqlite_open_read_only("/nonexistent-dir/missing.db"), 0u);
  EXPECT_NE(testing::execute(second, "SELEC").find("error"), nullptr);
  EXPECT_EQ(execute_handle(second, "SELECT 2"), 4u);

  // Closed and freed handles are never given again.
  tw_cursor_free(2);
  tw_session_close(first);
  EXPECT_EQ(tw_sqlite_open(":memory:"), 5u);
  EXPECT_EQ(execute_handle(second, ""), 6u);
}

}  // namespace
}  // namespace tw::ffi
