/*
 * Decides what a target text names and where its password comes from, and opens the SQLite ones.
 * Classification works on a trimmed, lower-cased copy and looks only at the scheme, treating
 * whatever has no recognisable scheme as a file. Passwords and whole targets may come from the
 * environment, where text that is not valid UTF-8 counts as unset. Texts that can hold a password
 * are returned in secret buffers, and user-info is masked in errors from opening a file.
 */
#include "targets.hpp"

#include "tw/core/platform.hpp"
#include "tw/core/unicode.hpp"
#include "tw/foreign_import/url.hpp"

namespace tw::cli {

namespace {

std::optional<SecretBuffer> password_from_environment() {
  auto env = platform::get_env_secret("PGPASSWORD");
  if (!env || env->empty()) return std::nullopt;
  if (unicode::find_utf8_fault(env->view())) return std::nullopt;
  return env;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The scheme before a target's "://", ASCII-lower-cased; empty when there is none.
std::string url_scheme(std::string_view target) {
  const std::size_t sep = target.find("://");
  if (sep == std::string_view::npos || sep < 2) return {};
  const std::string_view scheme = target.substr(0, sep);
  const char first = scheme.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return {};
  for (char c : scheme) {
    if (!is_scheme_char(c)) return {};
  }
  return unicode::ascii_lower(scheme);
}

// The user-info of a "scheme://user-info@host..." text, or empty.
std::string_view url_userinfo(std::string_view target) {
  const std::size_t sep = target.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view authority = target.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? std::string_view{} : authority.substr(0, at);
}

// Every "<user-info>@" of `target` in `message` becomes "***@".
void redact_userinfo(std::string& message, std::string_view target) {
  const std::string_view userinfo = url_userinfo(unicode::trim(target));
  if (userinfo.empty()) return;
  // The "@" is part of the search text, so a short user name such as "a" is not replaced wherever
  // that letter occurs.
  const std::string needle = std::string(userinfo) + "@";
  // The search resumes after the four characters just written. Without that step, a user-info of
  // "***" would match its own replacement forever.
  for (std::size_t at = message.find(needle); at != std::string::npos;
       at = message.find(needle, at + 4)) {
    message.replace(at, needle.size(), "***@");
  }
}

}  // namespace

bool is_postgres_target(std::string_view target) {
  const std::string lower = unicode::ascii_lower(unicode::trim(target));
  return lower.starts_with("postgres://") || lower.starts_with("postgresql://");
}

TargetKind target_kind(std::string_view target) {
  const std::string lower = unicode::ascii_lower(unicode::trim(target));
  // Looser than is_postgres_target(): "postgres:host/db" without the slashes also counts, so it is
  // not taken for a file name.
  if (lower.starts_with("postgres:") || lower.starts_with("postgresql:")) {
    return TargetKind::Postgres;
  }
  const std::string scheme = url_scheme(lower);
  if (scheme.empty() || scheme == "file") return TargetKind::Sqlite;
  return TargetKind::OtherUrl;
}

CommandFailure unsupported_target(std::string_view target, std::string_view expected) {
  const std::string_view trimmed = unicode::trim(target);
  std::string scheme = url_scheme(trimmed);
  // Without a "://" scheme, the text before the first colon is shown instead.
  if (scheme.empty()) scheme = unicode::ascii_lower(trimmed.substr(0, trimmed.find(':')));
  return {Step::Usage,
          TwError(ErrorCode::InvalidArgument, "unsupported database URL scheme '" + scheme +
                                                  "' (expected " + std::string(expected) + ")")};
}

Result<sqlite::SqliteDriver> open_sqlite_target(std::string_view target, bool read_only) {
  using sqlite::SqliteDriver;
  // Compared without trimming or lower-casing, so ":MEMORY:" is opened as a file.
  if (target == ":memory:") {
    return read_only ? SqliteDriver::open_in_memory_read_only() : SqliteDriver::open_in_memory();
  }
  auto driver =
      read_only ? SqliteDriver::open_file_read_only(target) : SqliteDriver::open_file(target);
  if (!driver) redact_userinfo(driver.error().message, target);
  return driver;
}

std::optional<SecretBuffer> resolve_postgres_password(std::string_view url) {
  // A password in the URL wins; the environment is read only when the URL has none.
  if (auto password = foreign_import::url_password(url)) return password;
  return password_from_environment();
}

std::optional<SecretBuffer> default_target_from_env() {
  auto raw = platform::get_env_secret("TARNWICK_DATABASE_URL");
  if (!raw) return std::nullopt;
  if (unicode::find_utf8_fault(raw->view())) return std::nullopt;
  const std::string_view trimmed = unicode::trim(raw->view());
  if (trimmed.empty()) return std::nullopt;
  return SecretBuffer(trimmed);
}

std::optional<SecretBuffer> command_target(std::optional<std::string_view> given) {
  // A given argument is used even when it is blank; the environment does not step in for it.
  if (given) return SecretBuffer(unicode::trim(*given));
  return default_target_from_env();
}

}  // namespace tw::cli
