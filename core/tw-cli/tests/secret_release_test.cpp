// The import-tableplus command leaves no copy of a password from the connection list it reads in
// memory given back to the allocator, whether it maps the list or refuses the file.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "app.hpp"
#include "heap_watch.hpp"

namespace tw::cli {
namespace {

constexpr std::string_view kPassword = "pw-4f1c9e-sentinel";

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

TEST(ImportTableplusSecretRelease, TheFileTextIsWipedBeforeRelease) {
  // The password comes first and the file is several times the read's chunk, so that the buffer
  // holding the text is outgrown while the password is in it.
  const std::string list =
      "<plist version=\"1.0\"><array><dict>"
      "<key>Driver</key><string>PostgreSQL</string>"
      "<key>DatabasePassword</key><string>" +
      std::string(kPassword) + "</string></dict></array><!-- " + std::string(300'000, 'x') +
      " --></plist>";
  struct Case {
    const char* what;
    std::string bytes;
    int exit_code;
  };
  const Case cases[] = {
      {"a list that is read", list, kExitOk},
      {"a file that is not UTF-8", list + "\xff", kExitFailure},
  };
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / "tw_cli_secret_release.plist";
  for (const Case& c : cases) {
    write_file(path, c.bytes);
    const std::string args[] = {path.string()};
    int exit_code = -1;
    EXPECT_EQ(testing::unwiped_releases(kPassword, [&] { exit_code = run_import_tableplus(args); }),
              0)
        << c.what;
    EXPECT_EQ(exit_code, c.exit_code) << c.what;
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tw::cli
