#include "interrupts.hpp"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <ctime>
#endif

#include "app.hpp"

namespace tw::cli {

void InterruptWatch::react(std::function<void()> reaction, bool repeat) {
  std::lock_guard lock(mutex_);
  reaction_ = std::move(reaction);
  repeat_ = repeat;
}

#ifdef _WIN32

// STAND-IN, to be replaced by console control handling (Ctrl-C, Ctrl-Break, closing the console):
// no watcher runs, so the C runtime's default ends the process on Ctrl-C and a running statement
// is not stopped first.
InterruptWatch::InterruptWatch(std::function<void()> reaction, bool repeat)
    : reaction_(std::move(reaction)), repeat_(repeat) {}

InterruptWatch::~InterruptWatch() = default;

void InterruptWatch::watch() {}

void wake_thread(pthread_t) {}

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

[[noreturn]] void end_interrupted() {
  static constexpr char kLine[] = "interrupted\n";
  ssize_t ignored = ::write(2, kLine, sizeof kLine - 1);
  (void)ignored;
  ::_exit(kExitInterrupted);
}

void ignore_signal(int) {}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> reaction, bool repeat)
    : reaction_(std::move(reaction)), repeat_(repeat) {
  const sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  stopping_ = true;
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  const sigset_t set = watched_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InterruptWatch::watch() {
  const sigset_t set = watched_signals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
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
    // Until the command ends (the destructor's signal), a second signal, or the time is up.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) end_interrupted();
    const auto wait =
        repeat ? std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50))
               : left;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    const int got = sigtimedwait(&set, nullptr, &ts);
    if (stopping_) return;
    if (got > 0) end_interrupted();
    if (!repeat && std::chrono::steady_clock::now() >= deadline) end_interrupted();
  }
}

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

}  // namespace tw::cli
