// Texts that held a secret leave no copy of it in memory given back to the allocator: a wiped
// string's outgrown and final blocks, and a plain string passed through wipe_string.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "heap_watch.hpp"
#include "tw/core/secret.hpp"

namespace tw {
namespace {

using testing::unwiped_releases;

constexpr std::string_view kLong = "pw-4f1c9e-sentinel";  // beyond the string's inline capacity
constexpr std::string_view kShort = "pw-5d0e";            // kept inside the string object

// Starts with the secret and grows through several reallocations, as a file read in chunks does.
template <class Text>
void grow_and_release(std::string_view secret) {
  Text text(secret);
  for (int i = 0; i < 12; ++i) text.append(text.size(), 'x');
}

TEST(WipedString, EveryBlockItReleasesIsOverwritten) {
  for (const std::string_view secret : {kLong, kShort}) {
    // The same growth in a plain string releases the outgrown blocks and the last one unwiped.
    EXPECT_GT(unwiped_releases(secret, [&] { grow_and_release<std::string>(secret); }), 1)
        << secret;
    EXPECT_EQ(unwiped_releases(secret, [&] { grow_and_release<WipedString>(secret); }), 0)
        << secret;
  }
}

TEST(WipeString, OverwritesTheWholeBufferBeforeRelease) {
  struct Case {
    const char* what;
    void (*fill)(std::string&);
    std::string_view needle;
  };
  const Case cases[] = {
      {"a long text", [](std::string& s) { s = kLong; }, kLong},
      {"a short text", [](std::string& s) { s = kShort; }, kShort},
      // What a shorter text leaves of a longer one lies beyond the string's end.
      {"a long text replaced by a shorter one",
       [](std::string& s) {
         s = kLong;
         s = "x";
       },
       kLong.substr(2)},
  };
  for (const Case& c : cases) {
    // On the heap, so that a text kept inside the string object is released with it.
    auto release = [&](bool wipe) {
      auto s = std::make_unique<std::string>();
      c.fill(*s);
      if (!wipe) return;
      const std::size_t capacity = s->capacity();
      wipe_string(*s);
      EXPECT_TRUE(s->empty()) << c.what;
      EXPECT_EQ(s->capacity(), capacity) << c.what;
    };
    EXPECT_EQ(unwiped_releases(c.needle, [&] { release(false); }), 1) << c.what;
    EXPECT_EQ(unwiped_releases(c.needle, [&] { release(true); }), 0) << c.what;
  }
}

}  // namespace
}  // namespace tw
