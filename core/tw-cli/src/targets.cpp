#include "targets.hpp"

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
  if (unicode::find_utf8_fault(value)) return std::nullopt;
  return SecretBuffer(value);
}

}  // namespace

bool is_postgres_target(std::string_view target) {
  const std::string lower = unicode::ascii_lower(unicode::trim(target));
  return lower.starts_with("postgres://") || lower.starts_with("postgresql://");
}

Result<sqlite::SqliteDriver> open_sqlite_target(std::string_view target, bool read_only) {
  using sqlite::SqliteDriver;
  if (target == ":memory:") {
    return read_only ? SqliteDriver::open_in_memory_read_only() : SqliteDriver::open_in_memory();
  }
  return read_only ? SqliteDriver::open_file_read_only(target) : SqliteDriver::open_file(target);
}

std::optional<SecretBuffer> resolve_postgres_password(std::string_view url) {
  if (auto password = foreign_import::url_password(url)) return password;
  return password_from_environment();
}

std::optional<SecretBuffer> default_target_from_env() {
  const char* env = std::getenv("TARNWICK_DATABASE_URL");
  if (env == nullptr) return std::nullopt;
  SecretBuffer raw{std::string_view(env)};
  if (unicode::find_utf8_fault(raw.view())) return std::nullopt;
  const std::string_view trimmed = unicode::trim(raw.view());
  if (trimmed.empty()) return std::nullopt;
  return SecretBuffer(trimmed);
}

std::optional<SecretBuffer> command_target(std::optional<std::string_view> given) {
  if (given) return SecretBuffer(unicode::trim(*given));
  return default_target_from_env();
}

}  // namespace tw::cli
