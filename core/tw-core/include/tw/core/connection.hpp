#pragma once

// Connection settings records (ConnectionConfig, SshConfig) and their JSON forms. Records are
// plain values; they never hold a password.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tw/core/enums.hpp"
#include "tw/core/json.hpp"

namespace tw {

struct SshConfig {
  bool enabled = false;
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  SshAuthKind auth_kind = SshAuthKind::Agent;
  std::optional<std::string> private_key_path;
  std::optional<std::string> jump_host;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const SshConfig&, const SshConfig&) = default;
};

// A saved connection's settings; never holds a password.
struct ConnectionConfig {
  std::string id;
  std::string name;
  EngineKind engine = EngineKind::Postgres;
  EnvironmentKind environment = EnvironmentKind::Local;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> database;
  std::optional<std::string> username;
  std::optional<std::string> file_path;
  TlsMode tls_mode = TlsMode::Disable;
  std::optional<std::string> tls_ca_path;
  std::optional<SshConfig> ssh;
  SafeModeLevel safe_mode = SafeModeLevel::Off;
  AiPrivacyPolicy ai_policy = AiPrivacyPolicy::Always;
  std::optional<std::string> folder;
  std::vector<std::string> tags;
  bool favorite = false;
  std::optional<std::string> secret_envelope_id;
  bool read_only = false;

  void write_json(json::JsonWriter& w) const;
  // Appends the compact JSON object to `out`.
  void serialize(std::string& out) const;
  friend bool operator==(const ConnectionConfig&, const ConnectionConfig&) = default;
};

// A JSON array of records, compact or indented.
std::string connections_to_json(const std::vector<ConnectionConfig>& list,
                                json::Layout layout = json::Layout::Compact);

}  // namespace tw
