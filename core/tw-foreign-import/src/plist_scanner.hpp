#pragma once

// The XML scanning steps under the property-list reader: special constructs, start and close
// tags, entity references. Private to the reader; every view returned points into the input.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw::foreign_import {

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
