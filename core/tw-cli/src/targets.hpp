#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tw/core/error.hpp"
#include "tw/core/secret.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::cli {

// True when the target, trimmed and ASCII-lower-cased, starts with postgres:// or postgresql://.
bool is_postgres_target(std::string_view target);

// Exactly ":memory:" opens a private in-memory database; anything else is a file path.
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
