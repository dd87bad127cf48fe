#pragma once

// A small, forgiving reader of XML property lists. It is not an XML parser: it scans for "<",
// knows a handful of element names, skips everything else, never resolves DTDs or fetches
// anything, and answers "nothing" (no reason) when it cannot read on.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::foreign_import {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue, std::less<>>;

// Every scalar element is read as text; arrays keep document order, dictionaries key order.
class PlistValue {
 public:
  enum class Kind : std::uint8_t { Text, Array, Dict };

  PlistValue() = default;
  explicit PlistValue(std::string text) : text_(std::move(text)) {}
  explicit PlistValue(PlistArray array) : kind_(Kind::Array), array_(std::move(array)) {}
  explicit PlistValue(PlistDict dict) : kind_(Kind::Dict), dict_(std::move(dict)) {}

  Kind kind() const { return kind_; }
  bool is_text() const { return kind_ == Kind::Text; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_dict() const { return kind_ == Kind::Dict; }
  const std::string& text() const { return text_; }
  const PlistArray& array() const { return array_; }
  const PlistDict& dict() const { return dict_; }

  friend bool operator==(const PlistValue&, const PlistValue&) = default;

 private:
  Kind kind_ = Kind::Text;
  std::string text_;
  PlistArray array_;
  PlistDict dict_;
};

// Values nest at most this many levels below the top-level value.
inline constexpr std::size_t kMaxPlistDepth = 64;

struct PlistParse {
  PlistValue value;
  std::string_view rest;  // the text after the value
};
// The next value in `text`; depth is 0 for a top-level call.
std::optional<PlistParse> parse_plist_value_depth(std::string_view text, std::size_t depth);

// For a text starting at "<": a comment, CDATA section, processing instruction or other "<!"
// declaration (quotes and [] nesting respected) is skipped whole.
struct XmlSpecial {
  enum class Kind { NotSpecial, Skipped, Unterminated };
  Kind kind = Kind::NotSpecial;
  std::string_view rest;  // after the construct, when skipped
};
XmlSpecial skip_xml_special(std::string_view text);

struct XmlStartTag {
  std::string_view name;
  bool self_closing = false;
  std::string_view rest;
};
std::optional<XmlStartTag> parse_xml_start_tag(std::string_view text);

// Position of the first "</name>" (blanks allowed around the name) and the position after it.
struct XmlCloseTag {
  std::size_t start = 0;
  std::size_t end = 0;
};
std::optional<XmlCloseTag> find_xml_close_tag(std::string_view text, std::string_view name);

// When `text` starts with the close tag of `name`, the text after it.
std::optional<std::string_view> strip_xml_close_tag(std::string_view text, std::string_view name);

// Resolves the five named entities and decimal/hex character references; leaves anything else.
std::string unescape_xml(std::string_view text);

}  // namespace tw::foreign_import
