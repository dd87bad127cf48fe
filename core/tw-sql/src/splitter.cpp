#include "tw/sql/splitter.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "go_lines.hpp"
#include "lexer_internal.hpp"
#include "split_internal.hpp"
#include "splitter_rules.hpp"
#include "tw/core/json.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"
#include "tw/sql/token.hpp"

namespace tw::sql {

void StatementSpan::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member_u64("byte_start", byte_start);
  w.member_u64("byte_end", byte_end);
  w.member("text", std::string_view(text));
  w.end_object();
}

namespace split_rules {
namespace {

// An open-addressing hash table over the upper-case texts of all lists: one probe or two per
// word, with fixed-size keys compared without a call.
class RoleTable {
 public:
  RoleTable() {
    for (const RoleList& list : kRoleLists) {
      std::string_view rest = list.texts;
      while (!rest.empty()) {
        const std::size_t sp = rest.find(' ');
        insert(rest.substr(0, sp), list.role);
        rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
      }
    }
  }

  std::uint64_t find(std::string_view text) const noexcept {
    if (text.empty() || text.size() > kMaxListedLength) return 0;
    Key key{};
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      key[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (std::size_t slot = hash(key, text.size());; slot = (slot + 1) & kMask) {
      const Slot& s = slots_[slot];
      if (s.length == 0) return 0;
      if (s.length == text.size() && s.key == key) return s.roles;
    }
  }

 private:
  static constexpr std::size_t kSize = 512;  // well over twice the number of texts
  static constexpr std::size_t kMask = kSize - 1;
  using Key = std::array<char, 16>;
  static_assert(kMaxListedLength <= 16);

  struct Slot {
    Key key{};
    std::uint8_t length = 0;
    std::uint64_t roles = 0;
  };

  static std::size_t hash(const Key& key, std::size_t length) noexcept {
    std::uint64_t h = 1469598103934665603ull ^ length;
    for (std::size_t i = 0; i < length; ++i) {
      h = (h ^ static_cast<unsigned char>(key[i])) * 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29)) & kMask;
  }

  void insert(std::string_view text, std::uint64_t role) {
    Key key{};
    // Every listed text fits (kMaxListedLength); the bound is for the compiler, which cannot see
    // that through the list walk and warns of an overflow otherwise.
    std::copy_n(text.begin(), std::min(text.size(), key.size()), key.begin());
    for (std::size_t slot = hash(key, text.size());; slot = (slot + 1) & kMask) {
      Slot& s = slots_[slot];
      if (s.length == 0) {
        s.key = key;
        s.length = static_cast<std::uint8_t>(text.size());
        s.roles = role;
        return;
      }
      if (s.length == text.size() && s.key == key) {
        s.roles |= role;
        return;
      }
    }
  }

  std::array<Slot, kSize> slots_{};
};

}  // namespace

std::uint64_t roles_of(std::string_view text) noexcept {
  static const RoleTable table;
  return table.find(text);
}

bool single_statement_starter(std::uint64_t word, std::uint64_t previous, std::uint64_t next,
                              bool has_next) noexcept {
  if (previous & kNamePrev) return false;
  if (!(word & kStarter)) return false;
  if (word & kStarterSet) {
    return !(previous & kCharTypePrev) && !(has_next && (next & kOpenParenNext));
  }
  if (word & kStarterDml) return !(previous & kTriggerTimePrev);
  return true;
}

}  // namespace split_rules

namespace {

using namespace split_rules;

bool is_word(const SqlToken& t) {
  return t.kind == SqlTokenKind::Keyword || t.kind == SqlTokenKind::Identifier;
}

// The splitter of one batch: a state machine over significant tokens whose word knowledge sits
// in splitter_rules.hpp. Each token is looked at once, with one token of look-ahead. The batch is
// the tokens [first, last) of `tokens`, the token list of `sql`; `offset` is where `sql` starts
// in the text being split.
class BatchSplitter {
 public:
  BatchSplitter(std::string_view sql, SqlDialect dialect, const detail::TokenList& tokens,
                std::size_t first, std::size_t last, std::uint64_t offset,
                detail::StatementVisitor& visitor)
      : sql_(sql),
        profile_(profile(dialect)),
        tokens_(tokens),
        first_(first),
        last_(last),
        offset_(offset),
        visitor_(visitor) {}

  // False when the visitor wanted no more statements.
  bool run() {
    const detail::TokenList& tokens = tokens_;
    const std::size_t n = last_;
    std::size_t cur = first_;
    while (cur < n && !tokens.significant(cur)) ++cur;
    while (cur < n) {
      if (in_progress_ && inert()) {
        // No header, no body, no block: nothing but a top-level ";" can matter any more in
        // this statement (the bulk of a dump), so skip to it.
        for (; cur < n; ++cur) {
          if (!tokens.significant(cur)) continue;
          if (tokens.kind(cur) == SqlTokenKind::Punctuation && sql_[tokens.start(cur)] == ';') {
            break;
          }
          last_end_ = tokens.end(cur);
          last_token_ = cur;
        }
        if (cur == n) break;
      }
      std::size_t nxt = cur + 1;
      while (nxt < n && !tokens.significant(nxt)) ++nxt;
      const SqlToken next = nxt < n ? token(nxt) : SqlToken{};
      step(token(cur), nxt < n ? &next : nullptr, cur);
      if (stopped_) return false;
      cur = nxt;
    }
    if (in_progress_) emit(last_end_, false);
    return !stopped_;
  }

 private:
  SqlToken token(std::size_t i) const {
    return SqlToken{tokens_.start(i), tokens_.end(i), 0, 0, tokens_.kind(i)};
  }

  std::string_view text_of(const SqlToken& t) const {
    return sql_.substr(t.byte_start, t.byte_end - t.byte_start);
  }

  // Look-ahead: the next significant token, its text and (on demand) its roles.
  struct Next {
    const SqlToken* tok = nullptr;
    std::string_view text;
    mutable std::uint64_t roles = 0;
    mutable bool looked_up = false;

    std::uint64_t get() const {
      if (!looked_up) {
        roles = tok ? roles_of(text) : 0;
        looked_up = true;
      }
      return roles;
    }
    bool has(std::uint64_t role) const { return tok && (get() & role); }
    bool is_operator() const { return tok && tok->kind == SqlTokenKind::Operator; }
    // The next token keeps a DEFINER value going (user@host, a.b, CURRENT_USER()).
    bool continues_definer() const {
      if (!tok) return false;
      return text == "-" || text == "." || text == ":" || text == "@" || text == "::" ||
             text.starts_with('@');
    }
  };

  void step(const SqlToken& t, const SqlToken* next_tok, std::size_t index) {
    const std::string_view text = text_of(t);
    const bool punct = t.kind == SqlTokenKind::Punctuation;

    if (punct && text == ";" && stack_.empty()) {
      if (in_progress_) emit(t.byte_end, true);
      reset();
      prev_sig_text_ = text;
      prev_sig_kind_ = t.kind;
      return;
    }

    Next next;
    next.tok = next_tok;
    if (next_tok) next.text = text_of(*next_tok);

    bool first = false;
    if (!in_progress_) {
      first = true;
      start_ = t.byte_start;
      first_token_ = index;
      header_ = body_ = do_ = definer_ = declare_ = handler_ = false;
    }

    if (is_word(t)) {
      const std::uint64_t roles = roles_of(text);
      if (first) {
        if (profile_.tracks_headers) {
          header_ = (roles & kCreateOrAlter) != 0;
          if (profile_.do_starts_body && (roles & kDo)) body_ = do_ = true;
        }
      } else {
        on_later_word(roles, next);
      }
      if (profile_.mysql_compound && begin_count_ > 0 && !qualified_) {
        on_compound_word(roles, next);
      }
      if (t.kind == SqlTokenKind::Keyword && !qualified_) on_block_word(roles, next, first);
      prev_word_ = roles;
      qualified_ = false;
    } else {
      on_other(t, text, next);
      qualified_ = punct && text == ".";
      if (!(text == "=" && t.kind == SqlTokenKind::Operator)) {
        prev_word_ = 0;
      }
    }
    in_progress_ = true;
    last_end_ = t.byte_end;
    last_token_ = index;
    prev_sig_text_ = text;
    prev_sig_kind_ = t.kind;
  }

  // Header and body flags can only be set while the statement starts or while a header is
  // open, and blocks only open in bodies; without any of them the statement is plain SQL.
  bool inert() const { return !header_ && !body_ && stack_.empty(); }

  // --- derived conditions -------------------------------------------------------------------

  bool after_semicolon() const {
    return prev_sig_kind_ == SqlTokenKind::Punctuation && prev_sig_text_ == ";";
  }

  bool expression_before() const {
    if (prev_sig_kind_ == SqlTokenKind::Punctuation &&
        (prev_sig_text_ == "," || prev_sig_text_ == "(")) {
      return true;
    }
    if (prev_sig_kind_ == SqlTokenKind::Operator && prev_sig_text_ != ":" &&
        prev_sig_text_ != "]" && prev_sig_text_ != "}") {
      return true;
    }
    return (prev_word_ & kExprBeforePrev) != 0;
  }

  bool operand(const Next& next) const {
    if (expression_before()) return true;
    if (next.is_operator()) return true;
    if (next.tok && next.tok->kind == SqlTokenKind::Punctuation && next.text == ".") return true;
    return next.has(kOperandNext);
  }

  bool statement_position() const {
    if (prev_sig_text_ == ":" ||
        (prev_sig_kind_ == SqlTokenKind::Punctuation && prev_sig_text_ == ";")) {
      return true;
    }
    return (prev_word_ & kStmtPositionPrev) != 0;
  }

  bool starter(std::uint64_t roles, const Next& next) const {
    return single_statement_starter(roles, prev_word_, next.tok ? next.get() : 0,
                                    next.tok != nullptr);
  }

  // --- words after the first ----------------------------------------------------------------

  void on_later_word(std::uint64_t roles, const Next& next) {
    if (header_ && !qualified_) {
      if ((roles & kRoutineKind) || (profile_.proc_is_routine && (roles & kProc))) {
        body_ = true;
        header_ = false;
      } else if ((roles & kDefiner) && !(prev_word_ & kSecurityPrev)) {
        definer_ = true;
      } else if (definer_) {
        definer_ = next.continues_definer() || ((roles & kCurrentUser) && next.has(kOpenParenNext));
      } else if (!(roles & kHeaderKeep) && !(prev_word_ & kAlgorithmPrev)) {
        header_ = false;  // CREATE TABLE, CREATE VIEW, ...: no body
      }
      return;
    }
    // MySQL bodies of one plain statement end at their first top-level semicolon.
    if (profile_.mysql_compound && body_ && stack_.empty() && !header_ && paren_ == 0 &&
        !qualified_) {
      body_ = !starter(roles, next);
    }
  }

  void on_compound_word(std::uint64_t roles, const Next& next) {
    if (handler_ && ((roles & kDo) || starter(roles, next))) {
      handler_ = false;
      return;
    }
    if ((roles & kDeclare) && (after_semicolon() || (prev_word_ & kStmtPositionPrev))) {
      declare_ = true;
    } else if ((roles & kHandler) && declare_ && (prev_word_ & kHandlerKindPrev)) {
      handler_ = true;
      declare_ = false;
    }
  }

  // --- blocks -------------------------------------------------------------------------------

  void on_block_word(std::uint64_t roles, const Next& next, bool first) {
    if (roles & kEnd) {
      on_end(next);
    } else if (roles & kBegin) {
      if (!first && body_) on_begin(next);
    } else if (roles & kCase) {
      if (body_) on_case(next);
    }
  }

  void on_end(const Next& next) {
    if (prev_word_ & kAsPrev) return;
    if (body_) {
      if (profile_.mysql_compound && after_semicolon() && next.has(kCompoundEndNext)) return;
      if (profile_.conversation_end &&
          (stack_.empty() ||
           (next.has(kConversationNext) && stack_.back() != BlockKind::CaseExpression))) {
        return;
      }
    }
    if (stack_.empty()) return;
    switch (stack_.back()) {
      case BlockKind::CaseExpression:
        if (!expression_before() && !(prev_word_ & kCaseArmPrev)) pop();
        return;
      case BlockKind::CaseStatement:
        if (after_semicolon() && next.has(kCaseNext)) pop();
        return;
      case BlockKind::Begin: {
        const bool candidate = profile_.end_by_expression
                                   ? !expression_before()
                                   : (after_semicolon() || (prev_word_ & kEmptyBlockPrev));
        if (!candidate) return;
        if (!next.tok || (!next.is_operator() && !next.has(kEndNameNext))) pop();
        return;
      }
    }
  }

  void on_begin(const Next& next) {
    if (profile_.mysql_compound && begin_count_ > 0 && !statement_position() && !handler_) {
      return;
    }
    if (!stack_.empty() && stack_.back() == BlockKind::CaseExpression) return;
    if (!profile_.nested_begin && begin_count_ > 0) return;
    if (prev_word_ & kAsPrev) {
      if (!profile_.begin_after_as || operand(next)) return;
    } else if (operand(next)) {
      return;
    }
    if (next.has(kTransactionNext)) return;
    if (profile_.begin_needs_do_or_atomic && !do_ && !next.has(kAtomicNext)) return;
    push(BlockKind::Begin);
    declare_ = handler_ = false;
  }

  void on_case(const Next& next) {
    if (prev_word_ & (kAsPrev | kEndPrev)) return;
    if (next.has(kCaseNameNext)) return;
    const bool statement = profile_.mysql_compound && paren_ == 0 && !expression_before() &&
                           (stack_.empty() || (stack_.back() != BlockKind::CaseExpression &&
                                               (statement_position() || handler_)));
    if (statement) {
      push(BlockKind::CaseStatement);
      handler_ = false;
    } else {
      push(BlockKind::CaseExpression);
    }
  }

  // --- other significant tokens -------------------------------------------------------------

  void on_other(const SqlToken& t, std::string_view text, const Next& next) {
    const bool punct = t.kind == SqlTokenKind::Punctuation;
    if (punct && text == "(") {
      ++paren_;
    } else if (punct && text == ")") {
      if (paren_ > 0) --paren_;
    }
    if (punct && text == ";") {  // inside a block
      declare_ = handler_ = false;
      return;
    }
    if (definer_) {
      bool keep = next.continues_definer();
      if (text == "(" || text == "-" || text == "." || text == ":" || text == "=" || text == "@" ||
          text == "::") {
        keep = true;
      } else if (text == ")") {
        keep = false;
      } else if (t.kind == SqlTokenKind::StringLiteral || t.kind == SqlTokenKind::NumberLiteral ||
                 (t.kind == SqlTokenKind::Parameter && text.starts_with('@')) || text == "%") {
        // the look-ahead decides
      } else {
        keep = false;
        header_ = false;
      }
      definer_ = keep;
    } else if (punct && text == "(") {
      header_ = false;
    }
  }

  // --- spans and state ----------------------------------------------------------------------

  void emit(std::uint64_t byte_end, bool at_semicolon) {
    const std::string_view raw = sql_.substr(start_, last_end_ - start_);
    const std::string_view text = unicode::trim(raw);
    // Tokens that are white space to Unicode but not to the lexer make no statement.
    if (text.empty()) return;
    detail::StatementBounds s;
    s.byte_start = start_ + offset_;
    s.byte_end = byte_end + offset_;
    s.text = text;
    s.tokens = &tokens_;
    s.tokens_offset = offset_;
    s.first_token = first_token_;
    s.last_token = last_token_;
    s.at_semicolon = at_semicolon;
    stopped_ = !visitor_.statement(s);
  }

  void reset() {
    in_progress_ = false;
    stack_.clear();
    begin_count_ = 0;
    paren_ = 0;
    prev_word_ = 0;
    qualified_ = header_ = body_ = do_ = definer_ = declare_ = handler_ = false;
  }

  void push(BlockKind k) {
    stack_.push_back(k);
    if (k == BlockKind::Begin) ++begin_count_;
  }

  void pop() {
    if (stack_.back() == BlockKind::Begin) --begin_count_;
    stack_.pop_back();
  }

  std::string_view sql_;
  const DialectProfile& profile_;
  const detail::TokenList& tokens_;
  std::size_t first_;
  std::size_t last_;
  std::uint64_t offset_;
  detail::StatementVisitor& visitor_;

  bool stopped_ = false;
  bool in_progress_ = false;
  std::uint64_t start_ = 0;
  std::uint64_t last_end_ = 0;
  std::size_t first_token_ = 0;  // the statement's first significant token
  std::size_t last_token_ = 0;   // its last one so far
  std::vector<BlockKind> stack_;
  std::size_t begin_count_ = 0;  // Begin entries anywhere in the stack
  std::uint64_t paren_ = 0;
  std::uint64_t prev_word_ = 0;  // roles of the previous word; 0 when none or unlisted
  bool qualified_ = false;
  bool header_ = false;
  bool body_ = false;
  bool do_ = false;
  bool definer_ = false;
  bool declare_ = false;
  bool handler_ = false;
  std::string_view prev_sig_text_;
  SqlTokenKind prev_sig_kind_ = SqlTokenKind::Whitespace;  // none yet
};

// The public spans: each statement's text copied.
class SpanCollector final : public detail::StatementVisitor {
 public:
  std::vector<StatementSpan> spans;

  bool statement(const detail::StatementBounds& s) override {
    spans.push_back({s.byte_start, s.byte_end, std::string(s.text)});
    return true;
  }
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

namespace detail {

void split_into(std::string_view sql, SqlDialect dialect, const TokenList& tokens,
                StatementVisitor& visitor) {
  if (dialect != SqlDialect::Mssql) {
    BatchSplitter(sql, dialect, tokens, 0, tokens.size(), 0, visitor).run();
    return;
  }
  // The batches between GO lines are split on the tokens of the whole text: a batch ends before
  // the line break of a GO line, and no token ending there looks further than a line break.
  std::size_t batch_start = 0;
  std::size_t batch_first_token = 0;
  auto split_batch = [&](std::size_t end, std::size_t end_token) {
    if (end <= batch_start) return true;
    const std::string_view batch = sql.substr(batch_start, end - batch_start);
    if (batch_start > 0 && batch.starts_with(kByteOrderMark)) {
      // A byte-order mark is white space only at the start of a text, and so of a batch.
      const TokenList own = lex(batch, dialect);
      return BatchSplitter(batch, dialect, own, 0, own.size(), batch_start, visitor).run();
    }
    return BatchSplitter(sql, dialect, tokens, batch_first_token, end_token, 0, visitor).run();
  };
  for (const GoLine& go : find_go_lines(sql, tokens)) {
    if (!split_batch(go.line_start, go.first_token)) return;
    batch_start = go.line_end;
    batch_first_token = go.last_token + 1;
  }
  split_batch(sql.size(), tokens.size());
}

// The text runs from the statement's first significant token to its last, and the script's
// lexer ended that one where a ";", white space, a comment or the end of the text began, which
// no rule reads past. Three things still differ: a trimmed text that lost Unicode white space
// the lexer took as part of a token; a byte-order mark, white space only at the start of a
// text; and in mysql a text ending in "--", two operators before a ";" but a comment at the
// end of a text.
bool lexes_alike_alone(std::string_view sql, const StatementBounds& s, SqlDialect dialect) {
  const std::uint64_t first = s.tokens_offset + s.tokens->start(s.first_token);
  const std::uint64_t last = s.tokens_offset + s.tokens->end(s.last_token);
  if (s.text.data() != sql.data() + first || s.text.size() != last - first) return false;
  if (s.text.starts_with(kByteOrderMark)) return false;
  return !(dialect == SqlDialect::Mysql && s.text.ends_with("--"));
}

}  // namespace detail

std::vector<StatementSpan> split_statements_single_batch(std::string_view sql, SqlDialect dialect) {
  const detail::TokenList tokens = detail::lex(sql, dialect);
  SpanCollector out;
  BatchSplitter(sql, dialect, tokens, 0, tokens.size(), 0, out).run();
  return std::move(out.spans);
}

std::vector<StatementSpan> split_statements(std::string_view sql, SqlDialect dialect) {
  const detail::TokenList tokens = detail::lex(sql, dialect);
  SpanCollector out;
  // Statements end at semicolons, and in mssql also at GO lines: room for all of them at once
  // spares a large script the copies of a growing list.
  std::size_t semicolons = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    semicolons += tokens.kind(i) == SqlTokenKind::Punctuation && sql[tokens.start(i)] == ';';
  }
  out.spans.reserve(semicolons + 1);
  detail::split_into(sql, dialect, tokens, out);
  return std::move(out.spans);
}

std::optional<StatementSpan> statement_at_cursor(std::string_view sql, std::uint64_t cursor,
                                                 SqlDialect dialect) {
  std::vector<StatementSpan> spans = split_statements(sql, dialect);
  if (spans.empty()) return std::nullopt;
  for (StatementSpan& s : spans) {
    if (s.byte_start <= cursor && cursor < s.byte_end) return std::move(s);
  }
  for (StatementSpan& s : spans) {
    if (s.byte_start <= cursor && cursor <= s.byte_end) return std::move(s);
  }
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (it->byte_start <= cursor) return std::move(*it);
  }
  return std::move(spans.front());
}

bool is_mysql_single_stmt_starter(std::string_view word, std::string_view previous_word,
                                  std::optional<std::string_view> next_token) {
  const std::uint64_t next = next_token ? roles_of(*next_token) : 0;
  return single_statement_starter(roles_of(word),
                                  previous_word.empty() ? 0 : roles_of(previous_word), next,
                                  next_token.has_value());
}

}  // namespace tw::sql
