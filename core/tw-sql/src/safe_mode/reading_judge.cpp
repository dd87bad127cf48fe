/*
 * Judges the statements of MySQL texts and remembers each verdict by statement text. A text is
 * lexed into one token list, split, and every statement passed to a collector, which asks the memo
 * first and judges only on a miss; the stream verdict is the first of the most severe. A text that
 * shares its beginning and end with two judged ones has only a window between their sync points
 * lexed again, the verdicts around it coming from their records. Records hold pointers into the
 * memo, so they must not outlive the judge that filled them.
 */
#include "safe_mode/reading_judge.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include "lexer_internal.hpp"
#include "safe_mode/classifier.hpp"
#include "split_internal.hpp"

namespace tw::sql::safe_mode {
namespace {

// Whole blocks are compared while they match; the byte loop then finds the exact place. With the
// first difference at byte 300, one block passes and the loop walks from 256 to 300.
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
  // i counts bytes from the end, and the bound on n keeps the subtracted offsets from wrapping
  // below zero.
  while (i + kBlock <= n && std::memcmp(a.data() + a.size() - i - kBlock,
                                        b.data() + b.size() - i - kBlock, kBlock) == 0) {
    i += kBlock;
  }
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

constexpr std::size_t kTextBlock = 64 * 1024;
constexpr std::size_t kMaxEntries = UINT32_MAX / 2;  // what a slot can number

}  // namespace

std::size_t VerdictMemo::hash_of(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

// Needs a table that is not empty and has a free slot, or the loop would not end: find() checks
// the first, and growth at half full ensures the second. The stored hash bits are compared first,
// so that texts are rarely read in vain.
std::size_t VerdictMemo::probe(std::size_t hash, std::string_view text) const {
  const std::size_t mask = slots_.size() - 1;
  const auto low = static_cast<std::uint32_t>(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.entry == 0 || (s.hash == low && entries_[s.entry - 1].text == text)) return i;
  }
}

const SafeModeAssessment* VerdictMemo::find(std::string_view text) const {
  if (slots_.empty()) return nullptr;
  const Slot& s = slots_[probe(hash_of(text), text)];
  return s.entry == 0 ? nullptr : entries_[s.entry - 1].verdict;
}

const SafeModeAssessment& VerdictMemo::add(std::string_view text, SafeModeAssessment a) {
  if (entries_.size() >= kMaxEntries) return intern(std::move(a));  // judged again if met again
  // Growing comes before the probe because it replaces the slots that `slot` refers to. The new
  // entry is counted in: with 64 slots and 32 entries, 66 > 64 doubles the table.
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  const std::size_t hash = hash_of(text);
  Slot& slot = slots_[probe(hash, text)];
  if (slot.entry == 0) {
    // The text is copied, as the caller's buffer may change while the memo lives on. The push
    // comes first, so that size() is then 1 + the new entry's index, as a slot numbers it.
    entries_.push_back({keep(text), &intern(std::move(a))});
    slot = {static_cast<std::uint32_t>(entries_.size()), static_cast<std::uint32_t>(hash)};
  }
  return *entries_[slot.entry - 1].verdict;
}

// Slots are placed again from their stored hash alone; no texts are compared, since the entries
// are already distinct.
void VerdictMemo::grow() {
  std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.entry == 0) continue;
    // The low bits of the hash place a slot: the table never exceeds 2^32 slots.
    std::size_t i = s.hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// Returns a copy that stays put: blocks are neither freed nor resized while the memo lives. The
// rest of a block too short for `text` is given up, and a text above 64 KiB gets a block of
// exactly its size.
std::string_view VerdictMemo::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    const std::size_t size = std::max(kTextBlock, text.size());
    free_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
    left_ = size;
  }
  std::memcpy(free_, text.data(), text.size());
  const std::string_view kept(free_, text.size());
  free_ += text.size();
  left_ -= text.size();
  return kept;
}

// Looks back over eight verdicts only, so equal verdicts may be stored twice: compare them by
// value, not by address.
const SafeModeAssessment& VerdictMemo::intern(SafeModeAssessment&& a) {
  for (const SafeModeAssessment* v : recent_) {
    if (v != nullptr && *v == a) return *v;
  }
  const SafeModeAssessment& kept = verdicts_.emplace_back(std::move(a));
  recent_[next_recent_] = &kept;
  next_recent_ = (next_recent_ + 1) % recent_.size();
  return kept;
}

SafeModeAssessment judge_split_statement(std::string_view text, const detail::StatementBounds& s,
                                         SafeModeLevel level, SqlDialect dialect,
                                         ViewBuffers& buffers) {
  if (!detail::lexes_alike_alone(text, s, dialect)) {
    return evaluate_single_statement_depth(s.text, level, dialect, 0, buffers);
  }
  const detail::TokenList& list = *s.tokens;
  return evaluate_statement_tokens(s.text, list, list.start(s.first_token), s.first_token,
                                   s.last_token, level, dialect, buffers);
}

struct ReadingJudge::Collector final : detail::StatementVisitor {
  ReadingJudge& j;
  std::string_view text;
  bool may_stop;

  Collector(ReadingJudge& judge, std::string_view t, bool stop)
      : j(judge), text(t), may_stop(stop) {}

  bool statement(const detail::StatementBounds& s) override {
    Verdict v = j.memo_.find(s.text);
    if (v == nullptr) {
      v = &j.memo_.add(s.text,
                       judge_split_statement(text, s, j.level_, SqlDialect::Mysql, j.buffers_));
    }
    // Recorded before the stop is decided, so a destructive statement that ends the walk is still
    // the last one in the list.
    j.statements_.push_back({s.byte_end, s.at_semicolon, v});
    return !(may_stop && v->safety_class == StatementSafetyClass::Destructive);
  }
};

SafeModeAssessment ReadingJudge::full(std::string_view text, StreamRecord* record) {
  if (record != nullptr) record->clear();
  // A record needs every sync point for later texts, so only a call without one may stop early.
  collect(text, record == nullptr);
  // Without a statement there would be no verdict to return, so the text is judged as one; past
  // this point `held` is not null.
  if (statements_.empty()) {
    return evaluate_single_statement_depth(text, level_, SqlDialect::Mysql, 0);
  }
  Verdict held = nullptr;
  for (const Statement& st : statements_) held = first_most_severe(held, st.verdict);
  if (record != nullptr) append(*record, 0, statements_.size(), 0);
  return *held;
}

// Example: `before` and `after` are both "A;BB;C;" (sync 2, 5, 7) and `text` is "A;X;C;". The
// shared beginning is 2 bytes, so start is 2; the shared end is 3, shift is 1 and lowest is 4. The
// next sync point, 5, maps to 4 in `text`, and only "X;" is judged.
SafeModeAssessment ReadingJudge::reusing(std::string_view text, const Judged& before,
                                         const Judged& after, StreamRecord* record) {
  if (!reuse_) return full(text, record);
  const StreamRecord& b = *before.record;
  const StreamRecord& a = *after.record;
  // The last sync point of `before` inside the shared beginning.
  const std::size_t lcp = common_prefix(text, before.text);
  const auto b_end = std::upper_bound(b.sync.begin(), b.sync.end(), lcp);
  const std::size_t kept = static_cast<std::size_t>(b_end - b.sync.begin());
  const std::uint64_t start = kept == 0 ? 0 : b.sync[kept - 1];
  // These bytes, a UTF-8 byte order mark, would open the window though they stand mid-text in the
  // whole, so the window could be read differently.
  if (start > 0 && text.substr(start).starts_with("\xEF\xBB\xBF")) return full(text, record);

  // A sync point of `after` inside the shared end, whose ";" lies in it too; the text between
  // is judged afresh, and must end at that ";" as a statement of its own.
  const std::size_t lcs = common_suffix(text, after.text);
  const std::uint64_t shift = after.text.size() - text.size();  // modulo 2^64
  // In offsets of `after`. A sync point must lie strictly beyond it, because its ";" is the byte
  // before.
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
      // Doubling keeps the work bounded: after a failed window of 100 bytes the next has at least
      // 200, so all windows together stay below twice the last.
      want = 2 * window.size();  // a string or a block ran on: take more
      continue;
    }
    // Verdicts are combined in text order, since the earlier of two equally severe ones wins, as
    // in full().
    Verdict held = nullptr;
    for (std::size_t i = 0; i < kept; ++i) held = first_most_severe(held, b.ending[i]);
    for (const Statement& st : statements_) held = first_most_severe(held, st.verdict);
    // Skips the statement of `after` that ends at the chosen sync point: the window has judged its
    // counterpart.
    const std::size_t resume = static_cast<std::size_t>(next - a.sync.begin()) + 1;
    for (std::size_t i = resume; i < a.sync.size(); ++i) {
      held = first_most_severe(held, a.ending[i]);
    }
    held = first_most_severe(held, a.tail);
    // `record` must not be that of `before` or `after`: it is cleared while both are still read.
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

void ReadingJudge::collect(std::string_view text, bool may_stop) {
  statements_.clear();
  detail::lex_into(tokens_, text, SqlDialect::Mysql);
  Collector c{*this, text, may_stop};
  detail::split_into(text, SqlDialect::Mysql, tokens_, c);
}

// `offset` is where the judged window starts in the whole text: a statement ending at 2 in a
// window that starts at 2 gives sync point 4.
void ReadingJudge::append(StreamRecord& r, std::size_t from, std::size_t to,
                          std::uint64_t offset) const {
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

}  // namespace tw::sql::safe_mode
