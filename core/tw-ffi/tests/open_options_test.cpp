// The option words and names read by the session-opening calls.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sessions.hpp"

namespace tw::ffi {
namespace {

// Checks two text helpers against tables of inputs and expected results. parse_tls_mode yields a
// TlsMode or an error text, so its known words and its refusals are tested apart;
// sqlite_database_name yields a plain string for any of the paths tried. No session is opened and
// no state is shared, so the tests can run in any order.
TEST(ParseTlsMode, Words) {
  struct Case {
    std::string word;
    TlsMode mode;
  };
  const std::vector<Case> cases = {
      {"", TlsMode::Prefer},
      {"  ", TlsMode::Prefer},
      {"0", TlsMode::Disable},
      {"off", TlsMode::Disable},
      {"NONE", TlsMode::Disable},
      {"false", TlsMode::Disable},
      {"disable", TlsMode::Disable},
      {"Disabled", TlsMode::Disable},
      {"allow", TlsMode::Prefer},
      {"prefer", TlsMode::Prefer},
      {"preferred", TlsMode::Prefer},
      {"1", TlsMode::Require},
      {"true", TlsMode::Require},
      {"require", TlsMode::Require},
      {"REQUIRED", TlsMode::Require},
      {"verify_ca", TlsMode::VerifyCa},
      {"verify-ca", TlsMode::VerifyCa},
      {"verify_full", TlsMode::VerifyFull},
      {" Verify-Full ", TlsMode::VerifyFull},
      {"verify_identity", TlsMode::VerifyFull},
      {"\xC2\xA0verify-full\xE3\x80\x80", TlsMode::VerifyFull},
  };
  for (const Case& c : cases) {
    auto mode = parse_tls_mode(c.word);
    // A fatal check, because *mode below may be read only when a value is there; mode.error() is
    // evaluated only if the check fails.
    ASSERT_TRUE(mode.has_value()) << c.word << ": " << mode.error();
    EXPECT_EQ(*mode, c.mode) << c.word;
  }
}

// Lower-casing touches ASCII letters alone: the T becomes t while both \xC3\x89 stay as they are.
// Blanks inside the word are kept, so "verify full" does not match verify_full.
TEST(ParseTlsMode, UnknownWordsNameTheTrimmedLowerCasedWord) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"strict", "unsupported tls_mode 'strict'"},
      {"  STRICT\t", "unsupported tls_mode 'strict'"},
      {"verify full", "unsupported tls_mode 'verify full'"},
      {"\xC3\x89T\xC3\x89", "unsupported tls_mode '\xC3\x89t\xC3\x89'"},
  };
  for (const auto& [word, message] : cases) {
    auto mode = parse_tls_mode(word);
    ASSERT_FALSE(mode.has_value()) << word;
    EXPECT_EQ(mode.error(), message);
  }
}

// Trailing separators and a final "." are skipped, so "data/shop.db/." gives "shop.db". When no
// usable name is left, as in "data/..", the path comes back unchanged.
TEST(SqliteDatabaseName, LastComponentOrTheWholePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"shop.db", "shop.db"},
      {"/var/data/shop.db", "shop.db"},
      {"data/shop.db/", "shop.db"},
      {"data//shop.db//", "shop.db"},
      {"C:\\data\\shop.db", "shop.db"},
      {"data\\mixed/shop.db", "shop.db"},
      {"data/shop.db/.", "shop.db"},
      {"data/..", "data/.."},
      {"..", ".."},
      {"/", "/"},
      {"C:", "C:"},
      {"C:\\", "C:\\"},
      {"./", "./"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(sqlite_database_name(path), name) << path;
}

}  // namespace
}  // namespace tw::ffi
