/*
 * Checks how a connection URL is turned into a ConnectionConfig, and the helpers that decode
 * percent escapes, extract the password and give engine constants. Most tests go through a local
 * `import` wrapper, which calls import_connection_url and searches the serialized record or the
 * error message for the test password before the test looks at the result. Whole-record tests
 * build the expected ConnectionConfig by hand and compare serialized text; the others walk a table
 * of URLs and check single fields. Failure cases compare the exact message, so rewording an error
 * in the importer breaks them.
 */
#include "tw/foreign_import/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tw/foreign_import/engines.hpp"

namespace tw::foreign_import {
namespace {

// Every URL with credentials in these tests carries this password; no record or message may
// show it, raw or decoded.
constexpr std::string_view kPassword = "Pa%24%24w0rd-Zq9";
// kPassword after decoding, as each "%24" stands for "$". The two must change together, and both
// must keep the ending "Zq9", which expect_no_password searches for by itself.
constexpr std::string_view kPasswordDecoded = "Pa$$w0rd-Zq9";

// Puts the escaped password between the two pieces and adds no separators, so the caller supplies
// the ":" before it and the "@" after it.
std::string with_password(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kPassword) + std::string(after);
}

// Looks for the escaped form, the decoded form and the bare tail. The tail holds no escape, so it
// reads the same before and after decoding and also reveals a leak of only the end of the
// password.
void expect_no_password(std::string_view text) {
  EXPECT_EQ(text.find(kPassword), std::string_view::npos) << text;
  EXPECT_EQ(text.find(kPasswordDecoded), std::string_view::npos) << text;
  EXPECT_EQ(text.find("Zq9"), std::string_view::npos) << text;
}

// Stands in for import_connection_url in these tests so that the leak check covers success and
// failure alike. Its checks are EXPECT, which lets the result reach the caller even when one
// fails. It also fixes InvalidArgument as the code of every import error seen here.
Result<ConnectionConfig> import(std::string_view url,
                                std::optional<std::string_view> name = std::nullopt) {
  auto r = import_connection_url(url, name);
  if (r) {
    std::string json;
    r->serialize(json);
    expect_no_password(json);
  } else {
    EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
    expect_no_password(r.error().message);
  }
  return r;
}

// Accepts the 36-character text form with lowercase hex only, so uppercase digits fail. The size
// test must come first because it makes reading id[14], the version digit, valid.
bool is_uuid_v7_text(std::string_view id) {
  if (id.size() != 36 || id[14] != '7') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A network record as the importer builds it, with the defaults filled in.
ConnectionConfig network(EngineKind engine, std::string host, std::uint16_t port, TlsMode tls,
                         bool loopback) {
  ConnectionConfig c;
  c.engine = engine;
  // The name must be built while `host` still holds its text, since the next statement moves it
  // away. Host "dbhost" on Postgres gives "Pg (dbhost)".
  c.name = std::string(engine_abbreviation(engine)) + " (" + host + ")";
  c.host = std::move(host);
  c.port = port;
  c.tls_mode = tls;
  // The caller states whether the host is loopback instead of this helper working it out, so the
  // expectation stays independent of the importer's own decision.
  c.environment = loopback ? EnvironmentKind::Local : EnvironmentKind::Staging;
  c.safe_mode = loopback ? SafeModeLevel::Off : SafeModeLevel::Alert;
  c.ai_policy = AiPrivacyPolicy::Ask;
  return c;
}

// Compares whole records through their serialized text, so a serialized field that the test never
// set is checked against its default too. `expected` is taken by value because its id is
// overwritten here.
void expect_record(const Result<ConnectionConfig>& got, ConnectionConfig expected,
                   std::string_view url) {
  // A failed ASSERT returns from this helper only; the calling test carries on with its next
  // statement.
  ASSERT_TRUE(got) << url << ": " << got.error().to_string();
  EXPECT_TRUE(is_uuid_v7_text(got->id)) << got->id;
  // The test cannot predict the id, so its shape is checked first and it is then copied across to
  // make the two texts comparable.
  expected.id = got->id;
  std::string a, b;
  got->serialize(a);
  expected.serialize(b);
  EXPECT_EQ(a, b) << url;
}

TEST(ConnectionUrl, FullPostgresUrl) {
  const std::string url =
      with_password("postgresql://alice:", "@dbhost:6543/sales?sslmode=verify-full");
  // The expected record has a username but no trace of the password, although the URL contains
  // one.
  ConnectionConfig e = network(EngineKind::Postgres, "dbhost", 6543, TlsMode::VerifyFull, false);
  e.username = "alice";
  e.database = "sales";
  expect_record(import(url), e, url);
}

TEST(ConnectionUrl, EverySchemeWithItsDefaults) {
  struct Case {
    std::string scheme;
    EngineKind engine;
    std::uint16_t port;
    TlsMode tls;
  };
  // The port follows the engine while the TLS default follows the scheme: "redis" and "rediss"
  // share 6379, but only the second starts at VerifyFull. "mongodb+srv" is strict in the same way
  // without a trailing "s".
  const Case network_cases[] = {
      {"postgres", EngineKind::Postgres, 5432, TlsMode::Prefer},
      {"postgresql", EngineKind::Postgres, 5432, TlsMode::Prefer},
      {"mysql", EngineKind::Mysql, 3306, TlsMode::Prefer},
      {"mariadb", EngineKind::Mysql, 3306, TlsMode::Prefer},
      {"mssql", EngineKind::Mssql, 1433, TlsMode::Prefer},
      {"sqlserver", EngineKind::Mssql, 1433, TlsMode::Prefer},
      {"clickhouse", EngineKind::Clickhouse, 8443, TlsMode::Prefer},
      {"clickhouses", EngineKind::Clickhouse, 8443, TlsMode::VerifyFull},
      {"redis", EngineKind::Redis, 6379, TlsMode::Prefer},
      {"rediss", EngineKind::Redis, 6379, TlsMode::VerifyFull},
      {"valkey", EngineKind::Redis, 6379, TlsMode::Prefer},
      {"mongodb", EngineKind::Mongodb, 27017, TlsMode::Prefer},
      {"mongodb+srv", EngineKind::Mongodb, 27017, TlsMode::VerifyFull},
      {"cassandra", EngineKind::Cassandra, 9042, TlsMode::Prefer},
      {"cql", EngineKind::Cassandra, 9042, TlsMode::Prefer},
  };
  // "db.example" is not a loopback host, so the last argument of network() is false and Staging
  // with Alert is expected.
  for (const auto& c : network_cases) {
    const std::string url = c.scheme + "://db.example";
    expect_record(import(url), network(c.engine, "db.example", c.port, c.tls, false), url);
    // Scheme words are case-insensitive; the TLS default still follows the scheme.
    std::string upper = c.scheme;
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    expect_record(import(upper + "://db.example"),
                  network(c.engine, "db.example", c.port, c.tls, false), upper);
  }
  const std::pair<std::string, EngineKind> file_cases[] = {
      {"sqlite", EngineKind::Sqlite},
      {"sqlite3", EngineKind::Sqlite},
      {"file", EngineKind::Sqlite},
      {"duckdb", EngineKind::Duckdb},
  };
  for (const auto& [scheme, engine] : file_cases) {
    // With three slashes, the text after "://" begins with "/", which makes the path absolute.
    const std::string url = scheme + ":///tmp/a.db";
    const auto r = import(url);
    ASSERT_TRUE(r) << url;
    EXPECT_EQ(r->engine, engine);
    EXPECT_EQ(r->file_path, "/tmp/a.db");
  }
}

TEST(ConnectionUrl, EngineConstants) {
  // File engines have no port, which default_port reports as 0.
  const std::tuple<EngineKind, std::uint16_t, std::string_view> table[] = {
      {EngineKind::Postgres, 5432, "Pg"},  {EngineKind::Mysql, 3306, "My"},
      {EngineKind::Sqlite, 0, "Sq"},       {EngineKind::Duckdb, 0, "Dk"},
      {EngineKind::Mssql, 1433, "Ms"},     {EngineKind::Clickhouse, 8443, "Ch"},
      {EngineKind::Redis, 6379, "Rd"},     {EngineKind::Mongodb, 27017, "Mg"},
      {EngineKind::Cassandra, 9042, "Cs"},
  };
  for (const auto& [engine, port, abbr] : table) {
    EXPECT_EQ(default_port(engine), port);
    EXPECT_EQ(engine_abbreviation(engine), abbr);
  }
}

TEST(ConnectionUrl, FileUrls) {
  {
    // Covers four steps at once: the outer blanks are trimmed, "?mode=ro" and "#x" are cut off,
    // "%20" becomes a space, and the rest is the path.
    const std::string url = "  sqlite:///var/db/app%20main.db?mode=ro#x  ";
    ConnectionConfig e;
    e.engine = EngineKind::Sqlite;
    e.name = "Local File DB";
    e.file_path = "/var/db/app main.db";
    e.tls_mode = TlsMode::Disable;
    e.ai_policy = AiPrivacyPolicy::Ask;
    e.folder = "LOCAL";
    expect_record(import(url), e, url);
  }
  // Text after "://" is taken as a path, with no host split off. Trimming happens before decoding,
  // which is why the blanks written as "%20" survive in " x ".
  const std::pair<std::string, std::string> paths[] = {
      {"sqlite://C:/data/a.db", "C:/data/a.db"},
      {"duckdb://user@host/x.duckdb", "user@host/x.duckdb"},  // no userinfo in file URLs
      {"sqlite://%20x%20", " x "},                            // kept untrimmed
      {"sqlite://a#b@c", "a"},
  };
  for (const auto& [url, path] : paths) {
    const auto r = import(url);
    ASSERT_TRUE(r) << url;
    EXPECT_EQ(r->file_path, path) << url;
  }
  // A name given by the caller replaces the default one and is kept exactly, outer blanks
  // included.
  const auto named = import("duckdb:///x.duckdb", "  mine ");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "  mine ");
}

TEST(ConnectionUrl, UserInfoHostAndPath) {
  struct Case {
    std::string url;
    std::optional<std::string> username;
    std::string host;
    std::uint16_t port;
    std::optional<std::string> database;
  };
  // The last "@" ends the user information, so "a@b:...@h" gives user "a@b" and host "h". An empty
  // username or an empty path gives no value, not an empty string. Only the slash that starts the
  // path is dropped, so "/a%2Fb/c" becomes "a/b/c". Ports may have a plus sign or leading zeros,
  // and 0 is accepted. IPv6 hosts lose their brackets.
  const Case cases[] = {
      {with_password("mysql://u%40corp:", "@h/db"), "u@corp", "h", 3306, "db"},
      {with_password("mysql://a@b:", "@h"), "a@b", "h", 3306, std::nullopt},
      {with_password("mysql://:", "@h"), std::nullopt, "h", 3306, std::nullopt},
      {"mysql://bob@h:3307/", "bob", "h", 3307, std::nullopt},
      {"postgres://h/a%2Fb/c", std::nullopt, "h", 5432, "a/b/c"},
      {"postgres://h/%C3%A9%FF", std::nullopt, "h", 5432, "\xC3\xA9\xEF\xBF\xBD"},
      {"postgres://My%20Host/x", std::nullopt, "My%20Host", 5432, "x"},  // host not decoded
      {"postgres://h:0", std::nullopt, "h", 0, std::nullopt},
      {"postgres://h:+5", std::nullopt, "h", 5, std::nullopt},
      {"postgres://h:65535", std::nullopt, "h", 65535, std::nullopt},
      {"postgres://h:007", std::nullopt, "h", 7, std::nullopt},
      {"postgres://[::1]:5433", std::nullopt, "::1", 5433, std::nullopt},
      {"postgres://[fe80::1%25eth0]", std::nullopt, "fe80::1%25eth0", 5432, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = import(c.url);
    ASSERT_TRUE(r) << c.url << ": " << r.error().message;
    EXPECT_EQ(r->username, c.username) << c.url;
    EXPECT_EQ(r->host, c.host) << c.url;
    EXPECT_EQ(r->port, c.port) << c.url;
    EXPECT_EQ(r->database, c.database) << c.url;
    EXPECT_FALSE(r->file_path) << c.url;
  }
}

TEST(ConnectionUrl, LoopbackDecidesEnvironmentAndSafeMode) {
  const std::pair<std::string, bool> cases[] = {
      {"postgres://localhost", true},          {"postgres://LocalHost:1", true},
      {"postgres://127.0.0.1", true},          {"postgres://[::1]", true},
      {"postgres://127.0.0.2", false},         {"postgres://localhost.localdomain", false},
      {"postgres://[0:0:0:0:0:0:0:1]", false}, {"postgres://db", false},
  };
  for (const auto& [url, loopback] : cases) {
    const auto r = import(url);
    ASSERT_TRUE(r) << url;
    EXPECT_EQ(r->environment, loopback ? EnvironmentKind::Local : EnvironmentKind::Staging) << url;
    EXPECT_EQ(r->safe_mode, loopback ? SafeModeLevel::Off : SafeModeLevel::Alert) << url;
  }
  const auto r = import("POSTGRESQL://localhost/app");
  ConnectionConfig e = network(EngineKind::Postgres, "localhost", 5432, TlsMode::Prefer, true);
  e.database = "app";
  expect_record(r, e, "POSTGRESQL://localhost/app");
}

TEST(ConnectionUrl, TlsWordsAndKeys) {
  // The value is decoded, trimmed and lowercased before lookup: "%20VERIFY%2Dfull%09" becomes
  // "verify-full". A word that is blank after trimming leaves the scheme's default, Prefer for
  // mysql.
  const std::pair<std::string, TlsMode> words[] = {
      {"0", TlsMode::Disable},
      {"none", TlsMode::Disable},
      {"false", TlsMode::Disable},
      {"disable", TlsMode::Disable},
      {"disabled", TlsMode::Disable},
      {"allow", TlsMode::Prefer},
      {"prefer", TlsMode::Prefer},
      {"preferred", TlsMode::Prefer},
      {"1", TlsMode::Require},
      {"true", TlsMode::Require},
      {"require", TlsMode::Require},
      {"required", TlsMode::Require},
      {"mandatory", TlsMode::Require},
      {"skip-verify", TlsMode::Require},
      {"skip_verify", TlsMode::Require},
      {"verify-ca", TlsMode::VerifyCa},
      {"verify_ca", TlsMode::VerifyCa},
      {"strict", TlsMode::VerifyFull},
      {"verify-full", TlsMode::VerifyFull},
      {"verify_full", TlsMode::VerifyFull},
      {"verify_identity", TlsMode::VerifyFull},
      {"%20VERIFY%2Dfull%09", TlsMode::VerifyFull},
      {"", TlsMode::Prefer},
      {"%20", TlsMode::Prefer},
  };
  for (const auto& [word, mode] : words) {
    // The unrelated "x=1" in front shows that other keys are passed over until a TLS key is found.
    const std::string url = "mysql://h/db?x=1&sslmode=" + word;
    const auto r = import(url);
    ASSERT_TRUE(r) << url;
    EXPECT_EQ(r->tls_mode, mode) << url;
  }
  // rediss defaults to verify_full; only a decisive key with a non-empty word changes that.
  const std::pair<std::string, TlsMode> queries[] = {
      {"tls=false", TlsMode::Disable},
      {"SSL-Mode=require", TlsMode::Require},
      {"Encrypt=true", TlsMode::Require},
      {"encrypt=&sslmode=disable", TlsMode::VerifyFull},  // the first key decides, even empty
      {"sslmode&tls=0", TlsMode::Disable},                // a piece without "=" is skipped
      {"ssl%6Dode=disable", TlsMode::VerifyFull},         // keys are not decoded
      {"ssl_mode=disable", TlsMode::VerifyFull},
      {"", TlsMode::VerifyFull},
  };
  for (const auto& [query, mode] : queries) {
    // "rediss" is used because its default differs from that of most schemes, so a query that was
    // ignored can be told apart from one read as Prefer.
    const std::string url = "rediss://h:6380?" + query;
    const auto r = import(url);
    ASSERT_TRUE(r) << url;
    EXPECT_EQ(r->tls_mode, mode) << url;
  }
  // The same rule with a different default: the empty "encrypt" settles the search, so the later
  // "require" has no effect and mysql keeps Prefer.
  const auto mysql = import("mysql://h?encrypt=&sslmode=require");
  ASSERT_TRUE(mysql);
  EXPECT_EQ(mysql->tls_mode, TlsMode::Prefer);
}

TEST(ConnectionUrl, CaFileFromQuery) {
  // The first "sslrootcert" decides even when it is empty, so a later "b.pem" is not used. The key
  // ignores case, and the value is decoded and then trimmed.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"sslrootcert=%2Fetc%2Fca%20x.pem", "/etc/ca x.pem"},
      {"SSLROOTCERT=%20ca.pem%20", "ca.pem"},
      {"sslrootcert=", std::nullopt},
      {"sslrootcert=&sslrootcert=b.pem", std::nullopt},
      {"sslmode=require&sslrootcert=a.pem&sslrootcert=b.pem", "a.pem"},
      {"x=1", std::nullopt},
  };
  for (const auto& [query, ca] : cases) {
    const auto r = import("postgres://h?" + query);
    ASSERT_TRUE(r) << query;
    EXPECT_EQ(r->tls_ca_path, ca) << query;
  }
}

TEST(ConnectionUrl, Failures) {
  // A raw "/", "?" or "#" in a password ends the authority early; an "@" found after that point
  // gives the percent-encode message. With no "@" at all, as in "user:<password>/db", the password
  // is read as a port, so the port message must not quote its input. 65536 is one past the largest
  // port, and the 23-digit number checks overflow. An unknown TLS word is quoted in its trimmed,
  // lowercased form.
  const std::pair<std::string, std::string> cases[] = {
      {"postgres:/h", "connection URL must contain scheme://"},
      {"", "connection URL must contain scheme://"},
      {"ftp://h", "unsupported URL scheme ftp"},
      {"FTP://h", "unsupported URL scheme ftp"},
      {"://h", "unsupported URL scheme "},
      {"mongodb+SRVX://h", "unsupported URL scheme mongodb+srvx"},
      {"duckdb://", "SQLite/DuckDB URL is missing a file path"},
      {"sqlite://%20?x=/y", "SQLite/DuckDB URL is missing a file path"},
      {with_password("postgres://u:", "/x@h/db"),
       "malformed connection URL: percent-encode reserved characters ('/', '?', '#', '@') in "
       "credentials"},
      {with_password("postgres://u:", "?x@h/db"),
       "malformed connection URL: percent-encode reserved characters ('/', '?', '#', '@') in "
       "credentials"},
      {with_password("postgres://u:", "#x@h/db"),
       "malformed connection URL: percent-encode reserved characters ('/', '?', '#', '@') in "
       "credentials"},
      {"postgres://[::1", "unclosed IPv6 bracket in connection URL"},
      {with_password("postgres://u:", "@[::1"), "unclosed IPv6 bracket in connection URL"},
      {"postgres://[::1]x", "invalid characters after IPv6 host in connection URL"},
      {"postgres://[::1]:", "invalid port in connection URL"},
      {"postgres://::1", "IPv6 hosts in connection URLs must be enclosed in [brackets]"},
      {"postgres://h:1:2", "IPv6 hosts in connection URLs must be enclosed in [brackets]"},
      {"postgres://h:", "invalid port in connection URL"},
      {"postgres://h:+", "invalid port in connection URL"},
      {"postgres://h:-1", "invalid port in connection URL"},
      {"postgres://h:65536", "invalid port in connection URL"},
      {"postgres://h:99999999999999999999999", "invalid port in connection URL"},
      {"postgres://h: 5", "invalid port in connection URL"},
      {"postgres://h:5x", "invalid port in connection URL"},
      {with_password("postgres://user:", "/db"), "invalid port in connection URL"},
      {with_password("postgres://user:", "@"), "connection URL is missing host"},
      {"postgres://user@", "connection URL is missing host"},
      {"postgres://:5432", "connection URL is missing host"},
      {"postgres:///db", "connection URL is missing host"},
      {"postgres:// \t:5432/db", "connection URL is missing host"},
      {"postgres://[]:5432", "connection URL is missing host"},
      {"postgres://h?sslmode=verify", "unsupported TLS mode 'verify' in connection URL"},
      {"postgres://h?TLS=%20Yes%20", "unsupported TLS mode 'yes' in connection URL"},
  };
  for (const auto& [url, message] : cases) {
    const auto r = import(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().message, message) << url;
  }
}

TEST(ConnectionUrl, PercentDecode) {
  // A "%" without two hex digits after it stays as it is and reading resumes at the next
  // character, so "%%41" gives "%" and then "A". "+" is not turned into a space. Bytes that are
  // not valid UTF-8, such as FF, become U+FFFD. The "%00" case builds its string by length because
  // a literal would end at the zero byte.
  const std::pair<std::string, std::string> cases[] = {
      {"a%zz%4", "a%zz%4"},
      {"%C3%A9", "\xC3\xA9"},
      {"%c3%a9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"a+b", "a+b"},
      {"%2B%20", "+ "},
      {"%", "%"},
      {"%%41", "%A"},
      {"", ""},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

// The password is read with the same authority grammar as the record: the last "@" ends the
// user information, the first ":" in it starts the password.
TEST(ConnectionUrl, PasswordDecodedIntoASecretBuffer) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {with_password("postgres://u:", "@h:5432/db"), std::string(kPasswordDecoded)},
      {"  postgresql://u:p%40ss:w@h/db?x=1#f  ", "p@ss:w"},
      {"postgres://u:a@b@h/db", "a@b"},
      {"postgres://u:%zz%4@h", "%zz%4"},
      {"postgres://u:%FF@h", "\xEF\xBF\xBD"},
      {"postgres://u:pw@h/x@y", "pw"},  // the path's "@" is not the authority's
      {"postgres://h:5432/u:pw@x", std::nullopt},
      {"postgres://u@h/db", std::nullopt},
      {"postgres://u:@h/db", std::nullopt},
      {"postgres://:pw@h/db", "pw"},
      {"u:pw@h/db", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    // Called directly and not through `import`, since here the decoded password is the wanted
    // result.
    const auto password = url_password(url);
    // Has to be an ASSERT: the dereference below is valid only when both sides agree that a
    // password is present.
    ASSERT_EQ(password.has_value(), expected.has_value()) << url;
    if (expected) {
      EXPECT_EQ(password->view(), *expected) << url;
    }
  }
}

}  // namespace
}  // namespace tw::foreign_import
