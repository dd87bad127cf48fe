/*
 * Tests the property-list reader and the scanning steps beneath it. Most checks read one value and
 * compare a compact picture of it with an expected text, which lets one table hold texts,
 * containers and failures side by side. Others look at what the picture cannot show: the text left
 * after a value, and the result of each scanner function by itself.
 */
#include "tw/foreign_import/plist.hpp"

#include <gtest/gtest.h>

#include <string>

#include "plist_scanner.hpp"

namespace tw::foreign_import {
namespace {

// A compact picture of a value: texts quoted, arrays in [], dictionaries in {} by key order.
std::string dump(const PlistValue& v) {
  // Quotes inside a text are not escaped, so the picture is for comparing and not for reading
  // back.
  if (v.is_text()) return "'" + v.text() + "'";
  std::string out;
  if (v.is_array()) {
    out = "[";
    for (std::size_t i = 0; i < v.array().size(); ++i) {
      if (i > 0) out += ",";
      out += dump(v.array()[i]);
    }
    return out + "]";
  }
  out = "{";
  bool first = true;
  // The order comes from the dictionary itself: "b" written before "a" still prints "a" first.
  for (const auto& [k, inner] : v.dict()) {
    if (!first) out += ",";
    first = false;
    out += k + ":" + dump(inner);
  }
  return out + "}";
}

// The first value of the text, or "nothing".
std::string read(std::string_view text) {
  const auto r = parse_plist_value_depth(text, 0);
  // "nothing" cannot be mistaken for a value, since a picture starts with a quote, "[" or "{". The
  // rest of the input is dropped here, so tests that need it call the parser directly.
  return r ? dump(r->value) : "nothing";
}

TEST(Plist, ValuesAndTheirTexts) {
  // References are resolved once, so "&amp;amp;" becomes "&amp;", and entity names are
  // case-sensitive. A string keeps its blanks while an integer is trimmed, and data is not
  // unescaped. A repeated key keeps its last value, and an empty stray element in a dictionary is
  // passed over, but one with content fails the whole read.
  const std::pair<std::string, std::string> cases[] = {
      {"<string>a&lt;b&#62;c&#x41;&nbsp;</string>", "'a<b>cA&nbsp;'"},
      {"<string>&amp;amp; &quot;&apos; &LT;</string>", "'&amp; \"' &LT;'"},
      {"<string>a & b; c</string>", "'a & b; c'"},
      {"<string>&#128512;&#X1F600;</string>", "'\xF0\x9F\x98\x80\xF0\x9F\x98\x80'"},
      {"<string>&#xD800;&#1114112;&#x;&#;&#12a;</string>", "'&#xD800;&#1114112;&#x;&#;&#12a;'"},
      {"<string>&#99999999999;</string>", "'&#99999999999;'"},
      {"<string>&verylongentityname;</string>", "'&verylongentityname;'"},
      {"<string><b>x</b><![CDATA[y]]></string>", "'<b>x</b><![CDATA[y]]>'"},
      {"<string>  keep  </string>", "'  keep  '"},
      {"<string/>", "''"},
      {"<string></ string >", "''"},
      {"<integer> 42 </integer>", "'42'"},
      {"<data>a&amp;b</data>", "'a&amp;b'"},
      {"<real>1.5</real><string>ignored</string>", "'1.5'"},
      {"<date/>", "''"},
      {"<true/>", "'true'"},
      {"<false>anything</false>", "'false'"},
      {"<array/>", "[]"},
      {"<dict/>", "{}"},
      {"<array><string>a</string><!-- c --><integer>1</integer><true/></array>",
       "['a','1','true']"},
      {"<dict><key>b</key><string>1</string><key>a</key><string>2</string></dict>",
       "{a:'2',b:'1'}"},
      {"<dict><key>k</key><string>1</string><key>k</key><string>2</string></dict>", "{k:'2'}"},
      {"<dict><key/><string>e</string><key>a&amp;b</key><true/></dict>", "{:'e',a&b:'true'}"},
      {"<dict><stray/><key>k</key><string>v</string></dict>", "{k:'v'}"},
      {"<dict><key>k</key><unknown/><string>v</string></dict>", "{k:'v'}"},
      {"<string attr='>' other=\"/>\">v</string>", "'v'"},
      {"<plist version=\"1.0\"><array/></plist>", "[]"},
      {"</plist><string>after</string>", "'after'"},
      {"text before <string>x</string>", "'x'"},
      {"<array><![CDATA[<string>hidden</string>]]><string>shown</string></array>", "['shown']"},
      {"<array><?pi ?><string>x</string></array>", "['x']"},
      // Failures.
      {"", "nothing"},
      {"no markup", "nothing"},
      {"<", "nothing"},
      {"</dict>", "nothing"},
      {"<string>unclosed", "nothing"},
      {"<true>unclosed", "nothing"},
      {"<array><string>a</string>", "nothing"},
      {"<dict><key>k</key></dict>", "nothing"},
      {"<dict><stray>x</stray></dict>", "nothing"},
      {"<dict><key>k</key><string>v</string></array></dict>", "nothing"},
      {"<array></dict></array>", "nothing"},
      {"<array><string>x</string><!-- never closed </array>", "nothing"},
      {"<!-- never closed <string>x</string>", "nothing"},
      {"<![CDATA[ never closed", "nothing"},
      {"<?xml never closed", "nothing"},
      {"<!DOCTYPE x [ <!ENTITY a \">\"> ", "nothing"},
      {"<string attr='unclosed>v</string>", "nothing"},
      {"< >", "nothing"},
  };
  // The text is streamed as the failure message, because the rows carry no names.
  for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
}

TEST(Plist, EntitiesAreNotDefinedByTheDocument) {
  // An internal subset is skipped whole: its ">" inside quotes and brackets ends nothing, and
  // the entity it declares is never expanded.
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- a comment -->\n"
      "<!DOCTYPE plist [\n"
      "  <!ENTITY x \"boom>\">\n"
      "  <!ENTITY ext SYSTEM 'file:///etc/passwd'>\n"
      "  <!ELEMENT a (b|c)>\n"
      "]>\n"
      "<plist version=\"1.0\" xmlns:x='y'>\n"
      "<dict><key>a</key><string>&x;&ext;</string></dict>\n"
      "</plist>\n";
  // Both references stay as written, the internal one and the one that names a file, so neither
  // declaration had an effect.
  EXPECT_EQ(read(doc), "{a:'&x;&ext;'}");
}

// Opening and closing tags balance, so only the depth can make the result unreadable.
std::string nested_arrays(std::size_t levels) {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += "<array>";
  s += "<string>deep</string>";
  for (std::size_t i = 0; i < levels; ++i) s += "</array>";
  return s;
}

TEST(Plist, DepthLimit) {
  // 64 arrays put the string 64 levels below the top-level value: still read.
  const std::string ok = nested_arrays(64);
  const auto r = parse_plist_value_depth(ok, 0);
  ASSERT_TRUE(r);
  // An empty rest shows that all 64 closing tags were consumed, not just that the string was
  // reached.
  EXPECT_TRUE(r->rest.empty());
  EXPECT_EQ(read(nested_arrays(65)), "nothing");
  // Dictionaries count the same way.
  std::string dicts;
  // The dictionaries need a key before each nested value. With 65 of them, "<true/>" sits one
  // level too deep.
  for (int i = 0; i < 65; ++i) dicts += "<dict><key>k</key>";
  dicts += "<true/>";
  for (int i = 0; i < 65; ++i) dicts += "</dict>";
  EXPECT_EQ(read(dicts), "nothing");
  // A deep failure spoils the whole value, not just the inner part.
  EXPECT_EQ(read("<array><string>a</string>" + nested_arrays(65) + "</array>"), "nothing");
  // Very deep input is refused without exhausting the stack.
  EXPECT_EQ(read(nested_arrays(200000)), "nothing");
}

TEST(Plist, ReadsValuesOneAfterAnother) {
  const std::string text = "<string>a</string> mid <array/><!-- end -->";
  auto first = parse_plist_value_depth(text, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(dump(first->value), "'a'");
  // The rest starts right behind the close tag. The blanks and "mid" are left for the next read,
  // which skips ahead to the array.
  EXPECT_EQ(first->rest, " mid <array/><!-- end -->");
  auto second = parse_plist_value_depth(first->rest, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(dump(second->value), "[]");
  // Only a comment is left, which holds no value, so a loop over the values ends here.
  EXPECT_FALSE(parse_plist_value_depth(second->rest, 0));
}

TEST(Plist, ScannerPieces) {
  using K = XmlSpecial::Kind;
  // "<!-->" is unterminated because the dashes that open a comment cannot also close it; "<!---->"
  // is the shortest closed one. In a declaration an extra "]" does no harm, but "[[]" leaves a
  // bracket open, so the ">" after it ends nothing.
  const std::tuple<std::string, K, std::string> specials[] = {
      {"<!-- x -->rest", K::Skipped, "rest"},
      {"<!---->r", K::Skipped, "r"},
      {"<!-->x", K::Unterminated, ""},
      {"<![CDATA[a]]>r", K::Skipped, "r"},
      {"<?xml?>r", K::Skipped, "r"},
      {"<!DOCTYPE a [<!ENTITY b ']>'>]>r", K::Skipped, "r"},
      {"<!X ]]>r", K::Skipped, "r"},
      {"<!X [[]>", K::Unterminated, ""},
      {"<!X \"unclosed>", K::Unterminated, ""},
      {"<a>", K::NotSpecial, ""},
      {"<", K::NotSpecial, ""},
  };
  for (const auto& [text, kind, rest] : specials) {
    const auto s = skip_xml_special(text);
    EXPECT_EQ(s.kind, kind) << text;
    // `rest` has a meaning only after a skip; the empty texts in the other rows are fillers.
    if (kind == K::Skipped) {
      EXPECT_EQ(s.rest, rest) << text;
    }
  }

  // A blank may follow "<", the ">" inside the quoted attribute does not end the tag, and the "/"
  // before the real end marks it self-closing.
  const auto tag = parse_xml_start_tag("< key\tattr=\"a>b\" />rest");
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->name, "key");
  EXPECT_TRUE(tag->self_closing);
  EXPECT_EQ(tag->rest, "rest");
  EXPECT_FALSE(parse_xml_start_tag("<>"));
  EXPECT_FALSE(parse_xml_start_tag("< / >"));
  // The text must begin with the tag; the scanner does not search ahead for one.
  EXPECT_FALSE(parse_xml_start_tag("x<a>"));

  const std::string body = "a</stringx></ string\n>b";
  const auto close = find_xml_close_tag(body, "string");
  ASSERT_TRUE(close);
  // "</stringx>" fills positions 1 to 10 and must not match on its first letters, so the close tag
  // found starts at 11, despite the blanks around its name.
  EXPECT_EQ(close->start, 11u);
  EXPECT_EQ(body.substr(close->end), "b");
  EXPECT_FALSE(find_xml_close_tag("</String>", "string"));

  EXPECT_EQ(strip_xml_close_tag("</ dict >x", "dict"), "x");
  // A longer name that merely starts with the wanted one is refused; below, so is a blank before
  // the tag.
  EXPECT_FALSE(strip_xml_close_tag("</dicts>", "dict"));
  EXPECT_FALSE(strip_xml_close_tag(" </dict>", "dict"));

  // Built by length, since a literal would end at its first zero byte and compare as empty.
  EXPECT_EQ(unescape_xml("&#0;"), std::string(1, '\0'));
  // The first "&" starts no entity and is kept, without spoiling the reference right behind it.
  EXPECT_EQ(unescape_xml("&&amp;"), "&&");
  // The highest code point, in four bytes. One above it, 1114112, is left unresolved in the table
  // of values.
  EXPECT_EQ(unescape_xml("&#x10FFFF;"), "\xF4\x8F\xBF\xBF");
  EXPECT_EQ(unescape_xml("&#x00000000000041;"), "&#x00000000000041;");  // 16 between: too far
  EXPECT_EQ(unescape_xml("&#x0000000000041;"), "A");                    // 15 between
}

}  // namespace
}  // namespace tw::foreign_import
