/*
 * Walks PEM text one section at a time: each call continues where the previous one stopped, skips
 * text outside sections and returns the next label with its decoded bytes. A call yields a
 * section, an empty optional at the end of the text, or an error text for a malformed section.
 * Body lines are joined before they go to the base64 decoder, so its padding rule applies to the
 * body as a whole.
 */
#include "tw/net/pem.hpp"

#include "tw/net/base64.hpp"

namespace tw::net {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// The label of a "-----<prefix><label>-----" line, or nothing.
std::optional<std::string_view> boundary_label(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix) || !line.ends_with(kDashes) ||
      line.size() < prefix.size() + kDashes.size()) {
    return std::nullopt;
  }
  // "-----BEGIN CERTIFICATE-----" has 27 characters; less 11 for the prefix and 5 for the dashes,
  // the 11 of "CERTIFICATE" remain.
  return line.substr(prefix.size(), line.size() - prefix.size() - kDashes.size());
}

}  // namespace

std::expected<std::optional<PemSection>, std::string> PemReader::next() {
  auto next_line = [this]() -> std::optional<std::string_view> {
    if (pos_ >= text_.size()) return std::nullopt;
    std::size_t eol = text_.find('\n', pos_);
    if (eol == std::string_view::npos) eol = text_.size();
    std::string_view line = text_.substr(pos_, eol - pos_);
    // Steps over the newline. After an unterminated last line this is one past the size, which the
    // test above takes as the end.
    pos_ = eol + 1;
    return trim_line(line);
  };

  while (auto line = next_line()) {
    auto label = boundary_label(*line, kBegin);
    if (!label) continue;
    std::string expected_end = std::string(kEnd) + std::string(*label) + std::string(kDashes);
    std::string body;
    bool closed = false;
    while (auto inner = next_line()) {
      if (inner->starts_with(kEnd)) {
        if (*inner != expected_end) {
          return std::unexpected("section end \"" + std::string(*inner) + "\" does not match \"" +
                                 expected_end + "\"");
        }
        closed = true;
        break;
      }
      // A missing end line is noticed here, before the next section's data could be joined to this
      // one.
      if (inner->starts_with(kBegin)) {
        return std::unexpected("section begins inside section \"" + std::string(*label) + "\"");
      }
      // Headers of the old encrypted-key form ("Proc-Type: ...") are not part of the body.
      if (inner->find(':') != std::string_view::npos) continue;
      // Blanks inside a line are dropped because the decoder refuses them.
      for (char c : *inner) {
        if (c != ' ' && c != '\t') body += c;
      }
    }
    if (!closed) return std::unexpected("section end \"" + expected_end + "\" missing");
    auto der = base64_decode(body);
    if (!der) {
      return std::unexpected("invalid base64 in section \"" + std::string(*label) + "\"");
    }
    return PemSection{std::string(*label), std::move(*der)};
  }
  // Success with an empty inner optional, which tells the caller to stop.
  return std::optional<PemSection>{};
}

}  // namespace tw::net
