#pragma once

// Ctrl-C (SIGINT) and SIGTERM while a command works. A watcher thread takes both signals and runs
// the reaction that the command has set for what it is doing, so that a query is stopped where it
// runs (on the server, in SQLite) instead of the process dying while the statement goes on.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace tw::cli {

class InterruptWatch {
 public:
  // How long the reaction may take to end the command before the process ends anyway.
  static constexpr std::chrono::seconds kGrace{3};

  // Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it starts later, and
  // starts the watcher, with `reaction` (see react) in place from the start. Create it before
  // the command starts any other thread.
  explicit InterruptWatch(std::function<void()> reaction = {}, bool repeat = false);
  // Stops the watcher and unblocks both signals (one that came meanwhile then acts as usual).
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

  std::mutex mutex_;
  std::function<void()> reaction_;
  bool repeat_ = false;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

// Makes a thread blocked in a system call (reading standard input) return with EINTR.
void wake_thread(pthread_t thread);

}  // namespace tw::cli
