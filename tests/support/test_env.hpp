#pragma once

// The test servers' env file (KEY=value lines written by scripts/test-servers.sh), named by the
// environment variable TW_TEST_ENV.
//
// A test that needs the servers starts with TW_REQUIRE_TEST_ENV("PG_TLS_PORT", ...): it is
// skipped when the file or a key is missing, except when the environment variable CI is "true",
// where that is a failure.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw::testing {

class TestEnv {
 public:
  static const TestEnv& get() {
    static const TestEnv env;
    return env;
  }

  // Empty when the file was read; otherwise why not.
  const std::string& problem() const { return problem_; }
  const std::string& path() const { return path_; }
  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

  std::optional<std::string> value(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  // The value, or an empty text when absent (check with TW_REQUIRE_TEST_ENV first).
  std::string operator[](std::string_view key) const { return value(key).value_or(std::string()); }

  // Why a test needing `keys` cannot run, or an empty text.
  std::string missing(std::initializer_list<std::string_view> keys) const {
    if (!problem_.empty()) return problem_;
    for (auto k : keys) {
      if (!value(k)) return "key " + std::string(k) + " missing from " + path_;
    }
    return {};
  }

 private:
  TestEnv() {
    const char* p = std::getenv("TW_TEST_ENV");
    if (p == nullptr || *p == '\0') {
      problem_ = "TW_TEST_ENV is not set (start scripts/test-servers.sh)";
      return;
    }
    path_ = p;
    std::ifstream in(path_);
    if (!in) {
      problem_ = "cannot read test env file " + path_;
      return;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      auto eq = line.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }

  std::string problem_;
  std::string path_;
  std::map<std::string, std::string, std::less<>> values_;
};

inline bool ci_mode() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace tw::testing

// Use at the start of a test body or SetUp().
#define TW_REQUIRE_TEST_ENV(...)                                                        \
  do {                                                                                  \
    std::string tw_env_missing_ = ::tw::testing::TestEnv::get().missing({__VA_ARGS__}); \
    if (!tw_env_missing_.empty()) {                                                     \
      if (::tw::testing::ci_mode()) {                                                   \
        FAIL() << "test servers required under CI=true: " << tw_env_missing_;           \
      } else {                                                                          \
        GTEST_SKIP() << tw_env_missing_;                                                \
      }                                                                                 \
    }                                                                                   \
  } while (0)
