/*
 * Writes connection settings as JSON, from a single SSH block up to a whole list. The list writer
 * and serialize each set up a writer and hand it to the connection's write_json, which in turn
 * passes it to the SSH block, so nested objects land in the same output. Members are written in a
 * fixed order. No password is among them, only secret_envelope_id.
 */
#include "tw/core/connection.hpp"

namespace tw {
namespace {

void text(json::JsonWriter& w, std::string_view name, const std::string& v) {
  w.key(name);
  w.string(v);
}

}  // namespace

void SshConfig::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member("enabled", enabled);
  text(w, "host", host);
  w.member_u64("port", port);
  text(w, "username", username);
  w.member("auth_kind", to_word(auth_kind));
  w.member_opt_string("private_key_path", private_key_path);
  w.member_opt_string("jump_host", jump_host);
  w.end_object();
}

void ConnectionConfig::write_json(json::JsonWriter& w) const {
  w.begin_object();
  text(w, "id", id);
  text(w, "name", name);
  w.member("engine", to_word(engine));
  w.member("environment", to_word(environment));
  text(w, "host", host);
  w.member_u64("port", port);
  w.member_opt_string("database", database);
  w.member_opt_string("username", username);
  w.member_opt_string("file_path", file_path);
  w.member("tls_mode", to_word(tls_mode));
  w.member_opt_string("tls_ca_path", tls_ca_path);
  // The key is written before the test, so a value must follow in both branches: a connection
  // without SSH settings gets null, not a missing member.
  w.key("ssh");
  if (ssh) {
    ssh->write_json(w);
  } else {
    w.null();
  }
  w.member("safe_mode", to_word(safe_mode));
  w.member("ai_policy", to_word(ai_policy));
  w.member_opt_string("folder", folder);
  w.key("tags");
  // Tags keep their order; none gives an empty array.
  w.begin_array();
  for (const auto& t : tags) w.string(t);
  w.end_array();
  w.member("favorite", favorite);
  w.member_opt_string("secret_envelope_id", secret_envelope_id);
  w.member("read_only", read_only);
  w.end_object();
}

void ConnectionConfig::serialize(std::string& out) const {
  json::JsonWriter w(out, json::Layout::Compact);
  write_json(w);
}

std::string connections_to_json(const std::vector<ConnectionConfig>& list, json::Layout layout) {
  std::string out;
  json::JsonWriter w(out, layout);
  w.begin_array();
  for (const auto& c : list) c.write_json(w);
  w.end_array();
  return out;
}

}  // namespace tw
