// The main of a test program that holds the test files of a whole component (see tw_test_program
// in cmake/TwHelpers.cmake). `--tw_test_file=<name>.cpp` runs the tests defined in that file
// alone, as its own program would, so that each file stays one ctest entry with its own labels;
// a --gtest_filter given as well narrows that further. Without it every test of the program runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kFileFlag = "--tw_test_file=";

std::string_view base_name(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// GoogleTest's own pattern language: '*' and '?' wildcards.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_match(std::string_view patterns, std::string_view name) {
  while (true) {
    auto colon = patterns.find(':');
    if (glob_match(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

// "positive[-negative]" as --gtest_filter reads it; an empty positive part means every test.
bool filter_match(std::string_view filter, std::string_view name) {
  auto dash = filter.find('-');
  auto positive = filter.substr(0, dash);
  if (!positive.empty() && !any_match(positive, name)) return false;
  return dash == std::string_view::npos || !any_match(filter.substr(dash + 1), name);
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(kFileFlag)) {
      file = arg.substr(kFileFlag.size());
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  testing::InitGoogleMock(&argc, argv);
  if (file.empty()) return RUN_ALL_TESTS();

  // The tests of that file by full name. A name defined in two files could not be told apart by
  // a filter: that is refused rather than run twice. A test defined in a header belongs to no
  // file's entry and would run under none: that is refused too.
  const std::string user_filter = GTEST_FLAG_GET(filter);
  std::map<std::string, std::set<std::string>> files_of;
  const auto& unit = *testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const auto& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const auto& info = *suite.GetTestInfo(t);
      const std::string_view defined_in = base_name(info.file());
      if (!defined_in.ends_with(".cpp")) {
        std::fprintf(stderr, "test %s.%s is defined in %s, outside the program's test files\n",
                     suite.name(), info.name(), info.file());
        return 1;
      }
      files_of[std::string(suite.name()) + "." + info.name()].insert(std::string(defined_in));
    }
  }
  std::string filter;
  for (const auto& [name, files] : files_of) {
    if (!files.contains(file)) continue;
    if (files.size() > 1) {
      std::fprintf(stderr, "test %s is defined in more than one file of this program\n",
                   name.c_str());
      return 1;
    }
    if (filter_match(user_filter, name)) filter += name + ":";
  }
  // Nothing selected (a file whose tests are all for another platform, or a filter that leaves
  // none): a pattern that excludes every test, so that none runs, as its own program would.
  GTEST_FLAG_SET(filter, filter.empty() ? std::string("-*") : filter);
  return RUN_ALL_TESTS();
}
