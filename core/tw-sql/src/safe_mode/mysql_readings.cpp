// The readings of a MySQL script's executable comments that a server may run: both inlining
// modes, and the breadth-first exploration of unwrapped texts and their branches, within fixed
// budgets. Each reading is judged as a stream of statements.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "safe_mode/classifier.hpp"
#include "safe_mode/mysql_exec_comments.hpp"
#include "safe_mode/reading_judge.hpp"
#include "safe_mode/script_phases.hpp"
#include "safe_mode/text_hash.hpp"

namespace tw::sql::safe_mode {
namespace {

constexpr std::size_t kMaxExploredTexts = 64;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The candidate of phases 1 and 2: the most severe verdict offered, the first on equal rank.
struct Candidate {
  std::optional<SafeModeAssessment> held;
  std::vector<SafeModeAssessment> offers;
  bool keep_offers = false;

  // True when the phases end: nothing outranks destructive.
  bool offer(SafeModeAssessment a) {
    if (keep_offers) offers.push_back(a);
    keep_most_severe(held, std::move(a));
    return is_destructive(held);
  }
};

// Whether two sequences of pieces hold the same bytes.
bool same_bytes(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  std::size_t i = 0, j = 0;
  std::string_view x = a.empty() ? std::string_view() : a[0];
  std::string_view y = b.empty() ? std::string_view() : b[0];
  for (;;) {
    while (x.empty() && ++i < a.size()) x = a[i];
    while (y.empty() && ++j < b.size()) y = b[j];
    if (x.empty() || y.empty()) return x.empty() && y.empty();
    const std::size_t k = std::min(x.size(), y.size());
    if (std::memcmp(x.data(), y.data(), k) != 0) return false;
    x.remove_prefix(k);
    y.remove_prefix(k);
  }
}

// The breadth-first order of the exploration and its budgets: at most 64 texts taken, and at
// most 64 distinct texts, the input among them, ever queued. The input is not kept in the set:
// the caller compares a branch with it directly.
template <class Branch, class Hash, class Equal>
class ExplorationQueue {
 public:
  explicit ExplorationQueue(Equal equal) : seen_(16, Hash{}, std::move(equal)) {}

  // Counts a text taken, the input first; false, with the limit flag set, at the 65th.
  bool take(bool& limit) {
    if (taken_ == kMaxExploredTexts) {
      limit = true;
      return false;
    }
    ++taken_;
    return true;
  }
  bool empty() const { return queue_.empty(); }
  const Branch& pop() {
    const Branch* b = queue_.front();
    queue_.pop_front();
    return *b;
  }

  // Once the set is full and the limit flag set, a branch changes nothing more: it is either
  // seen already or refused with the flag already set. Such branches are not even cut.
  bool branches_matter(bool limit) const {
    return !(limit && seen_.size() + 1 >= kMaxExploredTexts);
  }
  // Whether `b`, a branch other than the input, is to be queued: not seen yet, and room left
  // for it (else the limit flag is set).
  bool wants(const Branch& b, bool& limit) const {
    if (seen_.contains(b)) return false;
    if (seen_.size() + 1 >= kMaxExploredTexts) {
      limit = true;
      return false;
    }
    return true;
  }
  void push(Branch&& b) { queue_.push_back(&*seen_.insert(std::move(b)).first); }

 private:
  std::unordered_set<Branch, Hash, Equal> seen_;
  std::deque<const Branch*> queue_;  // into seen_, whose nodes stay put
  std::size_t taken_ = 0;
};

// ---- whole texts -------------------------------------------------------------------------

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
  MysqlBranchCut cut;
  std::size_t size = 0;
  std::uint64_t hash = 0;

  Branch(std::shared_ptr<const Parent> p, const MysqlBranchCut& c) : parent(std::move(p)), cut(c) {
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

struct BranchHash {
  std::size_t operator()(const Branch& b) const noexcept { return b.hash; }
};
struct BranchEqual {
  bool operator()(const Branch& a, const Branch& b) const {
    return a.size == b.size && a.hash == b.hash && same_bytes(a.pieces(), b.pieces());
  }
};

// Phase 2 on whole texts. The input is not copied into the set: it is compared against
// directly. A branch is the unwrapped text of its parent up to a comment, then the parent's own
// text after it: the set keeps it as those two cuts, its stream is judged between the parts it
// shares with them, and so is its own unwrapped text, which differs from the parent's by about
// one comment.
void explore_whole_texts(std::string_view sql, ReadingJudge& judge, Candidate& c, bool& limit) {
  TextPool pool;
  ExplorationQueue<Branch, BranchHash, BranchEqual> queue(BranchEqual{});
  StreamRecord record;  // of the text taken, kept when branches are cut from it
  const std::array<std::string_view, 1> input{sql};
  for (bool first = true; first || !queue.empty(); first = false) {
    if (!queue.take(limit)) break;
    std::string_view text = sql;
    std::string copied;
    std::shared_ptr<const Parent> parent;
    if (!first) {
      const Branch& branch = queue.pop();
      parent = branch.parent;
      copied = pool.take();
      copied.clear();
      copied.reserve(branch.size);
      for (std::string_view piece : branch.pieces()) copied.append(piece);
      text = copied;
      if (c.offer(judge.reusing(text, {parent->unwrapped, &parent->unwrapped_record},
                                {parent->text, &parent->record}, &record))) {
        return;
      }
    }
    auto unwrapped =
        unwrap_mysql_executable_comment_cuts(text, queue.branches_matter(limit), pool.take());
    if (!unwrapped) {
      pool.give(std::move(copied));
      continue;
    }
    auto next = std::make_shared<Parent>(pool);
    next->unwrapped = std::move(unwrapped->text);
    next->text = text;
    const bool stop = c.offer(
        parent
            ? judge.reusing(next->unwrapped, {parent->unwrapped, &parent->unwrapped_record},
                            {parent->unwrapped, &parent->unwrapped_record}, &next->unwrapped_record)
            : judge.full(next->unwrapped, &next->unwrapped_record));
    if (unwrapped->limit_reached) limit = true;
    if (stop) return;
    bool queued = false;
    for (const MysqlBranchCut& cut : unwrapped->cuts) {
      Branch branch(next, cut);
      if ((branch.size == sql.size() && same_bytes(branch.pieces(), input)) ||
          !queue.wants(branch, limit)) {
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
      queue.push(std::move(branch));
    }
    pool.give(std::move(copied));
  }
}

// ---- pieces ------------------------------------------------------------------------------
//
// The readings of a script differ from each other only around the comments they read
// otherwise. The script is cut at statement ends into pieces, and every reading is kept as a
// sequence of pieces, one for each piece of the script: the script's own piece, its unwrapped
// text, or a branch cut inside it. A piece is unwrapped and judged once, on its own, which is
// sound where it holds two things, both checked as it is used:
// - unwrapping: the piece's scan decided nothing on what may follow it and left no executable
//   comment open (`local`), so the piece and whatever follows unwrap apart;
// - judging: the piece ends with a ";" outside every block that ends its last statement, and
//   does not begin with a byte-order mark (white space only at the start of a text), so the
//   statements on either side of its end are those of each side on its own (see StreamRecord).
// Where one fails, the two pieces on either side of that end are joined and the exploration
// begins again; the verdicts offered are those of whole texts either way.

constexpr std::uint32_t kNoPiece = static_cast<std::uint32_t>(-1);

struct Piece {
  std::string_view text;
  TextHash hash;  // once asked for
  bool hashed = false;
  // Judged: the first most severe verdict of its statements, and whether its end is a sync
  // point (see StreamRecord).
  bool judged = false;
  bool ends_at_sync = false;
  Verdict verdict = nullptr;
  // Unwrapped.
  bool scanned = false;
  bool local = false;
  bool found = false;
  std::uint32_t unwrapped = kNoPiece;
  std::vector<MysqlMarkerEvent> events;
  std::vector<std::int8_t> drop_wanted;  // for each event: -1 until asked, then 0 or 1
};

// Every piece of every reading, each text once.
class PieceTable {
 public:
  explicit PieceTable(ReadingJudge& judge) : judge_(judge) {}

  // `text` must outlive the table.
  std::uint32_t intern(std::string_view text) {
    const auto [it, inserted] =
        by_text_.try_emplace(text, static_cast<std::uint32_t>(pieces_.size()));
    if (inserted) pieces_.emplace_back().text = text;
    return it->second;
  }
  std::uint32_t intern_copy(std::string&& text) {
    if (const auto it = by_text_.find(text); it != by_text_.end()) return it->second;
    return intern(owned_.emplace_back(std::move(text)));
  }
  // Keeps `text` as long as the table.
  std::string_view keep(std::string&& text) { return owned_.emplace_back(std::move(text)); }

  Piece& operator[](std::uint32_t id) { return pieces_[id]; }

  Piece& judged(std::uint32_t id) {
    Piece& p = pieces_[id];
    if (!p.judged) {
      const auto& statements = judge_.statements(p.text, false);
      Verdict held = nullptr;
      for (const ReadingJudge::Statement& s : statements) held = first_most_severe(held, s.verdict);
      p.verdict = held;
      p.ends_at_sync = !statements.empty() && statements.back().at_semicolon &&
                       statements.back().end == p.text.size();
      p.judged = true;
    }
    return p;
  }

  Piece& scanned(std::uint32_t id) {
    Piece& p = pieces_[id];
    if (!p.scanned) {
      MysqlUnwrapPiece u = unwrap_mysql_piece(p.text);
      p.local = u.local;
      p.found = u.found;
      // Without an executable comment the scan copied every byte.
      p.unwrapped = u.found ? intern_copy(std::move(u.text)) : id;
      p.events = std::move(u.events);
      p.drop_wanted.assign(p.events.size(), -1);
      p.scanned = true;
    }
    return p;
  }

  const TextHash& hash(std::uint32_t id) {
    Piece& p = pieces_[id];
    if (!p.hashed) {
      p.hash = TextHash::of(p.text);
      p.hashed = true;
    }
    return p.hash;
  }

  bool drop_wanted(Piece& p, std::size_t k) {
    if (p.drop_wanted[k] < 0) {
      const MysqlMarkerEvent& ev = p.events[k];
      p.drop_wanted[k] = mysql_drop_branch_wanted(p.text, ev.body_start, ev.body_end) ? 1 : 0;
    }
    return p.drop_wanted[k] == 1;
  }

 private:
  ReadingJudge& judge_;
  std::deque<Piece> pieces_;  // references stay valid as it grows
  std::deque<std::string> owned_;
  std::unordered_map<std::string_view, std::uint32_t> by_text_;
};

// A reading that produced branches: the pieces of its text and of its unwrapped text.
struct PieceParent {
  std::vector<std::uint32_t> seq;
  std::vector<std::uint32_t> useq;
  std::vector<TextHash> suffix;  // suffix[j]: of the text from piece j on
};

// A branch not yet taken: the parent's unwrapped pieces before piece `at`, the piece `piece`
// in its place, then the parent's own pieces after it.
struct PieceBranch {
  std::shared_ptr<const PieceParent> parent;
  std::uint32_t at = 0;
  std::uint32_t piece = kNoPiece;
  TextHash hash;

  std::vector<std::string_view> texts(PieceTable& table) const {
    std::vector<std::string_view> out;
    out.reserve(parent->seq.size());
    for (std::uint32_t j = 0; j < at; ++j) out.push_back(table[parent->useq[j]].text);
    out.push_back(table[piece].text);
    for (std::size_t j = at + 1; j < parent->seq.size(); ++j) {
      out.push_back(table[parent->seq[j]].text);
    }
    return out;
  }
};

struct PieceBranchHash {
  std::size_t operator()(const PieceBranch& b) const noexcept { return b.hash.hash; }
};
struct PieceBranchEqual {
  PieceTable* table;
  bool operator()(const PieceBranch& a, const PieceBranch& b) const {
    return a.hash.size == b.hash.size && a.hash.hash == b.hash.hash &&
           same_bytes(a.texts(*table), b.texts(*table));
  }
};

// How an exploration over pieces ended: done, or at a piece end that does not hold.
struct PieceOutcome {
  bool done = true;
  std::size_t end = 0;  // the end of piece `end` (joined with the next one)
};

// Phase 2 over pieces: the same texts as explore_whole_texts, in the same order, with the same
// verdicts and flags.
class PieceExploration {
 public:
  PieceExploration(std::string_view sql, PieceTable& table, SafeModeLevel level)
      : sql_(sql), table_(table), level_(level) {}

  PieceOutcome run(const std::vector<std::uint32_t>& input, Candidate& c, bool& limit) {
    const std::size_t n = input.size();
    std::optional<TextHash> input_hash;  // once a branch is cut
    const std::array<std::string_view, 1> input_text{sql_};

    ExplorationQueue<PieceBranch, PieceBranchHash, PieceBranchEqual> queue(
        PieceBranchEqual{&table_});
    std::vector<std::uint32_t> seq = input;
    std::vector<std::uint32_t> useq(n);
    for (bool first = true; first || !queue.empty(); first = false) {
      if (!queue.take(limit)) break;
      if (!first) {
        const PieceBranch& branch = queue.pop();
        const PieceParent& parent = *branch.parent;
        seq.assign(parent.useq.begin(), parent.useq.begin() + branch.at);
        seq.push_back(branch.piece);
        seq.insert(seq.end(), parent.seq.begin() + branch.at + 1, parent.seq.end());
        SafeModeAssessment v;
        if (!stream(seq, v)) return failed_;
        if (c.offer(std::move(v))) return {};
      }
      const bool branches_matter = queue.branches_matter(limit);

      bool found = false;
      std::size_t size = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const Piece& p = table_.scanned(seq[j]);
        if (j + 1 < n && !p.local) return {false, j};
        found = found || p.found;
        size += p.text.size();
        useq[j] = p.unwrapped;
      }
      if (!found) continue;
      SafeModeAssessment v;
      if (!stream(useq, v)) return failed_;
      const bool stop = c.offer(std::move(v));
      cuts_.clear();
      if (branches_matter) {
        MysqlBranchRule rule(size);
        cut(seq, rule);
        if (rule.limit_reached()) limit = true;
      }
      if (stop) return {};
      if (cuts_.empty()) continue;

      if (!input_hash) {
        input_hash.emplace();
        for (const std::uint32_t id : input) input_hash->append(table_.hash(id));
      }
      auto parent = std::make_shared<PieceParent>();
      parent->seq = seq;
      parent->useq = useq;
      parent->suffix.resize(n + 1);
      for (std::size_t j = n; j-- > 0;) {
        parent->suffix[j] = table_.hash(seq[j]);
        parent->suffix[j].append(parent->suffix[j + 1]);
      }
      TextHash before;  // of the unwrapped pieces before the cut
      std::size_t hashed = 0;
      for (const Cut& cut : cuts_) {
        for (; hashed < cut.at; ++hashed) before.append(table_.hash(useq[hashed]));
        PieceBranch branch{parent, static_cast<std::uint32_t>(cut.at), cut.piece, before};
        branch.hash.append(table_.hash(cut.piece));
        branch.hash.append(parent->suffix[cut.at + 1]);
        if ((branch.hash.size == sql_.size() && branch.hash.hash == input_hash->hash &&
             same_bytes(branch.texts(table_), input_text)) ||
            !queue.wants(branch, limit)) {
          continue;
        }
        queue.push(std::move(branch));
      }
    }
    return {};
  }

 private:
  struct Cut {
    std::size_t at;
    std::uint32_t piece;
  };

  // The stream verdict of the text made of `seq`, in `out`; false (and failed_ set) where a
  // piece end is no sync point.
  bool stream(const std::vector<std::uint32_t>& seq, SafeModeAssessment& out) {
    Verdict held = nullptr;
    for (std::size_t j = 0; j < seq.size(); ++j) {
      const Piece& p = table_.judged(seq[j]);
      if (j + 1 < seq.size() && !p.ends_at_sync) {
        failed_ = {false, j};
        return false;
      }
      if (j > 0 && p.text.starts_with(kByteOrderMark)) {
        failed_ = {false, j - 1};
        return false;
      }
      held = first_most_severe(held, p.verdict);
    }
    if (held != nullptr) {
      out = *held;
    } else {
      // No statement at all: the whole text is judged as one.
      std::string text;
      for (const std::uint32_t id : seq) text.append(table_[id].text);
      out = evaluate_single_statement_depth(text, level_, SqlDialect::Mysql, 0);
    }
    return true;
  }

  // The branch rule over the comments of the text made of `seq`, in text order, into cuts_.
  void cut(const std::vector<std::uint32_t>& seq, MysqlBranchRule& rule) {
    for (std::size_t j = 0; j < seq.size() && !rule.limit_reached(); ++j) {
      Piece& p = table_[seq[j]];
      for (std::size_t k = 0; k < p.events.size(); ++k) {
        const MysqlMarkerEvent& ev = p.events[k];
        if (ev.version_rest != MysqlMarkerEvent::kNone) {
          rule.version([&] { add_cut(j, p, ev, kVersionBranchMiddle, ev.version_rest); });
        }
        if (rule.limit_reached()) break;
        if (ev.body_end == MysqlMarkerEvent::kNone) continue;
        rule.drop(
            ev.body_end - ev.body_start, [&] { return table_.drop_wanted(p, k); },
            [&] { add_cut(j, p, ev, kDropBranchMiddle, ev.body_end + 2); });
      }
    }
  }

  void add_cut(std::size_t j, const Piece& p, const MysqlMarkerEvent& ev, std::string_view middle,
               std::size_t rest_from) {
    const std::string_view head = table_[p.unwrapped].text.substr(0, ev.output_len);
    const std::string_view rest = p.text.substr(rest_from);
    std::string text;
    text.reserve(head.size() + middle.size() + rest.size());
    text.append(head).append(middle).append(rest);
    cuts_.push_back({j, table_.intern_copy(std::move(text))});
  }

  std::string_view sql_;
  PieceTable& table_;
  SafeModeLevel level_;
  std::vector<Cut> cuts_;
  PieceOutcome failed_;
};

}  // namespace

struct MysqlReadings::Impl {
  Impl(std::string_view text, SafeModeLevel lvl, ReadingOptions options)
      : sql(text),
        level(lvl),
        mode(options.mode),
        piece_size(options.piece_size),
        judge(lvl, mode != ReadingMode::Whole),
        table(judge) {}

  // The script's statements, in full unless a destructive one ended the list.
  void judge_script(bool may_stop) {
    statements = judge.statements(sql, may_stop);
    statements_complete =
        !may_stop || statements.empty() ||
        statements.back().verdict->safety_class != StatementSafetyClass::Destructive;
  }

  // The piece of the script from `start` to `end`, judged from the script's statements: both ends
  // are sync points of the script, and the start no byte-order mark but at the start.
  std::uint32_t script_piece(std::size_t start, std::size_t end) {
    const std::uint32_t id = table.intern(sql.substr(start, end - start));
    Piece& p = table[id];
    if (!p.judged) {
      auto it = std::lower_bound(
          statements.begin(), statements.end(), start,
          [](const ReadingJudge::Statement& s, std::size_t at) { return s.end <= at; });
      Verdict held = nullptr;
      bool sync = false;
      for (; it != statements.end() && it->end <= end; ++it) {
        held = first_most_severe(held, it->verdict);
        sync = it->at_semicolon && it->end == end;
      }
      p.verdict = held;
      p.ends_at_sync = sync;
      p.judged = true;
    }
    return id;
  }

  // Cuts the script into pieces of at least piece_size bytes at its sync points, joining pieces
  // whose unwrap or whose unwrapped text does not end alone.
  void cut_script() {
    const std::size_t n = sql.size();
    std::vector<std::size_t> candidates;
    std::size_t last = 0;
    for (const ReadingJudge::Statement& s : statements) {
      if (s.at_semicolon && s.end < n && s.end - last >= piece_size &&
          !sql.substr(s.end).starts_with(kByteOrderMark)) {
        candidates.push_back(s.end);
        last = s.end;
      }
    }
    candidates.push_back(n);
    ends.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i < candidates.size();) {
      // A piece that does not end alone takes in the next one, then twice as many, and so on.
      for (std::size_t take = 1;; take *= 2) {
        const std::size_t k = std::min(i + take, candidates.size()) - 1;
        const std::size_t end = candidates[k];
        if (end == n || ends_alone(script_piece(start, end))) {
          ends.push_back(end);
          start = end;
          i = k + 1;
          break;
        }
      }
    }
  }

  bool ends_alone(std::uint32_t id) {
    const Piece& p = table.scanned(id);
    if (!p.local) return false;
    const Piece& u = table.judged(p.unwrapped);
    return u.ends_at_sync && !u.text.starts_with(kByteOrderMark);
  }

  std::vector<std::uint32_t> script_pieces() {
    std::vector<std::uint32_t> seq;
    seq.reserve(ends.size());
    std::size_t start = 0;
    for (const std::size_t end : ends) {
      seq.push_back(script_piece(start, end));
      start = end;
    }
    return seq;
  }

  // The stream verdict of an inlined text cut at `cuts` (offsets in it), over pieces where the
  // cuts hold, else whole.
  SafeModeAssessment inlined_verdict(std::string&& inlined, const std::vector<std::size_t>& cuts) {
    const std::string_view text = table.keep(std::move(inlined));
    Verdict held = nullptr;
    std::size_t start = 0;
    for (std::size_t j = 0; j <= cuts.size(); ++j) {
      const std::size_t end = j < cuts.size() ? cuts[j] : text.size();
      const Piece& p = table.judged(table.intern(text.substr(start, end - start)));
      if ((j < cuts.size() && !p.ends_at_sync) || (j > 0 && p.text.starts_with(kByteOrderMark))) {
        stats.flat_inline = true;
        return judge.full(text, nullptr);
      }
      held = first_most_severe(held, p.verdict);
      start = end;
    }
    if (held == nullptr) return evaluate_single_statement_depth(text, level, SqlDialect::Mysql, 0);
    return *held;
  }

  void inline_phase(Candidate& c, bool& limit) {
    if (mode != ReadingMode::Pieces) {
      const auto inlined = inline_mysql_executable_comment_readings(sql, {});
      if (inlined.exhausted) limit = true;
      if (!inlined.found) return;
      for (const std::string* text : {&inlined.kept, &inlined.dropped}) {
        if (c.offer(judge.full(*text, nullptr))) return;
      }
      return;
    }
    const std::span<const std::size_t> marks(ends.data(), ends.size() - 1);
    auto inlined = inline_mysql_executable_comment_readings(sql, marks);
    if (inlined.exhausted) limit = true;
    if (!inlined.found) return;
    std::vector<std::size_t> kept_cuts, dropped_cuts;
    for (const MysqlInlineReadings::Mark& m : inlined.at) {
      kept_cuts.push_back(m.kept);
      dropped_cuts.push_back(m.dropped);
    }
    if (c.offer(inlined_verdict(std::move(inlined.kept), kept_cuts))) return;
    (void)c.offer(inlined_verdict(std::move(inlined.dropped), dropped_cuts));
  }

  void explore_phase(Candidate& c, bool& limit) {
    if (mode == ReadingMode::Pieces && ends.size() > 1) {
      PieceExploration exploration(sql, table, level);
      for (std::size_t attempt = 0; attempt < kMaxRestarts; ++attempt) {
        Candidate trial{c.held, {}, c.keep_offers};
        bool trial_limit = limit;
        const PieceOutcome outcome = exploration.run(script_pieces(), trial, trial_limit);
        if (outcome.done) {
          c.held = std::move(trial.held);
          c.offers.insert(c.offers.end(), trial.offers.begin(), trial.offers.end());
          limit = trial_limit;
          stats.pieces = ends.size();
          return;
        }
        ends.erase(ends.begin() + static_cast<std::ptrdiff_t>(outcome.end));
        ++stats.restarts;
        if (ends.size() == 1) break;
      }
    }
    if (mode == ReadingMode::Pieces) stats.flat_explore = true;
    explore_whole_texts(sql, judge, c, limit);
  }

  static constexpr std::size_t kMaxRestarts = 8;

  std::string_view sql;
  SafeModeLevel level;
  ReadingMode mode;
  std::size_t piece_size;
  ReadingJudge judge;
  PieceTable table;
  ReadingStats stats;
  std::vector<ReadingJudge::Statement> statements;
  bool statements_complete = false;
  std::vector<std::size_t> ends;  // of the pieces of the script
};

MysqlReadings::MysqlReadings(std::string_view sql, SafeModeLevel level, ReadingOptions options)
    : impl_(std::make_unique<Impl>(sql, level, options)) {}

MysqlReadings::~MysqlReadings() = default;

SafeModeAssessment MysqlReadings::base() {
  impl_->judge_script(true);
  Verdict held = nullptr;
  for (const ReadingJudge::Statement& s : impl_->statements) {
    held = first_most_severe(held, s.verdict);
  }
  if (held == nullptr) {
    return evaluate_single_statement_depth(impl_->sql, impl_->level, SqlDialect::Mysql, 0);
  }
  return *held;
}

std::optional<SafeModeAssessment> MysqlReadings::explore(bool& limit,
                                                         std::vector<SafeModeAssessment>* offers) {
  Impl& m = *impl_;
  if (m.mode == ReadingMode::Pieces) {
    if (!m.statements_complete) m.judge_script(false);
    m.cut_script();
  }
  Candidate c;
  c.keep_offers = offers != nullptr;
  m.inline_phase(c, limit);
  if (!is_destructive(c.held)) m.explore_phase(c, limit);
  if (offers != nullptr) *offers = std::move(c.offers);
  return std::move(c.held);
}

const ReadingStats& MysqlReadings::stats() const {
  return impl_->stats;
}

std::optional<SafeModeAssessment> explore_mysql_readings(std::string_view sql, SafeModeLevel level,
                                                         bool& limit, ReadingOptions options,
                                                         std::vector<SafeModeAssessment>* offers) {
  MysqlReadings readings(sql, level, options);
  return readings.explore(limit, offers);
}

}  // namespace tw::sql::safe_mode
