/*
 * Turns a connection URL into a connection record and, as a separate call, extracts its password.
 * Both calls cut the URL into views at its delimiters first and percent-decode the pieces
 * afterwards, so an encoded delimiter cannot move a boundary. The scheme picks the engine: file
 * engines need only a path, while the others pass checks on credentials, host, port and TLS before
 * a record is built. Malformed or unsupported input to the import comes back as an InvalidArgument
 * error.
 */
#include "tw/foreign_import/url.hpp"

#include <utility>

#include "port.hpp"
#include "tw/core/unicode.hpp"
#include "tw/core/uuid.hpp"
#include "tw/foreign_import/engines.hpp"

namespace tw::foreign_import {
namespace {

// One accepted scheme word and the engine it selects. The word must be in lower case, because the
// URL's scheme is lowered before an exact comparison.
struct Scheme {
  std::string_view word;
  EngineKind engine;
};

// Several words may share an engine. For "rediss", "clickhouses" and "mongodb+srv" the word also
// changes the default TLS mode, which tls_mode_from_query decides from its own list, so a new TLS
// scheme has to be entered in both places.
constexpr Scheme kSchemes[] = {
    {"postgres", EngineKind::Postgres},     {"postgresql", EngineKind::Postgres},
    {"mysql", EngineKind::Mysql},           {"mariadb", EngineKind::Mysql},
    {"sqlite", EngineKind::Sqlite},         {"sqlite3", EngineKind::Sqlite},
    {"file", EngineKind::Sqlite},           {"duckdb", EngineKind::Duckdb},
    {"mssql", EngineKind::Mssql},           {"sqlserver", EngineKind::Mssql},
    {"clickhouse", EngineKind::Clickhouse}, {"clickhouses", EngineKind::Clickhouse},
    {"redis", EngineKind::Redis},           {"rediss", EngineKind::Redis},
    {"valkey", EngineKind::Redis},          {"mongodb", EngineKind::Mongodb},
    {"mongodb+srv", EngineKind::Mongodb},   {"cassandra", EngineKind::Cassandra},
    {"cql", EngineKind::Cassandra},
};

// A TLS word and its mode. Words are compared exactly with a lowered value, so they must be in
// lower case here.
struct TlsWord {
  std::string_view word;
  TlsMode mode;
};

// In URLs "strict" asks for full verification.
constexpr TlsWord kTlsWords[] = {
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
};

// Each byte of `text` with "%XX" (either case) decoded, handed to `append` one at a time.
template <class Append>
void percent_decode_bytes(std::string_view text, Append append) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two more bytes must follow the "%". A cut-off escape such as "%4" at the end is copied as it
    // stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = unicode::hex_digit_value(text[i + 1]);
      const int lo = unicode::hex_digit_value(text[i + 2]);
      // An escape with a character that is not a hex digit falls through: its "%" is copied and
      // the next characters are read as ordinary text.
      if (hi >= 0 && lo >= 0) {
        // For "%2F" this is 2 * 16 + 15 = 47, a "/". One character may span several escapes, so
        // UTF-8 can only be checked once the whole text is decoded.
        append(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step moves past the "%".
        i += 2;
        continue;
      }
    }
    append(text[i]);
  }
}

// A URL cut at its delimiters: scheme "://" authority ["/" path] ["?" query] ["#" fragment].
struct UrlParts {
  std::string_view scheme;     // as written
  std::string_view rest;       // everything after "://" up to the fragment
  std::string_view authority;  // up to the first "/" or "?"
  std::string_view path;       // after that "/", up to the query
  std::string_view query;
  std::string_view fragment;
};

// None when the (trimmed) URL has no "://".
std::optional<UrlParts> split_url(std::string_view url) {
  url = unicode::trim(url);
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  // The fragment goes first, so a "?" or "/" inside it is not taken for a delimiter.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  parts.rest = rest;
  const std::size_t qmark = rest.find('?');
  const std::string_view before_query = rest.substr(0, qmark);
  if (qmark != std::string_view::npos) parts.query = rest.substr(qmark + 1);
  // Searched only before the query, so "h?a=/b" keeps "h" as its authority.
  const std::size_t slash = before_query.find('/');
  parts.authority = before_query.substr(0, slash);
  // The slash itself is dropped, so "h/" and "h" both have an empty path.
  if (slash != std::string_view::npos) parts.path = before_query.substr(slash + 1);
  return parts;
}

// An authority's "user[:password]@" part, split at its last "@".
struct Authority {
  std::optional<std::string_view> user;      // the encoded user name, when there is an "@"
  std::optional<std::string_view> password;  // the encoded password, when there is a ":"
  std::string_view host_port;
};

Authority split_authority(std::string_view authority) {
  Authority a;
  a.host_port = authority;
  // Taking the last "@" keeps a stray one in the password out of the host: "u:p@ss@h" gives the
  // host "h" and the password "p@ss".
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return a;
  const std::string_view userinfo = authority.substr(0, at);
  a.host_port = authority.substr(at + 1);
  // The first ":" ends the user name, so a password may contain more of them: "u:a:b" gives "a:b".
  const std::size_t colon = userinfo.find(':');
  a.user = userinfo.substr(0, colon);
  if (colon != std::string_view::npos) a.password = userinfo.substr(colon + 1);
  return a;
}

// Compares text only and looks up no name. Brackets must be gone already, as "::1" is matched
// without them.
bool is_loopback(std::string_view host) {
  return unicode::iequals_ascii(host, "localhost") || host == "127.0.0.1" || host == "::1";
}

std::unexpected<TwError> invalid(std::string message) {
  return fail(ErrorCode::InvalidArgument, std::move(message));
}

// (key, value) of each "&"-separated query piece that has an "=", in order.
template <class Visit>
void for_each_query_pair(std::string_view query, Visit visit) {
  // `visit` returns true to stop early. Keys and values are passed still encoded, and an empty
  // query makes one pass without a visit.
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      if (visit(piece.substr(0, eq), piece.substr(eq + 1))) return;
    }
    if (amp == std::string_view::npos) return;
    query.remove_prefix(amp + 1);
  }
}

// The first of the four keys decides, even when its value is blank; later ones are not read.
// `scheme` must be in lower case.
Result<TlsMode> tls_mode_from_query(std::string_view query, std::string_view scheme) {
  std::optional<std::string> value;
  for_each_query_pair(query, [&](std::string_view key, std::string_view v) {
    if (unicode::iequals_ascii(key, "tls") || unicode::iequals_ascii(key, "ssl-mode") ||
        unicode::iequals_ascii(key, "sslmode") || unicode::iequals_ascii(key, "encrypt")) {
      value = unicode::ascii_lower(unicode::trim(percent_decode(v)));
      return true;
    }
    return false;
  });
  if (!value || value->empty()) {
    const bool tls_scheme =
        scheme == "rediss" || scheme == "clickhouses" || scheme == "mongodb+srv";
    return tls_scheme ? TlsMode::VerifyFull : TlsMode::Prefer;
  }
  for (const auto& w : kTlsWords) {
    if (w.word == *value) return w.mode;
  }
  // An unknown word is an error, so a misspelt mode stops the import instead of selecting one the
  // user did not ask for.
  return invalid("unsupported TLS mode '" + *value + "' in connection URL");
}

std::optional<std::string> ca_path_from_query(std::string_view query) {
  std::optional<std::string> path;
  for_each_query_pair(query, [&](std::string_view key, std::string_view v) {
    if (!unicode::iequals_ascii(key, "sslrootcert")) return false;
    std::string decoded = percent_decode(v);
    const std::string_view trimmed = unicode::trim(decoded);
    // Copied into a new string because `trimmed` points into `decoded`, which ends with this call.
    if (!trimmed.empty()) path = std::string(trimmed);
    return true;
  });
  return path;
}

// Sets what both kinds of URL have in common; name, environment, TLS mode and safe mode are left
// to the callers.
ConnectionConfig base_record(EngineKind engine) {
  ConnectionConfig c;
  c.id = uuid_v7();
  c.engine = engine;
  c.ai_policy = AiPrivacyPolicy::Ask;
  c.favorite = false;
  c.read_only = false;
  return c;
}

Result<ConnectionConfig> import_file_url(std::string_view rest, EngineKind engine,
                                         std::optional<std::string_view> name) {
  std::string path = percent_decode(rest.substr(0, rest.find('?')));
  // Trimming serves this test only; the stored path keeps its blanks.
  if (unicode::trim(path).empty()) return invalid("SQLite/DuckDB URL is missing a file path");
  ConnectionConfig c = base_record(engine);
  c.name = name ? std::string(*name) : std::string("Local File DB");
  c.environment = EnvironmentKind::Local;
  // A file has no server to reach, so the port is 0 and TLS is disabled below.
  c.port = 0;
  c.file_path = std::move(path);
  c.tls_mode = TlsMode::Disable;
  c.safe_mode = SafeModeLevel::Off;
  c.folder = "LOCAL";
  return c;
}

}  // namespace

// Decodes all bytes before repairing the UTF-8, since a character may be spread over several
// escapes. A "+" stays a plus.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  percent_decode_bytes(text, [&](char c) { bytes.push_back(c); });
  return unicode::lossy_utf8(bytes);
}

// Does not check the scheme. None is returned when the text has no "://", no "@", no ":" before
// it, or an empty password.
std::optional<SecretBuffer> url_password(std::string_view url) {
  const auto parts = split_url(url);
  if (!parts) return std::nullopt;
  const auto encoded = split_authority(parts->authority).password;
  if (!encoded || encoded->empty()) return std::nullopt;
  // Decoding never lengthens the text, so the buffer never needs to grow.
  SecretBuffer decoded(encoded->size());
  // The bytes go straight into the secret buffer, so a password in valid UTF-8 does not pass
  // through an ordinary string.
  percent_decode_bytes(*encoded, [&](char c) { decoded.append(std::string_view(&c, 1)); });
  if (!unicode::find_utf8_fault(decoded.view())) return decoded;
  std::string lossy = unicode::lossy_utf8(decoded.view());
  decoded.wipe();
  SecretBuffer password{std::string_view(lossy)};
  // The repaired text sat in an ordinary string, whose memory would be released with the password
  // still in it. The wipe has to follow the construction of `password`, which reads that string.
  secure_wipe(lossy.data(), lossy.size());
  return password;
}

Result<ConnectionConfig> import_connection_url(std::string_view url,
                                               std::optional<std::string_view> name) {
  const auto parts = split_url(url);
  if (!parts) return invalid("connection URL must contain scheme://");
  // Lowered once, for the table lookup here and the TLS default later.
  const std::string scheme = unicode::ascii_lower(parts->scheme);
  const Scheme* found = nullptr;
  for (const auto& s : kSchemes) {
    if (s.word == scheme) found = &s;
  }
  if (found == nullptr) return invalid("unsupported URL scheme " + scheme);
  const EngineKind engine = found->engine;

  // File URLs leave before the credential and host checks, so an "@" in a file path is accepted.
  if (engine == EngineKind::Sqlite || engine == EngineKind::Duckdb) {
    return import_file_url(parts->rest, engine, name);
  }

  const std::string_view query = parts->query;
  const std::string_view path = parts->path;
  const std::string_view fragment = parts->fragment;
  // An "@" past the authority means a credential held an unencoded reserved character.
  if (path.find('@') != std::string_view::npos || query.find('@') != std::string_view::npos ||
      fragment.find('@') != std::string_view::npos) {
    return invalid(
        "malformed connection URL: percent-encode reserved characters ('/', '?', '#', '@') in "
        "credentials");
  }

  // The password after the user name's ":" is never looked at.
  const Authority authority = split_authority(parts->authority);
  const std::string_view host_port = authority.host_port;
  std::optional<std::string> username;
  if (authority.user) {
    // An empty name, as in ":p@h", leaves the user name unset.
    std::string user = percent_decode(*authority.user);
    if (!user.empty()) username = std::move(user);
  }

  std::string_view host;
  std::uint16_t port = default_port(engine);
  if (!host_port.empty()) {
    std::optional<std::string_view> port_text;
    // For "[::1]:6380" the host is "::1", without its brackets, and the port text is "6380".
    if (host_port.front() == '[') {
      const std::size_t close = host_port.find(']', 1);
      if (close == std::string_view::npos) {
        return invalid("unclosed IPv6 bracket in connection URL");
      }
      host = host_port.substr(1, close - 1);
      const std::string_view after = host_port.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') {
          return invalid("invalid characters after IPv6 host in connection URL");
        }
        port_text = after.substr(1);
      }
    } else {
      const std::size_t colon = host_port.find(':');
      // A second ":" without brackets is refused, because it would be unclear where the host ends
      // and the port begins.
      if (colon != std::string_view::npos &&
          host_port.find(':', colon + 1) != std::string_view::npos) {
        return invalid("IPv6 hosts in connection URLs must be enclosed in [brackets]");
      }
      host = host_port.substr(0, colon);
      if (colon != std::string_view::npos) port_text = host_port.substr(colon + 1);
    }
    if (port_text) {
      // A ":" with nothing after it gives an empty port text, which is an error; the engine's
      // default applies only when there is no ":".
      const auto parsed = parse_port(*port_text);
      if (!parsed) return invalid("invalid port in connection URL");
      port = *parsed;
    }
  }
  // Covers an empty authority as well as "[]" and ":5432", where a port came without a host.
  if (unicode::trim(host).empty()) return invalid("connection URL is missing host");

  auto tls_mode = tls_mode_from_query(query, scheme);
  if (!tls_mode) return std::unexpected(std::move(tls_mode.error()));

  ConnectionConfig c = base_record(engine);
  const bool loopback = is_loopback(host);
  if (name) {
    c.name = std::string(*name);
  } else {
    c.name = std::string(engine_abbreviation(engine)) + " (" + std::string(host) + ")";
  }
  // A host that is not loopback is taken as staging, with safe mode on alert to match; a URL does
  // not yield a production record.
  c.environment = loopback ? EnvironmentKind::Local : EnvironmentKind::Staging;
  c.host = std::string(host);
  c.port = port;
  // The whole path is the database name, so further slashes stay in it. An empty path leaves the
  // database unset.
  if (!path.empty()) c.database = percent_decode(path);
  c.username = std::move(username);
  c.tls_mode = *tls_mode;
  c.tls_ca_path = ca_path_from_query(query);
  c.safe_mode = loopback ? SafeModeLevel::Off : SafeModeLevel::Alert;
  return c;
}

}  // namespace tw::foreign_import
