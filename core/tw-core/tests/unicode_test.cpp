#include "tw/core/unicode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tw::unicode {
namespace {

using namespace std::string_literals;

TEST(WhiteSpace, ExactlyTheWhiteSpaceSet) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Neighbours and look-alikes that are not White_Space.
  const char32_t others[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,
                             0x180E, 0x200B, 0x200C, 0x2027, 0x202A, 0x2060, 0xFEFF, 0x3001};
  for (char32_t c : others) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, both, start, end;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {" a b ", "a b", "a b ", " a b"},
      {"\u00A0x\u3000", "x", "x\u3000", "\u00A0x"},
      {"\u2028\u0085yes\u205F\u2009", "yes", "yes\u205F\u2009", "\u2028\u0085yes"},
      {"\uFEFFx\uFEFF", "\uFEFFx\uFEFF", "\uFEFFx\uFEFF", "\uFEFFx\uFEFF"},  // BOM is not space
      {"\u200Bx", "\u200Bx", "\u200Bx", "\u200Bx"},                          // nor ZWSP
      // Invalid bytes stop the trim and are kept.
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},
      {"x\xE3\x80", "x\xE3\x80", "x\xE3\x80", "x\xE3\x80"},
      // A space right after a truncated sequence is still a whole character.
      {"\xE2\xC2\xA0", "\xE2", "\xE2\xC2\xA0", "\xE2"},
      // Continuation bytes of a longer character are not mistaken for a space's tail.
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.both) << c.in;
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
    EXPECT_EQ(is_blank(c.in), c.both.empty()) << c.in;
  }
}

// valid_up_to / error_len as the standard UTF-8 decoders define them (maximal subparts).
TEST(ValidateUtf8, ReportsOffsetAndLengthOfFirstFault) {
  struct Case {
    std::string in;
    std::size_t valid_up_to;
    std::optional<std::size_t> error_len;  // nullopt: incomplete at the end
  };
  const Case cases[] = {
      {"\x80", 0, 1},
      {"ab\xFF", 2, 1},
      {"\xC0\x80", 0, 1},  // overlong lead bytes are never valid
      {"\xC1\xBF", 0, 1},
      {"\xC2", 0, std::nullopt},
      {"\xC2x", 0, 1},
      {"\xE0\x80\x80", 0, 1},  // overlong 3-byte form
      {"\xE0\xA0", 0, std::nullopt},
      {"\xE0\xA0x", 0, 2},
      {"\xED\xA0\x80", 0, 1},  // surrogate
      {"\xED\x9F", 0, std::nullopt},
      {"\xEF\xBF\xBF\xEF\xBF", 3, std::nullopt},
      {"\xF0\x80\x80\x80", 0, 1},  // overlong 4-byte form
      {"\xF0\x90\x80", 0, std::nullopt},
      {"\xF0\x90\x80x", 0, 3},
      {"\xF4\x90\x80\x80", 0, 1},  // above U+10FFFF
      {"\xF5\x80", 0, 1},
      {"\xF4\x8F\xBF", 0, std::nullopt},
      {"0123456789abcdef\xE2\x82", 16, std::nullopt},
      {"0123456789abcdef\xE2\x82(", 16, 2},
      {"\xC3\xA9\xC3", 2, std::nullopt},
  };
  for (const auto& c : cases) {
    auto fault = find_utf8_fault(c.in);
    ASSERT_TRUE(fault.has_value()) << testing::PrintToString(c.in);
    EXPECT_EQ(fault->valid_up_to, c.valid_up_to) << testing::PrintToString(c.in);
    EXPECT_EQ(fault->error_len, c.error_len) << testing::PrintToString(c.in);
  }
}

TEST(ValidateUtf8, AcceptsWellFormedText) {
  const std::string ok[] = {"",
                            "plain ascii text that is longer than eight bytes",
                            "\xC2\x80\xDF\xBF",
                            "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
                            "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                            "caf\xC3\xA9 \xE2\x82\xAC 1"s + '\0'};
  for (const auto& s : ok) EXPECT_FALSE(find_utf8_fault(s).has_value()) << s;
}

TEST(ValidateUtf8, MessagesNameLengthAndIndex) {
  EXPECT_EQ(find_utf8_fault("ab\xE2\x82(")->to_string(),
            "invalid utf-8 sequence of 2 bytes from index 2");
  EXPECT_EQ(find_utf8_fault("\xFF")->to_string(), "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(find_utf8_fault("{}\n\xF0\x9F")->to_string(),
            "incomplete utf-8 byte sequence from index 3");
}

TEST(LossyUtf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"valid \xC3\xA9", "valid \xC3\xA9"},
      {"\xFF", r},
      {"a\x80\x80z", "a" + r + r + "z"},  // each stray continuation byte on its own
      {"\xE2\x82(", r + "("},             // truncated 3-byte: one replacement
      {"\xF0\x9F\x98", r},                // truncated at the end
      {"\xED\xA0\x80", r + r + r},        // surrogate: lead refused at second byte
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xC0\xAF", r + r},
      {"\xE0\xA0\xC3\xA9", r + "\xC3\xA9"},
      {"x\xF0\x90\x80\xF0\x90\x80\x80", "x" + r + "\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << testing::PrintToString(c.in);
}

// Property: lossy output is always valid, and unchanged when the input was valid; the length of
// the fault is consistent with what decode reports.
TEST(LossyUtf8, OutputIsValidForRandomBytes) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> len(0, 24);
  const unsigned char palette[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                   0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof palette - 1);
  for (int n = 0; n < 20000; ++n) {
    std::string s(len(rng), '\0');
    for (char& c : s) c = static_cast<char>(palette[pick(rng)]);
    const std::string out = lossy_utf8(s);
    ASSERT_FALSE(find_utf8_fault(out).has_value()) << testing::PrintToString(s);
    auto fault = find_utf8_fault(s);
    if (!fault) {
      ASSERT_EQ(out, s);
      continue;
    }
    std::size_t dlen = 0;
    ASSERT_FALSE(decode(s, fault->valid_up_to, dlen).has_value());
    if (fault->error_len) {
      ASSERT_EQ(*fault->error_len, dlen);
    } else {
      ASSERT_EQ(fault->valid_up_to + dlen, s.size());
    }
  }
}

TEST(Decode, CodePointsAndLengths) {
  std::size_t len = 0;
  EXPECT_EQ(decode("A", 0, len), U'A');
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(decode("x\xE2\x82\xAC", 1, len), U'\u20AC');
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(decode("\xF0\x9F\x98\x80", 0, len), U'\U0001F600');
  EXPECT_EQ(len, 4u);
  EXPECT_FALSE(decode("\xE2\x82", 0, len).has_value());
  EXPECT_EQ(len, 2u);
}

TEST(AppendUtf8, EncodesAndReplacesNonScalars) {
  std::string out;
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  out.clear();
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf16Length, CountsCodeUnits) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xC3\xA9\xE2\x82\xAC"), 2u);
  EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80z"), 4u);  // astral: surrogate pair
  EXPECT_EQ(utf16_length("\xFF\xE2\x82"), 3u);        // one per invalid byte
}

TEST(Utf16, ConvertsBothWaysAndKeepsUnpairedSurrogates) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"caf\u00e9.db", "caf\xC3\xA9.db"},
      {u"\u20AC\U0001F600", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {{u'a', 0xD83D, u'b'},
       "a\xED\xA0\xBD"
       "b"},                                           // a high surrogate alone
      {{0xDE00}, "\xED\xB8\x80"},                      // a low surrogate alone
      {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},  // in the wrong order: two lone ones
      {{0xD83D}, "\xED\xA0\xBD"},                      // a high surrogate at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
  }
  // A lone surrogate comes out as bytes that validity checks refuse.
  EXPECT_TRUE(find_utf8_fault(utf16_to_utf8(std::u16string{u'x', 0xDC00})).has_value());
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"\xFF", u"\uFFFD"},           {"a\x80\x80z", u"a\uFFFD\uFFFDz"},
      {"\xE2\x82(", u"\uFFFD("},  // one per maximal invalid subpart
      {"\xF0\x9F\x98", u"\uFFFD"},   {"\xED\xA0", u"\uFFFD\uFFFD"},  // a surrogate's form cut short
      {"\xC0\xAF", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
  }
}

TEST(AsciiCase, TouchesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("MiXeD \xC3\x89 Z@["), "mixed \xC3\x89 z@[");
  EXPECT_EQ(ascii_upper("mixed \xC3\xA9 a`{"), "MIXED \xC3\xA9 A`{");
  EXPECT_TRUE(iequals_ascii("SeLeCt", "select"));
  EXPECT_FALSE(iequals_ascii("select", "selec"));
  EXPECT_FALSE(iequals_ascii("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(iequals_ascii("@", "`"));
}

}  // namespace
}  // namespace tw::unicode
