#include "tw/cli/targets.hpp"

#include <cstdlib>
#include <cstring>

#include "tw/core/unicode.hpp"
#include "tw/foreign_import/url.hpp"

namespace tw::cli {

namespace {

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
  if (auto password = foreign_import::url_password(url)) return password;
  return password_from_environment();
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
