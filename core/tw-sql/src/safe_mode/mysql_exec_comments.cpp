#include "safe_mode/mysql_exec_comments.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "lexer_internal.hpp"
#include "safe_mode/token_view.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"

namespace tw::sql::safe_mode {
namespace {

unsigned char at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

bool is_digit(std::string_view s, std::size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// Length of the marker at p: 3 for "/*!", 4 for "/*M!" and "/*m!", else 0.
std::size_t marker_len(std::string_view s, std::size_t p) {
  if (p + 2 >= s.size() || s[p] != '/' || s[p + 1] != '*') return 0;
  if (s[p + 2] == '!') return 3;
  if ((s[p + 2] == 'M' || s[p + 2] == 'm') && p + 3 < s.size() && s[p + 3] == '!') return 4;
  return 0;
}

struct Version {
  std::size_t body_start;
  // "/*!" read with 5 version digits although a further digit follows: a server may also read
  // six, so the other reading is a branch.
  bool six_digit_alternative;
};

// `q` is the offset right after a marker of length `mlen`.
Version read_version(std::string_view s, std::size_t q, std::size_t mlen) {
  std::size_t digits = 0;
  while (is_digit(s, q + digits)) ++digits;
  if (digits < 5) return {q, false};
  if (mlen == 4) return {q + (digits == 5 ? 5 : 6), false};
  if (digits == 5) return {q + 5, false};
  if (digits == 6) {
    const std::size_t after = q + 6;
    const bool six =
        after == s.size() || at(s, after) < 33 || at(s, after) == 127 || s.substr(after, 2) == "*/";
    if (six) return {after, false};
  }
  return {q + 5, true};
}

// Bytes of the UTF-8 character whose first byte is at i (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t i) {
  const unsigned char b = at(s, i);
  std::size_t len = 1;
  if (b >= 0xF0) {
    len = 4;
  } else if (b >= 0xE0) {
    len = 3;
  } else if (b >= 0xC0) {
    len = 2;
  }
  return std::min(len, s.size() - i);
}

// The first `a` or `b` at or after j, or the end of s.
std::size_t find_either(std::string_view s, std::size_t j, char a, char b) {
  const char* base = s.data();
  const void* at_a = std::memchr(base + j, a, s.size() - j);
  const std::size_t end =
      at_a ? static_cast<std::size_t>(static_cast<const char*>(at_a) - base) : s.size();
  const void* at_b = std::memchr(base + j, b, end - j);
  return at_b ? static_cast<std::size_t>(static_cast<const char*>(at_b) - base) : end;
}

// A quoted string or backtick identifier starting at p; end offset and whether it closed.
std::pair<std::size_t, bool> skip_quoted(std::string_view s, std::size_t p) {
  const char q = s[p];
  const char escape = q == '`' ? q : '\\';  // backticks have no backslash escapes
  std::size_t j = p + 1;
  while (j < s.size()) {
    j = find_either(s, j, q, escape);
    if (j >= s.size()) break;
    if (s[j] != q) {
      ++j;
      if (j < s.size()) j += char_len(s, j);
      continue;
    }
    if (j + 1 < s.size() && s[j + 1] == q) {
      j += 2;
      continue;
    }
    return {j + 1, true};
  }
  return {s.size(), false};
}

// The bytes that can begin a quoted span, a comment, a marker or a closing "*/".
constexpr std::array<bool, 256> make_scan_stops() {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("'\"`#-/*")) t[c] = true;
  return t;
}
constexpr auto kScanStops = make_scan_stops();

// End of the run of bytes from p that begin nothing the scanners look for.
std::size_t plain_run_end(std::string_view s, std::size_t p) {
  while (p < s.size() && !kScanStops[static_cast<unsigned char>(s[p])]) ++p;
  return p;
}

bool starts_line_comment(std::string_view s, std::size_t p) {
  if (s[p] == '#') return true;
  if (s[p] != '-' || p + 1 >= s.size() || s[p + 1] != '-') return false;
  return p + 2 == s.size() || at(s, p + 2) <= 32 || at(s, p + 2) == 127;
}

// "/*" that is neither "/*!" nor "/*M!" / "/*m!".
bool starts_plain_block_comment(std::string_view s, std::size_t p) {
  return p + 1 < s.size() && s[p] == '/' && s[p + 1] == '*' && marker_len(s, p) == 0;
}

// End of the ordinary block comment at p (its "*" at least two bytes after the start).
std::size_t plain_comment_end(std::string_view s, std::size_t p) {
  const std::size_t e = s.find("*/", p + 2);
  return e == npos ? s.size() : e + 2;
}

// The first "*/" at or after `from`, remembering the last answer: the scans ask with growing
// offsets, and without the memo a text with many markers and no "*/" would be scanned again for
// every marker.
class CloseFinder {
 public:
  explicit CloseFinder(std::string_view s) : s_(s) {}
  std::size_t find(std::size_t from) {
    if (!(asked_ && from >= asked_from_ && (answer_ == npos || answer_ >= from))) {
      answer_ = s_.find("*/", from);
      asked_from_ = from;
      asked_ = true;
    }
    return answer_;
  }

 private:
  std::string_view s_;
  bool asked_ = false;
  std::size_t asked_from_ = 0;
  std::size_t answer_ = npos;
};

struct BodyFacts {
  bool has_where = false;
  bool has_sql = false;
  bool can_swallow = false;
};

BodyFacts body_facts(std::string_view body) {
  BodyFacts f;
  // Bodies are many and short: one list per thread serves them all.
  thread_local detail::TokenList tokens;
  detail::lex_into(tokens, body, SqlDialect::Mysql);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view s = tokens.text_of(body, i);
    switch (tokens.kind(i)) {
      case SqlTokenKind::Whitespace:
        continue;
      case SqlTokenKind::Comment:
        if (s.starts_with('#') || s.starts_with("--")) {
          if (body.find('\n', tokens.end(i)) == npos) f.can_swallow = true;
        } else if (s.starts_with("/*")) {
          if (s.size() < 4 || !s.ends_with("*/") || s.find("*/", 2) < s.size() - 2) {
            f.can_swallow = true;
          }
        }
        continue;
      case SqlTokenKind::Identifier:
        if ((s.starts_with('`') || s.starts_with('"')) &&
            !is_closed_quoted_identifier(s, SqlDialect::Mysql)) {
          f.can_swallow = true;
        }
        break;
      case SqlTokenKind::StringLiteral:
        if (!is_closed_string_literal(s, SqlDialect::Mysql)) f.can_swallow = true;
        break;
      case SqlTokenKind::Keyword:
        if (s.size() == 5 && unicode::iequals_ascii(s, "WHERE")) f.has_where = true;
        break;
      default:
        break;
    }
    f.has_sql = true;
  }
  return f;
}

}  // namespace

bool contains_mysql_exec_marker(std::string_view text) noexcept {
  for (std::size_t p = text.find("/*"); p != npos; p = text.find("/*", p + 1)) {
    if (marker_len(text, p) != 0) return true;
  }
  return false;
}

std::optional<std::string_view> mysql_exec_comment_body(std::string_view comment) noexcept {
  if (comment.size() < 3) return std::nullopt;
  const std::size_t mlen = marker_len(comment, 0);
  if (mlen == 0) return std::nullopt;
  std::string_view rest = comment.substr(read_version(comment, mlen, mlen).body_start);
  if (rest.size() >= 2 && rest.ends_with("*/")) rest.remove_suffix(2);
  return rest;
}

bool mysql_comment_body_can_swallow_following(std::string_view body) {
  return body_facts(body).can_swallow;
}

bool mysql_comment_body_can_mask_following(std::string_view body) {
  const BodyFacts f = body_facts(body);
  return f.can_swallow || f.has_sql;
}

namespace {

struct MarkerSite {
  std::size_t q;  // after the marker
  Version version;
};

// The unwrap scan: copies the text, turning each executable comment's marker and version, the
// "*/" of an open one and an ordinary comment inside one into a space. `Markers` is told of each
// executable comment before its space is written.
//
// `end_seen` tells whether a decision depended on what may follow the end of the text: a quote
// or a comment open there (a "--" at the end included), or a "-" or "/" as its last byte, which
// a longer text could continue into a comment. Together with an executable comment left open (which
// also covers version digits, a "*" or a body running to the end), it tells whether the text,
// followed by anything, would be scanned alike. A quote that closes on the last byte needs no flag:
// a quote right after it would open a span that the longer text's scan takes in whole as well.
template <class Markers>
class UnwrapScan {
 public:
  UnwrapScan(std::string_view text, std::string& out, Markers& markers)
      : s_(text), out_(out), markers_(markers) {}

  void run() {
    const std::size_t n = s_.size();
    std::size_t p = 0;
    while (p < n) {
      const char c = s_[p];
      if (c == '\'' || c == '"' || c == '`') {
        const auto [e, closed] = skip_quoted(s_, p);
        if (!closed) end_seen_ = true;
        copy(p, e);
        continue;
      }
      if (c == '#' || c == '-') {
        if (c == '-' && p + 1 == n) end_seen_ = true;
        if (starts_line_comment(s_, p)) {
          const std::size_t lf = s_.find('\n', p);
          if (lf == npos) end_seen_ = true;
          copy(p, lf == npos ? n : lf);
          continue;
        }
      } else if (c == '/') {
        if (p + 1 == n) end_seen_ = true;
        if (const std::size_t mlen = marker_len(s_, p); mlen != 0) {
          p = marker(p + mlen, mlen);
          continue;
        }
        if (starts_plain_block_comment(s_, p)) {
          if (s_.find("*/", p + 2) == npos) end_seen_ = true;
          const std::size_t e = plain_comment_end(s_, p);
          const bool hint = p + 2 < n && s_[p + 2] == '+';
          if (open_ > 0 && !hint) {
            // Its "*/" closes every open executable comment.
            out_.push_back(' ');
            open_ = 0;
            p = e;
          } else {
            copy(p, e);
          }
          continue;
        }
      } else if (c == '*' && open_ > 0) {
        if (p + 1 < n && s_[p + 1] == '/') {
          out_.push_back(' ');
          --open_;
          p += 2;
          continue;
        }
      }
      copy(p, std::max(p + 1, plain_run_end(s_, p)));
    }
  }

  bool found() const { return found_; }
  bool end_seen() const { return end_seen_; }
  std::size_t open() const { return open_; }

 private:
  void copy(std::size_t& p, std::size_t e) {
    out_.append(s_.substr(p, e - p));
    p = e;
  }

  // At the marker ending at q; returns where the scan goes on: the body, copied as SQL.
  std::size_t marker(std::size_t q, std::size_t mlen) {
    const Version ver = read_version(s_, q, mlen);
    markers_.on_marker(MarkerSite{q, ver}, out_.size(), end_seen_);
    out_.push_back(' ');
    ++open_;
    found_ = true;
    return ver.body_start;
  }

  std::string_view s_;
  std::string& out_;
  Markers& markers_;
  std::size_t open_ = 0;
  bool found_ = false;
  bool end_seen_ = false;
};

// The branch rule applied while the scan goes: the unwrap of a whole text.
struct LiveBranches {
  std::string_view text;
  bool with_branches;
  MysqlBranchRule rule;
  CloseFinder closes;
  std::vector<MysqlBranchCut>& cuts;

  void on_marker(const MarkerSite& m, std::size_t output_len, bool& /*end_seen*/) {
    if (!with_branches) return;
    if (m.version.six_digit_alternative) {
      rule.version([&] { cuts.push_back({output_len, kVersionBranchMiddle, m.q + 6}); });
    }
    if (rule.limit_reached()) return;
    const std::size_t s = m.version.body_start;
    const std::size_t e = closes.find(s);
    if (e == npos) return;
    rule.drop(
        e - s, [&] { return mysql_drop_branch_wanted(text, s, e); },
        [&] {
          cuts.push_back({output_len, kDropBranchMiddle, e + 2});
        });
  }
};

// Every executable comment kept for a rule applied later: the unwrap of a piece.
struct RecordedMarkers {
  std::string_view text;
  CloseFinder closes;
  std::vector<MysqlMarkerEvent>& events;

  void on_marker(const MarkerSite& m, std::size_t output_len, bool& end_seen) {
    MysqlMarkerEvent ev;
    ev.output_len = output_len;
    if (m.version.six_digit_alternative) ev.version_rest = m.q + 6;
    ev.body_start = m.version.body_start;
    // Without a "*/" after it the comment stays open to the end.
    if (const std::size_t e = closes.find(ev.body_start); e != npos) {
      ev.body_end = e;
      // What follows the comment, as far as the drop rule reads it: up to its first byte that
      // is not white space, a whole character of which must lie in the piece.
      const std::string_view rest = unicode::trim_start(text.substr(e + 2));
      if (rest.empty() || (at(rest, 0) >= 0x80 && rest.size() < 4)) end_seen = true;
    }
    events.push_back(ev);
  }
};

}  // namespace

bool mysql_drop_branch_wanted(std::string_view text, std::size_t body_start, std::size_t body_end) {
  const BodyFacts f = body_facts(text.substr(body_start, body_end - body_start));
  if (f.has_where || f.can_swallow) return true;
  const std::string_view rest = unicode::trim_start(text.substr(body_end + 2));
  return f.has_sql && !rest.empty() && rest.front() != ';';
}

std::optional<MysqlUnwrapResult> unwrap_mysql_executable_comments_with_branches(
    std::string_view text, bool with_branches) {
  auto r = unwrap_mysql_executable_comment_cuts(text, with_branches, std::string());
  if (!r) return r;
  for (const MysqlBranchCut& cut : r->cuts) {
    const std::string_view head = std::string_view(r->text).substr(0, cut.output_len);
    const std::string_view rest = text.substr(cut.rest_from);
    std::string branch;
    branch.reserve(head.size() + cut.middle.size() + rest.size());
    branch.append(head).append(cut.middle).append(rest);
    r->branches.push_back(std::move(branch));
  }
  return r;
}

std::optional<MysqlUnwrapResult> unwrap_mysql_executable_comment_cuts(std::string_view text,
                                                                      bool with_branches,
                                                                      std::string buffer) {
  if (!contains_mysql_exec_marker(text)) return std::nullopt;
  MysqlUnwrapResult r;
  r.text = std::move(buffer);
  r.text.clear();
  r.text.reserve(text.size());
  LiveBranches branches{text, with_branches, MysqlBranchRule(text.size()), CloseFinder(text),
                        r.cuts};
  UnwrapScan scan(text, r.text, branches);
  scan.run();
  if (!scan.found()) return std::nullopt;
  r.limit_reached = branches.rule.limit_reached();
  return r;
}

MysqlUnwrapPiece unwrap_mysql_piece(std::string_view piece) {
  MysqlUnwrapPiece r;
  r.text.reserve(piece.size());
  RecordedMarkers markers{piece, CloseFinder(piece), r.events};
  UnwrapScan scan(piece, r.text, markers);
  scan.run();
  r.found = scan.found();
  r.local = !scan.end_seen() && scan.open() == 0;
  return r;
}

MysqlInlineReadings inline_mysql_executable_comment_readings(std::string_view text,
                                                             std::span<const std::size_t> marks) {
  MysqlInlineReadings r;
  r.kept.reserve(text.size());
  r.dropped.reserve(text.size());
  const std::size_t n = text.size();
  const std::size_t budget = std::max<std::size_t>(2 * n, 4096);
  std::size_t failed_total = 0;  // characters examined by scans that found no end
  CloseFinder closes(text);

  struct Scan {
    bool found = false;
    std::size_t body_end = 0;
    std::size_t resume = 0;
  };
  // Looks for the end of the body starting at s. Every examined character counts against the
  // budget shared by the failed scans of this pass.
  auto careful_scan = [&](std::size_t s) {
    Scan out;
    std::size_t count = 0;
    std::size_t pos = s;
    auto over_budget = [&] { return count + failed_total > budget; };
    auto fail = [&] {
      if (over_budget()) {
        r.exhausted = true;
      } else {
        failed_total += count;
      }
      return out;
    };
    while (pos < n) {
      if (over_budget()) {
        r.exhausted = true;
        return out;
      }
      const char c = text[pos];
      if (c == '\'' || c == '"' || c == '`') {
        const auto [e, closed] = skip_quoted(text, pos);
        count += e - pos;
        if (!closed) return fail();
        pos = e;
        continue;
      }
      if (marker_len(text, pos) != 0) {
        out.found = true;
        out.body_end = pos;
        out.resume = pos;
        return out;
      }
      if (pos + 1 < n && c == '/' && text[pos + 1] == '*') {
        const std::size_t e = text.find("*/", pos + 2);
        count += (e == npos ? n : e + 2) - pos;
        if (e == npos) return fail();
        if (over_budget()) {
          r.exhausted = true;
          return out;
        }
        if (pos + 2 < n && text[pos + 2] == '+') {
          pos = e + 2;  // an optimizer hint stays inside the body
          continue;
        }
        out.found = true;
        out.body_end = pos;
        out.resume = e + 2;
        return out;
      }
      if (c == '*' && pos + 1 < n && text[pos + 1] == '/') {
        out.found = true;
        out.body_end = pos;
        out.resume = pos + 2;
        return out;
      }
      if (starts_line_comment(text, pos)) {
        const std::size_t lf = text.find('\n', pos);
        count += (lf == npos ? n : lf + 1) - pos;
        if (lf == npos) return fail();
        pos = lf + 1;
        continue;
      }
      // A run that begins nothing counts all its characters; had the budget run out inside it,
      // it is found out right after, as it would have been there.
      const std::size_t e = std::max(pos + 1, plain_run_end(text, pos));
      count += e - pos;
      pos = e;
    }
    return fail();
  };

  // A script repeats its bodies (a dump its settings): each is tokenised once.
  std::unordered_map<std::string_view, bool> maskable;
  auto can_mask = [&](std::string_view body) {
    const auto [it, inserted] = maskable.try_emplace(body, false);
    if (inserted) it->second = mysql_comment_body_can_mask_following(body);
    return it->second;
  };

  auto copy = [&](std::size_t& p, std::size_t e) {
    const std::string_view span = text.substr(p, e - p);
    r.kept.append(span);
    r.dropped.append(span);
    p = e;
  };
  auto space = [&] {
    r.kept.push_back(' ');
    r.dropped.push_back(' ');
  };

  std::size_t next_mark = 0;
  std::size_t p = 0;
  while (p < n) {
    while (next_mark < marks.size() && marks[next_mark] < p) ++next_mark;
    if (next_mark < marks.size() && marks[next_mark] == p) {
      r.at.push_back({p, r.kept.size(), r.dropped.size()});
      ++next_mark;
    }
    const char c = text[p];
    if (c == '\'' || c == '"' || c == '`') {
      copy(p, skip_quoted(text, p).first);
      continue;
    }
    if (starts_line_comment(text, p)) {
      const std::size_t lf = text.find('\n', p);
      copy(p, lf == npos ? n : lf);
      continue;
    }
    if (starts_plain_block_comment(text, p)) {
      copy(p, plain_comment_end(text, p));
      continue;
    }
    const std::size_t mlen = marker_len(text, p);
    if (mlen == 0) {
      std::size_t e = std::max(p + 1, plain_run_end(text, p));
      if (next_mark < marks.size()) e = std::min(e, std::max(p + 1, marks[next_mark]));
      copy(p, e);
      continue;
    }
    r.found = true;
    const std::size_t s = read_version(text, p + mlen, mlen).body_start;
    Scan scan;
    if (!r.exhausted && s < n) scan = careful_scan(s);
    if (scan.found) {
      const std::string_view body = text.substr(s, scan.body_end - s);
      r.kept.push_back(' ');
      r.kept.append(body);
      r.kept.push_back(' ');
      r.dropped.push_back(' ');
      if (body.find("*/") != npos || !can_mask(body)) r.dropped.append(body);
      r.dropped.push_back(' ');
      p = scan.resume;
      continue;
    }
    // No trustworthy end: the plain reading, in which the first "*/" closes the comment.
    space();
    const std::size_t e = closes.find(s);
    if (e == npos) {
      std::size_t from = std::min(s, n);
      copy(from, n);
      break;
    }
    p = e + 2;
  }
  return r;
}

MysqlInlineResult inline_mysql_executable_comments(std::string_view text, bool drop_maskable) {
  MysqlInlineReadings both = inline_mysql_executable_comment_readings(text, {});
  return {drop_maskable ? std::move(both.dropped) : std::move(both.kept), both.found,
          both.exhausted};
}

}  // namespace tw::sql::safe_mode
