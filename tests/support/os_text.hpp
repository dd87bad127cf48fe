#pragma once

// The operating system's wording of the errors that tests provoke, where messages carry the
// system's text unchanged: the C library's on Linux; on Windows the system's message table for
// socket errors, in the user's language and as UTF-8 (its wording differs between Windows
// releases, and Wine's again), and the C runtime's texts.

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>

namespace tw::testing {

#ifdef _WIN32
// The system's message for a Windows error code in the user's language, as UTF-8 (converted by
// the system, not by the code under test), without its line end.
inline std::string windows_message(DWORD code) {
  wchar_t text[512];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                             sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r')) --n;
  if (n == 0) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr, nullptr);
  return out;
}
#endif

// A TCP connect to a port that nothing listens on.
inline std::string refused_connection_text() {
#ifdef _WIN32
  return windows_message(WSAECONNREFUSED);
#else
  return "Connection refused";
#endif
}

// Opening a directory as a file to read.
inline std::string directory_open_text() {
#ifdef _WIN32
  return "Permission denied";  // the C runtime fails it with EACCES
#else
  return "Is a directory";
#endif
}

}  // namespace tw::testing
