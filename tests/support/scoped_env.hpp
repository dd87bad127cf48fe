#pragma once

// Sets or unsets an environment variable for one scope and puts the old value back.
//
// On Windows the variable is set in the process's environment block, where the code under test
// reads it (the C runtime's copy cannot hold a variable set to the empty text).

#include <cstdlib>
#include <optional>
#include <string>

#include "tw/core/platform.hpp"

#ifdef _WIN32
#include <windows.h>

#include "tw/core/unicode.hpp"
#endif

namespace tw::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value)
      : name_(name), old_(platform::get_env(name)) {
    set(name_, value);
  }
  ~ScopedEnv() { set(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    auto wide = [](std::string_view utf8) {
      const std::u16string u16 = unicode::utf8_to_utf16(utf8);
      return std::wstring(u16.begin(), u16.end());
    };
    SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
#endif
  }

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tw::testing
