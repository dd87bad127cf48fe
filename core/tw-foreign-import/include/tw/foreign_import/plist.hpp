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
// A text may be a password: its buffer is overwritten when the value goes away, also in a
// moved-from value, which may still hold a short text inside itself (in an array's outgrown
// storage, say).
class PlistValue {
 public:
  enum class Kind : std::uint8_t { Text, Array, Dict };

  PlistValue() = default;
  explicit PlistValue(std::string text) : text_(std::move(text)) {}
  explicit PlistValue(PlistArray array) : kind_(Kind::Array), array_(std::move(array)) {}
  explicit PlistValue(PlistDict dict) : kind_(Kind::Dict), dict_(std::move(dict)) {}
  PlistValue(const PlistValue&) = default;
  PlistValue(PlistValue&&) noexcept = default;
  PlistValue& operator=(const PlistValue&) = default;
  PlistValue& operator=(PlistValue&&) noexcept = default;
  ~PlistValue();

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

}  // namespace tw::foreign_import
