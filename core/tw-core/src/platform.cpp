#include "tw/core/platform.hpp"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "tw/core/unicode.hpp"
#endif

namespace tw::platform {

#ifdef _WIN32

namespace {

std::wstring to_wide(std::string_view utf8) {
  const std::u16string u16 = unicode::utf8_to_utf16(utf8);
  return std::wstring(u16.begin(), u16.end());
}

std::string from_wide(std::wstring_view wide) {
  return unicode::utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

// The variable's UTF-16 value. GetEnvironmentVariableW gives 0 both for a variable set to the
// empty text and for one that is not set; only the last error tells them apart.
std::optional<std::u16string> get_env_utf16(const char* name) {
  const std::wstring wname = to_wide(name);
  std::u16string value;
  DWORD size = 64;
  for (;;) {
    std::wstring buf(size, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), size);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (n < size) {  // the length without its terminating NUL: it fitted
      value.assign(buf.begin(), buf.begin() + n);
      secure_wipe(buf.data(), buf.size() * sizeof(wchar_t));
      return value;
    }
    secure_wipe(buf.data(), buf.size() * sizeof(wchar_t));
    size = n;  // the size needed, NUL included; the value may grow again before the next call
  }
}

UINT g_console_code_page = 0;

void restore_console_code_page() {
  SetConsoleOutputCP(g_console_code_page);
}

struct LocalFreer {
  void operator()(void* p) const noexcept { LocalFree(p); }
};

bool is_console(DWORD std_handle) {
  DWORD mode = 0;
  HANDLE h = GetStdHandle(std_handle);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

std::optional<std::string> get_env(const char* name) {
  auto value = get_env_utf16(name);
  if (!value) return std::nullopt;
  return unicode::utf16_to_utf8(*value);
}

std::optional<SecretBuffer> get_env_secret(const char* name) {
  auto value = get_env_utf16(name);
  if (!value) return std::nullopt;
  std::string utf8 = unicode::utf16_to_utf8(*value);
  SecretBuffer secret{std::string_view(utf8)};
  secure_wipe(utf8.data(), utf8.size());
  secure_wipe(value->data(), value->size() * sizeof(char16_t));
  return secret;
}

FilePtr open_file(const std::string& path, const char* mode) {
  return FilePtr(_wfopen(to_wide(path).c_str(), to_wide(mode).c_str()));
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(to_wide(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return from_wide(path.native());
}

std::string system_message(const std::error_code& ec) {
  if (ec.category() != std::system_category()) return ec.message();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(ec.value()), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreer> owned(text);
  std::wstring_view message(text, n);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
    message.remove_suffix(1);
  }
  // A code the system has no text for: the standard library's placeholder, which is ASCII.
  if (message.empty()) return ec.message();
  return from_wide(message);
}

std::vector<std::string> arguments_from_wide(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(from_wide(argv[i]));
  return args;
}

void use_utf8_console() {
  if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
  const UINT current = GetConsoleOutputCP();
  if (current == 0 || current == CP_UTF8 || SetConsoleOutputCP(CP_UTF8) == 0) return;
  g_console_code_page = current;
  std::atexit(restore_console_code_page);
}

void use_binary_std_streams() noexcept {
  // The mode belongs to the descriptor, under the C streams (stdin, stdout, stderr) as well.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

void clear_last_system_error() noexcept {
  SetLastError(ERROR_SUCCESS);
  _doserrno = 0;
}

bool stdout_reader_gone(int error_number) noexcept {
  // The C runtime maps a write to a pipe whose reader has gone to EPIPE, or to EINVAL with the
  // system's code behind it in _doserrno: ERROR_NO_DATA and ERROR_BROKEN_PIPE, and under Wine
  // ERROR_PIPE_NOT_CONNECTED; Wine's runtime also fails a large write that the pipe took only in
  // part with EINVAL and no system code at all.
  if (error_number == EPIPE) return true;
  if (error_number != EINVAL) return false;
  const unsigned long code = _doserrno;
  if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) {
    return true;
  }
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  return code == 0 && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE;
}

static_assert(sizeof(SRWLOCK) == sizeof(void*));

namespace {
PSRWLOCK srw(void*& word) noexcept {
  return reinterpret_cast<PSRWLOCK>(&word);
}
}  // namespace

void SharedMutex::lock() noexcept {
  AcquireSRWLockExclusive(srw(state_.word));
}
bool SharedMutex::try_lock() noexcept {
  return TryAcquireSRWLockExclusive(srw(state_.word)) != 0;
}
void SharedMutex::unlock() noexcept {
  ReleaseSRWLockExclusive(srw(state_.word));
}
void SharedMutex::lock_shared() noexcept {
  AcquireSRWLockShared(srw(state_.word));
}
bool SharedMutex::try_lock_shared() noexcept {
  return TryAcquireSRWLockShared(srw(state_.word)) != 0;
}
void SharedMutex::unlock_shared() noexcept {
  ReleaseSRWLockShared(srw(state_.word));
}

bool read_cut_short(int error_number) noexcept {
  // A read cancelled with CancelIoEx comes back from the C runtime as EINVAL with
  // ERROR_OPERATION_ABORTED behind it.
  return error_number == EINTR || (error_number == EINVAL && _doserrno == ERROR_OPERATION_ABORTED);
}

#else

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<SecretBuffer> get_env_secret(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return SecretBuffer(std::string_view(value));
}

FilePtr open_file(const std::string& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode));
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(text);
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return path.native();
}

std::string system_message(const std::error_code& ec) {
  return ec.message();
}

void use_utf8_console() {}

void use_binary_std_streams() noexcept {}

void clear_last_system_error() noexcept {}

bool stdout_reader_gone(int error_number) noexcept {
  return error_number == EPIPE;
}

bool read_cut_short(int error_number) noexcept {
  return error_number == EINTR;
}

#endif

}  // namespace tw::platform
