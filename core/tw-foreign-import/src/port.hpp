#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::foreign_import {

// An optional "+" and decimal digits worth 0 to 65535; anything else is no port.
inline std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace tw::foreign_import
