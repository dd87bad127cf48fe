#include "safe_mode/pg_call_guard.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lexer_internal.hpp"
#include "safe_mode/classifier.hpp"
#include "safe_mode/pg_uescape.hpp"
#include "split_internal.hpp"
#include "tw/core/unicode.hpp"

namespace tw::sql::safe_mode {
namespace {

using C = StatementSafetyClass;

enum class Effect : std::uint8_t {
  // A read-only transaction does not stop them: most act outside the transaction.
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
  SessionLock,
  SessionUnlock,
  IndexMaintenance,
  Collations,
  HeapSurgery,
  VisibilityMap,
  BackgroundWorker,
  ForeignConnections,
  ObjectIdCounter,
  Cursor,
  RandomSeed,
  // Out of the check's sight.
  SqlText,
  // Inside the transaction: a read-only transaction refuses most of them, but a read-only
  // predicate or query outside one must not make them either.
  Sequence,
  LargeObjectWrite,
  Setting,
  Notification,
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
    case Effect::SessionLock:
      return "takes a session-level advisory lock";
    case Effect::SessionUnlock:
      return "releases session-level advisory locks";
    case Effect::IndexMaintenance:
      return "writes into an index";
    case Effect::Collations:
      return "creates collations";
    case Effect::HeapSurgery:
      return "removes or freezes heap tuples directly";
    case Effect::VisibilityMap:
      return "truncates a table's visibility map";
    case Effect::BackgroundWorker:
      return "starts a background worker";
    case Effect::ForeignConnections:
      return "closes the session's connections to foreign servers";
    case Effect::ObjectIdCounter:
      return "advances the server's object identifier counter";
    case Effect::Cursor:
      return "moves a cursor of the session";
    case Effect::RandomSeed:
      return "seeds the session's random numbers";
    case Effect::SqlText:
      return "runs SQL given as text, which safe mode cannot check";
    case Effect::Sequence:
      return "changes a sequence, which a rollback does not undo";
    case Effect::LargeObjectWrite:
      return "writes large objects";
    case Effect::Setting:
      return "changes a setting of the session";
    case Effect::Notification:
      return "sends a notification to listening sessions";
  }
  return "acts outside the transaction";
}

bool acts_outside_transaction(Effect e) {
  return e < Effect::SqlText;
}

struct Guarded {
  std::string_view name;  // lower case
  Effect effect;
};

// The shortest name guarded, and a length past which only a family can match.
constexpr std::size_t kShortestName = 6;
constexpr std::size_t kLongestName = 40;

// Sorted by name, for the binary search.
constexpr std::array kGuarded = {
    Guarded{"autoprewarm_dump_now", Effect::ServerFiles},
    Guarded{"autoprewarm_start_worker", Effect::BackgroundWorker},
    Guarded{"brin_desummarize_range", Effect::IndexMaintenance},
    Guarded{"brin_summarize_new_values", Effect::IndexMaintenance},
    Guarded{"brin_summarize_range", Effect::IndexMaintenance},
    Guarded{"connectby", Effect::SqlText},
    Guarded{"crosstab2", Effect::SqlText},
    Guarded{"crosstab3", Effect::SqlText},
    Guarded{"crosstab4", Effect::SqlText},
    Guarded{"cursor_to_xml", Effect::Cursor},
    Guarded{"gin_clean_pending_list", Effect::IndexMaintenance},
    Guarded{"heap_force_freeze", Effect::HeapSurgery},
    Guarded{"heap_force_kill", Effect::HeapSurgery},
    Guarded{"lo_creat", Effect::LargeObjectWrite},
    Guarded{"lo_create", Effect::LargeObjectWrite},
    Guarded{"lo_export", Effect::ServerFiles},
    Guarded{"lo_from_bytea", Effect::LargeObjectWrite},
    Guarded{"lo_import", Effect::ServerFiles},
    Guarded{"lo_put", Effect::LargeObjectWrite},
    Guarded{"lo_truncate", Effect::LargeObjectWrite},
    Guarded{"lo_truncate64", Effect::LargeObjectWrite},
    Guarded{"lo_unlink", Effect::LargeObjectWrite},
    Guarded{"lowrite", Effect::LargeObjectWrite},
    Guarded{"nextval", Effect::Sequence},
    Guarded{"pg_advisory_lock", Effect::SessionLock},
    Guarded{"pg_advisory_lock_shared", Effect::SessionLock},
    Guarded{"pg_advisory_unlock", Effect::SessionUnlock},
    Guarded{"pg_advisory_unlock_all", Effect::SessionUnlock},
    Guarded{"pg_advisory_unlock_shared", Effect::SessionUnlock},
    Guarded{"pg_backup_start", Effect::Backup},
    Guarded{"pg_backup_stop", Effect::Backup},
    Guarded{"pg_cancel_backend", Effect::Signal},
    Guarded{"pg_copy_logical_replication_slot", Effect::ReplicationSlot},
    Guarded{"pg_copy_physical_replication_slot", Effect::ReplicationSlot},
    Guarded{"pg_create_logical_replication_slot", Effect::ReplicationSlot},
    Guarded{"pg_create_physical_replication_slot", Effect::ReplicationSlot},
    Guarded{"pg_create_restore_point", Effect::RestorePoint},
    Guarded{"pg_drop_replication_slot", Effect::ReplicationSlot},
    Guarded{"pg_file_rename", Effect::ServerFiles},
    Guarded{"pg_file_sync", Effect::ServerFiles},
    Guarded{"pg_file_unlink", Effect::ServerFiles},
    Guarded{"pg_file_write", Effect::ServerFiles},
    Guarded{"pg_import_system_collations", Effect::Collations},
    Guarded{"pg_log_backend_memory_contexts", Effect::Signal},
    Guarded{"pg_logical_emit_message", Effect::LogicalMessage},
    Guarded{"pg_logical_slot_get_binary_changes", Effect::ReplicationSlot},
    Guarded{"pg_logical_slot_get_changes", Effect::ReplicationSlot},
    Guarded{"pg_nextoid", Effect::ObjectIdCounter},
    Guarded{"pg_notify", Effect::Notification},
    Guarded{"pg_promote", Effect::Promote},
    Guarded{"pg_reload_conf", Effect::ConfigReload},
    Guarded{"pg_replication_origin_advance", Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_create", Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_drop", Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_session_reset", Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_session_setup", Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_xact_reset", Effect::ReplicationOrigin},
    Guarded{"pg_replication_origin_xact_setup", Effect::ReplicationOrigin},
    Guarded{"pg_replication_slot_advance", Effect::ReplicationSlot},
    Guarded{"pg_start_backup", Effect::Backup},
    Guarded{"pg_stat_statements_reset", Effect::StatisticsReset},
    Guarded{"pg_stop_backup", Effect::Backup},
    Guarded{"pg_switch_wal", Effect::WalSwitch},
    Guarded{"pg_switch_xlog", Effect::WalSwitch},
    Guarded{"pg_terminate_backend", Effect::Signal},
    Guarded{"pg_truncate_visibility_map", Effect::VisibilityMap},
    Guarded{"pg_try_advisory_lock", Effect::SessionLock},
    Guarded{"pg_try_advisory_lock_shared", Effect::SessionLock},
    Guarded{"pg_wal_replay_pause", Effect::WalReplay},
    Guarded{"pg_wal_replay_resume", Effect::WalReplay},
    Guarded{"pg_xlog_replay_pause", Effect::WalReplay},
    Guarded{"pg_xlog_replay_resume", Effect::WalReplay},
    Guarded{"postgres_fdw_disconnect", Effect::ForeignConnections},
    Guarded{"postgres_fdw_disconnect_all", Effect::ForeignConnections},
    Guarded{"query_to_xmlschema", Effect::SqlText},
    Guarded{"set_config", Effect::Setting},
    Guarded{"set_limit", Effect::Setting},
    Guarded{"setseed", Effect::RandomSeed},
    Guarded{"setval", Effect::Sequence},
    Guarded{"ts_rewrite", Effect::SqlText},
    Guarded{"ts_stat", Effect::SqlText},
    Guarded{"xpath_table", Effect::SqlText},
};
static_assert(std::all_of(kGuarded.begin(), kGuarded.end(), [](const Guarded& g) {
  return g.name.size() >= kShortestName && g.name.size() <= kLongestName;
}));
static_assert(std::is_sorted(kGuarded.begin(), kGuarded.end(),
                             [](const Guarded& a, const Guarded& b) { return a.name < b.name; }));

// Names guarded together with every name that continues them with "_".
constexpr std::array kFamilies = {
    Guarded{"dblink", Effect::OwnConnection},
    Guarded{"pg_stat_reset", Effect::StatisticsReset},
    Guarded{"pg_rotate_logfile", Effect::LogRotation},
    Guarded{"query_to_xml", Effect::SqlText},
    Guarded{"crosstab", Effect::SqlText},
};
static_assert(std::all_of(kFamilies.begin(), kFamilies.end(), [](const Guarded& g) {
  return g.name.size() >= kShortestName && g.name.size() < kLongestName;
}));

// The first two letters of every name, lower case: bit (second - 'a') of entry (first - 'a').
// Most names called in a script start otherwise and need no further look.
constexpr std::array<std::uint32_t, 26> kLeadingLetters = [] {
  std::array<std::uint32_t, 26> bits{};
  const auto add = [&](std::string_view n) {
    bits[n[0] - 'a'] |= std::uint32_t{1} << (n[1] - 'a');
  };
  for (const Guarded& g : kGuarded) add(g.name);
  for (const Guarded& g : kFamilies) add(g.name);
  return bits;
}();
static_assert(std::all_of(kGuarded.begin(), kGuarded.end(), [](const Guarded& g) {
  return g.name[0] >= 'a' && g.name[0] <= 'z' && g.name[1] >= 'a' && g.name[1] <= 'z';
}));
static_assert(std::all_of(kFamilies.begin(), kFamilies.end(), [](const Guarded& g) {
  return g.name[0] >= 'a' && g.name[0] <= 'z' && g.name[1] >= 'a' && g.name[1] <= 'z';
}));

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool may_be_guarded(char first, char second) {
  first = lower_ascii(first);
  second = lower_ascii(second);
  return first >= 'a' && first <= 'z' && second >= 'a' && second <= 'z' &&
         (kLeadingLetters[first - 'a'] >> (second - 'a') & 1) != 0;
}

const Guarded* find_guarded(std::string_view lower) {
  for (const Guarded& f : kFamilies) {
    if (lower.starts_with(f.name) &&
        (lower.size() == f.name.size() || lower[f.name.size()] == '_')) {
      return &f;
    }
  }
  if (lower.size() > kLongestName) return nullptr;
  const auto it = std::lower_bound(kGuarded.begin(), kGuarded.end(), lower,
                                   [](const Guarded& g, std::string_view n) { return g.name < n; });
  return it != kGuarded.end() && it->name == lower ? &*it : nullptr;
}

bool is_name(SqlTokenKind kind) {
  return kind == SqlTokenKind::Identifier || kind == SqlTokenKind::Keyword ||
         kind == SqlTokenKind::Function;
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

// The name a quoted token stands for, ASCII-lower-cased; a U&"..." name read with `escape`.
std::string quoted_name(std::string_view text, std::string_view escape) {
  if (!is_unicode_quoted(text)) return unicode::ascii_lower(quoted_body(text));
  return unicode::ascii_lower(unicode_escaped_name(quoted_body(text.substr(2)), escape));
}

// The guarded function a name token stands for, its name lower-cased into `name`. Most calls
// are of bare names: those are looked up without building a string.
const Guarded* guarded_name(std::string_view text, std::string_view escape, std::string& name) {
  if (text.starts_with('"') || is_unicode_quoted(text)) {
    name = quoted_name(text, escape);
    return find_guarded(name);
  }
  if (text.size() < kShortestName || !may_be_guarded(text[0], text[1])) return nullptr;
  std::array<char, kLongestName + 1> buffer;
  const std::size_t n = std::min(text.size(), buffer.size());
  for (std::size_t i = 0; i < n; ++i) buffer[i] = lower_ascii(text[i]);
  // A name longer than the buffer can only be of a family, which its beginning tells.
  const Guarded* g = find_guarded(std::string_view(buffer.data(), n));
  if (g != nullptr) name = unicode::ascii_lower(text);
  return g;
}

bool is_punctuation(const detail::TokenList& tokens, std::string_view text, std::size_t i, char c) {
  return tokens.kind(i) == SqlTokenKind::Punctuation && tokens.text_of(text, i).size() == 1 &&
         text[tokens.start(i)] == c;
}

// The token that holds byte `at` of the text, at or after token `from`. The bytes asked for lie
// a few tokens apart, so the walk strides over eight tokens at a time.
std::size_t token_holding(const detail::TokenList& tokens, std::size_t from, std::uint64_t at) {
  constexpr std::size_t kStride = 8;
  while (from + kStride < tokens.size() && tokens.end(from + kStride - 1) <= at) from += kStride;
  while (tokens.end(from) <= at) ++from;
  return from;
}

bool is_letter_or_underscore(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_word_byte(unsigned char c) {
  return is_letter_or_underscore(c) || (c >= '0' && c <= '9') || c == '$' || c >= 0x80;
}

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// False only where the text before the "(" at byte `at` surely does not end in a name token
// that may be guarded, or in the constant of a UESCAPE clause: most "(" of a script follow a
// keyword, a short or an ordinary function name or punctuation, and are passed over without
// looking for their token.
bool may_follow_guarded_name(std::string_view sql, std::size_t at) {
  std::size_t end = at;  // of the text before the "(", white space skipped
  for (; end > 0; --end) {
    const auto c = static_cast<unsigned char>(sql[end - 1]);
    if (c == '\n' || c == '\r') return true;  // the line before may end in a comment
    if (c > ' ' && c != 0x7f) break;
  }
  if (end == 0) return false;
  const auto last = static_cast<unsigned char>(sql[end - 1]);
  if (last == '$') return true;  // a dollar-quoted constant may end here
  if (!is_word_byte(last)) {
    // Quoted names, a UESCAPE literal and comments end otherwise.
    return std::string_view("(),;=<>+-*%^|&!~?:[]{}@#.").find(static_cast<char>(last)) ==
           std::string_view::npos;
  }
  std::size_t begin = end;
  while (begin > 0 && is_word_byte(static_cast<unsigned char>(sql[begin - 1]))) --begin;
  // The name token ends with the word; it starts at the word's start, or where the lexer may
  // have begun a token inside it: after a digit, a "$" or a byte beyond ASCII, never after a
  // letter or "_".
  for (std::size_t q = begin; q + kShortestName <= end; ++q) {
    const bool continued =
        q > begin && is_letter_or_underscore(static_cast<unsigned char>(sql[q - 1]));
    if (!continued && may_be_guarded(sql[q], sql[q + 1])) return true;
  }
  return false;
}

// False only where the text after the "." at byte `at` surely does not start with a name token
// that may be guarded: most "." of a script qualify an ordinary column or table name, or stand
// in a number, and are passed over without looking for their token.
bool may_precede_guarded_name(std::string_view sql, std::size_t at) {
  std::size_t begin = at + 1;
  while (begin < sql.size() && is_space(static_cast<unsigned char>(sql[begin]))) ++begin;
  if (begin + 1 >= sql.size()) return false;
  const char first = sql[begin];
  // A quoted or Unicode-escaped name, or a comment before the name.
  if (first == '"' || first == '/' || first == '-') return true;
  if ((first == 'U' || first == 'u') && sql[begin + 1] == '&') return true;
  std::size_t end = begin;
  while (end < sql.size() && is_word_byte(static_cast<unsigned char>(sql[end]))) ++end;
  return end - begin >= kShortestName && may_be_guarded(first, sql[begin + 1]);
}

std::string refusal(std::string_view name, Effect effect) {
  std::string reason = "Function " + std::string(name) + " " + std::string(effect_text(effect));
  if (acts_outside_transaction(effect)) reason += ", which a read-only transaction does not stop";
  return reason;
}

SafeModeAssessment call_verdict(std::string_view name, const Guarded& g) {
  return verdict(C::MutatingWithWhere, refusal(name, g.effect));
}

// A U&"..." name whose UESCAPE character cannot be read may spell any function.
SafeModeAssessment unreadable_escape_verdict(std::string_view token) {
  return verdict(C::MutatingWithWhere,
                 "Function " + std::string(token) +
                     " is written with a Unicode escape character that safe mode cannot read, so "
                     "it may be a built-in that writes or acts outside the transaction");
}

// The significant token before token `i`, or npos.
std::size_t significant_before(const detail::TokenList& tokens, std::size_t i) {
  while (i-- > 0) {
    if (tokens.significant(i)) return i;
  }
  return npos;
}

// The significant token after token `i`, or npos.
std::size_t significant_after(const detail::TokenList& tokens, std::size_t i) {
  while (++i < tokens.size()) {
    if (tokens.significant(i)) return i;
  }
  return npos;
}

// Reads the calls of one text: `text` is what `tokens` were lexed from. PostgreSQL calls a
// function by a name followed by "(", and also by a name after a ".": (x).f and (x)."f" are
// f(x) where f takes one argument, and a column reference t.f or s.t.f is f(t) where t has no
// column f. A name standing alone is a column or a whole row, never a call.
class CallReader {
 public:
  CallReader(std::string_view text, const detail::TokenList& tokens)
      : text_(text), tokens_(tokens) {}

  // The verdict on the "(" that is token `paren`: a guarded function called, or a name whose
  // UESCAPE character cannot be read.
  std::optional<SafeModeAssessment> before_paren(std::size_t paren) {
    std::size_t j = significant_before(tokens_, paren);
    if (j == npos) return std::nullopt;
    if (tokens_.kind(j) == SqlTokenKind::StringLiteral) {
      // U&"..." UESCAPE '!' (: the constant may be continued over several literals.
      while (j != npos && tokens_.kind(j) == SqlTokenKind::StringLiteral) {
        j = significant_before(tokens_, j);
      }
      if (j == npos || !unicode::iequals_ascii(tokens_.text_of(text_, j), "UESCAPE")) {
        return std::nullopt;
      }
      j = significant_before(tokens_, j);
      if (j == npos || !is_unicode_quoted(tokens_.text_of(text_, j))) return std::nullopt;
    }
    if (!is_name(tokens_.kind(j))) return std::nullopt;
    std::optional<SafeModeAssessment> found = named(j);
    if (found && is_alias(j)) return std::nullopt;
    return found;
  }

  // The verdict on the name after the "." that is token `dot`.
  std::optional<SafeModeAssessment> after_dot(std::size_t dot) {
    const std::size_t j = significant_after(tokens_, dot);
    if (j == npos || !is_name(tokens_.kind(j))) return std::nullopt;
    return named(j);
  }

 private:
  // The verdict on the name token `name` in a place where it calls: a guarded function, or a
  // U&"..." name whose UESCAPE character cannot be read.
  std::optional<SafeModeAssessment> named(std::size_t name) {
    const std::string_view token = tokens_.text_of(text_, name);
    std::size_t k = npos;
    if (is_unicode_quoted(token)) k = significant_after(tokens_, name);
    if (k == npos || !unicode::iequals_ascii(tokens_.text_of(text_, k), "UESCAPE")) {
      const Guarded* g = guarded_name(token, "\\", name_);
      if (g == nullptr) return std::nullopt;
      return call_verdict(name_, *g);
    }
    parts_.clear();
    for (k = significant_after(tokens_, k);
         k != npos && tokens_.kind(k) == SqlTokenKind::StringLiteral;
         k = significant_after(tokens_, k)) {
      parts_.push_back(tokens_.text_of(text_, k));
    }
    const UescapeChars escapes = uescape_chars(parts_);
    if (!escapes.known) return unreadable_escape_verdict(token);
    for (std::size_t e = 0; e < escapes.count; ++e) {
      if (const Guarded* g = guarded_name(token, escapes.chars[e], name_)) {
        return call_verdict(name_, *g);
      }
    }
    return std::nullopt;
  }

  // A name right after AS names an alias, whose column list is no call's arguments.
  bool is_alias(std::size_t name) const {
    const std::size_t k = significant_before(tokens_, name);
    return k != npos && tokens_.kind(k) == SqlTokenKind::Keyword &&
           unicode::iequals_ascii(tokens_.text_of(text_, k), "AS");
  }

  std::string_view text_;
  const detail::TokenList& tokens_;
  std::string name_;
  std::vector<std::string_view> parts_;
};

// The first call found in `text`, lexed into `tokens`, outside the byte ranges `skip` (ascending).
// This runs over every script: it visits only the "(" and "." bytes of the text, and looks for
// the tokens beside one only where the text there may hold a guarded name.
std::optional<SafeModeAssessment> first_call_in(std::string_view text,
                                                const detail::TokenList& tokens,
                                                std::span<const PgCallGuard::Range> skip) {
  CallReader reader(text, tokens);
  std::size_t i = 0;  // the token that holds the byte looked at
  std::size_t r = 0;  // the first range that does not end before that byte
  std::size_t paren = text.find('(');
  std::size_t dot = text.find('.');
  while (paren != std::string_view::npos || dot != std::string_view::npos) {
    const std::size_t at = std::min(paren, dot);
    const char c = text[at];
    if (c == '(') {
      paren = text.find('(', at + 1);
    } else {
      dot = text.find('.', at + 1);
    }
    while (r < skip.size() && skip[r].end <= at) ++r;
    if (r < skip.size() && skip[r].begin <= at) {
      if (paren < skip[r].end) paren = text.find('(', skip[r].end);
      if (dot < skip[r].end) dot = text.find('.', skip[r].end);
      continue;
    }
    if (c == '(' ? !may_follow_guarded_name(text, at) : !may_precede_guarded_name(text, at)) {
      continue;
    }
    i = token_holding(tokens, i, at);
    if (tokens.start(i) != at || !is_punctuation(tokens, text, i, c)) continue;
    if (auto found = c == '(' ? reader.before_paren(i) : reader.after_dot(i)) return found;
  }
  return std::nullopt;
}

// Whether a statement whose verdict is `own` only plans what it explains, so that the calls in
// it do not run: a plain EXPLAIN, but not one of EXECUTE (nor of CREATE TABLE ... AS EXECUTE),
// whose planning evaluates the arguments of the prepared statement. The statement's tokens are
// [first, last] of `tokens`, lexed from `text`; any word EXECUTE among them counts.
bool only_plans(const SafeModeAssessment& own, std::string_view text,
                const detail::TokenList& tokens, std::size_t first, std::size_t last) {
  if (own.reason != kPlainExplainReason) return false;
  for (std::size_t i = first; i <= last; ++i) {
    if (is_name(tokens.kind(i)) && unicode::iequals_ascii(tokens.text_of(text, i), "EXECUTE")) {
      return false;
    }
  }
  return true;
}

}  // namespace

PgCallGuard::PgCallGuard(std::string_view sql, SafeModeLevel level)
    : sql_(sql),
      level_(level),
      budget_(8 * sql.size() + (std::size_t{1} << 20)),
      next_backslash_(sql.find('\\')) {}

std::optional<SafeModeAssessment> PgCallGuard::statement(const detail::StatementBounds& s,
                                                         const SafeModeAssessment& own) {
  const auto begin = static_cast<std::size_t>(s.text.data() - sql_.data());
  const std::size_t end = begin + s.text.size();
  if (only_plans(own, sql_.substr(static_cast<std::size_t>(s.tokens_offset)), *s.tokens,
                 s.first_token, s.last_token)) {
    plain_explains_.push_back({begin, end});
  }
  // The next backslash of the script, looked for once for all the statements before it.
  if (next_backslash_ < begin) next_backslash_ = sql_.find('\\', begin);
  if (next_backslash_ >= end) return std::nullopt;
  const bool alike = detail::lexes_alike_alone(sql_, s, SqlDialect::Postgres);
  if (alike && !has_backslash_quote(s.text)) return std::nullopt;  // the same tokens both ways
  const detail::TokenList* tokens = s.tokens;
  std::size_t first = s.first_token;
  std::size_t last = s.last_token;
  if (!alike) {
    read_differently_ = true;
    detail::lex_into(own_, s.text, SqlDialect::Postgres);
    tokens = &own_;
    first = 0;
    last = own_.size() - 1;
  }
  const NonconformingReading::Outcome outcome = second_.read(s.text, *tokens, first, last, budget_);
  if (outcome != NonconformingReading::Outcome::Alike) read_differently_ = true;
  switch (outcome) {
    case NonconformingReading::Outcome::Alike:
    case NonconformingReading::Outcome::Refused:
      return std::nullopt;
    case NonconformingReading::Outcome::OutOfBudget:
      return SafeModeAssessment{C::Destructive, action_for(C::Destructive, level_),
                                std::string(kSecondReadingBudgetReason)};
    case NonconformingReading::Outcome::Written:
      break;
  }
  // One lexing of the second reading serves its verdict and its calls.
  const std::string_view text = second_.text();
  detail::lex_into(second_tokens_, text, SqlDialect::Postgres);
  SafeModeAssessment read =
      evaluate_statement_tokens(text, second_tokens_, 0, 0, second_tokens_.size() - 1, level_,
                                SqlDialect::Postgres, buffers_);
  if (!escaped_ && !only_plans(read, text, second_tokens_, 0, second_tokens_.size() - 1)) {
    escaped_ = first_call_in(text, second_tokens_, {});
  }
  return read;
}

std::optional<SafeModeAssessment> PgCallGuard::verdict(const detail::TokenList& tokens,
                                                       StatementSafetyClass statements) const {
  // A call is of the mildest class that is not read-only.
  if (statements != C::ReadOnly) return std::nullopt;
  return first_call(tokens);
}

std::optional<SafeModeAssessment> PgCallGuard::first_call(const detail::TokenList& tokens) const {
  // As the server reads the text with standard_conforming_strings on, the default.
  if (auto found = first_call_in(sql_, tokens, plain_explains_)) return found;
  if (!escaped_) return std::nullopt;

  // The second reading counts only where a literal of the script's own reading holds a
  // backslash: a statement lexed alone may cut its literals otherwise.
  std::size_t i = 0;
  for (std::size_t at = sql_.find('\\'); at != std::string_view::npos;
       at = sql_.find('\\', at + 1)) {
    i = token_holding(tokens, i, at);
    if (reads_differently_without_conforming_strings(tokens.kind(i), tokens.text_of(sql_, i))) {
      return escaped_;
    }
  }
  return std::nullopt;
}

}  // namespace tw::sql::safe_mode
