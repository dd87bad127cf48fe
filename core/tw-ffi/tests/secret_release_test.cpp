// The library's copies of arguments that may hold a password are overwritten before their memory
// goes back to the allocator: a copy released unwiped would still hold the text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "heap_watch.hpp"
#include "tw_ffi.h"

namespace {

// How many blocks released during the call still held the needle; the reply is released after.
template <class Call>
int unwiped_releases(std::string_view needle, Call&& call) {
  char* reply = nullptr;
  const int unwiped = tw::testing::unwiped_releases(needle, [&] { reply = call(); });
  tw_string_free(reply);
  return unwiped;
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
