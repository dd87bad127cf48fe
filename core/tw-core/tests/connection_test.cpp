/*
 * Fixes the exact JSON of a connection's settings, member by member and in order. Each test starts
 * from a configuration that has only an id and a name, changes what it is about, serializes into a
 * string and compares the bytes. Because whole strings are compared, a new member, a changed
 * default or a different order makes these tests fail. Lists go through connections_to_json, which
 * must agree with the output for a single connection.
 */
#include "tw/core/connection.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

// Sets only the id and the name; everything else keeps its default, so the tests built on it also
// pin those defaults.
ConnectionConfig bare() {
  ConnectionConfig c;
  c.id = "0190a0b0-0000-7000-8000-000000000000";
  c.name = "local db";
  return c;
}

TEST(ConnectionJson, AllOptionalsAbsentStillNineteenMembers) {
  // Absent optionals are written as null and an empty tag list as [], so the set of members does
  // not depend on which settings are filled in.
  std::string out;
  bare().serialize(out);
  EXPECT_EQ(out,
            R"({"id":"0190a0b0-0000-7000-8000-000000000000","name":"local db","engine":"postgres",)"
            R"("environment":"local","host":"","port":0,"database":null,"username":null,)"
            R"("file_path":null,"tls_mode":"disable","tls_ca_path":null,"ssh":null,)"
            R"("safe_mode":"off","ai_policy":"always","folder":null,"tags":[],"favorite":false,)"
            R"("secret_envelope_id":null,"read_only":false})");
}

TEST(ConnectionJson, EveryFieldSetWithSsh) {
  ConnectionConfig c = bare();
  c.engine = EngineKind::Clickhouse;
  c.environment = EnvironmentKind::Production;
  c.host = "db.example";
  // The largest 16-bit port, which would turn negative if it were written through a signed 16-bit
  // type.
  c.port = 65535;
  c.database = "";  // present but empty: a string, not null
  c.username = "admin";
  c.file_path = "/tmp/x.db";
  c.tls_mode = TlsMode::VerifyCa;
  c.tls_ca_path = "/ca.pem";
  // The tunnel is switched off, yet the object must still be written in full: null stands for no
  // SSH settings at all, not for disabled ones. The initializer is positional, so reordering the
  // fields of SshConfig changes what is tested here.
  c.ssh = SshConfig{false, "jump", 0, "", SshAuthKind::PrivateKey, std::nullopt, std::nullopt};
  c.safe_mode = SafeModeLevel::Guarded;
  c.ai_policy = AiPrivacyPolicy::Never;
  c.folder = "prod";
  c.tags = {"a", "b c"};
  c.favorite = true;
  c.secret_envelope_id = "env-1";
  c.read_only = true;
  std::string out;
  c.serialize(out);
  EXPECT_EQ(
      out,
      R"({"id":"0190a0b0-0000-7000-8000-000000000000","name":"local db","engine":"clickhouse",)"
      R"("environment":"production","host":"db.example","port":65535,"database":"",)"
      R"("username":"admin","file_path":"/tmp/x.db","tls_mode":"verify_ca",)"
      R"("tls_ca_path":"/ca.pem","ssh":{"enabled":false,"host":"jump","port":0,)"
      R"("username":"","auth_kind":"private_key","private_key_path":null,"jump_host":null},)"
      R"("safe_mode":"guarded","ai_policy":"never","folder":"prod","tags":["a","b c"],)"
      R"("favorite":true,"secret_envelope_id":"env-1","read_only":true})");
}

TEST(ConnectionJson, SshWithPathsAndFullPort) {
  // Complements the previous test: here the two optional SSH members hold values, and the SSH
  // settings are written on their own through a writer. The "~" must come out as it is, not
  // expanded to a home directory.
  const SshConfig s{true, "h", 65535, "me", SshAuthKind::Password, "~/.ssh/id", "bastion"};
  std::string out;
  json::JsonWriter w(out);
  s.write_json(w);
  EXPECT_EQ(out,
            R"({"enabled":true,"host":"h","port":65535,"username":"me","auth_kind":"password",)"
            R"("private_key_path":"~/.ssh/id","jump_host":"bastion"})");
}

TEST(ConnectionJson, StringsEscapedAsJsonRequiresAndNoFurther) {
  ConnectionConfig c = bare();
  // Mixes characters that must be escaped with some that must not: quotes, backslashes and control
  // characters below 0x20 are escaped, while 0x7F, the slash and the UTF-8 bytes of é pass
  // through. The expected text is split around "\x7F" because a raw string literal does not
  // interpret escapes.
  c.name = std::string("q\"b\\n\nt\tc\x01 d\x7F \xC3\xA9\b\f\r/\x1F");
  std::string out;
  c.serialize(out);
  EXPECT_NE(out.find(R"("name":"q\"b\\n\nt\tc\u0001 d)"
                     "\x7F"
                     R"( é\b\f\r/\u001f")"),
            std::string::npos)
      << out;
}

TEST(ConnectionJson, SerializeAppends) {
  // The text already present must survive; the eight characters compared are "[" plus the start of
  // the object.
  std::string out = "[";
  bare().serialize(out);
  EXPECT_EQ(out.substr(0, 8), "[{\"id\":\"");
}

TEST(ConnectionJson, ListsCompactAndIndented) {
  EXPECT_EQ(connections_to_json({}), "[]");
  std::string one;
  bare().serialize(one);
  // The expected list is assembled from the single form, so this test checks only the brackets and
  // commas and needs no edit when a member is added.
  EXPECT_EQ(connections_to_json({bare()}), std::string("[").append(one).append("]"));
  EXPECT_EQ(connections_to_json({bare(), bare()}),
            std::string("[").append(one).append(",").append(one).append("]"));

  ConnectionConfig c = bare();
  c.tags = {"x"};
  // A default SshConfig, unlike an absent one, prints an object and brings its own defaults: port
  // 22 and agent authentication, whereas the connection's own port defaults to 0.
  c.ssh = SshConfig{};
  const std::string indented = connections_to_json({c}, json::Layout::Indented);
  EXPECT_EQ(indented,
            "[\n"
            "  {\n"
            "    \"id\": \"0190a0b0-0000-7000-8000-000000000000\",\n"
            "    \"name\": \"local db\",\n"
            "    \"engine\": \"postgres\",\n"
            "    \"environment\": \"local\",\n"
            "    \"host\": \"\",\n"
            "    \"port\": 0,\n"
            "    \"database\": null,\n"
            "    \"username\": null,\n"
            "    \"file_path\": null,\n"
            "    \"tls_mode\": \"disable\",\n"
            "    \"tls_ca_path\": null,\n"
            "    \"ssh\": {\n"
            "      \"enabled\": false,\n"
            "      \"host\": \"\",\n"
            "      \"port\": 22,\n"
            "      \"username\": \"\",\n"
            "      \"auth_kind\": \"agent\",\n"
            "      \"private_key_path\": null,\n"
            "      \"jump_host\": null\n"
            "    },\n"
            "    \"safe_mode\": \"off\",\n"
            "    \"ai_policy\": \"always\",\n"
            "    \"folder\": null,\n"
            "    \"tags\": [\n"
            "      \"x\"\n"
            "    ],\n"
            "    \"favorite\": false,\n"
            "    \"secret_envelope_id\": null,\n"
            "    \"read_only\": false\n"
            "  }\n"
            "]");
  // An empty array stays on one line in the indented layout too.
  EXPECT_EQ(connections_to_json({}, json::Layout::Indented), "[]");
}

}  // namespace
}  // namespace tw
