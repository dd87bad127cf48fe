/*
 * Tests the JSON writer, the number formatting and the parser against fixed tables and against the
 * standard library. Numbers get the most attention: random doubles are written, read back and
 * compared, and their digits are counted to show that none is superfluous. The parser tests fix
 * its messages with line and column, its range and depth limits and its treatment of duplicate
 * keys. One fixture switches the process to a locale with a decimal comma and must put the old one
 * back, since the locale is shared by all later tests.
 */
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_env.hpp"
#include "tw/core/json.hpp"

namespace tw::json {
namespace {

TEST(JsonFloat, JsonAndDisplayForms) {
  struct Case {
    double v;
    const char* json;
    const char* display;
  };
  // The JSON form keeps a mark of being a float, ".0" or an exponent, where the display form
  // prints 1.0 as "1". It changes to an exponent between 1e15 and 1e16 at the large end and
  // between 1e-5 and 1e-6 at the small end; the display form has no exponent at all. A null
  // display skips that check for values that would need some 300 digits.
  const Case cases[] = {
      {1.0, "1.0", "1"},
      {100.0, "100.0", "100"},
      {1e23, "1e+23", "100000000000000000000000"},
      {1e21, "1e+21", "1000000000000000000000"},
      {1e16, "1e+16", "10000000000000000"},
      {1e15, "1000000000000000.0", "1000000000000000"},
      {1e-5, "0.00001", "0.00001"},
      {1e-6, "1e-6", "0.000001"},
      {1e-7, "1e-7", "0.0000001"},
      {1.5e-7, "1.5e-7", "0.00000015"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {-0.0, "-0.0", "-0"},
      {0.0, "0.0", "0"},
      {-2.5, "-2.5", "-2.5"},
      {123456.789, "123456.789", "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e+308", nullptr},
      {5e-324, "5e-324", nullptr},
      {static_cast<double>(std::numeric_limits<std::int64_t>::min()), "-9.223372036854776e+18",
       "-9223372036854776000"},
  };
  for (const auto& c : cases) {
    std::string j;
    append_json_float(j, c.v);
    EXPECT_EQ(j, c.json) << c.json;
    if (c.display) {
      EXPECT_EQ(display_float(c.v), c.display) << c.display;
    }
  }
  EXPECT_EQ(display_float(std::nan("")), "NaN");
  EXPECT_EQ(display_float(-std::nan("")), "NaN");
  EXPECT_EQ(display_float(INFINITY), "inf");
  EXPECT_EQ(display_float(-INFINITY), "-inf");
}

TEST(JsonFloat, BothFormsReadBackToTheSameBitsForRandomPatterns) {
  // The seed is fixed, so a failing value comes up again on the next run.
  std::mt19937_64 rng(12345);
  int checked = 0;
  while (checked < 200000) {
    const double v = std::bit_cast<double>(rng());
    // Random bits with all exponent bits set are NaN or infinity, which have no JSON number. They
    // are skipped before the count goes up, so the full number of finite values is still tested.
    if (!std::isfinite(v)) continue;
    ++checked;
    std::string j;
    append_json_float(j, v);
    const std::string d = display_float(v);
    // Comparing bits rather than values also catches a lost sign on zero. ASSERT ends the test at
    // the first mismatch instead of reporting thousands.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(j.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(v))
        << j;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(d.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(v))
        << d;
    ASSERT_EQ(d.find('e'), std::string::npos);
    auto parsed = parse(j);
    ASSERT_TRUE(parsed.has_value()) << j;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(parsed->as_number().as_double()),
              std::bit_cast<std::uint64_t>(v));
  }
}

// Integers at every digit count and both ends of their range, against the standard library.
TEST(JsonWriter, IntegersAtEveryDigitCount) {
  std::vector<std::int64_t> signed_values = {0, std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max()};
  std::vector<std::uint64_t> unsigned_values = {std::numeric_limits<std::uint64_t>::max()};
  // Each power of ten is tried with both neighbours, so that the digit count changes right there:
  // 99, 100, 101. The last step multiplies 10^18 to 10^19, which still fits in 64 unsigned bits,
  // so the loop ends without wrapping.
  for (std::uint64_t p = 1; p <= 1'000'000'000'000'000'000ull; p *= 10) {
    for (std::uint64_t v : {p - 1, p, p + 1}) {
      unsigned_values.push_back(v);
      signed_values.push_back(static_cast<std::int64_t>(v));
      signed_values.push_back(-static_cast<std::int64_t>(v));
    }
  }
  for (std::int64_t v : signed_values) {
    std::string out;
    JsonWriter w(out);
    w.int64(v);
    EXPECT_EQ(out, std::to_string(v));
  }
  for (std::uint64_t v : unsigned_values) {
    std::string out;
    JsonWriter w(out);
    w.uint64(v);
    EXPECT_EQ(out, std::to_string(v));
  }
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
  // One sequence of calls feeds both writers, so the two results can differ only in layout. A NaN
  // comes out as null here, as the writer has no kind beside it to explain a string.
  auto build = [](JsonWriter& w) {
    w.begin_object();
    w.member("a", std::string_view("x\"\\\n\x01\x7f\xc3\xa9"));
    w.key("b");
    w.begin_array();
    w.int64(-3);
    w.uint64(18446744073709551615ull);
    w.float64(1.0);
    w.float64(NAN);
    w.end_array();
    w.key("c");
    w.begin_object();
    w.end_object();
    w.key("d");
    w.begin_array();
    w.end_array();
    w.key("e");
    w.null();
    w.end_object();
  };
  std::string compact;
  JsonWriter c(compact);
  build(c);
  EXPECT_EQ(compact,
            "{\"a\":\"x\\\"\\\\\\n\\u0001\x7f\xc3\xa9\",\"b\":[-3,18446744073709551615,1.0,null],"
            "\"c\":{},\"d\":[],\"e\":null}");
  std::string pretty;
  JsonWriter p(pretty, Layout::Indented);
  build(p);
  EXPECT_EQ(pretty,
            "{\n  \"a\": \"x\\\"\\\\\\n\\u0001\x7f\xc3\xa9\",\n  \"b\": [\n    -3,\n"
            "    18446744073709551615,\n    1.0,\n    null\n  ],\n  \"c\": {},\n  \"d\": [],\n"
            "  \"e\": null\n}");
}

TEST(JsonWriter, EscapesEveryControlCharacter) {
  std::string out;
  // The explicit length is needed because the literal holds a zero byte; built from the pointer
  // alone, the view would stop before it.
  append_quoted(out, std::string_view("\b\f\r\t\x1f\x00", 6));
  EXPECT_EQ(out, "\"\\b\\f\\r\\t\\u001f\\u0000\"");
}

TEST(JsonParse, ValuesAndNumberKinds) {
  auto v = parse(" {\"b\":[1,-2,2.5,-0,18446744073709551616,null,true,\"\\u00e9\\ud83d\\ude00\"],"
                 "\"a\":{}} ");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  const auto& b = v->find("b")->as_array();
  EXPECT_TRUE(b[0].as_number().is_u64());
  EXPECT_TRUE(b[1].as_number().is_i64());
  EXPECT_EQ(b[1].as_number().i64(), -2);
  EXPECT_TRUE(b[2].as_number().is_f64());
  EXPECT_TRUE(b[3].as_number().is_f64());
  EXPECT_TRUE(std::signbit(b[3].as_number().f64()));
  EXPECT_TRUE(b[4].as_number().is_f64());
  EXPECT_EQ(b[7].as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
  // Objects come back in byte order of their keys.
  EXPECT_EQ(v->dump(), "{\"a\":{},\"b\":[1,-2,2.5,-0.0,1.8446744073709552e+19,null,true,"
                       "\"\xc3\xa9\xf0\x9f\x98\x80\"]}");
  // The digits alone, 2^63, exceed the largest signed value, so reading them as signed and then
  // negating would overflow.
  auto min = parse("-9223372036854775808");
  ASSERT_TRUE(min.has_value());
  EXPECT_TRUE(min->as_number().is_i64());
  EXPECT_EQ(min->as_number().i64(), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonParse, NumbersAtTheEdgesOfTheDoubleRange) {
  struct Case {
    const char* text;
    double value;  // compared bit for bit, so the sign of a zero counts
  };
  // Values too small for a double become zero with their sign kept, not an error; 2.4e-324 lies
  // below half of the smallest double, 5e-324, and so rounds down. Exponents too long for a 64-bit
  // integer are accepted when the result is zero anyway. In "0.001e309" the exponent alone looks
  // too large, but the value is 1e306.
  const Case cases[] = {
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2.4e-324", 0.0},
      {"-0.00000e-99999999999999999999", -0.0},
      {"0.0000001e-99999999999999999999", 0.0},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.001e309", 1e306},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"-18446744073709551616", -18446744073709551616.0},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().to_string();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v->as_number().as_double()),
              std::bit_cast<std::uint64_t>(c.value))
        << c.text;
  }
  // Too large is an error, unlike too small. The first text is just above the largest double and
  // would round to infinity, and "0.01e311" is 1e309 despite its small leading digits.
  for (const char* text :
       {"1.7976931348623159e308", "-1e400", "1000e99999999999999999999", "0.01e311"}) {
    auto v = parse(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().description, "number out of range") << text;
  }
}

// A host application may set any locale; numbers must read the same under one whose decimal
// separator is a comma. When the machine has no such locale it is generated into a private
// directory (localedef needs no privileges there; LOCPATH then names it), and a run under CI must
// not quietly skip.
#ifdef _WIN32
constexpr const char* kCommaLocale = "German_Germany.1252";
#else
constexpr const char* kCommaLocale = "de_DE.UTF-8";
#endif

// Probed with setlocale, not newlocale: glibc's newlocale leaks its copy of LOCPATH.
bool has_comma_locale() {
  // Copied into a string because the next setlocale call may overwrite the buffer behind the
  // returned pointer. The old locale is restored before returning, so probing changes nothing for
  // the caller.
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  const bool found = std::setlocale(LC_NUMERIC, kCommaLocale) != nullptr;
  std::setlocale(LC_NUMERIC, old.c_str());
  return found;
}

// Makes the comma locale available for as long as the object lives and removes the generated
// directory afterwards. Whether this worked is left to a second probe by the user of the class;
// the exit code serves only to explain a failure.
class GeneratedLocale {
 public:
  // Windows has its locales built in; glibc's may need generating first.
  GeneratedLocale() {
#ifndef _WIN32
    // Returning here leaves dir_ empty, which tells the destructor that there is nothing to
    // delete.
    if (has_comma_locale()) return;
    namespace fs = std::filesystem;
    // The process id keeps test programs that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("tw-json-locale-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + (dir_ / kCommaLocale).string() + "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    // The value from system() is a wait status, not an exit code, and must be unpacked; -1 stands
    // for a command that did not exit normally.
    localedef_exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::setenv("LOCPATH", dir_.c_str(), 1);
#endif
  }
  ~GeneratedLocale() {
    std::error_code ec;
    // The overload with an error code is used because an exception leaving a destructor would end
    // the program.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // localedef's exit code; 0 also when it did not have to run.
  int localedef_exit() const { return localedef_exit_; }

 private:
  std::filesystem::path dir_;
  int localedef_exit_ = 0;
};

class JsonCommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the locale is generated at most once, when the first test of this fixture starts,
    // and its directory remains until the program exits.
    static const GeneratedLocale generated;
    if (!has_comma_locale()) {
      const std::string why = std::string("no comma-decimal locale ") + kCommaLocale +
                              " (localedef exited with " +
                              std::to_string(generated.localedef_exit()) +
                              "; install-deps installs the locales package)";
      // FAIL and GTEST_SKIP both return from SetUp, so old_ is still empty when the locale is
      // missing.
      if (tw::testing::ci_mode()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    old_ = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, kCommaLocale), nullptr);
    // Confirms that the locale really uses a comma; otherwise the tests would pass without testing
    // anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  void TearDown() override {
    // TearDown also runs after a failed or skipped SetUp, hence the check that a locale was saved.
    if (old_) std::setlocale(LC_NUMERIC, old_->c_str());
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(JsonCommaLocale, NumbersReadWithAFullStop) {
  // A reader that followed the locale would stop at the full stop in "2.5". The error must come
  // from the last number instead: "1e400" ends at column 24.
  auto v = parse("[2.5,-0.125e1,1E-2,1e400]");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().to_string(), "number out of range at line 1 column 24");
  v = parse("[2.5,-0.125e1,1E-2,3]");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  // Writing is checked under the same locale, so no comma may slip into the output: -0.125e1 comes
  // back as -1.25.
  EXPECT_EQ(v->dump(), "[2.5,-1.25,0.01,3]");
}

TEST(JsonParse, LastDuplicateWinsUnlessRefused) {
  auto v = parse("{\"a\":1,\"a\":2}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->find("a")->as_number().u64(), 2u);
  auto refused = parse("{\"a\":1,\"a\":2}", ParseOptions{.reject_duplicate_keys = true});
  ASSERT_FALSE(refused.has_value());
  // Column 10 is the closing quote of the second "a", so the key is refused before its value is
  // read.
  EXPECT_EQ(refused.error().to_string(), "duplicate field `a` at line 1 column 10");
}

TEST(JsonParse, ErrorMessagesAndPositions) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"   x", "expected value at line 1 column 4"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12zz\"", "invalid escape at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().to_string(), c.message) << c.text;
  }
}

TEST(JsonParse, DepthLimitIs127Levels) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).has_value());
  // One level more fails at the 128th bracket itself, before anything inside it is read.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  auto v = parse(deep);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().to_string(), "recursion limit exceeded at line 1 column 128");
  auto objects = parse(std::string(200, '{'));
  ASSERT_FALSE(objects.has_value());
  // The 128th "{" is reached only after a key; the first "{" already wants a key.
  EXPECT_EQ(objects.error().description, "key must be a string");
}

TEST(JsonParse, HundredThousandLevelsFailWithoutCrashing) {
  // The brackets are left open, yet the depth error must come and not an end-of-input error:
  // parsing has to stop at the limit, long before nesting this deep could use up the stack.
  const std::string deep(100000, '[');
  auto v = parse(deep);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().description, "recursion limit exceeded");
}

}  // namespace
}  // namespace tw::json

namespace tw::json {
namespace {

// The short-fraction path must give exactly the shortest digits for every value it takes.
TEST(JsonFloat, FastPathsAgreeWithShortestDigits) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 400000; ++i) {
    double v;
    switch (i % 4) {
      // From -1000000 to 1000000 in steps of a thousandth; the next case covers fractions below 1
      // with up to eight decimals.
      case 0: v = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000001) - 1000000000) / 1000.0; break;
      case 1: v = static_cast<double>(rng() % 100000000) / 1e8; break;
      case 2: v = std::bit_cast<double>(rng());
        // This continue belongs to the for loop, not the switch: a NaN or infinity uses up its
        // turn, so slightly fewer than 400000 values are checked.
        if (!std::isfinite(v)) continue;
        break;
      // Adding 0.1 to a multiple of a quarter can leave a rounding error, which brings in values
      // that need many digits.
      default: v = static_cast<double>(rng() % 1000000) * 0.25 + 0.1; break;
    }
    const std::string d = display_float(v);
    std::string j;
    append_json_float(j, v);
    // Read back and check the digits are the shortest: no shorter decimal reads back.
    ASSERT_EQ(std::strtod(d.c_str(), nullptr), v) << d;
    ASSERT_EQ(std::strtod(j.c_str(), nullptr), v) << j;
    char sci[64];
    // Without a precision, to_chars yields the fewest digits that read back to the same value, so
    // its mantissa is the reference. It writes no terminating zero, which is why the string is
    // built up to r.ptr.
    auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    std::string mant(sci, r.ptr);
    mant = mant.substr(0, mant.find('e'));
    std::size_t sig = 0;
    for (char c : mant) sig += (c >= '0' && c <= '9');
    std::size_t got = 0;
    bool leading = true;
    std::string trimmed = d;
    // Zeros in front only place the decimal point: 0.05 counts as one digit, matching the mantissa
    // 5.
    for (char c : trimmed) {
      if (c < '0' || c > '9') continue;
      if (leading && c == '0') continue;
      leading = false;
      ++got;
    }
    // Trailing zeros of an integral display are padding, not significant digits.
    if (d.find('.') == std::string::npos) {
      // For 1200 four digits are counted and two zeros come off, leaving the two digits of
      // 1.2e+03.
      while (!trimmed.empty() && trimmed.back() == '0' && got > 0) {
        trimmed.pop_back();
        --got;
      }
    }
    ASSERT_EQ(got, sig) << d << " vs " << mant;
  }
}

}  // namespace
}  // namespace tw::json
