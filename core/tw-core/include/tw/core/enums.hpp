#pragma once

// The domain enumerations (engine, TLS mode, SSH auth, AI policy, environment, safe-mode level)
// and the one lower-case word of each variant used in JSON.

#include <cstdint>
#include <string_view>

namespace tw {

enum class EngineKind : std::uint8_t {
  Postgres, Mysql, Sqlite, Duckdb, Mssql, Clickhouse, Redis, Mongodb, Cassandra,
};
enum class TlsMode : std::uint8_t { Disable, Prefer, Require, VerifyCa, VerifyFull };
enum class SshAuthKind : std::uint8_t { Agent, PrivateKey, Password };
enum class AiPrivacyPolicy : std::uint8_t { Always, Ask, Never };
enum class EnvironmentKind : std::uint8_t { Local, Staging, Production };
enum class SafeModeLevel : std::uint8_t { Off, Alert, Guarded };

// The one lower-case word of each variant, as written in JSON.
std::string_view to_word(EngineKind v) noexcept;
std::string_view to_word(TlsMode v) noexcept;
std::string_view to_word(SshAuthKind v) noexcept;
std::string_view to_word(AiPrivacyPolicy v) noexcept;
std::string_view to_word(EnvironmentKind v) noexcept;
std::string_view to_word(SafeModeLevel v) noexcept;

}  // namespace tw
