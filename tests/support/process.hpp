#pragma once

// Runs a program with arguments, optional standard input and extra environment, and collects
// its exit code, standard output and standard error. For end-to-end tests.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::testing {

struct ProcessResult {
  int exit_code = -1;  // 128 + signal number when killed by a signal
  std::string out;
  std::string err;
  // With ProcessOptions::signal: from the signal to the end of the process (its output closed).
  std::chrono::steady_clock::duration after_signal{};
};

struct ProcessOptions {
  std::string stdin_text;
  // Variables to set (value) or remove (nullopt) in the child's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;
  // A signal sent to the child this long after its start, or later once `when` (asked with the
  // child's process id every 20 ms from then on) says so; its standard input stays open (after
  // the given text) until it ends, as a terminal's would.
  struct Signal {
    int number = SIGINT;
    std::chrono::milliseconds after{0};
    std::function<bool(pid_t)> when;
  };
  std::optional<Signal> signal;
};

inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const ProcessOptions& options = {}) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec, so that a process started meanwhile (by `when`) holds none of them open.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    std::abort();
  }
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    for (const auto& [name, value] : options.env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  ProcessResult result;
  std::size_t written = 0;
  bool in_open = true;
  const auto started = std::chrono::steady_clock::now();
  bool signalled = !options.signal;
  std::chrono::steady_clock::time_point signal_time;
  const bool hold_stdin = options.signal.has_value();
  if (options.stdin_text.empty()) {
    if (!hold_stdin) close(in_pipe[1]);
    in_open = false;
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
    if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
    if (in_open) { fds[n] = {in_pipe[1], POLLOUT, 0}; in_i = n++; }
    int timeout = -1;
    if (!signalled) {
      const auto left =
          options.signal->after - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started);
      if (left.count() <= 0 && (!options.signal->when || options.signal->when(pid))) {
        kill(pid, options.signal->number);
        signalled = true;
        signal_time = std::chrono::steady_clock::now();
        continue;
      }
      timeout = left.count() > 0 ? static_cast<int>(left.count()) : 20;
    }
    const int ready = poll(fds, static_cast<nfds_t>(n), timeout);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    auto drain = [&](int idx, int fd, std::string& sink, bool& open) {
      if (idx < 0 || fds[idx].revents == 0) return;
      const ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else {
        open = false;
      }
    };
    drain(out_i, out_pipe[0], result.out, out_open);
    drain(err_i, err_pipe[0], result.err, err_open);
    if (in_i >= 0 && fds[in_i].revents != 0) {
      const ssize_t w = write(in_pipe[1], options.stdin_text.data() + written,
                              options.stdin_text.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 || written == options.stdin_text.size()) {
        if (!hold_stdin) close(in_pipe[1]);
        in_open = false;
      }
    }
  }
  if (options.signal && signalled) {
    result.after_signal = std::chrono::steady_clock::now() - signal_time;
  }
  if (in_open || hold_stdin) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

// True once the process blocks `sig` in its main thread, as a program does that takes its signals
// on a thread of its own.
inline bool blocks_signal(pid_t pid, int sig) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return false;
  char line[256];
  unsigned long long blocked = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "SigBlk: %llx", &blocked) == 1) break;
  }
  std::fclose(f);
  return (blocked >> (sig - 1)) & 1;
}

// The processor time the process has used so far, in clock ticks (user and system).
inline long cpu_ticks(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return 0;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The fields after the command name, which may hold spaces and parentheses: state is the 3rd,
  // utime and stime the 14th and 15th.
  const char* p = std::strrchr(buf, ')');
  long utime = 0, stime = 0;
  if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld",
                                  &utime, &stime) != 2) {
    return 0;
  }
  return utime + stime;
}

}  // namespace tw::testing
