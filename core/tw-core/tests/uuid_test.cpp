#include "tw/core/uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tw {
namespace {

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(UuidV7, CanonicalFormWithVersionVariantAndTime) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::string id = uuid_v7();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();

  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      EXPECT_TRUE(is_lower_hex(id[i])) << id;
    }
  }
  EXPECT_EQ(id[14], '7') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  const long long ms = std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
}

TEST(UuidV7, StrictlyIncreasingWithinAThread) {
  std::string prev = uuid_v7();
  for (int i = 0; i < 100000; ++i) {
    std::string next = uuid_v7();
    ASSERT_LT(prev, next);
    prev = std::move(next);
  }
}

// Concurrent callers never get the same id, and each sees its own ids increase.
TEST(UuidV7, UniqueUnderConcurrentCalls) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20000;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      got[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) got[t].push_back(uuid_v7());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& ids : got) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// The order is process-wide, not per thread: ids taken in turn by different threads, within the
// same milliseconds, increase in the order they were taken.
TEST(UuidV7, IncreasingInIssueOrderAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::mutex mu;
  std::vector<std::string> issued;
  issued.reserve(kThreads * kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        std::lock_guard lock(mu);
        issued.push_back(uuid_v7());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t i = 1; i < issued.size(); ++i) ASSERT_LT(issued[i - 1], issued[i]) << i;
}

// Windows has no fork, so no child there starts with a copy of its parent's pool.
#ifndef _WIN32
// Random bits are drawn ahead per thread; a forked child must not hand out the ones its parent
// is about to use.
TEST(UuidV7, AForkedChildDoesNotRepeatItsParentsIds) {
  uuid_v7();  // the pool is filled before the fork
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = uuid_v7();
    const bool written = write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  const std::string parent = uuid_v7();
  std::string from_child(36, '\0');
  ASSERT_EQ(read(fds[0], from_child.data(), from_child.size()), 36);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_NE(from_child.substr(14), parent.substr(14)) << "same random bits in parent and child";
}
#endif

}  // namespace
}  // namespace tw
