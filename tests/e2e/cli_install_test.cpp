// `cmake --install` of the build tree into a fresh prefix yields a program that runs from there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using tw::testing::run_process;

class CliInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id gives test processes that run at the same time separate prefixes.
    prefix_ = fs::temp_directory_path() / ("tw_install_" + std::to_string(::getpid()));
    // A run that was killed may have left a tree under the same id, and its old program could pass
    // the checks below. A missing path is no error here.
    fs::remove_all(prefix_);
  }
  void TearDown() override { fs::remove_all(prefix_); }

  fs::path prefix_;
};

TEST_F(CliInstall, InstalledProgramRunsFromThePrefix) {
  const auto install =
      run_process(TW_CMAKE_COMMAND, {"--install", TW_BUILD_DIR, "--prefix", prefix_.string()});
  // Stops the test on failure, since the checks below need the installed tree.
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;

  const fs::path program = prefix_ / "bin" / "tarnwick";
  ASSERT_TRUE(fs::is_regular_file(program)) << install.out;
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  auto r = run_process(program.string(), {"version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "tarnwick 0.1.0 (by Corblane)\n");
  // The in-memory database needs no file outside the prefix; the CSV is the header n, then 42.
  r = run_process(program.string(), {"query", ":memory:", "SELECT 6 * 7 AS n", "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "n\n42\n");
}

}  // namespace
