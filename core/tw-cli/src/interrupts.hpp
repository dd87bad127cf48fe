#pragma once

// Ctrl-C and the like while a command works: SIGINT and SIGTERM on POSIX systems; on Windows
// Ctrl-C, Ctrl-Break, closing the console and shutting down. A watcher thread takes them and
// runs the reaction that the command has set for what it is doing, so that a query is stopped
// where it runs (on the server, in SQLite) instead of the process dying while the statement goes
// on. Only how a signal reaches the watcher (SignalWait) differs between the platforms.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tw::cli {

// Takes the signals that interrupt a command away from the process's default (which ends it) and
// hands them to the one thread that waits for them.
class SignalWait {
 public:
  // POSIX: blocks SIGINT and SIGTERM in the calling thread, and so in every thread it starts
  // later. Windows: Ctrl-C, Ctrl-Break, closing the console and shutting down come here; a
  // Ctrl-C that the process was started to ignore stays ignored.
  SignalWait();
  // Gives them back: one that comes later acts as usual.
  ~SignalWait();
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  // On the watcher thread: true once a signal came or wake() was called, false when `limit` has
  // passed first.
  bool wait(std::optional<std::chrono::nanoseconds> limit = std::nullopt);
  // Makes the wait of `watcher` return (true) now, or the next one if it is not waiting.
  void wake(std::thread& watcher);

 private:
#ifdef _WIN32
  void* event_;  // set by the console control handler and by wake()
#endif
};

class InterruptWatch {
 public:
  // How long the reaction may take to end the command before the process ends anyway. Shorter
  // than the time Windows gives a process after the console is closed (5 s).
  static constexpr std::chrono::seconds kGrace{3};

  // Takes the signals (SignalWait) and starts the watcher, with `reaction` (see react) in place
  // from the start. Create it before the command starts any other thread.
  explicit InterruptWatch(std::function<void()> reaction = {}, bool repeat = false);
  // Stops the watcher and gives the signals back (on POSIX systems one that came meanwhile then
  // acts as usual).
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // What the first signal does, on the watcher thread; with `repeat` it is done again every 50 ms
  // until the command ends. Without a reaction, or when the command has not ended within kGrace,
  // or on a second signal, the process ends at once with "interrupted" and exit code 130.
  void react(std::function<void()> reaction, bool repeat = false);
  // True once a signal came.
  bool interrupted() const { return interrupted_; }

 private:
  void watch();

  SignalWait signals_;
  std::mutex mutex_;
  std::function<void()> reaction_;
  bool repeat_ = false;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

// Makes a thread blocked reading standard input return: with EINTR on POSIX systems; on Windows
// the read of standard input fails as aborted (ERROR_OPERATION_ABORTED).
void wake_thread(pthread_t thread);

}  // namespace tw::cli
