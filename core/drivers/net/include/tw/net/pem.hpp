#pragma once

// A reader of PEM text: "-----BEGIN <label>-----", base64 lines, "-----END <label>-----".
// Text outside sections is skipped, as PEM files often carry human-readable notes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::net {

struct PemSection {
  std::string label;  // "CERTIFICATE", "PRIVATE KEY", ...
  std::vector<std::uint8_t> der;
};

class PemReader {
 public:
  explicit PemReader(std::string_view text) : text_(text) {}

  // The next section in file order; nothing at the end of the text; an error text (the reason)
  // for a section that is not closed, closed under another label, or not valid base64.
  std::expected<std::optional<PemSection>, std::string> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace tw::net
