/*
 * Turns property-list text into connection records. Top-level values are parsed one after another,
 * each is searched depth-first for dictionaries with a "Driver" key, and each of those becomes a
 * record or is dropped when its driver is not a known word. A usable driver is the one thing an
 * entry must have: other keys that are missing or unreadable fall back to a default instead of
 * failing the entry. The same search also serves callers who want the raw texts rather than
 * records.
 */
#include "tw/foreign_import/tableplus.hpp"

#include <optional>

#include "port.hpp"
#include "tw/core/unicode.hpp"
#include "tw/core/uuid.hpp"
#include "tw/foreign_import/engines.hpp"

namespace tw::foreign_import {
namespace {

// Calls `visit` with each dictionary that has a "Driver" key found in `value`, in order; such a
// dictionary is not searched further.
template <class Visit>
void for_each_connection_dict(const PlistValue& value, Visit& visit) {
  if (value.is_array()) {
    for (const auto& item : value.array()) for_each_connection_dict(item, visit);
    return;
  }
  if (!value.is_dict()) return;
  const PlistDict& dict = value.dict();
  // Only the key's presence counts here. A "Driver" that holds an array still ends the search in
  // this dictionary, and map_entry then drops it.
  if (!dict.contains("Driver")) {
    // The dictionary yields its keys in sorted order, so nested connections come out by key and
    // not as the document lists them.
    for (const auto& [key, inner] : dict) for_each_connection_dict(inner, visit);
    return;
  }
  visit(dict);
}

// The text of a connection entry's key; none when the key is missing or its value is not a text.
// Entries are read where the parsed list holds them, so only the texts mapped are ever copied: a
// password entry, should a file hold one, is never copied or looked up.
const std::string* find_entry(const PlistDict& entry, std::string_view key) {
  const auto it = entry.find(key);
  // The pointer refers into `entry`, so it is valid only while the parsed value lives.
  return it == entry.end() || !it->second.is_text() ? nullptr : &it->second.text();
}

// Treats an empty text like a missing key. Nothing is trimmed, so a text of blanks counts as
// present.
std::optional<std::string> non_empty(const PlistDict& entry, std::string_view key) {
  const std::string* v = find_entry(entry, key);
  if (v == nullptr || v->empty()) return std::nullopt;
  return *v;
}

std::string word_of(std::string_view text) {
  return unicode::ascii_lower(unicode::trim(text));
}

// Matches whole words after trimming and lowering, so " PostgreSQL " is found. The list differs
// from the URL schemes: "sqlserver" is unknown here.
std::optional<EngineKind> engine_from_driver(std::string_view driver) {
  const std::string w = word_of(driver);
  if (w == "postgres" || w == "postgresql" || w == "cockroach") return EngineKind::Postgres;
  if (w == "mysql" || w == "mariadb") return EngineKind::Mysql;
  if (w == "sqlite") return EngineKind::Sqlite;
  if (w == "duckdb") return EngineKind::Duckdb;
  if (w == "mssql" || w == "microsoftsqlserver") return EngineKind::Mssql;
  if (w == "clickhouse") return EngineKind::Clickhouse;
  if (w == "redis") return EngineKind::Redis;
  if (w == "mongodb") return EngineKind::Mongodb;
  if (w == "cassandra") return EngineKind::Cassandra;
  return std::nullopt;
}

// Empty and unknown words fall to Local, for which map_entry turns safe mode off.
EnvironmentKind environment_from(std::string_view text) {
  const std::string w = word_of(text);
  if (w == "stg" || w == "stage" || w == "staging") return EnvironmentKind::Staging;
  if (w == "prod" || w == "production") return EnvironmentKind::Production;
  return EnvironmentKind::Local;
}

// The connection list's own reading of TLS words: unlike in URLs, "strict" (and any other
// unknown non-empty word) only requires TLS.
TlsMode tls_from_word(std::string_view word) {
  // Expects a word already through word_of and not empty; an empty one would fall to the last line
  // and require TLS.
  if (word == "0" || word == "false" || word == "none" || word == "disable" || word == "disabled") {
    return TlsMode::Disable;
  }
  if (word == "allow" || word == "prefer" || word == "preferred") return TlsMode::Prefer;
  if (word == "verify-ca" || word == "verify_ca") return TlsMode::VerifyCa;
  if (word == "verify-full" || word == "verify_full" || word == "verify_identity") {
    return TlsMode::VerifyFull;
  }
  return TlsMode::Require;
}

// A text that is no port, such as "99999", gives the fallback just as a missing key does. "0" is a
// readable port and is kept.
std::uint16_t port_or(const PlistDict& entry, std::string_view key, std::uint16_t fallback) {
  const std::string* v = find_entry(entry, key);
  if (v == nullptr) return fallback;
  return parse_port(unicode::trim(*v)).value_or(fallback);
}

// A tunnel exists when an address is given and "OverSSH" does not deny it. Only "false" and "0"
// deny it: a missing key or a word like "no" leaves the decision to the address.
std::optional<SshConfig> ssh_from(const PlistDict& entry) {
  if (const std::string* over = find_entry(entry, "OverSSH")) {
    const std::string_view t = unicode::trim(*over);
    if (unicode::iequals_ascii(t, "false") || t == "0") return std::nullopt;
  }
  auto address = non_empty(entry, "ServerAddress");
  if (!address) return std::nullopt;
  SshConfig ssh;
  ssh.enabled = true;
  ssh.host = std::move(*address);
  ssh.port = port_or(entry, "ServerPort", 22);
  const std::string* user = find_entry(entry, "ServerUser");
  ssh.username = user != nullptr ? *user : std::string();
  ssh.private_key_path = non_empty(entry, "ServerPrivateKeyName");
  // The key name decides the method: with none given, the SSH agent is used.
  ssh.auth_kind = ssh.private_key_path ? SshAuthKind::PrivateKey : SshAuthKind::Agent;
  ssh.jump_host = std::nullopt;
  return ssh;
}

std::optional<ConnectionConfig> map_entry(const PlistDict& entry) {
  const std::string* driver = find_entry(entry, "Driver");
  // Needed because the search accepts a "Driver" of any type, while only a text can name an
  // engine.
  if (driver == nullptr) return std::nullopt;
  const auto engine = engine_from_driver(*driver);
  if (!engine) return std::nullopt;

  ConnectionConfig c;
  c.id = uuid_v7();
  c.engine = *engine;
  if (auto n = non_empty(entry, "ConnectionName")) {
    c.name = std::move(*n);
  } else {
    c.name = "Imported " + std::string(engine_abbreviation(*engine));
  }
  // The misspelt key is the one the client writes; the correct spelling is a fallback.
  if (const std::string* env = find_entry(entry, "Enviroment")) {
    // Presence is enough to win, so an empty misspelt key gives Local and a correctly spelt one
    // beside it is not read.
    c.environment = environment_from(*env);
  } else if (const std::string* env2 = find_entry(entry, "Environment")) {
    c.environment = environment_from(*env2);
  } else {
    c.environment = EnvironmentKind::Local;
  }
  const std::string* host = find_entry(entry, "DatabaseHost");
  c.host = host != nullptr ? *host : std::string();
  c.port = port_or(entry, "DatabasePort", default_port(*engine));
  c.database = non_empty(entry, "DatabaseName");
  c.username = non_empty(entry, "DatabaseUser");
  // File engines prefer "DatabasePath" and fall back to the name, which also stays in `database`:
  // a lone name "x.db" fills both fields.
  if (*engine == EngineKind::Sqlite || *engine == EngineKind::Duckdb) {
    c.file_path = non_empty(entry, "DatabasePath");
    if (!c.file_path) c.file_path = non_empty(entry, "DatabaseName");
  }
  c.tls_mode = TlsMode::Prefer;
  // The first word that is not blank decides. With "TlsMode" blank and "TlsKeyName" set to
  // "my-key", the result is Require; with both blank, Prefer stands.
  for (std::string_view key : {"TlsMode", "TlsKeyName"}) {
    const std::string* v = find_entry(entry, key);
    if (v == nullptr) continue;
    const std::string w = word_of(*v);
    if (!w.empty()) {
      c.tls_mode = tls_from_word(w);
      break;
    }
  }
  c.tls_ca_path = std::nullopt;
  c.ssh = ssh_from(entry);
  // Safe mode follows the environment, so this must come after the environment is settled.
  switch (c.environment) {
    case EnvironmentKind::Local:
      c.safe_mode = SafeModeLevel::Off;
      break;
    case EnvironmentKind::Staging:
      c.safe_mode = SafeModeLevel::Alert;
      break;
    case EnvironmentKind::Production:
      c.safe_mode = SafeModeLevel::Guarded;
      break;
  }
  c.ai_policy = AiPrivacyPolicy::Ask;
  c.folder = non_empty(entry, "GroupID");
  c.tags = {"imported-tableplus"};
  c.favorite = false;
  c.secret_envelope_id = std::nullopt;
  c.read_only = false;
  return c;
}

}  // namespace

// Appends to `out` without clearing it. Values that are arrays or dictionaries are left out of the
// copied entry.
void collect_connection_dicts(const PlistValue& value, std::vector<ConnectionEntry>& out) {
  auto copy_texts = [&](const PlistDict& dict) {
    ConnectionEntry entry;
    for (const auto& [key, inner] : dict) {
      if (inner.is_text()) entry.emplace(key, inner.text());
    }
    out.push_back(std::move(entry));
  };
  for_each_connection_dict(value, copy_texts);
}

std::vector<ConnectionConfig> import_tableplus_plist_xml(std::string_view xml) {
  std::vector<ConnectionConfig> out;
  // Named because the search takes its visitor by lvalue reference, which a temporary lambda could
  // not bind to.
  auto map_into_out = [&](const PlistDict& entry) {
    if (auto c = map_entry(entry)) out.push_back(std::move(*c));
  };
  std::string_view rest = xml;
  // Stops at the first value that cannot be read, keeping the records found before it. A fault
  // inside a value loses that whole value, because nothing is mapped until it has been parsed.
  while (auto parsed = parse_plist_value_depth(rest, 0)) {
    for_each_connection_dict(parsed->value, map_into_out);
    rest = parsed->rest;
  }
  return out;
}

}  // namespace tw::foreign_import
