#pragma once

// Standard base64 (RFC 4648, with padding), used by the PEM reader and SCRAM.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::net {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: the standard alphabet, length a multiple of 4, '=' only as final padding.
// Nothing on malformed input.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tw::net
