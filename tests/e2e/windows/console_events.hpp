#pragma once

// Console control events sent to tarnwick.exe on Windows, for the tests beside this file.
//
// Two ways to deliver an event:
// - through the console, as a user's keys do: GenerateConsoleCtrlEvent on a console of the test's
//   own, Ctrl-C to the process group the program shares with the test (the test's handler
//   swallows its own copy), Ctrl-Break to a group of the program's own;
// - on a thread started in the program at CtrlRoutine, the entry point at which the console host
//   delivers every control event on Windows. Closing the console and shutting down can come no
//   other way here: a test can neither close a console window (Wine's console here has none)
//   nor shut the system down.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "test_env.hpp"

namespace tw::testing {

using namespace std::chrono_literals;

inline bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

inline BOOL WINAPI swallow_console_event(DWORD type) {
  return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
}

// A console of the test's own, so that an event sent to its process group reaches only the test
// and the programs it starts (Wine gives a program started from Linux no console to send on).
// The test's standard streams stay where they were: the C runtime holds their handles.
inline void use_own_console() {
  static const DWORD failed = []() -> DWORD {
    FreeConsole();
    if (!AllocConsole()) return GetLastError();
    // Handlers are reset by AllocConsole; Ctrl-C is taken (not ignored), so that the programs
    // started from here take it too.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(swallow_console_event, TRUE);
    // The program is to read neither from the environment.
    SetEnvironmentVariableA("TARNWICK_DATABASE_URL", nullptr);
    SetEnvironmentVariableA("PGPASSWORD", nullptr);
    return 0;
  }();
  ASSERT_EQ(failed, 0u) << "AllocConsole failed";
}

// One argument as the C runtime's command-line parser reads it back.
inline std::string quote_argument(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

struct ProgramResult {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
  // From the event to the end of the process.
  std::chrono::steady_clock::duration after_event{};
};

// tarnwick.exe with pipes for its standard streams; its standard input stays open after
// `stdin_text` until it ends, as a console's would.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args, const std::string& stdin_text = "",
                   bool own_process_group = false) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read, out_write, err_write;
    if (!CreatePipe(&in_read, &in_write_, &inherit, 0) ||
        !CreatePipe(&out_read_, &out_write, &inherit, 0) ||
        !CreatePipe(&err_read_, &err_write, &inherit, 0)) {
      ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
      return;
    }
    for (HANDLE ours : {in_write_, out_read_, err_read_}) {
      SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    }
    std::string command_line = quote_argument(TARNWICK_BIN);
    for (const auto& a : args) command_line += " " + quote_argument(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    const DWORD flags = own_process_group ? CREATE_NEW_PROCESS_GROUP : 0;
    started_ = CreateProcessA(TARNWICK_BIN, command_line.data(), nullptr, nullptr, TRUE, flags,
                              nullptr, nullptr, &startup, &info) != 0;
    const DWORD create_error = GetLastError();
    for (HANDLE theirs : {in_read, out_write, err_write}) CloseHandle(theirs);
    if (!started_) {
      ADD_FAILURE() << "cannot start " << TARNWICK_BIN << ": " << create_error;
      return;
    }
    process_ = info.hProcess;
    main_thread_ = info.hThread;
    pid_ = info.dwProcessId;
    start_ = std::chrono::steady_clock::now();
    DWORD written = 0;
    if (!stdin_text.empty()) {
      WriteFile(in_write_, stdin_text.data(), static_cast<DWORD>(stdin_text.size()), &written,
                nullptr);
    }
    out_reader_ = std::thread([this] { drain(out_read_, out_); });
    err_reader_ = std::thread([this] { drain(err_read_, err_); });
  }

  ~Program() {
    if (process_ != nullptr) {  // a test that stopped early
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, INFINITE);
      finish();
    }
    for (HANDLE h : {in_write_, out_read_, err_read_}) {
      if (h != nullptr) CloseHandle(h);
    }
  }

  bool started() const { return started_; }
  HANDLE process() const { return process_; }
  DWORD pid() const { return pid_; }
  std::chrono::steady_clock::duration running_for() const {
    return std::chrono::steady_clock::now() - start_;
  }

  // The processor time the program's main thread has used so far (Wine counts no other
  // process's time, but a thread's).
  std::chrono::nanoseconds cpu_time() const {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(main_thread_, &created, &exited, &kernel, &user)) return {};
    auto ticks = [](FILETIME t) {
      return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
  }

  // True once standard output holds `text`, false when `limit` passed first.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return output_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos; });
  }

  void mark_event() { event_time_ = std::chrono::steady_clock::now(); }

  // Waits for the end (ends the program when `limit` passes first: exit code 1 then).
  ProgramResult finish(std::chrono::milliseconds limit = 30s) {
    ProgramResult result;
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "tarnwick.exe still runs after " << limit.count() << " ms; ended";
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, INFINITE);
    }
    if (event_time_) result.after_event = std::chrono::steady_clock::now() - *event_time_;
    GetExitCodeProcess(process_, &result.exit_code);
    CloseHandle(in_write_);
    in_write_ = nullptr;
    out_reader_.join();
    err_reader_.join();
    CloseHandle(process_);
    CloseHandle(main_thread_);
    process_ = nullptr;
    std::lock_guard lock(mutex_);
    result.out = out_;
    result.err = err_;
    return result;
  }

 private:
  void drain(HANDLE pipe, std::string& sink) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard lock(mutex_);
      sink.append(buf, n);
      output_.notify_all();
    }
  }

  bool started_ = false;
  HANDLE process_ = nullptr;
  HANDLE main_thread_ = nullptr;
  DWORD pid_ = 0;
  HANDLE in_write_ = nullptr, out_read_ = nullptr, err_read_ = nullptr;
  std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::steady_clock::time_point> event_time_;
  std::mutex mutex_;
  std::condition_variable output_;
  std::string out_, err_;
  std::thread out_reader_, err_reader_;
};

// How an event reaches the program (see the top of the file).
enum class Via { Console, CtrlRoutine };

struct Event {
  const char* name;
  DWORD type;
  Via via;
};

constexpr Event kCtrlC{"Ctrl-C", CTRL_C_EVENT, Via::Console};
constexpr Event kCtrlBreak{"Ctrl-Break", CTRL_BREAK_EVENT, Via::Console};
constexpr Event kCtrlBreakThread{"Ctrl-Break at CtrlRoutine", CTRL_BREAK_EVENT, Via::CtrlRoutine};
constexpr Event kClose{"closing the console", CTRL_CLOSE_EVENT, Via::CtrlRoutine};
constexpr Event kShutdown{"shutting down", CTRL_SHUTDOWN_EVENT, Via::CtrlRoutine};

inline void PrintTo(const Event& event, std::ostream* os) { *os << event.name; }

// Ctrl-Break through the console goes to a process group of the program's own.
inline bool own_group(const Event& event) {
  return event.via == Via::Console && event.type == CTRL_BREAK_EVENT;
}

// Sends `event` to `program`; empty when it was sent, else why not.
inline std::string send(const Event& event, Program& program) {
  program.mark_event();
  if (event.via == Via::Console) {
    const DWORD group = event.type == CTRL_BREAK_EVENT ? program.pid() : 0;
    if (GenerateConsoleCtrlEvent(event.type, group)) return {};
    return "GenerateConsoleCtrlEvent failed: " + std::to_string(GetLastError());
  }
  // System DLLs sit at the same address in every process. (void (*)() goes between function
  // types of any kind.)
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr) return "kernelbase.dll exports no CtrlRoutine";
  HANDLE thread = CreateRemoteThread(program.process(), nullptr, 0, routine,
                                     reinterpret_cast<void*>(std::uintptr_t{event.type}), 0,
                                     nullptr);
  if (thread == nullptr) return "CreateRemoteThread failed: " + std::to_string(GetLastError());
  CloseHandle(thread);
  return {};
}

// Why `event` cannot be sent here, or an empty text. Wine (8.0) sends CTRL_C_EVENT through the
// console but fails GenerateConsoleCtrlEvent for CTRL_BREAK_EVENT, here tried on the test's own
// process group first.
inline std::string cannot_send(const Event& event) {
  if (!own_group(event) || GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) return {};
  return "GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) failed: " + std::to_string(GetLastError());
}

// At the start of a test: skips it under Wine when the console cannot send `event` (it fails
// elsewhere).
#define SKIP_UNLESS_SENDABLE(event)                                                          \
  do {                                                                                       \
    const std::string problem = ::tw::testing::cannot_send(event);                           \
    if (!problem.empty()) {                                                                  \
      if (::tw::testing::under_wine()) {                                                     \
        GTEST_SKIP() << "Wine sends no Ctrl-Break through the console (" << problem          \
                     << "); the same event at CtrlRoutine is tested";                        \
      }                                                                                      \
      FAIL() << problem;                                                                     \
    }                                                                                        \
  } while (0)

// Waits until `ready` says so, asking every 20 ms; false after 20 s.
template <class Ready>
inline bool wait_until(Ready ready) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A test's name for an event: its letters and digits.
inline std::string event_name(const ::testing::TestParamInfo<Event>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  }
  return name;
}

constexpr const char* kEndless =
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r) SELECT count(*) FROM r";

// True once the program's main thread has worked for 0.3 s of processor time after its first
// 0.5 s, which only the endless query does (its start-up takes far less); by then it takes its
// events.
inline bool wait_until_working(const Program& program) {
  std::optional<std::chrono::nanoseconds> base;
  return wait_until([&] {
    if (program.running_for() < 500ms) return false;
    const auto used = program.cpu_time();
    if (!base) base = used;
    return used - *base >= 300ms;
  });
}

}  // namespace tw::testing
