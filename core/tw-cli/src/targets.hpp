#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "tw/core/error.hpp"
#include "tw/core/secret.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::cli {

// True when the target, trimmed and ASCII-lower-cased, starts with postgres:// or postgresql://.
bool is_postgres_target(std::string_view target);

enum class TargetKind : std::uint8_t {
  Sqlite,    // a file path, a file: name or ":memory:"
  Postgres,  // postgres:// or postgresql://, and the same schemes mistyped without "//"
  OtherUrl,  // "scheme://..." of any other scheme: a database URL the program does not open
};

// How a target text (trimmed here) is read. A scheme is a letter and then letters, digits, "+",
// "-" or "."; a one-letter one is a drive letter, not a scheme.
TargetKind target_kind(std::string_view target);

// The usage error for a target that is a URL but names nothing the command opens. It shows the
// scheme only: the rest of a URL may hold a user name and a password. `expected` lists what the
// command opens, as its usage line does.
CommandFailure unsupported_target(std::string_view target, std::string_view expected);

// Exactly ":memory:" opens a private in-memory database; anything else is a file path (or a
// file: name). An error message never shows the user-info of a file:// name.
[[nodiscard]] Result<sqlite::SqliteDriver> open_sqlite_target(std::string_view target,
                                                              bool read_only);

// The password of a PostgreSQL URL (percent-decoded), else PGPASSWORD when set and not empty.
// The result lives in a wiped buffer; empty optional means no password.
std::optional<SecretBuffer> resolve_postgres_password(std::string_view url);

// A command's target text: the given argument, trimmed, else default_target_from_env(). It may
// carry a password, so it lives in a wiped buffer.
std::optional<SecretBuffer> command_target(std::optional<std::string_view> given);

// TARNWICK_DATABASE_URL, trimmed, when it is set, valid UTF-8 and not blank. The buffer that
// held the variable's text is wiped when the returned buffer is released.
std::optional<SecretBuffer> default_target_from_env();

}  // namespace tw::cli
