/*
 * Tests the import of a connection list from property-list text to finished records. Small
 * builders assemble the XML, so a test states only the keys it is about, and the import runs
 * through the real parser. One large fixture compares whole records as JSON; the other tests take
 * one group of keys at a time and check the fields derived from it. The last ones cover unreadable
 * input and the order in which nested entries are found.
 */
#include "tw/foreign_import/tableplus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::foreign_import {
namespace {

std::string entry(std::string_view body) {
  return "<dict>" + std::string(body) + "</dict>";
}

// The value goes in unescaped, so a "&" or "<" in it would be read as markup.
std::string kv(std::string_view key, std::string_view value) {
  return "<key>" + std::string(key) + "</key><string>" + std::string(value) + "</string>";
}

// Puts the entries into one array behind an XML declaration and a DOCTYPE, so the import has to
// skip both before it reaches a value.
std::string plist(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<array>\n" +
         std::string(body) + "\n</array>\n</plist>\n";
}

// The records' JSON with every id replaced, after checking that each id is a fresh UUID v7.
std::string records_json(std::vector<ConnectionConfig> list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id.size(), 36u);
    // The version digit of a UUID follows two groups and two dashes: 8 + 1 + 4 + 1 = 14.
    EXPECT_EQ(list[i].id[14], '7');
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(list[i].id, list[j].id);
    // Ids change from run to run, so a fixed word replaces them before the comparison. The list is
    // passed by value, which leaves the caller's records as they were.
    list[i].id = "ID";
  }
  return connections_to_json(list, json::Layout::Compact);
}

// All bodies share one array, so the records come back in the order given. It also means that one
// malformed body would lose the others.
std::vector<ConnectionConfig> import_entries(const std::vector<std::string>& bodies) {
  std::string body;
  for (const auto& b : bodies) body += entry(b);
  return import_tableplus_plist_xml(plist(body));
}

// A connection list with several engines, the client's misspelt key, nested groups and
// entries that must be dropped.
TEST(Tableplus, ConnectionListFixture) {
  // The first entry sets nearly all the keys, with blanks, capitals and a plus sign to be cleaned
  // up, and gives both spellings of the environment. The sqlite entry leaves most keys out. Four
  // entries follow whose driver is unknown, missing, empty or not a text. The mysql entry lies two
  // dictionaries down, and the last entry holds a redis dictionary inside a connection.
  const std::string xml =
      plist(entry(kv("ConnectionName", "Prod PG") + kv("Driver", " PostgreSQL ") +
                  kv("DatabaseHost", "db.internal") + kv("DatabasePort", " +6543 ") +
                  kv("DatabaseName", "sales") + kv("DatabaseUser", "alice") +
                  kv("DatabasePassword", "hunter2") + kv("Enviroment", "prod") +
                  kv("Environment", "stg") + kv("TlsMode", "strict") + kv("GroupID", "G-1") +
                  kv("OverSSH", "1") + kv("ServerAddress", "bastion") + kv("ServerPort", "2222") +
                  kv("ServerUser", "ops") + kv("ServerPrivateKeyName", "id_ed25519") +
                  "<key>Tags</key><array><string>x</string></array>") +
            "\n<!-- a comment between entries -->\n" +
            entry(kv("Driver", "sqlite") + kv("DatabaseName", "x.db") +
                  kv("DatabasePort", "99999") + kv("Environment", "Staging")) +
            entry(kv("Driver", "oracle") + kv("ConnectionName", "dropped: unknown driver")) +
            entry(kv("ConnectionName", "dropped: no driver")) +
            entry(kv("Driver", "") + kv("ConnectionName", "dropped: empty driver")) +
            entry("<key>Driver</key><array/><key>ConnectionName</key><string>dropped: driver not "
                  "text</string>") +
            entry("<key>Group</key>" +
                  entry("<key>Inner</key>" +
                        entry(kv("Driver", "mysql") + kv("DatabaseHost", "") + kv("TlsMode", " ") +
                              kv("TlsKeyName", "my-key") + kv("OverSSH", "FALSE") +
                              kv("ServerAddress", "bastion")))) +
            entry(kv("Driver", "COCKROACH") + kv("DatabasePort", "0") + kv("OverSSH", " false ") +
                  kv("ServerAddress", "b") + "<key>Nested</key>" + entry(kv("Driver", "redis"))));
  // Four records are expected. In the first, the misspelt "prod" beats "stg" and "strict" only
  // requires TLS. In the second, port 99999 is out of range, so the default of 0 applies, and the
  // database name doubles as the file path. In the third, a blank TLS mode passes the choice to
  // "my-key", which requires TLS. In the fourth, port 0 is kept, and the redis dictionary is
  // missing because the search does not enter a connection.
  const std::string expected =
      "["
      "{\"id\":\"ID\",\"name\":\"Prod PG\",\"engine\":\"postgres\",\"environment\":"
      "\"production\",\"host\":\"db.internal\",\"port\":6543,\"database\":\"sales\","
      "\"username\":\"alice\",\"file_path\":null,\"tls_mode\":\"require\",\"tls_ca_path\":null,"
      "\"ssh\":{\"enabled\":true,\"host\":\"bastion\",\"port\":2222,\"username\":\"ops\","
      "\"auth_kind\":\"private_key\",\"private_key_path\":\"id_ed25519\",\"jump_host\":null},"
      "\"safe_mode\":\"guarded\",\"ai_policy\":\"ask\",\"folder\":\"G-1\",\"tags\":"
      "[\"imported-tableplus\"],\"favorite\":false,\"secret_envelope_id\":null,"
      "\"read_only\":false},"
      "{\"id\":\"ID\",\"name\":\"Imported Sq\",\"engine\":\"sqlite\",\"environment\":"
      "\"staging\",\"host\":\"\",\"port\":0,\"database\":\"x.db\",\"username\":null,"
      "\"file_path\":\"x.db\",\"tls_mode\":\"prefer\",\"tls_ca_path\":null,\"ssh\":null,"
      "\"safe_mode\":\"alert\",\"ai_policy\":\"ask\",\"folder\":null,\"tags\":"
      "[\"imported-tableplus\"],\"favorite\":false,\"secret_envelope_id\":null,"
      "\"read_only\":false},"
      "{\"id\":\"ID\",\"name\":\"Imported My\",\"engine\":\"mysql\",\"environment\":\"local\","
      "\"host\":\"\",\"port\":3306,\"database\":null,\"username\":null,\"file_path\":null,"
      "\"tls_mode\":\"require\",\"tls_ca_path\":null,\"ssh\":null,\"safe_mode\":\"off\","
      "\"ai_policy\":\"ask\",\"folder\":null,\"tags\":[\"imported-tableplus\"],"
      "\"favorite\":false,\"secret_envelope_id\":null,\"read_only\":false},"
      "{\"id\":\"ID\",\"name\":\"Imported Pg\",\"engine\":\"postgres\",\"environment\":"
      "\"local\",\"host\":\"\",\"port\":0,\"database\":null,\"username\":null,"
      "\"file_path\":null,\"tls_mode\":\"prefer\",\"tls_ca_path\":null,\"ssh\":null,"
      "\"safe_mode\":\"off\",\"ai_policy\":\"ask\",\"folder\":null,\"tags\":"
      "[\"imported-tableplus\"],\"favorite\":false,\"secret_envelope_id\":null,"
      "\"read_only\":false}"
      "]";
  const auto records = import_tableplus_plist_xml(xml);
  EXPECT_EQ(records_json(records), expected);
  std::string all;
  for (const auto& r : records) r.serialize(all);
  // The password stood in the first entry, so its absence from the serialized records shows that
  // it reached none of the fields written there.
  EXPECT_EQ(all.find("hunter2"), std::string::npos);
}

TEST(Tableplus, DriverWords) {
  // No engine means that the entry must be dropped. "sqlserver" is such a case although URLs
  // accept it as a scheme, and a driver of blanks trims to an empty word.
  const std::pair<std::string, std::optional<EngineKind>> cases[] = {
      {"postgres", EngineKind::Postgres},
      {"postgresql", EngineKind::Postgres},
      {"cockroach", EngineKind::Postgres},
      {"MySQL", EngineKind::Mysql},
      {"mariadb", EngineKind::Mysql},
      {"sqlite", EngineKind::Sqlite},
      {"duckdb", EngineKind::Duckdb},
      {"mssql", EngineKind::Mssql},
      {"MicrosoftSQLServer", EngineKind::Mssql},
      {"clickhouse", EngineKind::Clickhouse},
      {"redis", EngineKind::Redis},
      {"mongodb", EngineKind::Mongodb},
      {"cassandra", EngineKind::Cassandra},
      {"oracle", std::nullopt},
      {"sqlserver", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& [word, engine] : cases) {
    const auto r = import_entries({kv("Driver", word)});
    // Stops the test on a wrong count, because the next check indexes the first record.
    ASSERT_EQ(r.size(), engine ? 1u : 0u) << word;
    if (engine) {
      EXPECT_EQ(r[0].engine, *engine) << word;
    }
  }
}

TEST(Tableplus, PortsEnvironmentAndNames) {
  // 5432 is the Postgres default and marks a text that was refused: too large, not a number,
  // empty, a sign without digits, or negative. Blanks and a leading plus are accepted, and 0 and
  // 65535 are the ends of the range.
  const std::pair<std::string, std::uint16_t> ports[] = {
      {"99999", 5432}, {"abc", 5432},     {"", 5432}, {"+", 5432},
      {"-1", 5432},    {" +6543 ", 6543}, {"0", 0},   {"65535", 65535},
  };
  for (const auto& [text, port] : ports) {
    const auto r = import_entries({kv("Driver", "postgres") + kv("DatabasePort", text)});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].port, port) << text;
  }
  // Safe mode is checked beside the environment because it is derived from it. In the third row
  // the misspelt key is present but empty, which still hides "prod" under the correct spelling.
  const std::tuple<std::string, EnvironmentKind, SafeModeLevel> envs[] = {
      {kv("Enviroment", "prod") + kv("Environment", "stg"), EnvironmentKind::Production,
       SafeModeLevel::Guarded},
      {kv("Environment", " STAGE "), EnvironmentKind::Staging, SafeModeLevel::Alert},
      {kv("Enviroment", "") + kv("Environment", "prod"), EnvironmentKind::Local,
       SafeModeLevel::Off},
      {kv("Environment", "production"), EnvironmentKind::Production, SafeModeLevel::Guarded},
      {"", EnvironmentKind::Local, SafeModeLevel::Off},
  };
  for (const auto& [body, env, safe] : envs) {
    // The row's body comes after the driver; an empty body shows the result when neither spelling
    // is present.
    const auto r = import_entries({kv("Driver", "mysql") + body});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].environment, env) << body;
    EXPECT_EQ(r[0].safe_mode, safe) << body;
  }
  // The duckdb entry has both a path and a name, so the name must not replace the path. The
  // postgres entry shows that a path means nothing to a server engine, and that an empty
  // connection name counts as missing.
  const auto sq = import_entries(
      {kv("Driver", "duckdb") + kv("DatabasePath", "/p.duckdb") + kv("DatabaseName", "n"),
       kv("Driver", "postgres") + kv("DatabasePath", "/p") + kv("ConnectionName", "")});
  ASSERT_EQ(sq.size(), 2u);
  EXPECT_EQ(sq[0].file_path, "/p.duckdb");
  // The name remains the database even though the file path came from its own key.
  EXPECT_EQ(sq[0].database, "n");
  EXPECT_EQ(sq[0].name, "Imported Dk");
  EXPECT_FALSE(sq[1].file_path);
  EXPECT_EQ(sq[1].name, "Imported Pg");
}

TEST(Tableplus, TlsWords) {
  // A connection list reads "strict" (and any unknown word) as require, unlike a URL.
  const std::pair<std::string, TlsMode> cases[] = {
      {kv("TlsMode", "strict"), TlsMode::Require},
      {kv("TlsMode", "0"), TlsMode::Disable},
      {kv("TlsMode", " Disabled "), TlsMode::Disable},
      {kv("TlsMode", "preferred"), TlsMode::Prefer},
      {kv("TlsMode", "verify_ca"), TlsMode::VerifyCa},
      {kv("TlsMode", "VERIFY_IDENTITY"), TlsMode::VerifyFull},
      {kv("TlsMode", "required"), TlsMode::Require},
      {kv("TlsMode", "") + kv("TlsKeyName", "anything"), TlsMode::Require},
      {kv("TlsMode", "") + kv("TlsKeyName", ""), TlsMode::Prefer},
      {kv("TlsKeyName", "false"), TlsMode::Disable},
      {kv("TlsMode", "allow") + kv("TlsKeyName", "verify-full"), TlsMode::Prefer},
      {"", TlsMode::Prefer},
  };
  // "TlsMode" wins whenever it is not blank: "allow" gives Prefer although "TlsKeyName" says
  // "verify-full". An empty one hands over to "TlsKeyName", where an unknown word such as
  // "anything" requires TLS. With both empty or missing, Prefer is the default.
  for (const auto& [body, mode] : cases) {
    const auto r = import_entries({kv("Driver", "postgres") + body});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tls_mode, mode) << body;
  }
}

TEST(Tableplus, Ssh) {
  // One tunnel setting and its outcome. When `present` is false the fields after it are not
  // compared.
  struct Case {
    std::string body;
    bool present;
    std::uint16_t port;
    SshAuthKind auth;
    std::string user;
  };
  // "FALSE" and "0" switch the tunnel off despite an address, while "no" is not an off word and
  // leaves it on. The unreadable port "x" becomes 22, a key name changes the method from agent to
  // private key, and "true" alone cannot make up for an empty address.
  const Case cases[] = {
      {kv("OverSSH", "FALSE") + kv("ServerAddress", "b"), false, 0, SshAuthKind::Agent, ""},
      {kv("OverSSH", "0") + kv("ServerAddress", "b"), false, 0, SshAuthKind::Agent, ""},
      {kv("ServerAddress", "bastion"), true, 22, SshAuthKind::Agent, ""},
      {kv("OverSSH", "no") + kv("ServerAddress", "b") + kv("ServerPort", "x"), true, 22,
       SshAuthKind::Agent, ""},
      {kv("ServerAddress", "b") + kv("ServerPort", "2200") + kv("ServerUser", "") +
           kv("ServerPrivateKeyName", "k"),
       true, 2200, SshAuthKind::PrivateKey, ""},
      {kv("ServerAddress", "b") + kv("ServerUser", "u"), true, 22, SshAuthKind::Agent, "u"},
      {kv("OverSSH", "true") + kv("ServerAddress", ""), false, 0, SshAuthKind::Agent, ""},
  };
  for (const auto& c : cases) {
    const auto r = import_entries({kv("Driver", "postgres") + c.body});
    ASSERT_EQ(r.size(), 1u);
    // Has to stop the test on a mismatch, since the checks below dereference the tunnel.
    ASSERT_EQ(r[0].ssh.has_value(), c.present) << c.body;
    if (!c.present) continue;
    EXPECT_TRUE(r[0].ssh->enabled);
    EXPECT_EQ(r[0].ssh->port, c.port) << c.body;
    EXPECT_EQ(r[0].ssh->auth_kind, c.auth) << c.body;
    // A missing user and an empty one both give an empty text, since the field is a plain string
    // and not an optional.
    EXPECT_EQ(r[0].ssh->username, c.user) << c.body;
  }
}

// The import has no error result: unreadable input shows only as fewer records or none.
TEST(Tableplus, UnreadableTextYieldsWhatCameBefore) {
  EXPECT_TRUE(import_tableplus_plist_xml("").empty());
  EXPECT_TRUE(import_tableplus_plist_xml("not a property list at all").empty());
  // JSON contains no tags, so the reader finds no value in it, even though the key name would fit.
  EXPECT_TRUE(import_tableplus_plist_xml("{\"Driver\":\"postgres\"}").empty());
  // A fault inside the one top-level array loses every entry in it.
  EXPECT_TRUE(import_tableplus_plist_xml("<array>" + entry(kv("Driver", "mysql")) +
                                         "<dict><key>x</key></dict></array>")
                  .empty());
  // Top-level values read before a failing one are kept.
  const auto kept = import_tableplus_plist_xml(entry(kv("Driver", "mysql")) +
                                               entry(kv("Driver", "redis")) + "<!-- unterminated");
  // The two dictionaries stand side by side with no array around them, so each is parsed and
  // mapped before the next is read. The unterminated comment then stops the third read without
  // touching the first two.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].engine, EngineKind::Mysql);
  EXPECT_EQ(kept[1].engine, EngineKind::Redis);
}

TEST(Tableplus, NestedConnectionsFollowKeyOrder) {
  const std::string xml = "<dict><key>zeta</key>" + entry(kv("Driver", "redis")) +
                          "<key>alpha</key><array>" + entry(kv("Driver", "mysql")) +
                          entry(kv("Driver", "sqlite")) + "</array></dict>";
  std::vector<ConnectionEntry> found;
  const auto parsed = parse_plist_value_depth(xml, 0);
  ASSERT_TRUE(parsed);
  // Calls the collector directly, which shows the raw entries in the order found, without the
  // mapping to records.
  collect_connection_dicts(parsed->value, found);
  ASSERT_EQ(found.size(), 3u);
  // "alpha" sorts before "zeta", so its array comes first although the document lists it last.
  // Within the array the written order holds: mysql, then sqlite.
  EXPECT_EQ(found[0].at("Driver"), "mysql");
  EXPECT_EQ(found[1].at("Driver"), "sqlite");
  EXPECT_EQ(found[2].at("Driver"), "redis");
}

}  // namespace
}  // namespace tw::foreign_import
