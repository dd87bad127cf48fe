#pragma once

// Counts the heap blocks released still holding a given text, to check that copies of a secret
// are overwritten before their memory goes back to the allocator. It replaces the program's
// global operator new and delete, so that every block can be looked at while it is released,
// still owned and readable: include it in exactly one file of a test program.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace tw::testing::heap_watch_detail {

// Each block starts with its size, so that a release knows how much to look at. The header keeps
// the alignment that operator new promises.
constexpr std::size_t kHeader = alignof(std::max_align_t);

inline std::atomic<bool> g_watching{false};
inline std::atomic<int> g_unwiped{0};
inline std::string_view g_needle;  // set before watching starts

inline void* allocate(std::size_t n) noexcept {
  auto* base = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (base == nullptr) return nullptr;
  std::memcpy(base, &n, sizeof n);
  return base + kHeader;
}

inline void* allocate_or_throw(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}

inline void release(void* p) noexcept {
  if (p == nullptr) return;
  auto* base = static_cast<unsigned char*>(p) - kHeader;
  if (g_watching.load(std::memory_order_acquire)) {
    std::size_t n = 0;
    std::memcpy(&n, base, sizeof n);
    // Finding needs no allocation: this runs inside operator delete.
    if (std::string_view(static_cast<const char*>(p), n).find(g_needle) != std::string_view::npos) {
      g_unwiped.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::free(base);
}

}  // namespace tw::testing::heap_watch_detail

void* operator new(std::size_t n) {
  return tw::testing::heap_watch_detail::allocate_or_throw(n);
}
void* operator new[](std::size_t n) {
  return tw::testing::heap_watch_detail::allocate_or_throw(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return tw::testing::heap_watch_detail::allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return tw::testing::heap_watch_detail::allocate(n);
}
void operator delete(void* p) noexcept {
  tw::testing::heap_watch_detail::release(p);
}
void operator delete[](void* p) noexcept {
  tw::testing::heap_watch_detail::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  tw::testing::heap_watch_detail::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  tw::testing::heap_watch_detail::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  tw::testing::heap_watch_detail::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  tw::testing::heap_watch_detail::release(p);
}

namespace tw::testing {

// How many blocks released during `call` still held `needle` (which must outlive the call).
template <class Call>
int unwiped_releases(std::string_view needle, Call&& call) {
  using namespace heap_watch_detail;
  g_needle = needle;
  g_unwiped.store(0);
  g_watching.store(true, std::memory_order_release);
  call();
  g_watching.store(false, std::memory_order_release);
  return g_unwiped.load();
}

}  // namespace tw::testing
