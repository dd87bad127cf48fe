#pragma once

// The operating system's text boundaries as UTF-8: environment variables, file names, the
// command line, the console and the system's own messages; the standard streams as bytes; and a
// reader/writer lock. On
// Windows the wide (UTF-16) API is used, since the narrow one goes through the ANSI code page and
// loses every character outside it; the text is converted with unicode::utf16_to_utf8 /
// utf8_to_utf16. Elsewhere the bytes pass unchanged.
//
// Component code reaches these facilities only through here.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tw/core/secret.hpp"

namespace tw::platform {

// What separates the entries of a list of paths in an environment variable.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

// The value of an environment variable, or nothing when it is not set; a variable set to the
// empty text is set. On Windows a value that is not valid UTF-16 comes back as bytes that are
// not valid UTF-8 (see unicode::utf16_to_utf8).
std::optional<std::string> get_env(const char* name);

// The same in a buffer that is wiped when released, for a variable that may hold a password;
// no copy of the value is left behind unwiped.
std::optional<SecretBuffer> get_env_secret(const char* name);

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// fopen of a file named by UTF-8 text; empty with errno set when it fails.
FilePtr open_file(const std::string& path, const char* mode);

// A file-system path from UTF-8 text, and back.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The text of an error code as UTF-8, for a message that shows it. On Windows a code of the
// system category (a Windows or Windows Sockets error) is described by the system's own message in
// the user's language, read as UTF-16, without its line end: its narrow text is in the ANSI code
// page, which is not UTF-8. Every other code, and every code elsewhere, gives ec.message().
std::string system_message(const std::error_code& ec);

#ifdef _WIN32
// The program's arguments after its name, from the wide argv of wmain.
std::vector<std::string> arguments_from_wide(int argc, wchar_t** argv);
#endif

// When standard output or error is a Windows console, it is switched to UTF-8 for the life of
// the process (the previous code page comes back at exit), so that the UTF-8 the program writes
// shows as such; pipes and files get the bytes unchanged either way. Does nothing elsewhere.
void use_utf8_console();

// Puts standard input, output and error in binary mode (Windows, whose C runtime opens them in
// text mode: every "\n" written as "\r\n", "\r\n" read as "\n", input ended at a 0x1A byte);
// does nothing elsewhere, where they are bytes already. Call before the first read or write.
void use_binary_std_streams() noexcept;

// Forgets the calling thread's last system error (Windows; nothing elsewhere), before a write
// whose failure is then read through errno: the C runtime may fail a write that the system took in
// part without a system error of its own, and would then report the one an earlier call left
// behind (SQLite's probe for a journal file leaves "file not found").
void clear_last_system_error() noexcept;

// Whether a write to standard output that failed with the C library's `error_number` failed
// because the reader of the pipe it is has gone (the program ignores SIGPIPE, so POSIX gives
// EPIPE). Call right after the failure: on Windows the system's own error code is read too.
bool stdout_reader_gone(int error_number) noexcept;

// Whether a read that failed with `error_number` was cut short rather than failed: EINTR (a
// signal), or on Windows a read that another thread cancelled.
bool read_cut_short(int error_number) noexcept;

// A reader/writer lock with the members of std::shared_mutex. On Windows it is the system's slim
// reader/writer lock: std::shared_mutex of MinGW's POSIX thread model rests on winpthreads' rwlock,
// whose reader count was seen to go below zero while a thread held the lock, and a second
// thread's try_lock then succeeded.
#ifdef _WIN32
class SharedMutex {
 public:
  SharedMutex() noexcept = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;
  void lock_shared() noexcept;
  bool try_lock_shared() noexcept;
  void unlock_shared() noexcept;

 private:
  struct State {
    void* word = nullptr;  // an SRWLOCK, whose unlocked state is all zero
  };
  State state_;
};
#else
using SharedMutex = std::shared_mutex;
#endif

}  // namespace tw::platform
