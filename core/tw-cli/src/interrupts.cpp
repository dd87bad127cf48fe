#include "interrupts.hpp"

#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>

#include <ctime>
#endif

#include "app.hpp"

namespace tw::cli {

namespace {

[[noreturn]] void end_interrupted() {
  static constexpr char kLine[] = "interrupted\n";
  auto ignored = ::write(2, kLine, sizeof kLine - 1);
  (void)ignored;
  ::_exit(kExitInterrupted);
}

}  // namespace

#ifdef _WIN32

namespace {

// Console control handlers are per process and run on a thread the system starts for each event;
// this one only wakes the watcher of the SignalWait in place. It is installed once and never
// removed: removing it could wait for a handler that does not return (see below).
std::mutex console_mutex;
HANDLE console_event = nullptr;  // the event of the SignalWait in place, or null

BOOL WINAPI on_console_event(DWORD type) {
  // Closing the console and shutting down end the process as soon as the handler returns (or
  // 5 s after the event); a logoff reaches only processes outside the interactive session, and
  // then it is another user's, so the system's default takes it.
  const bool ends_process = type == CTRL_CLOSE_EVENT || type == CTRL_SHUTDOWN_EVENT;
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && !ends_process) return FALSE;
  {
    std::lock_guard lock(console_mutex);
    if (console_event == nullptr) return FALSE;  // no command watches: the default ends it
    SetEvent(console_event);
  }
  if (!ends_process) return TRUE;
  // Not returning, so that the process ends as the command ends it (exit code 130 after the
  // statement was stopped, or the watcher's last resort after InterruptWatch::kGrace).
  for (;;) Sleep(INFINITE);
}

}  // namespace

SignalWait::SignalWait() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  (void)installed;
  std::lock_guard lock(console_mutex);
  console_event = event_;
}

SignalWait::~SignalWait() {
  {
    std::lock_guard lock(console_mutex);
    if (console_event == event_) console_event = nullptr;
  }
  CloseHandle(event_);
}

bool SignalWait::wait(std::optional<std::chrono::nanoseconds> limit) {
  DWORD ms = INFINITE;
  if (limit) {
    ms = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(*limit).count());
  }
  return WaitForSingleObject(event_, ms) == WAIT_OBJECT_0;
}

void SignalWait::wake(std::thread&) { SetEvent(event_); }

// Only a read of standard input is aborted, never a reply being written or SQLite's file I/O (as
// CancelSynchronousIo on the thread would): standard input is read on one thread only.
void wake_thread(pthread_t) {
  const auto input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
  if (input != INVALID_HANDLE_VALUE) CancelIoEx(input, nullptr);
}

#else

namespace {

// SIGURG is ignored by default, so a handler that does nothing changes nothing for any other
// sender; installed without SA_RESTART, it makes a blocked read return.
constexpr int kWakeSignal = SIGURG;

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void ignore_signal(int) {}

}  // namespace

SignalWait::SignalWait() {
  const sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWait::~SignalWait() {
  const sigset_t set = watched_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool SignalWait::wait(std::optional<std::chrono::nanoseconds> limit) {
  const sigset_t set = watched_signals();
  if (!limit) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return true;
  }
  const auto ns = limit->count();
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  return sigtimedwait(&set, nullptr, &ts) > 0;
}

// The watcher takes SIGTERM as a signal; InterruptWatch tells the two apart by stopping_.
void SignalWait::wake(std::thread& watcher) { pthread_kill(watcher.native_handle(), SIGTERM); }

void wake_thread(pthread_t thread) {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = ignore_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return sigaction(kWakeSignal, &sa, nullptr) == 0;
  }();
  if (installed) pthread_kill(thread, kWakeSignal);
}

#endif

InterruptWatch::InterruptWatch(std::function<void()> reaction, bool repeat)
    : reaction_(std::move(reaction)), repeat_(repeat) {
  watcher_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  stopping_ = true;
  signals_.wake(watcher_);
  watcher_.join();
}

void InterruptWatch::react(std::function<void()> reaction, bool repeat) {
  std::lock_guard lock(mutex_);
  reaction_ = std::move(reaction);
  repeat_ = repeat;
}

void InterruptWatch::watch() {
  signals_.wait();
  if (stopping_) return;
  interrupted_ = true;
  const auto deadline = std::chrono::steady_clock::now() + kGrace;
  for (;;) {
    std::function<void()> reaction;
    bool repeat = false;
    {
      std::lock_guard lock(mutex_);
      reaction = reaction_;
      repeat = repeat_;
    }
    if (!reaction) end_interrupted();
    reaction();
    // Until the command ends (the destructor's wake), a second signal, or the time is up.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) end_interrupted();
    const auto wait =
        repeat ? std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50))
               : left;
    const bool got = signals_.wait(std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
    if (stopping_) return;
    if (got) end_interrupted();
    if (!repeat && std::chrono::steady_clock::now() >= deadline) end_interrupted();
  }
}

}  // namespace tw::cli
