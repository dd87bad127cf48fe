#include "tw/foreign_import/plist.hpp"

#include <cstdint>

#include "plist_scanner.hpp"
#include "tw/core/secret.hpp"
#include "tw/core/unicode.hpp"

namespace tw::foreign_import {
namespace {

bool is_tag_blank(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

std::optional<std::string_view> skip_past(std::string_view text, std::size_t from,
                                          std::string_view terminator) {
  const std::size_t at = text.find(terminator, from);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + terminator.size());
}

// Resolves a reference name (the text between "&" and ";"); false leaves it as it was.
bool resolve_entity(std::string_view name, std::string& out) {
  if (name == "lt") {
    out.push_back('<');
    return true;
  }
  if (name == "gt") {
    out.push_back('>');
    return true;
  }
  if (name == "amp") {
    out.push_back('&');
    return true;
  }
  if (name == "quot") {
    out.push_back('"');
    return true;
  }
  if (name == "apos") {
    out.push_back('\'');
    return true;
  }
  if (name.size() < 2 || name.front() != '#') return false;
  std::string_view digits = name.substr(1);
  unsigned base = 10;
  if (digits.front() == 'x' || digits.front() == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * base + d;
    if (value > 0xFFFFFFFFu) return false;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  unicode::append_utf8(out, static_cast<char32_t>(value));
  return true;
}

using Parsed = std::optional<PlistParse>;

// Skips text up to the next "<" and any comments or declarations there. On success `text`
// starts at a "<" that is not such a construct.
bool next_markup(std::string_view& text) {
  while (true) {
    const std::size_t lt = text.find('<');
    if (lt == std::string_view::npos) return false;
    text.remove_prefix(lt);
    const XmlSpecial special = skip_xml_special(text);
    if (special.kind == XmlSpecial::Kind::Unterminated) return false;
    if (special.kind == XmlSpecial::Kind::NotSpecial) return true;
    text = special.rest;
  }
}

Parsed parse_array(std::string_view text, std::size_t depth) {
  PlistArray items;
  while (true) {
    if (!next_markup(text)) return std::nullopt;
    if (auto after = strip_xml_close_tag(text, "array")) {
      return PlistParse{PlistValue(std::move(items)), *after};
    }
    auto item = parse_plist_value_depth(text, depth + 1);
    if (!item) return std::nullopt;
    items.push_back(std::move(item->value));
    text = item->rest;
  }
}

Parsed parse_dict(std::string_view text, std::size_t depth) {
  PlistDict entries;
  while (true) {
    if (!next_markup(text)) return std::nullopt;
    if (auto after = strip_xml_close_tag(text, "dict")) {
      return PlistParse{PlistValue(std::move(entries)), *after};
    }
    if (text.starts_with("</")) return std::nullopt;
    const auto tag = parse_xml_start_tag(text);
    if (!tag) return std::nullopt;
    text = tag->rest;
    if (tag->name != "key") continue;  // stray start tag: skipped, its content scanned on
    std::string key;
    if (!tag->self_closing) {
      const auto close = find_xml_close_tag(text, "key");
      if (!close) return std::nullopt;
      key = unescape_xml(text.substr(0, close->start));
      text = text.substr(close->end);
    }
    auto value = parse_plist_value_depth(text, depth + 1);
    if (!value) return std::nullopt;
    entries.insert_or_assign(std::move(key), std::move(value->value));
    text = value->rest;
  }
}

// Content of a non-empty scalar element up to its close tag, and the text after that tag.
std::optional<std::pair<std::string_view, std::string_view>> element_content(
    std::string_view text, std::string_view name) {
  const auto close = find_xml_close_tag(text, name);
  if (!close) return std::nullopt;
  return std::pair{text.substr(0, close->start), text.substr(close->end)};
}

}  // namespace

PlistValue::~PlistValue() {
  wipe_string(text_);
}

XmlSpecial skip_xml_special(std::string_view text) {
  auto outcome = [](std::optional<std::string_view> rest) {
    return rest ? XmlSpecial{XmlSpecial::Kind::Skipped, *rest}
                : XmlSpecial{XmlSpecial::Kind::Unterminated, {}};
  };
  if (text.size() < 2) return {};
  if (text.starts_with("<!--")) return outcome(skip_past(text, 4, "-->"));
  if (text.starts_with("<![CDATA[")) return outcome(skip_past(text, 9, "]]>"));
  if (text.starts_with("<?")) return outcome(skip_past(text, 2, "?>"));
  if (!text.starts_with("<!")) return {};
  // A declaration such as a document type: its internal subset may hold ">" inside brackets
  // or quotes, so only a ">" outside both ends it. Nothing in it is interpreted.
  char quote = 0;
  std::size_t nesting = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++nesting;
    } else if (c == ']') {
      if (nesting > 0) --nesting;
    } else if (c == '>' && nesting == 0) {
      return {XmlSpecial::Kind::Skipped, text.substr(i + 1)};
    }
  }
  return {XmlSpecial::Kind::Unterminated, {}};
}

std::optional<XmlStartTag> parse_xml_start_tag(std::string_view text) {
  if (!text.starts_with('<')) return std::nullopt;
  char quote = 0;
  std::size_t gt = std::string_view::npos;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      gt = i;
      break;
    }
  }
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view inner = unicode::trim(text.substr(1, gt - 1));
  bool self_closing = false;
  if (inner.ends_with('/')) {
    self_closing = true;
    inner = unicode::trim(inner.substr(0, inner.size() - 1));
  }
  const std::size_t name_end = inner.find_first_of("\t\n\f\r ");
  const std::string_view name = inner.substr(0, name_end);
  if (name.empty()) return std::nullopt;
  return XmlStartTag{name, self_closing, text.substr(gt + 1)};
}

std::optional<XmlCloseTag> find_xml_close_tag(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find("</"); at != std::string_view::npos;
       at = text.find("</", at + 2)) {
    std::size_t i = at + 2;
    while (i < text.size() && is_tag_blank(text[i])) ++i;
    if (text.substr(i).starts_with(name)) {
      i += name.size();
      while (i < text.size() && is_tag_blank(text[i])) ++i;
      if (i < text.size() && text[i] == '>') return XmlCloseTag{at, i + 1};
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> strip_xml_close_tag(std::string_view text, std::string_view name) {
  if (!text.starts_with("</")) return std::nullopt;
  const std::size_t gt = text.find('>', 2);
  if (gt == std::string_view::npos) return std::nullopt;
  if (unicode::trim(text.substr(2, gt - 2)) != name) return std::nullopt;
  return text.substr(gt + 1);
}

std::string unescape_xml(std::string_view text) {
  // The text is never longer than its source (a reference is at least as long as the UTF-8 it
  // stands for), so the buffer reserved here is the only one: no outgrown copy of a password in
  // it is ever released.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    // A reference is at most 15 characters between "&" and ";".
    const std::size_t semi = text.substr(i + 1, 16).find(';');
    if (semi != std::string_view::npos && resolve_entity(text.substr(i + 1, semi), out)) {
      i += semi + 1;
    } else {
      out.push_back('&');
    }
  }
  return out;
}

std::optional<PlistParse> parse_plist_value_depth(std::string_view text, std::size_t depth) {
  if (depth > kMaxPlistDepth) return std::nullopt;
  while (true) {
    if (!next_markup(text)) return std::nullopt;
    if (auto after = strip_xml_close_tag(text, "plist")) {
      text = *after;
      continue;
    }
    if (text.starts_with("</")) return std::nullopt;
    const auto tag = parse_xml_start_tag(text);
    if (!tag) return std::nullopt;
    const std::string_view name = tag->name;
    const std::string_view rest = tag->rest;

    if (name == "string") {
      if (tag->self_closing) return PlistParse{PlistValue(std::string()), rest};
      const auto content = element_content(rest, name);
      if (!content) return std::nullopt;
      return PlistParse{PlistValue(unescape_xml(content->first)), content->second};
    }
    if (name == "integer" || name == "real" || name == "date" || name == "data") {
      if (tag->self_closing) return PlistParse{PlistValue(std::string()), rest};
      const auto content = element_content(rest, name);
      if (!content) return std::nullopt;
      return PlistParse{PlistValue(std::string(unicode::trim(content->first))), content->second};
    }
    if (name == "true" || name == "false") {
      if (tag->self_closing) return PlistParse{PlistValue(std::string(name)), rest};
      const auto content = element_content(rest, name);
      if (!content) return std::nullopt;
      return PlistParse{PlistValue(std::string(name)), content->second};
    }
    if (name == "array") {
      if (tag->self_closing) return PlistParse{PlistValue(PlistArray{}), rest};
      return parse_array(rest, depth);
    }
    if (name == "dict") {
      if (tag->self_closing) return PlistParse{PlistValue(PlistDict{}), rest};
      return parse_dict(rest, depth);
    }
    text = rest;  // "plist" and unknown elements: only the start tag is skipped
  }
}

}  // namespace tw::foreign_import
