#pragma once

// Sets or unsets an environment variable for one scope and puts the old value back.

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>

namespace tw::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    put(name, value);
  }
  ~ScopedEnv() { put(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void put(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime's copy and the process environment both; the runtime cannot hold an empty
    // value (an empty assignment removes the variable), the process environment can.
    ::_putenv_s(name, value ? value->c_str() : "");
    if (value && value->empty()) ::SetEnvironmentVariableA(name, "");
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
