#pragma once

// Statement verdicts shared by the many readings of one MySQL script: each statement text is
// judged once, and a reading that shares its beginning and its end with readings already judged
// is judged only between them.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "safe_mode/token_view.hpp"
#include "token_list.hpp"
#include "tw/sql/safe_mode.hpp"

namespace tw::sql::detail {
struct StatementBounds;
}

namespace tw::sql::safe_mode {

// The verdict of a statement found by the splitter in `text`, read from the split's token list
// where lexing the statement on its own would cut it alike.
SafeModeAssessment judge_split_statement(std::string_view text, const detail::StatementBounds& s,
                                         SafeModeLevel level, SqlDialect dialect,
                                         ViewBuffers& buffers);

// Statement verdicts by statement text. The readings of one script's executable comments are
// many texts that share most of their statements, and a verdict depends on the text alone (the
// level and dialect are those of the whole assessment). A long script holds tens of thousands of
// statements: their texts are copied into large blocks rather than one allocation each, and a
// verdict equal to one of the last few kept is not kept again (most verdicts are alike).
class VerdictMemo {
 public:
  const SafeModeAssessment* find(std::string_view text) const;
  // The verdict held for `text`, `a` unless one is held already.
  const SafeModeAssessment& add(std::string_view text, SafeModeAssessment a);

 private:
  struct Entry {
    std::string_view text;
    const SafeModeAssessment* verdict;
  };
  struct Slot {
    std::uint32_t entry = 0;  // 1 + its index in entries_; 0: the slot is free
    std::uint32_t hash = 0;   // the low bits of the text's hash
  };

  // The slot of `text`, or the free slot where it belongs.
  std::size_t probe(std::size_t hash, std::string_view text) const;
  static std::size_t hash_of(std::string_view text);
  void grow();
  std::string_view keep(std::string_view text);
  const SafeModeAssessment& intern(SafeModeAssessment&& a);

  std::deque<Entry> entries_;
  std::vector<Slot> slots_;  // open addressing, a power of two in size, at most half full
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
  std::deque<SafeModeAssessment> verdicts_;            // never moved
  std::array<const SafeModeAssessment*, 8> recent_{};  // the last distinct verdicts added
  std::size_t next_recent_ = 0;
};

// A statement verdict held by the memo, or none.
using Verdict = const SafeModeAssessment*;

// The script's verdict keeps the first of the most severe statements: a later one wins only
// when strictly more severe.
inline Verdict first_most_severe(Verdict held, Verdict later) {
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

// Judges the readings of one script as mysql, each statement once (the memo), and with `reuse`
// a reading that shares its beginning and its end with readings already judged only between
// them.
class ReadingJudge {
 public:
  struct Statement {
    std::uint64_t end;
    bool at_semicolon;
    Verdict verdict;
  };

  ReadingJudge(SafeModeLevel level, bool reuse) : level_(level), reuse_(reuse) {}

  SafeModeLevel level() const { return level_; }

  // The stream verdict of `text`, judged from its start; `record` may be null.
  SafeModeAssessment full(std::string_view text, StreamRecord* record);

  // The same for a text whose beginning is that of `before` and whose end is that of `after`.
  SafeModeAssessment reusing(std::string_view text, const Judged& before, const Judged& after,
                             StreamRecord* record);

  // The statements of `text` in order, judged; with `may_stop`, up to the first destructive
  // one. Valid until the next call.
  const std::vector<Statement>& statements(std::string_view text, bool may_stop) {
    collect(text, may_stop);
    return statements_;
  }

 private:
  struct Collector;

  // Lexes, splits and judges `text` into statements_; stops at a destructive statement when
  // `may_stop`.
  void collect(std::string_view text, bool may_stop);
  void append(StreamRecord& r, std::size_t from, std::size_t to, std::uint64_t offset) const;

  SafeModeLevel level_;
  bool reuse_;
  VerdictMemo memo_;
  detail::TokenList tokens_;
  ViewBuffers buffers_;
  std::vector<Statement> statements_;
};

}  // namespace tw::sql::safe_mode
