#include "tw/cli/targets.hpp"

#include <cstdlib>
#include <cstring>

#include "tw/core/unicode.hpp"

namespace tw::cli {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies text into a wiped buffer, replacing invalid UTF-8 with U+FFFD on the way.
SecretBuffer secret_text(std::string_view bytes) {
  if (!unicode::validate_utf8(bytes)) return SecretBuffer(bytes);
  std::string lossy = unicode::lossy_utf8(bytes);
  SecretBuffer out{std::string_view(lossy)};
  secure_wipe(lossy.data(), lossy.size());
  return out;
}

std::optional<SecretBuffer> password_from_environment() {
  const char* env = std::getenv("PGPASSWORD");
  if (env == nullptr || *env == '\0') return std::nullopt;
  const std::string_view value(env);
  if (unicode::validate_utf8(value)) return std::nullopt;
  return SecretBuffer(value);
}

}  // namespace

bool is_postgres_target(std::string_view target) {
  const std::string lower = unicode::ascii_lower(unicode::trim(target));
  return lower.starts_with("postgres://") || lower.starts_with("postgresql://");
}

std::expected<sqlite::SqliteDriver, std::string> open_sqlite_target(std::string_view target,
                                                                    bool read_only) {
  Result<sqlite::SqliteDriver> opened =
      target == ":memory:" ? (read_only ? sqlite::SqliteDriver::open_in_memory_read_only()
                                        : sqlite::SqliteDriver::open_in_memory())
                           : (read_only ? sqlite::SqliteDriver::open_file_read_only(target)
                                        : sqlite::SqliteDriver::open_file(target));
  if (!opened) return std::unexpected(opened.error().to_string());
  return std::move(*opened);
}

std::optional<SecretBuffer> resolve_postgres_password(std::string_view url) {
  std::string_view rest = unicode::trim(url);
  const auto scheme_end = rest.find("://");
  if (scheme_end == std::string_view::npos) return password_from_environment();
  rest.remove_prefix(scheme_end + 3);
  for (char cut : {'#', '?', '/'}) {
    if (auto at = rest.find(cut); at != std::string_view::npos) rest = rest.substr(0, at);
  }
  const auto at_sign = rest.rfind('@');
  if (at_sign == std::string_view::npos) return password_from_environment();
  const std::string_view userinfo = rest.substr(0, at_sign);
  const auto colon = userinfo.find(':');
  if (colon == std::string_view::npos || colon + 1 == userinfo.size()) {
    return password_from_environment();
  }
  const std::string_view encoded = userinfo.substr(colon + 1);
  SecretBuffer decoded(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char byte = encoded[i];
    if (byte == '%' && encoded.size() - i >= 3) {
      const int hi = hex_digit(encoded[i + 1]);
      const int lo = hex_digit(encoded[i + 2]);
      if (hi >= 0 && lo >= 0) {
        byte = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    }
    decoded.append(std::string_view(&byte, 1));
    byte = 0;
  }
  SecretBuffer password = secret_text(decoded.view());
  decoded.wipe();
  return password;
}

std::optional<SecretBuffer> default_target_from_env() {
  const char* env = std::getenv("TARNWICK_DATABASE_URL");
  if (env == nullptr) return std::nullopt;
  SecretBuffer raw{std::string_view(env)};
  if (unicode::validate_utf8(raw.view())) return std::nullopt;
  const std::string_view trimmed = unicode::trim(raw.view());
  if (trimmed.empty()) return std::nullopt;
  return SecretBuffer(trimmed);
}

}  // namespace tw::cli
