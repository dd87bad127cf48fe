// scripts/test-servers.sh as a developer runs it: a directory that the servers' user cannot
// reach is refused up front, and a server that fails to start fails the start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using tw::testing::ProcessOptions;
using tw::testing::run_process;

constexpr auto kOpenDir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;

class TestServersScript : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tw_servers_XXXXXX";
    // mkdtemp replaces the X's in place, so the name has to be a writable array. It creates the
    // directory with mode 0700, which is why the mode is widened below: otherwise top_ itself
    // would shut out the other user.
    ASSERT_NE(::mkdtemp(name), nullptr);
    top_ = name;
    fs::permissions(top_, kOpenDir, fs::perm_options::replace);
  }
  void TearDown() override {
    // top_ stays empty when mkdtemp failed, as TearDown runs even after a fatal failure in SetUp.
    if (!top_.empty()) fs::remove_all(top_);
  }

  static tw::testing::ProcessResult run(const std::vector<std::string>& args,
                                        const ProcessOptions& options = {}) {
    // Each parent_path drops one component: /r/tests/e2e/fixtures would give /r. A trailing slash
    // would use up one of the three steps.
    const fs::path script = fs::path(TW_E2E_FIXTURES).parent_path().parent_path().parent_path() /
                            "scripts" / "test-servers.sh";
    std::vector<std::string> argv{script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process("/bin/bash", argv, options);
  }

  fs::path top_;
};

TEST_F(TestServersScript, RefusesADirectoryTheServiceUserCannotReach) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root runs the servers as another user";
  struct Case {
    fs::path servers;      // the <dir> argument
    fs::path private_dir;  // mode 0700 on the way there
  };
  const Case cases[] = {
      {top_ / "a" / "servers", top_ / "a"},
      {top_ / "b" / "c" / "d" / "servers", top_ / "b" / "c"},
  };
  for (const Case& c : cases) {
    // Only the parent is made, so that the check at the end of the loop can tell whether the
    // script created the servers directory.
    fs::create_directories(c.servers.parent_path());
    fs::permissions(c.private_dir, fs::perms::owner_all, fs::perm_options::replace);
    const auto r = run({"start", c.servers.string()});
    EXPECT_EQ(r.exit_code, 1) << c.servers;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "test-servers: cannot use " + c.servers.string() +
                         ": the servers run as the user postgres, who may not enter " +
                         c.private_dir.string() +
                         " (owner root, mode 700); pick a directory postgres can reach, or run: "
                         "chmod o+x " +
                         c.private_dir.string() + "\n");
    // Refused before anything was made or started.
    EXPECT_FALSE(fs::exists(c.servers)) << c.servers;
  }
}

TEST_F(TestServersScript, AServerThatFailsToStartFailsTheStart) {
  const fs::path bin = top_ / "bin";
  fs::create_directories(bin);
  {
    // The inner scope closes the stream first: Linux refuses to execute a file that is still open
    // for writing, and the text might not be flushed yet.
    std::ofstream initdb(bin / "initdb");
    initdb << "#!/bin/sh\necho 'initdb: refused for the test' >&2\nexit 1\n";
  }
  fs::permissions(bin / "initdb", kOpenDir, fs::perm_options::replace);
  ProcessOptions options;
  options.env["PG_BIN"] = bin.string();
  const fs::path servers = top_ / "servers";
  // The result is kept and checked only after the stop, so a failed expectation cannot skip the
  // cleanup.
  const auto r = run({"start", servers.string()}, options);
  // Whatever came up, nothing outlives the test.
  run({"stop", servers.string()});
  EXPECT_EQ(r.exit_code, 1);
  // Searched for anywhere, since other output may surround it, whereas the script's own message
  // has to come last.
  EXPECT_NE(r.err.find("initdb: refused for the test\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("test-servers: a server failed to start; stopping the others\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
