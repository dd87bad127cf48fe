#include "tw/core/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace tw {
namespace {

// The 74 random bits (12 of rand_a, 62 of rand_b) are kept as one number so that two ids in the
// same millisecond can be ordered by incrementing it.
constexpr std::uint64_t kHighMask = (std::uint64_t{1} << 10) - 1;  // bits 64..73

struct Rand74 {
  std::uint64_t hi = 0;  // top 10 bits
  std::uint64_t lo = 0;  // low 64 bits
};

struct State {
  std::mutex mu;
  std::uint64_t last_ms = 0;
  Rand74 last;
  bool started = false;
};

State& state() {
  static State s;
  return s;
}

void fill_random(unsigned char* p, std::size_t n) {
  if (RAND_bytes(p, static_cast<int>(n)) == 1) return;
  // Ids are identities, not secrets: when the CSPRNG cannot be read, the system device still
  // gives unpredictable bits, and order comes from the clock and counter anyway.
  std::random_device rd;
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(rd());
}

// A fork copies each thread's unread random bytes into the child, which must not hand out the
// same bits as its parent: every fork moves the generation on, and a pool of an older
// generation is refilled before use.
std::atomic<unsigned> g_fork_generation{0};

struct RandomPool {
  std::array<unsigned char, 512> bytes{};
  std::size_t used = sizeof(bytes);
  unsigned generation = 0;
};

// Random bytes drawn from a per-thread pool that the CSPRNG refills: one CSPRNG call per few
// dozen ids instead of one per id, which a commit of thousands of changes notices.
void random_bytes(unsigned char* p, std::size_t n) {
  [[maybe_unused]] static const bool fork_watch = [] {
#ifndef _WIN32
    pthread_atfork(nullptr, nullptr,
                   [] { g_fork_generation.fetch_add(1, std::memory_order_relaxed); });
#endif
    return true;
  }();
  thread_local RandomPool pool;
  const unsigned generation = g_fork_generation.load(std::memory_order_relaxed);
  if (n > pool.bytes.size() - pool.used || pool.generation != generation) {
    fill_random(pool.bytes.data(), pool.bytes.size());
    pool.used = 0;
    pool.generation = generation;
  }
  std::memcpy(p, pool.bytes.data() + pool.used, n);
  pool.used += n;
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms) & ((std::uint64_t{1} << 48) - 1);
}

void put_hex(char* out, std::uint64_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int d = digits - 1; d >= 0; --d) {
    out[d] = kHex[v & 0xF];
    v >>= 4;
  }
}

}  // namespace

std::string uuid_v7() {
  std::array<unsigned char, 14> rnd{};
  random_bytes(rnd.data(), rnd.size());
  Rand74 fresh;
  for (int i = 0; i < 8; ++i) fresh.lo = (fresh.lo << 8) | rnd[i];
  fresh.hi = ((std::uint64_t{rnd[8]} << 8) | rnd[9]) & kHighMask;
  // Increment for an id in the same millisecond: random, below 2^32, never zero.
  std::uint64_t step = 0;
  for (int i = 10; i < 14; ++i) step = (step << 8) | rnd[i];
  step = (step >> 1) + 1;

  std::uint64_t ms = now_ms();
  Rand74 r;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    if (!s.started || ms > s.last_ms) {
      // Keep the top bit clear so the counter has room to grow within this millisecond.
      r = fresh;
      r.hi &= kHighMask >> 1;
    } else {
      // Same millisecond, or the clock went back: continue after the last id.
      ms = s.last_ms;
      r = s.last;
      const std::uint64_t lo = r.lo + step;
      if (lo < r.lo) ++r.hi;
      r.lo = lo;
      if (r.hi > kHighMask) {
        ++ms;  // counter exhausted: borrow the next millisecond
        r = fresh;
        r.hi &= kHighMask >> 1;
      }
    }
    s.started = true;
    s.last_ms = ms;
    s.last = r;
  }

  const std::uint64_t rand_a = (r.hi << 2) | (r.lo >> 62);             // 12 bits
  const std::uint64_t rand_b = r.lo & ((std::uint64_t{1} << 62) - 1);  // 62 bits
  const std::uint64_t time_hi = ms >> 16;                              // 32 bits
  const std::uint64_t time_lo = ms & 0xFFFF;                           // 16 bits
  const std::uint64_t ver = 0x7000 | rand_a;                           // 16 bits
  const std::uint64_t var = 0x8000 | (rand_b >> 48);                   // 2 + 14 bits
  const std::uint64_t node = rand_b & 0xFFFFFFFFFFFFULL;               // 48 bits

  std::string out(36, '-');
  put_hex(out.data(), time_hi, 8);
  put_hex(out.data() + 9, time_lo, 4);
  put_hex(out.data() + 14, ver, 4);
  put_hex(out.data() + 19, var, 4);
  put_hex(out.data() + 24, node, 12);
  return out;
}

}  // namespace tw
