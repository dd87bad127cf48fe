#include "safe_mode/pg_call_guard.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "lexer_internal.hpp"
#include "safe_mode/classifier.hpp"
#include "split_internal.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"

namespace tw::sql::safe_mode {
namespace {

using C = StatementSafetyClass;

enum class Effect : std::uint8_t {
  // Outside the transaction: a read-only one does not stop them.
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
    Guarded{"pg_log_backend_memory_contexts", Effect::Signal},
    Guarded{"pg_logical_emit_message", Effect::LogicalMessage},
    Guarded{"pg_logical_slot_get_binary_changes", Effect::ReplicationSlot},
    Guarded{"pg_logical_slot_get_changes", Effect::ReplicationSlot},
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
    Guarded{"pg_wal_replay_pause", Effect::WalReplay},
    Guarded{"pg_wal_replay_resume", Effect::WalReplay},
    Guarded{"pg_xlog_replay_pause", Effect::WalReplay},
    Guarded{"pg_xlog_replay_resume", Effect::WalReplay},
    // These run a query handed over as text: a call inside that text is out of the check's sight.
    Guarded{"query_to_xmlschema", Effect::SqlText},
    Guarded{"set_config", Effect::Setting},
    Guarded{"setval", Effect::Sequence},
    Guarded{"ts_rewrite", Effect::SqlText},
    Guarded{"ts_stat", Effect::SqlText},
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

// A significant token: its kind and its bytes.
struct Item {
  SqlTokenKind kind = SqlTokenKind::Whitespace;
  std::string_view text;
};

bool is_name(const Item& item) {
  return item.kind == SqlTokenKind::Identifier || item.kind == SqlTokenKind::Keyword ||
         item.kind == SqlTokenKind::Function;
}

bool is_unicode_quoted(std::string_view text) {
  return text.size() >= 3 && (text[0] == 'U' || text[0] == 'u') && text[1] == '&' && text[2] == '"';
}

std::optional<std::uint32_t> hex_value(std::string_view digits) {
  std::uint32_t v = 0;
  for (char c : digits) {
    const int d = unicode::hex_digit_value(c);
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

// The name a quoted token stands for, ASCII-lower-cased. Escapes of a U&"..." identifier are
// decoded with `escape`; a code point beyond ASCII becomes a byte no guarded name holds.
std::string quoted_name(std::string_view text, char escape) {
  if (!is_unicode_quoted(text)) return unicode::ascii_lower(quoted_body(text));
  std::string name;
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
  return unicode::ascii_lower(name);
}

// The guarded function a name token stands for, its name lower-cased into `name`. Most calls
// are of bare names: those are looked up without building a string.
const Guarded* guarded_name(std::string_view text, char escape, std::string& name) {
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

// The escape character of a UESCAPE clause's literal ('!'), or none when it is not one character.
std::optional<char> uescape_char(std::string_view literal) {
  if (literal.size() == 3 && literal[0] == '\'' && literal[2] == '\'') return literal[1];
  return std::nullopt;
}

// The guarded function called by a "(" whose significant tokens before it are `before`,
// `before2` and `before3` (the nearest first; null where there is none), its name into `name`.
const Guarded* called_before_paren(const Item* before, const Item* before2, const Item* before3,
                                   std::string& name) {
  if (before == nullptr) return nullptr;
  if (is_name(*before)) return guarded_name(before->text, '\\', name);
  if (before3 != nullptr && before->kind == SqlTokenKind::StringLiteral &&
      unicode::iequals_ascii(before2->text, "UESCAPE") && is_unicode_quoted(before3->text)) {
    return guarded_name(before3->text, uescape_char(before->text).value_or('\\'), name);
  }
  return nullptr;
}

bool is_open_paren(SqlTokenKind kind, std::string_view t) {
  return kind == SqlTokenKind::Punctuation && t == "(";
}

// Finds the first guarded call among significant tokens fed in text order.
class CallFinder {
 public:
  void push(const Item& item) {
    if (found_ == nullptr && is_open_paren(item.kind, item.text)) {
      found_ =
          called_before_paren(count_ > 0 ? &last_[0] : nullptr, count_ > 1 ? &last_[1] : nullptr,
                              count_ > 2 ? &last_[2] : nullptr, name_);
    }
    last_[2] = last_[1];
    last_[1] = last_[0];
    last_[0] = item;
    if (count_ < 3) ++count_;
  }

  const Guarded* found() const { return found_; }
  const std::string& name() const { return name_; }

 private:
  std::array<Item, 3> last_{};  // the latest first
  std::size_t count_ = 0;
  const Guarded* found_ = nullptr;
  std::string name_;
};

// A plain ('...') or national (N'...') literal holding a backslash: with
// standard_conforming_strings off the server reads its backslashes as escapes, so the literal,
// and everything after it, may lex differently.
bool reads_differently_without_conforming_strings(SqlTokenKind kind, std::string_view t) {
  if (kind != SqlTokenKind::StringLiteral) return false;
  const bool plain = t.starts_with('\'') ||
                     ((t.starts_with('N') || t.starts_with('n')) && t.size() > 1 && t[1] == '\'');
  return plain && t.find('\\') != std::string_view::npos;
}

// A backslash that takes no quote along leaves every quote where it was: without "\'" a text's
// literals end alike under both readings.
bool has_backslash_quote(std::string_view t) {
  for (std::size_t at = t.find('\\'); at != std::string_view::npos; at = t.find('\\', at + 1)) {
    if (at + 1 < t.size() && t[at + 1] == '\'') return true;
  }
  return false;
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
bool ends_open(SqlTokenKind kind, std::string_view t) {
  switch (kind) {
    case SqlTokenKind::StringLiteral:
      return !is_closed_string_literal(t, SqlDialect::Postgres);
    case SqlTokenKind::Identifier:
      return (t.starts_with('"') || is_unicode_quoted(t)) &&
             !is_closed_quoted_identifier(t, SqlDialect::Postgres);
    case SqlTokenKind::Comment:
      return t.starts_with("/*") && !(t.size() >= 4 && t.ends_with("*/"));
    default:
      return false;
  }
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

// False only where the text before the "(" at byte `at` surely does not end in a name token
// that may be guarded: most "(" of a script follow a keyword, a short or an ordinary function
// name or punctuation, and are passed over without looking for their token.
bool may_follow_guarded_name(std::string_view sql, std::size_t at) {
  std::size_t end = at;  // of the text before the "(", white space skipped
  for (; end > 0; --end) {
    const auto c = static_cast<unsigned char>(sql[end - 1]);
    if (c == '\n' || c == '\r') return true;  // the line before may end in a comment
    if (c > ' ' && c != 0x7f) break;
  }
  if (end == 0) return false;
  const auto last = static_cast<unsigned char>(sql[end - 1]);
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

std::string refusal(std::string_view name, Effect effect) {
  std::string reason = "Function " + std::string(name) + " " + std::string(effect_text(effect));
  if (acts_outside_transaction(effect)) reason += ", which a read-only transaction does not stop";
  return reason;
}

SafeModeAssessment call_verdict(std::string_view name, const Guarded& g) {
  return verdict(C::MutatingWithWhere, refusal(name, g.effect));
}

// Reads a statement as a server with standard_conforming_strings off does (a server default, or
// set_config in an earlier statement). Where a literal with a backslash ends elsewhere under the
// escape rules, the rest of the statement is lexed again from there; `budget` bounds those
// passes. `tokens` [first, last] cut `text` as lexing it alone does.
class EscapedReading {
 public:
  enum class Outcome : std::uint8_t { Nothing, Call, OutOfBudget };

  EscapedReading(std::string_view text, detail::TokenList& relexed)
      : text_(text), relexed_(relexed) {}

  // With `after_alike`, the tokens before the first literal that the readings end differently
  // are those of the script's own reading, whose calls are looked for there: the reading starts
  // at that literal, or not at all.
  Outcome read(const detail::TokenList& tokens, std::size_t first, std::size_t last,
               bool after_alike, std::size_t& budget) {
    const detail::TokenList* run = &tokens;
    std::size_t from = first;
    std::size_t to = last + 1;
    std::size_t origin = 0;  // where token `first` starts in the text
    std::uint64_t shift = run->start(from);
    const auto text_of = [&](std::size_t j) {
      return text_.substr(origin + static_cast<std::size_t>(run->start(j) - shift),
                          static_cast<std::size_t>(run->end(j) - run->start(j)));
    };
    if (after_alike) {
      // Only a literal with a backslash can part: look at those alone.
      std::size_t j = from;
      std::size_t at = text_.find('\\');
      while (at != std::string_view::npos) {
        j = token_holding(*run, j, shift + at);
        if (run->kind(j) == SqlTokenKind::StringLiteral && parting(text_of(j))) break;
        at = text_.find('\\', static_cast<std::size_t>(run->end(j) - shift));
      }
      if (at == std::string_view::npos) return Outcome::Nothing;
      std::array<std::size_t, 2> before{};  // the significant tokens before it, the latest first
      std::size_t found = 0;
      for (std::size_t k = j; k-- > from && found < before.size();) {
        if (run->significant(k)) before[found++] = k;
      }
      while (found-- > 0) finder_.push({run->kind(before[found]), text_of(before[found])});
      from = j;
    }
    for (;;) {
      std::optional<EscapedLiteral> parted;  // the first literal the readings end differently
      for (std::size_t j = from; j < to && !parted; ++j) {
        const SqlTokenKind kind = run->kind(j);
        const std::string_view t = text_of(j);
        if (kind == SqlTokenKind::StringLiteral && parting(t)) {
          const auto start = static_cast<std::size_t>(t.data() - text_.data());
          parted = escaped_literal(text_, start);
          finder_.push({SqlTokenKind::StringLiteral, text_.substr(start, parted->end - start)});
          continue;
        }
        if (!is_trivia(kind)) finder_.push({kind, t});
      }
      if (!parted) {
        // Read to the end: a statement the server refuses as a whole runs nothing.
        if (ends_open(run->kind(to - 1), text_of(to - 1))) return Outcome::Nothing;
        break;
      }
      if (parted->end >= text_.size()) {
        if (!parted->closed) return Outcome::Nothing;
        break;
      }
      if (text_.size() - parted->end > budget) return Outcome::OutOfBudget;
      budget -= text_.size() - parted->end;
      origin = parted->end;
      detail::lex_into(relexed_, text_.substr(origin), SqlDialect::Postgres);
      run = &relexed_;
      from = 0;
      to = relexed_.size();
      shift = 0;
    }
    return finder_.found() != nullptr ? Outcome::Call : Outcome::Nothing;
  }

  const CallFinder& finder() const { return finder_; }

 private:
  // A literal token of the text that the two readings end at different places.
  bool parting(std::string_view t) const {
    if (!reads_differently_without_conforming_strings(SqlTokenKind::StringLiteral, t) ||
        !has_backslash_quote(t)) {
      return false;
    }
    const auto start = static_cast<std::size_t>(t.data() - text_.data());
    const EscapedLiteral literal = escaped_literal(text_, start);
    // A literal token that ends before the text does is closed.
    return !literal.closed || literal.end != start + t.size() ||
           (literal.end == text_.size() && !is_closed_string_literal(t, SqlDialect::Postgres));
  }

  std::string_view text_;
  detail::TokenList& relexed_;
  CallFinder finder_;
};

}  // namespace

PgCallGuard::PgCallGuard(std::string_view sql)
    : sql_(sql),
      budget_(8 * sql.size() + (std::size_t{1} << 20)),
      next_backslash_(sql.find('\\')) {}

void PgCallGuard::statement(const detail::StatementBounds& s) {
  if (escaped_) return;
  // The next backslash of the script, looked for once for all the statements before it.
  const auto begin = static_cast<std::size_t>(s.text.data() - sql_.data());
  const std::size_t end = begin + s.text.size();
  if (next_backslash_ < begin) next_backslash_ = sql_.find('\\', begin);
  if (next_backslash_ >= end) return;
  const bool alike = detail::lexes_alike_alone(sql_, s, SqlDialect::Postgres);
  if (alike && !has_backslash_quote(s.text)) return;  // every literal ends where it did
  const detail::TokenList* tokens = s.tokens;
  std::size_t first = s.first_token;
  std::size_t last = s.last_token;
  if (!alike) {
    detail::lex_into(own_, s.text, SqlDialect::Postgres);
    tokens = &own_;
    first = 0;
    last = own_.size() - 1;
  }
  EscapedReading reading(s.text, relexed_);
  switch (reading.read(*tokens, first, last, alike, budget_)) {
    case EscapedReading::Outcome::Nothing:
      return;
    case EscapedReading::Outcome::Call:
      escaped_ = call_verdict(reading.finder().name(), *reading.finder().found());
      return;
    case EscapedReading::Outcome::OutOfBudget:
      escaped_ =
          safe_mode::verdict(C::Destructive,
                             "Too many literals with backslashes to check for calls outside the "
                             "read-only transaction (blocked fail-closed)");
      return;
  }
}

std::optional<SafeModeAssessment> PgCallGuard::verdict(const detail::TokenList& tokens,
                                                       StatementSafetyClass statements) const {
  // A call is of the mildest class that is not read-only: where the statements are not, only a
  // second reading that ran out of budget can count.
  const bool blocked = escaped_ && escaped_->safety_class == C::Destructive;
  if (statements != C::ReadOnly && !blocked) return std::nullopt;
  std::optional<SafeModeAssessment> found = first_call(tokens);
  if (found && is_more_severe(found->safety_class, statements)) return found;
  return std::nullopt;
}

std::optional<SafeModeAssessment> PgCallGuard::first_call(const detail::TokenList& tokens) const {
  // As the server reads the text with standard_conforming_strings on, the default. This runs
  // over every script: it visits only the "(" bytes of the text, and looks for the tokens before
  // one only where the text before it may end in a guarded name.
  const std::string_view sql = sql_;
  std::string name;
  std::size_t i = 0;  // the token that holds the byte looked at
  for (std::size_t at = sql.find('('); at != std::string_view::npos; at = sql.find('(', at + 1)) {
    if (!may_follow_guarded_name(sql, at)) continue;
    i = token_holding(tokens, i, at);
    if (tokens.start(i) != at || !is_open_paren(tokens.kind(i), tokens.text_of(sql, i))) continue;
    // The two tokens before the nearest one are wanted only after a literal (UESCAPE '!').
    std::array<Item, 3> before;
    std::size_t found = 0;
    for (std::size_t j = i; j-- > 0 && found < before.size();) {
      if (!tokens.significant(j)) continue;
      before[found++] = {tokens.kind(j), tokens.text_of(sql, j)};
      if (before[0].kind != SqlTokenKind::StringLiteral) break;
    }
    const auto nth = [&](std::size_t k) { return k < found ? &before[k] : nullptr; };
    if (const Guarded* g = called_before_paren(nth(0), nth(1), nth(2), name)) {
      return call_verdict(name, *g);
    }
  }
  if (!escaped_) return std::nullopt;

  // The second reading counts only where a literal of the script's own reading holds a
  // backslash: a statement lexed alone may cut its literals otherwise.
  i = 0;
  for (std::size_t at = sql.find('\\'); at != std::string_view::npos; at = sql.find('\\', at + 1)) {
    i = token_holding(tokens, i, at);
    if (reads_differently_without_conforming_strings(tokens.kind(i), tokens.text_of(sql, i))) {
      return escaped_;
    }
  }
  return std::nullopt;
}

}  // namespace tw::sql::safe_mode
