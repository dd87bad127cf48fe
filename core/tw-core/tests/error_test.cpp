/*
 * Checks the text form of errors and the words that enum values are written as. The error tests
 * run through small tables, while the enum test picks single values, mostly ones whose word is not
 * just the lower-cased name.
 */
#include "tw/core/enums.hpp"
#include "tw/core/error.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(TwError, TextFormIsNameColonBlankMessage) {
  struct Case {
    ErrorCode code;
    std::string message;
    std::string expected;
  };
  // The separator is written even when the message is empty, which leaves a trailing blank. A
  // colon or line break inside the message passes unchanged, so only the first ": " divides name
  // from message.
  const Case cases[] = {
      {ErrorCode::Internal, "", "Internal: "},
      {ErrorCode::StorageFailed, "disk full", "StorageFailed: disk full"},
      {ErrorCode::InvalidArgument, "a: b\nc", "InvalidArgument: a: b\nc"},
      {ErrorCode::TlsVerificationFailed, "x", "TlsVerificationFailed: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(TwError(c.code, c.message).to_string(), c.expected);
}

TEST(TwError, EveryCodeHasItsName) {
  const char* names[] = {"InvalidArgument",      "InvalidOrigin",      "UnsupportedFeature",
                         "SafeModeBlocked",      "TransportFailed",    "TlsVerificationFailed",
                         "AuthenticationFailed", "PermissionDenied",   "NotFound",
                         "Conflict",             "CursorExpired",      "RateLimited",
                         "CryptoFailed",         "StorageFailed",      "Internal"};
  // Casting the index ties each name to its number, 0 to 14; inserting a code in the middle shifts
  // the later ones and fails here.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(error_code_name(static_cast<ErrorCode>(i)), names[i]);
}

TEST(Enums, WordsFollowTheirValues) {
  EXPECT_EQ(to_word(TlsMode::VerifyCa), "verify_ca");
  EXPECT_EQ(to_word(TlsMode::VerifyFull), "verify_full");
  EXPECT_EQ(to_word(SshAuthKind::PrivateKey), "private_key");
  EXPECT_EQ(to_word(EngineKind::Postgres), "postgres");
  EXPECT_EQ(to_word(EngineKind::Cassandra), "cassandra");
  EXPECT_EQ(to_word(EnvironmentKind::Production), "production");
  EXPECT_EQ(to_word(AiPrivacyPolicy::Ask), "ask");
  // The number is pinned as well as the word, so the levels cannot be reordered unnoticed.
  EXPECT_EQ(static_cast<int>(SafeModeLevel::Guarded), 2);
  EXPECT_EQ(to_word(SafeModeLevel::Guarded), "guarded");
}

}  // namespace
}  // namespace tw
