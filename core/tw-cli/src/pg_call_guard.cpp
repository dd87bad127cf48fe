#include "pg_call_guard.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"
#include "tw/sql/splitter.hpp"

namespace tw::cli {

namespace {

enum class Effect : std::uint8_t {
  OwnConnection,
  Signal,
  ServerFiles,
  ReplicationSlot,
  ReplicationOrigin,
  StatisticsReset,
  ConfigReload,
  LogRotation,
  WalSwitch,
  RestorePoint,
  LogicalMessage,
  Backup,
  Promote,
  WalReplay,
  SqlText,
};

std::string_view effect_text(Effect e) {
  switch (e) {
    case Effect::OwnConnection:
      return "runs SQL over a connection of its own";
    case Effect::Signal:
      return "signals other server processes";
    case Effect::ServerFiles:
      return "reads or writes files on the server";
    case Effect::ReplicationSlot:
      return "changes replication slots";
    case Effect::ReplicationOrigin:
      return "changes replication origins";
    case Effect::StatisticsReset:
      return "resets statistics";
    case Effect::ConfigReload:
      return "reloads the server configuration";
    case Effect::LogRotation:
      return "rotates the server log";
    case Effect::WalSwitch:
      return "switches the server to a new WAL file";
    case Effect::RestorePoint:
      return "writes a restore point into the WAL";
    case Effect::LogicalMessage:
      return "writes a logical decoding message into the WAL";
    case Effect::Backup:
      return "starts or stops a backup";
    case Effect::Promote:
      return "promotes a standby server";
    case Effect::WalReplay:
      return "pauses or resumes WAL replay";
    case Effect::SqlText:
      return "runs SQL given as text, which safe mode cannot check";
  }
  return "acts outside the transaction";
}

struct Guarded {
  std::string_view name;  // lower case
  bool family;            // also every name that continues with "_"
  Effect effect;
};

constexpr std::array kGuarded = {
    Guarded{"dblink", true, Effect::OwnConnection},
    Guarded{"pg_terminate_backend", false, Effect::Signal},
    Guarded{"pg_cancel_backend", false, Effect::Signal},
    Guarded{"pg_log_backend_memory_contexts", false, Effect::Signal},
    Guarded{"lo_export", false, Effect::ServerFiles},
    Guarded{"lo_import", false, Effect::ServerFiles},
    Guarded{"pg_file_write", false, Effect::ServerFiles},
    Guarded{"pg_file_rename", false, Effect::ServerFiles},
    Guarded{"pg_file_unlink", false, Effect::ServerFiles},
    Guarded{"pg_file_sync", false, Effect::ServerFiles},
    Guarded{"pg_create_physical_replication_slot", false, Effect::ReplicationSlot},
    Guarded{"pg_create_logical_replication_slot", false, Effect::ReplicationSlot},
    Guarded{"pg_copy_physical_replication_slot", false, Effect::ReplicationSlot},
    Guarded{"pg_copy_logical_replication_slot", false, Effect::ReplicationSlot},
    Guarded{"pg_drop_replication_slot", false, Effect::ReplicationSlot},
    Guarded{"pg_replication_slot_advance", false, Effect::ReplicationSlot},
    Guarded{"pg_logical_slot_get_changes", false, Effect::ReplicationSlot},
    Guarded{"pg_logical_slot_get_binary_changes", false, Effect::ReplicationSlot},
    Guarded{"pg_replication_origin_create", false, Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_drop", false, Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_advance", false, Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_session_setup", false, Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_session_reset", false, Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_xact_setup", false, Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_xact_reset", false, Effect::ReplicationOrigin},
    Guarded{"pg_stat_reset", true, Effect::StatisticsReset},
    Guarded{"pg_stat_statements_reset", false, Effect::StatisticsReset},
    Guarded{"pg_reload_conf", false, Effect::ConfigReload},
    Guarded{"pg_rotate_logfile", true, Effect::LogRotation},
    Guarded{"pg_switch_wal", false, Effect::WalSwitch},
    Guarded{"pg_switch_xlog", false, Effect::WalSwitch},
    Guarded{"pg_create_restore_point", false, Effect::RestorePoint},
    Guarded{"pg_logical_emit_message", false, Effect::LogicalMessage},
    Guarded{"pg_backup_start", false, Effect::Backup},
    Guarded{"pg_backup_stop", false, Effect::Backup},
    Guarded{"pg_start_backup", false, Effect::Backup},
    Guarded{"pg_stop_backup", false, Effect::Backup},
    Guarded{"pg_promote", false, Effect::Promote},
    Guarded{"pg_wal_replay_pause", false, Effect::WalReplay},
    Guarded{"pg_wal_replay_resume", false, Effect::WalReplay},
    Guarded{"pg_xlog_replay_pause", false, Effect::WalReplay},
    Guarded{"pg_xlog_replay_resume", false, Effect::WalReplay},
    // These run a query handed over as text: a call inside that text is out of the check's sight.
    Guarded{"query_to_xml", true, Effect::SqlText},
    Guarded{"query_to_xmlschema", false, Effect::SqlText},
    Guarded{"ts_stat", false, Effect::SqlText},
    Guarded{"ts_rewrite", false, Effect::SqlText},
};

const Guarded* find_guarded(std::string_view name) {
  for (const Guarded& g : kGuarded) {
    if (name == g.name) return &g;
    if (g.family && name.size() > g.name.size() && name.starts_with(g.name) &&
        name[g.name.size()] == '_') {
      return &g;
    }
  }
  return nullptr;
}

// A significant token: its kind and its bytes.
struct Item {
  sql::SqlTokenKind kind;
  std::string_view text;
};

bool is_name(const Item& item) {
  return item.kind == sql::SqlTokenKind::Identifier || item.kind == sql::SqlTokenKind::Keyword ||
         item.kind == sql::SqlTokenKind::Function;
}

bool is_unicode_quoted(std::string_view text) {
  return text.size() >= 3 && (text[0] == 'U' || text[0] == 'u') && text[1] == '&' && text[2] == '"';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> hex_value(std::string_view digits) {
  std::uint32_t v = 0;
  for (char c : digits) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// The body of a double-quoted identifier with its doubled quotes undone.
std::string quoted_body(std::string_view text) {
  text.remove_prefix(1);
  if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  std::string body;
  for (std::size_t i = 0; i < text.size(); ++i) {
    body += text[i];
    if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') ++i;
  }
  return body;
}

// The name a token stands for, ASCII-lower-cased. Escapes of a U&"..." identifier are decoded
// with `escape`; a code point beyond ASCII becomes a byte no guarded name holds.
std::string name_of(std::string_view text, char escape) {
  std::string name;
  if (is_unicode_quoted(text)) {
    const std::string body = quoted_body(text.substr(2));
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] != escape || i + 1 >= body.size()) {
        name += body[i];
        continue;
      }
      if (body[i + 1] == escape) {
        name += escape;
        ++i;
        continue;
      }
      const bool wide = body[i + 1] == '+';
      const std::size_t digits = wide ? 6 : 4;
      const std::size_t from = i + (wide ? 2 : 1);
      const auto cp = from + digits <= body.size()
                          ? hex_value(std::string_view(body).substr(from, digits))
                          : std::nullopt;
      if (!cp) {
        name += body[i];
        continue;
      }
      name += *cp < 0x80 ? static_cast<char>(*cp) : '\x01';
      i = from + digits - 1;
    }
  } else if (text.starts_with('"')) {
    name = quoted_body(text);
  } else {
    name = std::string(text);
  }
  return unicode::ascii_lower(name);
}

// The escape character of a UESCAPE clause's literal ('!'), or none when it is not one character.
std::optional<char> uescape_char(std::string_view literal) {
  if (literal.size() == 3 && literal[0] == '\'' && literal[2] == '\'') return literal[1];
  return std::nullopt;
}

// The first guarded function called among `items`.
const Guarded* first_guarded_call(const std::vector<Item>& items, std::string& name) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i].kind != sql::SqlTokenKind::Punctuation || items[i].text != "(") continue;
    const Item& before = items[i - 1];
    if (is_name(before)) {
      name = name_of(before.text, '\\');
    } else if (i >= 3 && before.kind == sql::SqlTokenKind::StringLiteral &&
               unicode::iequals_ascii(items[i - 2].text, "UESCAPE") &&
               is_unicode_quoted(items[i - 3].text)) {
      name = name_of(items[i - 3].text, uescape_char(before.text).value_or('\\'));
    } else {
      continue;
    }
    if (const Guarded* g = find_guarded(name)) return g;
  }
  return nullptr;
}

// A plain ('...') or national (N'...') literal holding a backslash: with
// standard_conforming_strings off the server reads its backslashes as escapes, so the literal,
// and everything after it, may lex differently.
bool reads_differently_without_conforming_strings(const Item& item) {
  if (item.kind != sql::SqlTokenKind::StringLiteral) return false;
  const std::string_view t = item.text;
  const bool plain = t.starts_with('\'') ||
                     ((t.starts_with('N') || t.starts_with('n')) && t.size() > 1 && t[1] == '\'');
  return plain && t.find('\\') != std::string_view::npos;
}

// The literal starting at `start` cut by the escape rules: a backslash takes the next byte along.
struct EscapedLiteral {
  std::size_t end;
  bool closed;
};

EscapedLiteral escaped_literal(std::string_view sql, std::size_t start) {
  std::size_t i = sql.find('\'', start) + 1;
  while (i < sql.size()) {
    if (sql[i] == '\\') {
      i += 2;
    } else if (sql[i] != '\'') {
      ++i;
    } else if (i + 1 < sql.size() && sql[i + 1] == '\'') {
      i += 2;
    } else {
      return {i + 1, true};
    }
  }
  return {sql.size(), false};
}

// A string, quoted identifier or block comment that the text ends inside: the server refuses
// the whole text then, before running any of it.
bool ends_open(sql::SqlTokenKind kind, std::string_view t) {
  switch (kind) {
    case sql::SqlTokenKind::StringLiteral:
      return !sql::is_closed_string_literal(t, sql::SqlDialect::Postgres);
    case sql::SqlTokenKind::Identifier:
      return (t.starts_with('"') || is_unicode_quoted(t)) &&
             !sql::is_closed_quoted_identifier(t, sql::SqlDialect::Postgres);
    case sql::SqlTokenKind::Comment:
      return t.starts_with("/*") && !(t.size() >= 4 && t.ends_with("*/"));
    default:
      return false;
  }
}

// The significant tokens of `sql` from `from` on, as the lexer reads them.
struct Lexed {
  std::optional<std::size_t> differs;  // offset of the first literal that reads differently
                                       // without conforming strings
  bool open_end = false;               // when lexed to the end: the text ends inside a token
};

// Appends the significant tokens of `sql` from `from` on to `items`. With `stop` it stops before
// the first literal that reads differently without conforming strings.
Lexed append_lexed(std::string_view sql, std::size_t from, std::vector<Item>& items, bool stop) {
  Lexed lexed;
  const std::string_view rest = sql.substr(from);
  const auto tokens = sql::tokenize(rest, sql::SqlDialect::Postgres);
  for (const sql::SqlToken& t : tokens) {
    const Item item{t.kind, rest.substr(static_cast<std::size_t>(t.byte_start),
                                        static_cast<std::size_t>(t.byte_end - t.byte_start))};
    if (!lexed.differs && reads_differently_without_conforming_strings(item)) {
      lexed.differs = from + static_cast<std::size_t>(t.byte_start);
      if (stop) return lexed;
    }
    if (!sql::is_trivia(t.kind)) items.push_back(item);
  }
  if (!tokens.empty()) {
    const sql::SqlToken& last = tokens.back();
    lexed.open_end = ends_open(last.kind, rest.substr(static_cast<std::size_t>(last.byte_start)));
  }
  return lexed;
}

std::string refusal(std::string_view name, const Guarded& g) {
  std::string reason = "Function " + std::string(name) + " " + std::string(effect_text(g.effect));
  if (g.effect != Effect::SqlText) reason += ", which a read-only transaction does not stop";
  return reason;
}

}  // namespace

std::optional<std::string> unstoppable_call_reason(std::string_view sql) {
  std::string name;
  // As the server reads the text with standard_conforming_strings on, the default.
  std::vector<Item> items;
  const Lexed conforming = append_lexed(sql, 0, items, false);
  if (const Guarded* g = first_guarded_call(items, name)) return refusal(name, *g);
  if (!conforming.differs) return std::nullopt;

  // As it reads it with the setting off (a server default, or set_config in an earlier
  // statement), statement by statement as they are sent. Each literal with a backslash is cut by
  // the escape rules and the rest lexed again: one pass per such literal, so the passes share a
  // budget, past which the text is refused. A statement that then ends inside a token is
  // refused by the server as a whole.
  std::size_t budget = 8 * sql.size() + (std::size_t{1} << 20);
  for (const sql::StatementSpan& statement :
       sql::split_statements(sql, sql::SqlDialect::Postgres)) {
    const std::string_view text = statement.text;
    if (text.find('\\') == std::string_view::npos) continue;
    items.clear();
    Lexed lexed = append_lexed(text, 0, items, true);
    while (lexed.differs) {
      const EscapedLiteral literal = escaped_literal(text, *lexed.differs);
      items.push_back({sql::SqlTokenKind::StringLiteral,
                       text.substr(*lexed.differs, literal.end - *lexed.differs)});
      lexed = Lexed{std::nullopt, !literal.closed};
      if (literal.end >= text.size()) break;
      if (text.size() - literal.end > budget) {
        return "Too many literals with backslashes to check for calls outside the read-only "
               "transaction (blocked fail-closed)";
      }
      budget -= text.size() - literal.end;
      lexed = append_lexed(text, literal.end, items, true);
    }
    if (lexed.open_end) continue;
    if (const Guarded* g = first_guarded_call(items, name)) return refusal(name, *g);
  }
  return std::nullopt;
}

}  // namespace tw::cli
