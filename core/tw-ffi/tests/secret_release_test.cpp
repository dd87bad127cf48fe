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
  // The list holds a long password (its text lives in a block of its own) and a short one (its
  // text lives inside the string object, wherever that is): as an entry, as an entry replaced by
  // a repeated key, and among the items of an array that grows while it is read.
  const std::string plist =
      "<plist version=\"1.0\"><array><dict>"
      "<key>ConnectionName</key><string>prod</string>"
      "<key>Driver</key><string>PostgreSQL</string>"
      "<key>DatabaseHost</key><string>db.example</string>"
      "<key>DatabasePassword</key><string>pw-4f1c9e-sentinel</string>"
      "</dict><dict>"
      "<key>Driver</key><string>redis</string>"
      "<key>DatabasePassword</key><string>pw-5d0e</string>"
      "<key>ServerPassword</key><string>pw-5d0e</string>"
      "<key>ServerPassword</key><string>x</string>"
      "<key>History</key><array><string>a</string><string>pw-5d0e</string><string>b</string>"
      "<string>c</string><string>d</string><string>e</string></array>"
      "</dict></array></plist>";
  const std::string url = "postgres://app:pw-4f1c9e-sentinel@db.example:5432/shop";
  struct Case {
    const char* what;
    std::string_view needle;
    char* (*call)(const std::string&);
    const std::string* argument;
  };
  const auto import_plist = [](const std::string& a) {
    return tw_import_tableplus_plist_json(a.c_str());
  };
  const auto import_url = [](const std::string& a) {
    return tw_import_connection_url_json(a.c_str(), nullptr);
  };
  const Case cases[] = {
      {"tableplus connection list, whole", "<string>pw-4f1c9e-sentinel</string>", import_plist,
       &plist},
      {"tableplus connection list, a long password", "pw-4f1c9e-sentinel", import_plist, &plist},
      {"tableplus connection list, a short password", "pw-5d0e", import_plist, &plist},
      {"connection URL, whole", "app:pw-4f1c9e-sentinel@db", import_url, &url},
      {"connection URL, its password", "pw-4f1c9e-sentinel", import_url, &url},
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
