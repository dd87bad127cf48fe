// Script-level safe mode: the most severe statement verdict, and for mysql every reading of the
// executable comments that a server may run, within fixed budgets that block when exhausted.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lexer_internal.hpp"
#include "safe_mode/classifier.hpp"
#include "safe_mode/mysql_exec_comments.hpp"
#include "safe_mode/script_phases.hpp"
#include "split_internal.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"
#include "tw/sql/splitter.hpp"

namespace tw::sql {

using safe_mode::evaluate_single_statement_depth;

namespace {

// Statement verdicts by statement text. The readings of one script's executable comments are
// many texts that share most of their statements, and a verdict depends on the text alone (the
// level and dialect are those of the whole assessment).
class VerdictMemo {
 public:
  const SafeModeAssessment* find(std::string_view text) const {
    const auto it = verdicts_.find(text);
    return it == verdicts_.end() ? nullptr : &it->second;
  }
  const SafeModeAssessment& add(std::string_view text, SafeModeAssessment a) {
    return verdicts_.emplace(std::string(text), std::move(a)).first->second;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_map<std::string, SafeModeAssessment, Hash, std::equal_to<>> verdicts_;
};

// Judges each statement as the splitter finds it, from the script's own token list: a statement
// is lexed again only where lexing its text on its own could cut it otherwise.
class StreamJudge final : public detail::StatementVisitor {
 public:
  StreamJudge(std::string_view sql, SafeModeLevel level, SqlDialect dialect, VerdictMemo* memo)
      : sql_(sql), level_(level), dialect_(dialect), memo_(memo) {}

  bool statement(const detail::StatementBounds& s) override {
    const std::string_view text = s.text;  // trimmed
    if (memo_ == nullptr) {
      safe_mode::keep_most_severe(held_, judge(s));
    } else {
      const SafeModeAssessment* known = memo_->find(text);
      if (known == nullptr) known = &memo_->add(text, judge(s));
      if (!held_ || is_more_severe(known->safety_class, held_->safety_class)) held_ = *known;
    }
    return held_->safety_class != StatementSafetyClass::Destructive;  // nothing ranks higher
  }

  std::optional<SafeModeAssessment>& held() { return held_; }

 private:
  SafeModeAssessment judge(const detail::StatementBounds& s) {
    if (!detail::lexes_alike_alone(sql_, s, dialect_)) {
      return evaluate_single_statement_depth(s.text, level_, dialect_, 0, buffers_);
    }
    const detail::TokenList& list = *s.tokens;
    return safe_mode::evaluate_statement_tokens(s.text, list, list.start(s.first_token),
                                                s.first_token, s.last_token, level_, dialect_,
                                                buffers_);
  }

  std::string_view sql_;
  SafeModeLevel level_;
  SqlDialect dialect_;
  VerdictMemo* memo_;
  safe_mode::ViewBuffers buffers_;
  std::optional<SafeModeAssessment> held_;
};

SafeModeAssessment stream_verdict(std::string_view sql, SafeModeLevel level, SqlDialect dialect,
                                  VerdictMemo* memo) {
  const detail::TokenList tokens = detail::lex(sql, dialect);
  StreamJudge judge(sql, level, dialect, memo);
  detail::split_into(sql, dialect, tokens, judge);
  if (!judge.held()) return evaluate_single_statement_depth(sql, level, dialect, 0);
  return std::move(*judge.held());
}

}  // namespace

SafeModeAssessment evaluate_sql_stream(std::string_view sql, SafeModeLevel level,
                                       SqlDialect dialect) {
  return stream_verdict(sql, level, dialect, nullptr);
}

namespace {

using safe_mode::is_destructive;
using safe_mode::keep_most_severe;
using C = StatementSafetyClass;

constexpr std::size_t kMaxExploredTexts = 64;
constexpr std::size_t kMaxSuffixPositions = 16;
constexpr std::string_view kPrefix = "MySQL executable comment: ";

SafeModeAssessment blocking(std::string_view reason, SafeModeLevel level) {
  return SafeModeAssessment{C::Destructive, action_for(C::Destructive, level), std::string(reason)};
}

void merge_into(SafeModeAssessment& base, std::optional<SafeModeAssessment>& candidate) {
  if (candidate && is_more_severe(candidate->safety_class, base.safety_class)) {
    base.safety_class = candidate->safety_class;
    base.action = candidate->action;
    base.reason = std::string(kPrefix) + candidate->reason;
  }
}

// ---- readings that share most of their text ----------------------------------------------

// A statement verdict held by the memo, or none.
using Verdict = const SafeModeAssessment*;

// The script's verdict keeps the first of the most severe statements: a later one wins only
// when strictly more severe.
Verdict first_most_severe(Verdict held, Verdict later) {
  if (later == nullptr) return held;
  if (held == nullptr || is_more_severe(later->safety_class, held->safety_class)) return later;
  return held;
}

// What the evaluation of one text leaves for texts that share its beginning or its end. A sync
// point is the offset right after a statement's ";" outside every block: the splitter starts
// afresh there, and the mysql lexer keeps nothing but the ";" it has just read, so everything
// after a sync point depends on the text after it alone; and nothing before a ";" token depends
// on the text after it.
struct StreamRecord {
  std::vector<std::uint64_t> sync;  // ascending
  std::vector<Verdict> ending;      // the verdict of the statement that ends at sync[i]
  Verdict tail = nullptr;           // of a last statement that ends without a ";"

  void clear() {
    sync.clear();
    ending.clear();
    tail = nullptr;
  }
};

// A text already judged, with its record.
struct Judged {
  std::string_view text;
  const StreamRecord* record = nullptr;
};

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  constexpr std::size_t kBlock = 256;
  std::size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::size_t common_suffix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  constexpr std::size_t kBlock = 256;
  std::size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + a.size() - i - kBlock,
                                        b.data() + b.size() - i - kBlock, kBlock) == 0) {
    i += kBlock;
  }
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

// Judges the readings of one script as mysql, each statement once (the memo), and a reading
// that shares its beginning and its end with readings already judged only between them.
class ReadingJudge {
 public:
  ReadingJudge(SafeModeLevel level, bool reuse) : level_(level), reuse_(reuse) {}

  // The stream verdict of `text`, judged from its start; `record` may be null.
  SafeModeAssessment full(std::string_view text, StreamRecord* record) {
    if (record != nullptr) record->clear();
    collect(text, record == nullptr);
    if (statements_.empty()) {
      return evaluate_single_statement_depth(text, level_, SqlDialect::Mysql, 0);
    }
    Verdict held = nullptr;
    for (const Statement& st : statements_) held = first_most_severe(held, st.verdict);
    if (record != nullptr) append(*record, 0, statements_.size(), 0);
    return *held;
  }

  // The same for a text whose beginning is that of `before` and whose end is that of `after`.
  SafeModeAssessment reusing(std::string_view text, const Judged& before, const Judged& after,
                             StreamRecord* record) {
    if (!reuse_) return full(text, record);
    const StreamRecord& b = *before.record;
    const StreamRecord& a = *after.record;
    // The last sync point of `before` inside the shared beginning.
    const std::size_t lcp = common_prefix(text, before.text);
    const auto b_end = std::upper_bound(b.sync.begin(), b.sync.end(), lcp);
    const std::size_t kept = static_cast<std::size_t>(b_end - b.sync.begin());
    const std::uint64_t start = kept == 0 ? 0 : b.sync[kept - 1];
    if (start > 0 && text.substr(start).starts_with("\xEF\xBB\xBF")) return full(text, record);

    // A sync point of `after` inside the shared end, whose ";" lies in it too; the text between
    // is judged afresh, and must end at that ";" as a statement of its own.
    const std::size_t lcs = common_suffix(text, after.text);
    const std::uint64_t shift = after.text.size() - text.size();  // modulo 2^64
    const std::uint64_t lowest = std::max<std::uint64_t>(start, text.size() - lcs) + shift;
    auto next = std::upper_bound(a.sync.begin(), a.sync.end(), lowest);
    std::uint64_t want = 0;  // the least window size worth trying
    for (; next != a.sync.end(); ++next) {
      const std::uint64_t end = *next - shift;
      if (end - start < want) continue;
      const std::string_view window = text.substr(start, end - start);
      collect(window, false);
      if (statements_.empty() || !statements_.back().at_semicolon ||
          statements_.back().end != window.size()) {
        want = 2 * window.size();  // a string or a block ran on: take more
        continue;
      }
      Verdict held = nullptr;
      for (std::size_t i = 0; i < kept; ++i) held = first_most_severe(held, b.ending[i]);
      for (const Statement& st : statements_) held = first_most_severe(held, st.verdict);
      const std::size_t resume = static_cast<std::size_t>(next - a.sync.begin()) + 1;
      for (std::size_t i = resume; i < a.sync.size(); ++i) {
        held = first_most_severe(held, a.ending[i]);
      }
      held = first_most_severe(held, a.tail);
      if (record != nullptr) {
        record->clear();
        record->sync.assign(b.sync.begin(), b_end);
        record->ending.assign(b.ending.begin(), b.ending.begin() + static_cast<long>(kept));
        append(*record, 0, statements_.size(), start);
        for (std::size_t i = resume; i < a.sync.size(); ++i) {
          record->sync.push_back(a.sync[i] - shift);
          record->ending.push_back(a.ending[i]);
        }
        record->tail = a.tail;
      }
      return *held;
    }
    return full(text, record);
  }

 private:
  struct Statement {
    std::uint64_t end;
    bool at_semicolon;
    Verdict verdict;
  };

  // Lexes, splits and judges `text` into statements_; stops at a destructive statement when
  // `may_stop`.
  void collect(std::string_view text, bool may_stop) {
    statements_.clear();
    detail::lex_into(tokens_, text, SqlDialect::Mysql);
    Collector c{*this, text, may_stop};
    detail::split_into(text, SqlDialect::Mysql, tokens_, c);
  }

  void append(StreamRecord& r, std::size_t from, std::size_t to, std::uint64_t offset) const {
    for (std::size_t i = from; i < to; ++i) {
      const Statement& st = statements_[i];
      if (st.at_semicolon) {
        r.sync.push_back(st.end + offset);
        r.ending.push_back(st.verdict);
      } else {
        r.tail = st.verdict;  // only the last statement ends without a ";"
      }
    }
  }

  struct Collector final : detail::StatementVisitor {
    ReadingJudge& j;
    std::string_view text;
    bool may_stop;

    Collector(ReadingJudge& judge, std::string_view t, bool stop)
        : j(judge), text(t), may_stop(stop) {}

    bool statement(const detail::StatementBounds& s) override {
      const SafeModeAssessment* v = j.memo_.find(s.text);
      if (v == nullptr) v = &j.memo_.add(s.text, j.judge(text, s));
      j.statements_.push_back({s.byte_end, s.at_semicolon, v});
      return !(may_stop && v->safety_class == StatementSafetyClass::Destructive);
    }
  };

  SafeModeAssessment judge(std::string_view text, const detail::StatementBounds& s) {
    if (!detail::lexes_alike_alone(text, s, SqlDialect::Mysql)) {
      return evaluate_single_statement_depth(s.text, level_, SqlDialect::Mysql, 0, buffers_);
    }
    const detail::TokenList& list = *s.tokens;
    return safe_mode::evaluate_statement_tokens(s.text, list, list.start(s.first_token),
                                                s.first_token, s.last_token, level_,
                                                SqlDialect::Mysql, buffers_);
  }

  SafeModeLevel level_;
  bool reuse_;
  VerdictMemo memo_;
  detail::TokenList tokens_;
  safe_mode::ViewBuffers buffers_;
  std::vector<Statement> statements_;
};

// Buffers for unwrapped texts: each is as long as the script, and fresh memory for every one
// would cost more than writing it.
class TextPool {
 public:
  std::string take() {
    if (free_.empty()) return {};
    std::string s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  void give(std::string&& s) {
    if (s.capacity() > 0) free_.push_back(std::move(s));
  }

 private:
  std::vector<std::string> free_;
};

// A text that produced branches: what its branches are cut from, and what they share their
// beginnings and ends with.
struct Parent {
  explicit Parent(TextPool& p) : pool(p) {}
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;
  ~Parent() {
    pool.give(std::move(own_text));
    pool.give(std::move(unwrapped));
  }

  TextPool& pool;
  std::string own_text;  // the text, unless it is the input
  std::string_view text;
  StreamRecord record;
  std::string unwrapped;
  StreamRecord unwrapped_record;
};

// A hash of the bytes of a sequence of pieces, whatever the pieces.
class ContentHash {
 public:
  void add(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    while (n > 0 && fill_ != 0) {
      push(static_cast<unsigned char>(*p++));
      --n;
    }
    for (; n >= 8; n -= 8, p += 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      mix(w);
    }
    while (n-- > 0) push(static_cast<unsigned char>(*p++));
  }
  std::uint64_t value() const {
    std::uint64_t h = h_ ^ (pending_ * 0xC2B2AE3D27D4EB4Full) ^ fill_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
  }

 private:
  void push(unsigned char c) {
    pending_ |= std::uint64_t{c} << (8 * fill_);
    if (++fill_ == 8) {
      mix(pending_);
      pending_ = 0;
      fill_ = 0;
    }
  }
  void mix(std::uint64_t w) {
    h_ = std::rotl(h_ ^ (w * 0x9E3779B97F4A7C15ull), 29) * 5 + 0x52DCE729;
  }

  std::uint64_t h_ = 0x243F6A8885A308D3ull;
  std::uint64_t pending_ = 0;
  unsigned fill_ = 0;
};

// A branch not yet copied out: the parent's unwrapped text up to a cut, a literal, and the
// parent's text from an offset on. The set of seen texts compares branches by their bytes.
struct Branch {
  std::shared_ptr<const Parent> parent;
  safe_mode::MysqlBranchCut cut;
  std::size_t size = 0;
  std::uint64_t hash = 0;

  Branch(std::shared_ptr<const Parent> p, const safe_mode::MysqlBranchCut& c)
      : parent(std::move(p)), cut(c) {
    ContentHash h;
    for (std::string_view piece : pieces()) {
      size += piece.size();
      h.add(piece);
    }
    hash = h.value();
  }

  std::array<std::string_view, 3> pieces() const {
    return {std::string_view(parent->unwrapped).substr(0, cut.output_len), cut.middle,
            parent->text.substr(cut.rest_from)};
  }
};

// Whether two sequences of pieces hold the same bytes.
template <std::size_t N, std::size_t M>
bool same_bytes(const std::array<std::string_view, N>& a,
                const std::array<std::string_view, M>& b) {
  std::size_t i = 0, j = 0;
  std::string_view x = a[0], y = b[0];
  for (;;) {
    while (x.empty() && ++i < N) x = a[i];
    while (y.empty() && ++j < M) y = b[j];
    if (x.empty() || y.empty()) return x.empty() && y.empty();
    const std::size_t k = std::min(x.size(), y.size());
    if (std::memcmp(x.data(), y.data(), k) != 0) return false;
    x.remove_prefix(k);
    y.remove_prefix(k);
  }
}

struct BranchHash {
  std::size_t operator()(const Branch& b) const noexcept { return b.hash; }
};
struct BranchEqual {
  bool operator()(const Branch& a, const Branch& b) const {
    return a.size == b.size && a.hash == b.hash && same_bytes(a.pieces(), b.pieces());
  }
};

}  // namespace

namespace safe_mode {

// Phases 1 and 2: inlining every body (kept, then with maskable bodies dropped), then the
// breadth-first exploration of unwrapped texts and their branches.
std::optional<SafeModeAssessment> explore_mysql_readings(std::string_view sql, SafeModeLevel level,
                                                         bool& limit, bool reuse,
                                                         std::vector<SafeModeAssessment>* offers) {
  std::optional<SafeModeAssessment> c;
  auto offer = [&](SafeModeAssessment a) {
    if (offers != nullptr) offers->push_back(a);
    keep_most_severe(c, std::move(a));
  };
  VerdictMemo memo;
  const auto stream = [&](std::string_view t) {
    return stream_verdict(t, level, SqlDialect::Mysql, &memo);
  };

  // Both modes scan alike: one pass writes both texts.
  const auto inlined = safe_mode::inline_mysql_executable_comment_readings(sql, {});
  if (inlined.exhausted) limit = true;
  for (const std::string* text : {&inlined.kept, &inlined.dropped}) {
    if (inlined.found) offer(stream(*text));
    if (is_destructive(c)) return c;
  }

  // The input is not copied into the set: it is compared against directly. A branch is the
  // unwrapped text of its parent up to a comment, then the parent's own text after it: the set
  // keeps it as those two cuts, its stream is judged between the parts it shares with them, and
  // so is its own unwrapped text, which differs from the parent's by about one comment.
  ReadingJudge judge(level, reuse);
  TextPool pool;
  std::unordered_set<Branch, BranchHash, BranchEqual> seen;
  std::deque<const Branch*> queue;
  StreamRecord record;  // of the text taken, kept when branches are cut from it
  std::size_t taken = 0;
  bool first = true;
  while (first || !queue.empty()) {
    if (taken == kMaxExploredTexts) {
      limit = true;
      break;
    }
    ++taken;
    std::string_view text = sql;
    std::string copied;
    std::shared_ptr<const Parent> parent;
    if (!first) {
      const Branch& branch = *queue.front();
      queue.pop_front();
      parent = branch.parent;
      copied = pool.take();
      copied.clear();
      copied.reserve(branch.size);
      for (std::string_view piece : branch.pieces()) copied.append(piece);
      text = copied;
      offer(judge.reusing(text, {parent->unwrapped, &parent->unwrapped_record},
                          {parent->text, &parent->record}, &record));
      if (is_destructive(c)) return c;
    }
    first = false;
    // Once the set is full and the limit flag set, a branch changes nothing more: it is either
    // seen already or refused with the flag already set. Such branches are not even cut.
    const bool branches_matter = !(limit && seen.size() + 1 >= kMaxExploredTexts);
    auto unwrapped =
        safe_mode::unwrap_mysql_executable_comment_cuts(text, branches_matter, pool.take());
    if (!unwrapped) {
      pool.give(std::move(copied));
      continue;
    }
    auto next = std::make_shared<Parent>(pool);
    next->unwrapped = std::move(unwrapped->text);
    next->text = text;
    offer(parent ? judge.reusing(next->unwrapped, {parent->unwrapped, &parent->unwrapped_record},
                                 {parent->unwrapped, &parent->unwrapped_record},
                                 &next->unwrapped_record)
                 : judge.full(next->unwrapped, &next->unwrapped_record));
    if (unwrapped->limit_reached) limit = true;
    if (is_destructive(c)) return c;
    bool queued = false;
    for (const MysqlBranchCut& cut : unwrapped->cuts) {
      Branch branch(next, cut);
      // The set holds the input too: it is the first explored text.
      const std::array<std::string_view, 1> input{sql};
      if ((branch.size == sql.size() && same_bytes(branch.pieces(), input)) ||
          seen.contains(branch)) {
        continue;
      }
      if (seen.size() + 1 >= kMaxExploredTexts) {
        limit = true;
        continue;
      }
      if (!queued) {
        queued = true;
        // The branches are cut from this text: it stays, and so does its record.
        if (parent) {
          next->own_text = std::move(copied);
          next->text = next->own_text;
          next->record = std::move(record);
        } else {
          (void)judge.full(text, &next->record);  // the input was not judged in this phase
        }
      }
      queue.push_back(&*seen.insert(std::move(branch)).first);
    }
    pool.give(std::move(copied));
  }
  return c;
}

// Phase 3: every body on its own, the script with the bodies stripped, and the text after each
// body that could hide what follows.
std::optional<SafeModeAssessment> examine_mysql_comment_bodies(std::string_view sql,
                                                               SafeModeLevel level,
                                                               bool& suffix_limit) {
  std::optional<SafeModeAssessment> c;
  VerdictMemo memo;
  const auto stream = [&](std::string_view t) {
    return stream_verdict(t, level, SqlDialect::Mysql, &memo);
  };
  const std::vector<SqlToken> tokens = tokenize(sql, SqlDialect::Mysql);
  auto raw = [&](const SqlToken& t) {
    return sql.substr(static_cast<std::size_t>(t.byte_start),
                      static_cast<std::size_t>(t.byte_end - t.byte_start));
  };
  auto body_of = [&](const SqlToken& t) -> std::optional<std::string_view> {
    if (t.kind != SqlTokenKind::Comment) return std::nullopt;
    return safe_mode::mysql_exec_comment_body(raw(t));
  };
  std::size_t last_exec = tokens.size();
  for (std::size_t k = tokens.size(); k-- > 0;) {
    if (body_of(tokens[k])) {
      last_exec = k;
      break;
    }
  }

  std::string stripped;
  stripped.reserve(sql.size());
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const auto body = body_of(tokens[k]);
    if (!body) {
      stripped.append(raw(tokens[k]));
      continue;
    }
    keep_most_severe(c, stream(*body));
    if (is_destructive(c)) return c;
    const bool swallow = safe_mode::mysql_comment_body_can_swallow_following(*body);
    if (!swallow && !safe_mode::mysql_comment_body_can_mask_following(*body)) {
      stripped.push_back(' ');
      stripped.append(*body);
      stripped.push_back(' ');
      continue;
    }
    stripped.push_back(' ');
    if (k == last_exec) continue;
    const std::string_view rest =
        unicode::trim_start(sql.substr(static_cast<std::size_t>(tokens[k].byte_end)));
    if (!swallow && (rest.empty() || rest.front() == ';')) continue;
    if (positions.size() < kMaxSuffixPositions) {
      positions.push_back(static_cast<std::size_t>(tokens[k].byte_end));
    } else {
      suffix_limit = true;
    }
  }
  keep_most_severe(c, stream(stripped));
  if (is_destructive(c)) return c;
  for (const std::size_t pos : positions) {
    const auto u =
        safe_mode::unwrap_mysql_executable_comments_with_branches(sql.substr(pos),
                                                                  /*with_branches=*/false);
    if (!u) continue;
    keep_most_severe(c, stream(u->text));
    if (is_destructive(c)) return c;
  }
  return c;
}

}  // namespace safe_mode

SafeModeAssessment evaluate_safe_mode(std::string_view sql, SafeModeLevel level,
                                      SqlDialect dialect) {
  SafeModeAssessment base = evaluate_sql_stream(sql, level, dialect);
  if (dialect != SqlDialect::Mysql || !safe_mode::contains_mysql_exec_marker(sql)) return base;
  // Nothing outranks destructive, and only a more severe reading replaces the base verdict.
  if (base.safety_class == C::Destructive) return base;

  bool limit = false;
  std::optional<SafeModeAssessment> c = safe_mode::explore_mysql_readings(sql, level, limit);
  if (limit && !is_destructive(c)) {
    c = blocking("MySQL executable comment branch limit exceeded (blocked fail-closed)", level);
  }
  merge_into(base, c);
  if (base.safety_class == C::Destructive) return base;

  bool suffix_limit = false;
  c = safe_mode::examine_mysql_comment_bodies(sql, level, suffix_limit);
  if (suffix_limit && !is_destructive(c)) {
    c = blocking("MySQL executable comment suffix analysis limit exceeded (blocked fail-closed)",
                 level);
  }
  merge_into(base, c);
  return base;
}

}  // namespace tw::sql
