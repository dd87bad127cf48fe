/*
 * Pins down what a C host can rely on at the boundary: how argument bytes become text, how replies
 * and errors are written and freed, and what happens when a call faults. Text goes in through
 * read_text or read_secret and comes back through to_c_string or json_err, with invalid UTF-8
 * repaired in both directions. The last error is kept per thread, so tests that check it set or
 * cause it first. Faults are thrown inside the trap functions to compare their answers, and inside
 * locked sections to show when a Guarded value becomes unusable.
 */
#include "boundary.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::last_error_text;
using testing::take;

struct TextCase {
  const char* name;
  const char* input;  // nullptr for a NULL argument
  std::string expected;
};

class ReadTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadTextTest, ReadsAsLossyUtf8) {
  EXPECT_EQ(read_text(GetParam().input), GetParam().expected);
  auto secret = read_secret(GetParam().input);
  // read_secret does not tell NULL from empty: both give no secret, whereas read_text gives an
  // empty string for both.
  if (GetParam().expected.empty()) {
    EXPECT_FALSE(secret.has_value());
  } else {
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(secret->view(), GetParam().expected);
    // The buffer fits the repaired text exactly, even where repair lengthens it: "a\x80z" has
    // three bytes, its secret five.
    EXPECT_EQ(secret->capacity(), GetParam().expected.size());
  }
}

// The number of replacements follows how far a sequence could still be valid. F0 9F 98 is the
// start of a real character and gives one; ED cannot be followed by A0, nor does C0 start any
// character, so in those cases each byte is replaced on its own.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ReadTextTest,
    ::testing::Values(TextCase{"null", nullptr, ""}, TextCase{"empty", "", ""},
                      TextCase{"ascii", "p:a@s%s", "p:a@s%s"},
                      TextCase{"valid_multibyte", "caf\xC3\xA9 \xF0\x9F\x98\x80",
                               "caf\xC3\xA9 \xF0\x9F\x98\x80"},
                      TextCase{"lone_continuation", "a\x80z", "a\xEF\xBF\xBDz"},
                      // A truncated three-byte sequence is one maximal subpart: one replacement.
                      TextCase{"truncated_sequence", "a\xE2\x82z", "a\xEF\xBF\xBDz"},
                      TextCase{"two_invalid_bytes", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      TextCase{"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      TextCase{"overlong", "\xC0\xAF!", "\xEF\xBF\xBD\xEF\xBF\xBD!"},
                      TextCase{"cut_at_end", "ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToCString, RemovesNulBytesAndKeepsWhatFollows) {
  // The length is given because the constructor without it would stop at the first NUL and leave
  // just "a".
  const std::string text("a\0b\0\0c", 6);
  char* reply = to_c_string(text);
  EXPECT_STREQ(reply, "abc");
  tw_string_free(reply);
}

// The order of the two repairs matters: if NULs were dropped first, D7 and A9 would meet and form
// the valid character U+05E9 instead of two replacements.
TEST(ToCString, RepairsInvalidUtf8) {
  EXPECT_EQ(take(to_c_string(std::string("x\xFF\0y", 4))), "x\xEF\xBF\xBDy");
  // Bytes on either side of a NUL are read apart: they never join into a character.
  EXPECT_EQ(take(to_c_string(std::string("\xD7\0\xA9", 3))), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JsonErr, WritesCodeBeforeMessageAndSetsTheLastError) {
  // The expected reply is a raw string, so its \n is a backslash and an n, the JSON escape; the
  // last error below holds a real line break.
  EXPECT_EQ(take(json_err("query_failed", "near \"x\": syntax\nerror")),
            R"({"error":{"code":"query_failed","message":"near \"x\": syntax\nerror"}})");
  EXPECT_EQ(last_error_text(), "near \"x\": syntax\nerror");
}

TEST(CoreVersion, IsFixed) {
  EXPECT_EQ(take(tw_core_version()), "0.1.0");
}

TEST(StringFree, NullDoesNothing) {
  tw_string_free(nullptr);
}

TEST(LastError, IsPerThreadAndKeptUntilReplaced) {
  set_last_error("first failure");
  EXPECT_EQ(last_error_text(), "first failure");
  EXPECT_EQ(last_error_text(), "first failure") << "reading must not clear it";
  EXPECT_EQ(take(tw_core_version()), "0.1.0");
  EXPECT_EQ(last_error_text(), "first failure") << "a successful call keeps it";

  std::string seen = "unset";
  // The thread is joined before seen is read, so the check neither races with the write nor sees
  // the initial "unset".
  std::thread([&] { seen = last_error_text(); }).join();
  EXPECT_EQ(seen, "") << "a fresh thread starts empty";

  std::thread([] { set_last_error("other thread"); }).join();
  EXPECT_EQ(last_error_text(), "first failure");
}

// A fault of each kind, including running out of memory, is trapped the same way.
struct Fault {
  const char* name;
  // A plain function pointer is enough, since the lambdas that raise the faults capture nothing.
  void (*raise)();
};
class TrapTest : public ::testing::TestWithParam<Fault> {};

TEST_P(TrapTest, TextCallsAnswerInternalPanic) {
  set_last_error("before");
  const std::string reply = take(trap_text([]() -> char* {
    GetParam().raise();
    // Never reached, because each raise throws; it just gives the lambda a value to return.
    return nullptr;
  }));
  EXPECT_EQ(reply, error_json("internal_panic", "internal panic trapped at FFI boundary"));
  EXPECT_EQ(last_error_text(), "internal panic trapped at FFI boundary");
}

TEST_P(TrapTest, HandleCallsAnswerZeroWithThePanicMessage) {
  set_last_error("before");
  EXPECT_EQ(trap_handle([]() -> std::uint64_t {
              GetParam().raise();
              // A non-zero value, so that the 0 expected below can come from the trap alone.
              return 7;
            }),
            0u);
  EXPECT_EQ(last_error_text(), "internal panic trapped at FFI boundary");
}

// A void call has no reply to carry the fault, and unlike the other two traps it leaves the
// earlier last error in place.
TEST_P(TrapTest, VoidCallsDropTheFaultAndKeepTheLastError) {
  set_last_error("before");
  trap_void([] { GetParam().raise(); });
  EXPECT_EQ(last_error_text(), "before");
}

// The thrown int has no std::exception base, so a trap that caught that class alone would let it
// through. The internal_check case passes only if a failed check throws rather than ending the
// process.
INSTANTIATE_TEST_SUITE_P(
    Faults, TrapTest,
    ::testing::Values(Fault{"exception", [] { throw std::runtime_error("boom"); }},
                      Fault{"internal_check", [] { check(false, "an invariant"); }},
                      Fault{"bad_alloc", [] { throw std::bad_alloc(); }},
                      Fault{"not_an_exception_class", [] { throw 42; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanicReply, StaticFallbackIsLeftAloneByStringFree) {
  // The reply of last resort, when not even the panic reply can be allocated.
  char* fallback = static_panic_reply();
  // The fallback is static storage, not an allocation, so tw_string_free has to recognise it;
  // reading it afterwards is valid for that reason.
  tw_string_free(fallback);
  EXPECT_EQ(std::string(fallback),
            error_json("internal_panic", "internal panic trapped at FFI boundary"));
}

TEST(PoisonableMutex, AFaultLeavingTheLockedSectionPoisonsItForGood) {
  Guarded<int> guarded(1);
  {
    // The inner block releases the lock before the next one is taken on the same thread.
    auto access = guarded.lock();
    ASSERT_TRUE(access.has_value());
    **access = 2;
  }
  try {
    auto access = guarded.lock();
    // The exception is caught while access is still alive, so the guard is later released by a
    // normal exit and the value stays usable.
    try {
      throw std::runtime_error("caught inside");
    } catch (const std::runtime_error&) {
    }
  } catch (...) {
  }
  EXPECT_TRUE(guarded.lock().has_value()) << "a fault caught inside the section does no damage";

  // Here unwinding destroys access, which is what poisons the lock; from then on lock and
  // lock_shared give no access.
  EXPECT_THROW(
      {
        auto access = guarded.lock();
        throw std::runtime_error("leaves the section");
      },
      std::runtime_error);
  EXPECT_FALSE(guarded.lock().has_value());
  EXPECT_FALSE(guarded.lock().has_value()) << "nothing repairs it";
  EXPECT_FALSE(guarded.lock_shared().has_value());
}

TEST(PoisonableMutex, AFaultLeavingASharedSectionPoisonsItToo) {
  Guarded<int> guarded(1);
  {
    // Both shared accesses are held at once on one thread, and each reads the initial 1, hence the
    // sum of 2.
    auto first = guarded.lock_shared();
    auto second = guarded.lock_shared();
    ASSERT_TRUE(first.has_value() && second.has_value()) << "readers share the lock";
    EXPECT_EQ(**first + **second, 2);
  }
  EXPECT_THROW(
      {
        auto access = guarded.lock_shared();
        throw std::runtime_error("leaves the section");
      },
      std::runtime_error);
  // A fault under a shared lock shuts out later readers and writers alike, even though the reader
  // changed nothing.
  EXPECT_FALSE(guarded.lock_shared().has_value());
  EXPECT_FALSE(guarded.lock().has_value());
}

}  // namespace
}  // namespace tw::ffi
