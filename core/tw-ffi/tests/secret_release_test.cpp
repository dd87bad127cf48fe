// The library's copies of arguments that may hold a password are overwritten before their memory
// goes back to the allocator. This program replaces the global operator new and delete so that
// every block can be looked at while it is released, still owned and readable: a copy released
// unwiped still holds the text.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "tw_ffi.h"

namespace {

// Each block starts with its size, so that a release knows how much to look at. The header keeps
// the alignment that operator new promises.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::atomic<bool> g_watching{false};
std::atomic<int> g_unwiped{0};
std::string_view g_needle;  // set before watching starts

void* allocate(std::size_t n) noexcept {
  auto* base = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (base == nullptr) return nullptr;
  std::memcpy(base, &n, sizeof n);
  return base + kHeader;
}

void* allocate_or_throw(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}

void release(void* p) noexcept {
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

}  // namespace

void* operator new(std::size_t n) {
  return allocate_or_throw(n);
}
void* operator new[](std::size_t n) {
  return allocate_or_throw(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}

namespace {

// How many blocks released during `call` still held the needle.
template <class Call>
int unwiped_releases(std::string_view needle, Call&& call) {
  g_needle = needle;
  g_unwiped.store(0);
  g_watching.store(true, std::memory_order_release);
  char* reply = call();
  g_watching.store(false, std::memory_order_release);
  tw_string_free(reply);
  return g_unwiped.load();
}

TEST(SecretRelease, ArgumentsThatMayHoldAPasswordAreWipedBeforeRelease) {
  // Each needle is a stretch of the argument that only a copy of the whole argument holds: the
  // importers' own records never keep it.
  const std::string plist =
      "<plist version=\"1.0\"><array><dict>"
      "<key>ConnectionName</key><string>prod</string>"
      "<key>Driver</key><string>PostgreSQL</string>"
      "<key>DatabaseHost</key><string>db.example</string>"
      "<key>DatabasePassword</key><string>pw-4f1c9e-sentinel</string>"
      "</dict></array></plist>";
  const std::string url = "postgres://app:pw-4f1c9e-sentinel@db.example:5432/shop";
  struct Case {
    const char* what;
    std::string_view needle;
    char* (*call)(const std::string&);
    const std::string* argument;
  };
  const Case cases[] = {
      {"tableplus connection list", "<string>pw-4f1c9e-sentinel</string>",
       [](const std::string& a) { return tw_import_tableplus_plist_json(a.c_str()); }, &plist},
      {"connection URL", "app:pw-4f1c9e-sentinel@db",
       [](const std::string& a) { return tw_import_connection_url_json(a.c_str(), nullptr); },
       &url},
  };
  for (const Case& c : cases) {
    // The watch itself works: a plain copy released during it is seen.
    EXPECT_EQ(unwiped_releases(c.needle,
                               [&] {
                                 std::string copy = *c.argument;
                                 return static_cast<char*>(nullptr);
                               }),
              1)
        << c.what;
    EXPECT_EQ(unwiped_releases(c.needle, [&] { return c.call(*c.argument); }), 0) << c.what;
  }
}

}  // namespace
