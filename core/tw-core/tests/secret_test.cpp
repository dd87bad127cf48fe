#include "tw/core/secret.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tw {
namespace {

TEST(SecretBuffer, HoldsValueWithinFixedCapacity) {
  SecretBuffer s(std::size_t{8});
  const char* storage = s.view().data();
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(s.append("pass"));
  EXPECT_TRUE(s.append("word"));
  EXPECT_FALSE(s.append("!"));  // would exceed the capacity: refused whole
  EXPECT_EQ(s.view(), "password");
  EXPECT_EQ(s.view().data(), storage);  // never moved to a bigger buffer
  EXPECT_EQ(s.capacity(), 8u);
}

TEST(SecretBuffer, WipeOverwritesTheBytes) {
  SecretBuffer s(std::string_view("hunter2"));
  const char* p = s.view().data();
  s.wipe();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), 7u);
  // The storage is still owned by `s`, so reading it here is defined.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(p[i], '\0');
  EXPECT_TRUE(s.append("again"));
  EXPECT_EQ(s.view(), "again");
}

TEST(SecretBuffer, MoveTransfersStorageAndEmptiesSource) {
  SecretBuffer a(std::string_view("s3cret"));
  const char* p = a.view().data();
  SecretBuffer b(std::move(a));
  EXPECT_EQ(b.view(), "s3cret");
  EXPECT_EQ(b.view().data(), p);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_FALSE(a.append("x"));

  SecretBuffer c(std::string_view("old"));
  c = std::move(b);
  EXPECT_EQ(c.view(), "s3cret");
}

TEST(SecretBuffer, EmptyBufferIsUsable) {
  SecretBuffer s;
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.view(), "");
  EXPECT_TRUE(s.append(""));
  EXPECT_FALSE(s.append("x"));
  s.wipe();
}

TEST(SecureWipe, ZeroesTheRange) {
  char buf[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  secure_wipe(buf + 1, 4);
  EXPECT_EQ(std::string(buf, 6), std::string("a\0\0\0\0f", 6));
  secure_wipe(nullptr, 0);
}

}  // namespace
}  // namespace tw
