// The system's environment, file names, directory listings and messages as UTF-8 text; the
// reader/writer lock.

#include "tw/core/platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os_text.hpp"
#include "scoped_env.hpp"
#include "tw/core/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tw::platform {
namespace {

namespace fs = std::filesystem;
using tw::testing::ScopedEnv;

constexpr const char* kVar = "TW_PLATFORM_TEST_VALUE";
// Latin-1, the euro sign (outside Latin-1, in most ANSI code pages) and a character outside the
// Basic Multilingual Plane (in none of them).
const std::string kText = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";

// The same text as a path, built by the standard library from UTF-8, not by the code under test.
fs::path std_path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string std_utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

unsigned long process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

TEST(Environment, SetUnsetAndEmptyAreThreeDifferentAnswers) {
  {
    ScopedEnv v(kVar, std::nullopt);
    EXPECT_EQ(get_env(kVar), std::nullopt);
    EXPECT_FALSE(get_env_secret(kVar).has_value());
  }
  {
    ScopedEnv v(kVar, std::string());
    EXPECT_EQ(get_env(kVar), std::string());
    auto secret = get_env_secret(kVar);
    ASSERT_TRUE(secret.has_value());
    EXPECT_TRUE(secret->empty());
  }
  {
    ScopedEnv v(kVar, kText);
    EXPECT_EQ(get_env(kVar), kText);
    auto secret = get_env_secret(kVar);
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(secret->view(), kText);
  }
  // Longer than any first guess at the size.
  const std::string long_text(5000, 'x');
  ScopedEnv v(kVar, long_text + kText);
  EXPECT_EQ(get_env(kVar), long_text + kText);
}

#ifdef _WIN32
TEST(Environment, UnpairedSurrogateComesBackAsInvalidUtf8) {
  ScopedEnv v(kVar, std::nullopt);
  const wchar_t value[] = {L'a', 0xD800, L'b', 0};
  ASSERT_TRUE(SetEnvironmentVariableW(L"TW_PLATFORM_TEST_VALUE", value));
  EXPECT_EQ(get_env(kVar), std::string("a\xED\xA0\x80"
                                       "b"));
}
#endif

class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           std_path("tw_platform_" + std::to_string(process_id()) + "_" + kText);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(PlatformFiles, OpensAFileNamedInUtf8) {
  const fs::path file = dir_ / std_path(kText + ".txt");
  std::ofstream(file, std::ios::binary) << "content";
  FilePtr f = open_file(std_utf8(file), "rb");
  ASSERT_TRUE(f) << std::strerror(errno);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f.get()), 7u);
  EXPECT_STREQ(buf, "content");

  errno = 0;
  EXPECT_FALSE(open_file(std_utf8(dir_ / "missing.txt"), "rb"));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformFiles, ListsADirectoryNamedInUtf8) {
  std::ofstream(dir_ / std_path(kText + ".pem"), std::ios::binary) << "x";
  std::ofstream(dir_ / "plain.pem", std::ios::binary) << "x";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_from_utf8(std_utf8(dir_)))) {
    names.push_back(path_to_utf8(entry.path().filename()));
    EXPECT_EQ(path_from_utf8(path_to_utf8(entry.path())), entry.path());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kText + ".pem", "plain.pem"}));
}

// The system's own messages reach every text as UTF-8, in the user's language on Windows, where
// the narrow text the standard library gives is in the ANSI code page.
TEST(SystemMessage, IsTheSystemsTextAsUtf8) {
  struct Case {
    std::error_code code;
    std::string expected;
  };
  const Case cases[] = {
#ifdef _WIN32
      {{ERROR_FILE_NOT_FOUND, std::system_category()},
       tw::testing::windows_message(ERROR_FILE_NOT_FOUND)},
      {{ERROR_ACCESS_DENIED, std::system_category()},
       tw::testing::windows_message(ERROR_ACCESS_DENIED)},
      {{WSAECONNREFUSED, std::system_category()}, tw::testing::windows_message(WSAECONNREFUSED)},
      // No text in the system's table: the standard library's placeholder.
      {{0x2FFFFFFF, std::system_category()}, "Unknown error code"},
#else
      {{ENOENT, std::system_category()}, "No such file or directory"},
      {{ECONNREFUSED, std::system_category()}, "Connection refused"},
#endif
      // The C library's texts, the same everywhere.
      {{ENOENT, std::generic_category()}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.value());
    const std::string text = system_message(c.code);
    EXPECT_EQ(text, c.expected);
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(unicode::find_utf8_fault(text)) << text;
  }
}

#ifdef _WIN32
// The runs of this program under a French and a Japanese locale (see CMakeLists.txt) check the
// texts above in those languages; this makes sure that the run is in the language it asked for,
// with a message that is not ASCII, so that a machine without the locale does not pass unseen.
TEST(SystemMessage, RunsInTheLanguageThatLangNames) {
  const std::string lang = get_env("LANG").value_or("");
  LANGID wanted = 0;
  if (lang.starts_with("fr_")) wanted = LANG_FRENCH;
  if (lang.starts_with("ja_")) wanted = LANG_JAPANESE;
  if (wanted == 0) GTEST_SKIP() << "LANG names neither French nor Japanese: " << lang;
  EXPECT_EQ(PRIMARYLANGID(GetUserDefaultUILanguage()), wanted) << lang;
  const std::string text = system_message({WSAECONNREFUSED, std::system_category()});
  EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; }))
      << text;
}
#endif

// What another thread may take while the lock is held each way.
TEST(SharedMutex, ExclusiveExcludesEveryoneSharedAdmitsReaders) {
  SharedMutex m;
  struct Others {
    bool exclusive;
    bool shared;
  };
  auto from_another_thread = [&m] {
    Others seen{};
    std::thread([&] {
      seen.exclusive = m.try_lock();
      if (seen.exclusive) m.unlock();
      seen.shared = m.try_lock_shared();
      if (seen.shared) m.unlock_shared();
    }).join();
    return seen;
  };
  Others unlocked = from_another_thread();
  EXPECT_TRUE(unlocked.exclusive && unlocked.shared);

  m.lock();
  Others exclusive = from_another_thread();
  EXPECT_FALSE(exclusive.exclusive);
  EXPECT_FALSE(exclusive.shared);
  m.unlock();

  ASSERT_TRUE(m.try_lock_shared());
  Others shared = from_another_thread();
  EXPECT_FALSE(shared.exclusive);
  EXPECT_TRUE(shared.shared);
  m.unlock_shared();

  ASSERT_TRUE(m.try_lock());
  m.unlock();
}

}  // namespace
}  // namespace tw::platform
