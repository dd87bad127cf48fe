// Text beyond ASCII where the program meets the system: arguments, file names, environment
// variables and the bytes it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using tw::testing::ProcessOptions;
using tw::testing::run_process;

// Latin-1, the euro sign (outside Latin-1, in only some ANSI code pages) and a character outside
// the Basic Multilingual Plane (in none): no code page but UTF-8 carries all three.
const std::string kText = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

class CliUtf8Test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tw_utf8_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + kText);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  tw::testing::ProcessResult run(const std::vector<std::string>& args,
                                 std::optional<std::string> database_url = std::nullopt) const {
    ProcessOptions options;
    options.env["TARNWICK_DATABASE_URL"] = std::move(database_url);
    options.env["PGPASSWORD"] = std::nullopt;
    return run_process(TARNWICK_BIN, args, options);
  }

  fs::path dir_;
};

TEST_F(CliUtf8Test, SqliteFileNamedInUtf8WithUtf8Cells) {
  const std::string db = (dir_ / ("caf" + kText + ".db")).string();
  auto r = run({"query", db, "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('" + kText + "')"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The file has exactly the name given, not a name in some other encoding.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"caf" + kText + ".db"});

  r = run(
      {"query", db, "SELECT v, '" + kText + "' AS \"" + kText + "\" FROM t", "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "v," + kText + "\n" + kText + "," + kText + "\n");
  EXPECT_EQ(r.err, "");

  // The same file named by the environment.
  r = run({"query", "SELECT count(*) AS n FROM t WHERE v = '" + kText + "'", "--format", "csv"},
          db);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "n\n1\n");

  // A directory that does not exist: the name comes back unchanged in the message.
  const std::string missing = (dir_ / kText / "x.db").string();
  r = run({"query", missing, "SELECT 1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with(": " + missing + "\n")) << r.err;
}

// A message that carries the system's own text, here for a refused connection: in the user's
// language on Windows (Wine takes it from LANG and LC_ALL), and UTF-8 like every other byte the
// program writes, whatever the ANSI code page of that language. A Linux build keeps the C
// library's English.
TEST_F(CliUtf8Test, SystemMessageInTheUsersLanguage) {
  // Nothing listens on port 1.
  const std::string refusing_url = "postgres://u@127.0.0.1:1/db?sslmode=disable";
  const std::string prefix =
      "query error: TransportFailed: postgres connect failed: error connecting to server: ";
  struct Case {
    std::string locale;
    std::string reason;
  };
#ifdef TW_E2E_WINDOWS
  // Wine's wording.
  const Case cases[] = {
      {"fr_FR.UTF-8", "Connexion refus\u00e9e."},
      {"ja_JP.UTF-8", "\u63a5\u7d9a\u306f\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002"},
  };
#else
  const Case cases[] = {
      {"fr_FR.UTF-8", "Connection refused"},
      {"ja_JP.UTF-8", "Connection refused"},
  };
#endif
  for (const auto& c : cases) {
    ProcessOptions options;
    options.env["LANG"] = c.locale;
    options.env["LC_ALL"] = c.locale;
    options.env["PGPASSWORD"] = std::nullopt;
    const auto r = run_process(TARNWICK_BIN, {"query", refusing_url, "SELECT 1"}, options);
    EXPECT_EQ(r.exit_code, 1) << c.locale;
    EXPECT_EQ(r.err, prefix + c.reason + "\n") << c.locale;
    EXPECT_EQ(r.out, "") << c.locale;
  }
}

TEST_F(CliUtf8Test, ConnectionListNamedInUtf8) {
  const fs::path plist = dir_ / ("Connections " + kText + ".plist");
  std::ofstream(plist, std::ios::binary) << "<plist><array><dict>"
                                            "<key>ConnectionName</key><string>"
                                         << kText
                                         << "</string><key>Driver</key><string>SQLite</string>"
                                            "<key>DatabasePath</key><string>/data/"
                                         << kText << ".db</string></dict></array></plist>";
  const auto r = run({"import-tableplus", plist.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"" + kText + "\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"file_path\": \"/data/" + kText + ".db\""), std::string::npos) << r.out;
}

}  // namespace
