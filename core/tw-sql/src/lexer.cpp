/*
 * Cuts a SQL text into tokens for six dialects and checks whether a single literal or quoted
 * identifier is properly closed. The lexer turns the dialect into flags once; its loop then asks
 * for the kind and end of the token at each position, choosing rules by the first byte. Tokens
 * adjoin and cover the whole text. Each goes to a sink, which builds either the public list with
 * UTF-16 offsets or a compact list of kinds and ends. Some rules look back, so each token is
 * recorded before the next is scanned. PostgreSQL string constants are read by free functions that
 * the lexer and the checks share.
 */
#include "tw/sql/lexer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "lexer_internal.hpp"
#include "lexer_unicode_tables.hpp"
#include "utf16_count.hpp"

namespace tw::sql {
namespace {

using detail::CodeRange;
using detail::PgQuoting;

constexpr std::size_t npos = std::string_view::npos;
// Stands for a byte that does not begin a valid UTF-8 sequence; it has no Unicode property.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// ---- byte classes ----------------------------------------------------------------------------

enum : std::uint8_t {
  kDigit = 1 << 0,
  kAlpha = 1 << 1,
  kHex = 1 << 2,
  kWord = 1 << 3,     // letters, digits, "_", "$"
  kAsciiWs = 1 << 4,  // 9..13 and 32
  kTagChar = 1 << 5,  // letters, digits, "_"
};

// Each class is one bit, so a byte can belong to several: 'a' ends up with kAlpha, kHex, kWord and
// kTagChar. One table load then answers any of the class questions below.
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kHex | kWord | kTagChar;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kAlpha | kWord | kTagChar;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kAlpha | kWord | kTagChar;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  t['_'] |= kWord | kTagChar;
  t['$'] |= kWord;
  for (int c = 9; c <= 13; ++c) t[c] |= kAsciiWs;
  t[' '] |= kAsciiWs;
  return t;
}
constexpr auto kClass = make_classes();

constexpr bool is_digit(unsigned char c) { return (kClass[c] & kDigit) != 0; }
constexpr bool is_alpha(unsigned char c) { return (kClass[c] & kAlpha) != 0; }
constexpr bool is_word(unsigned char c) { return (kClass[c] & kWord) != 0; }
constexpr bool is_ascii_ws(unsigned char c) { return (kClass[c] & kAsciiWs) != 0; }
constexpr bool is_tag_char(unsigned char c) { return (kClass[c] & kTagChar) != 0; }
// Any base other than 2, 8 or 16 reads decimal digits; callers pass 10 for that.
constexpr bool is_digit_of(unsigned char c, int base) {
  switch (base) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 16: return (kClass[c] & kHex) != 0;
    default: return is_digit(c);
  }
}

// Word characters, plus every byte from 0x80 up: identifier continuation of the dialects whose
// identifiers take any non-ASCII character.
constexpr std::array<bool, 256> make_cont_any_high() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = is_word(static_cast<unsigned char>(c)) || c >= 0x80;
  return t;
}
constexpr auto kContAnyHigh = make_cont_any_high();

// The bytes that occur after the first byte of an operator combination.
constexpr std::array<bool, 256> make_op_second() {
  std::array<bool, 256> t{};
  // A new operator whose second byte is missing here would never be matched, because operator_end
  // gives up on it before comparing pairs. NUL is not in the set, so the 0 that `at` returns past
  // the end also stops an operator after its first byte.
  for (unsigned char c : std::string_view("=~->&*/:<@?|^#")) t[c] = true;
  return t;
}
constexpr auto kOpSecond = make_op_second();

// The bytes that may follow the "{" of a ClickHouse query parameter: trivia or a name.
constexpr std::array<bool, 256> make_may_open_param_name() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    auto b = static_cast<unsigned char>(c);
    // The high bytes are let through because a Unicode space or a typographic double quote may
    // come first. This is only a cheap filter; clickhouse_query_param makes the real decision.
    t[c] = is_word(b) || is_ascii_ws(b) || c >= 0x80;
  }
  for (unsigned char c : std::string_view("\"`#-/")) t[c] = true;
  return t;
}
constexpr auto kMayOpenParamName = make_may_open_param_name();

// The table must be sorted and its ranges must not overlap. The search finds the first range that
// starts after cp, so only the range before it can hold cp. With 10-20 and 30-40, cp 25 lands on
// the second range and is then compared with 20, which fails.
bool in_ranges(const CodeRange* begin, const CodeRange* end, char32_t cp) {
  auto it = std::upper_bound(begin, end, cp,
                             [](char32_t v, const CodeRange& r) { return v < r.lo; });
  return it != begin && cp <= (it - 1)->hi;
}
template <std::size_t N>
bool in_table(const CodeRange (&table)[N], char32_t cp) {
  return in_ranges(table, table + N, cp);
}

// These characters act like "$" in T-SQL: with digits after them they begin a number literal,
// otherwise they are an operator. "$" itself is handled in dollar.
bool is_mssql_currency(char32_t cp) {
  if (cp >= 0xA2 && cp <= 0xA5) return true;
  if (cp >= 0x20A0 && cp <= 0x20CF) return true;
  switch (cp) {
    case 0x058F: case 0x060B: case 0x07FE: case 0x07FF: case 0x09F2: case 0x09F3:
    case 0x09FB: case 0x0AF1: case 0x0BF9: case 0x0E3F: case 0x17DB: case 0xA838:
    case 0xFDFC: case 0xFE69: case 0xFF04: case 0xFFE0: case 0xFFE1: case 0xFFE5:
    case 0xFFE6:
      return true;
    default:
      return false;
  }
}

// For a malformed byte cp is kInvalid and len is 1. Callers can therefore add len without a check,
// but must test cp before they look it up in a table.
struct Char {
  char32_t cp;
  std::size_t len;
};

// Decodes the character at s[i] (i < n). A byte that does not begin a well-formed sequence is
// taken as a one-byte character of its own, so scanning always moves forward.
Char decode(const unsigned char* s, std::size_t n, std::size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return {c, 1};
  auto cont = [&](std::size_t k, unsigned char lo, unsigned char hi) {
    // The bounds test comes first, so a sequence cut off by the end of the text counts as
    // malformed.
    return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
  };
  auto bits = [&](std::size_t k) { return static_cast<char32_t>(s[i + k] & 0x3F); };
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms. For C3 A9 the result
  // is (0x03 << 6) | 0x29 = 0xE9, two bytes long.
  if (c >= 0xC2 && c <= 0xDF) {
    if (cont(1, 0x80, 0xBF)) return {(static_cast<char32_t>(c & 0x1F) << 6) | bits(1), 2};
  } else if (c >= 0xE0 && c <= 0xEF) {
    // The narrower second byte rejects overlong forms after 0xE0 and, after 0xED, the surrogates
    // U+D800 to U+DFFF.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2, 0x80, 0xBF)) {
      return {(static_cast<char32_t>(c & 0x0F) << 12) | (bits(1) << 6) | bits(2), 3};
    }
  } else if (c >= 0xF0 && c <= 0xF4) {
    // Here the limits reject overlong forms after 0xF0 and, after 0xF4, values above U+10FFFF.
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF)) {
      return {(static_cast<char32_t>(c & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3),
              4};
    }
  }
  return {kInvalid, 1};
}

// U+2018/U+2019, U+201C/U+201D, U+2212 and U+FEFF in UTF-8.
constexpr std::string_view kLeftSingle = "\xE2\x80\x98";
constexpr std::string_view kRightSingle = "\xE2\x80\x99";
constexpr std::string_view kLeftDouble = "\xE2\x80\x9C";
constexpr std::string_view kRightDouble = "\xE2\x80\x9D";
constexpr std::string_view kMinusSign = "\xE2\x88\x92";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Upper-cases an ASCII word into `buf` (capacity `cap`); empty when it does not fit.
std::string_view upper_into(char* buf, std::size_t cap, const unsigned char* p, std::size_t len) {
  // The returned view points into `buf`, so it is valid only as long as the caller's buffer.
  if (len > cap) return {};
  for (std::size_t i = 0; i < len; ++i) {
    unsigned char c = p[i];
    buf[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return {buf, len};
}

// Text after which the token list is sized for the whole text.
constexpr std::size_t kEstimateAfter = 64 * 1024;

// Longest keyword is 17 bytes, longest function name 18.
constexpr std::size_t kMaxWordLookup = 18;

// ---- ClickHouse heredoc tag index ------------------------------------------------------------

// Every "$tag$" sequence of a text mapped to the start of its last occurrence: an open-addressing
// table of text positions (a tag is read back from the text), sized once from the number of "$"
// bytes. Eight-byte slots keep the table small, since lookups land at random.
class HeredocIndex {
 public:
  void build(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t dollars = static_cast<std::size_t>(std::count(text.begin(), text.end(), '$'));
    // A tag starts with "$", so there are at most as many tags as "$" bytes and at least half the
    // slots stay empty, which is what ends a probe. The size must be a power of two for the mask
    // to work. Twenty "$" bytes need 40 slots and get 64.
    std::size_t capacity = 16;
    while (capacity < 2 * dollars) capacity *= 2;
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
    std::size_t i = 0;
    while (i < n) {
      const void* d = std::memchr(s + i, '$', n - i);
      if (!d) break;
      std::size_t start = static_cast<std::size_t>(static_cast<const unsigned char*>(d) - s);
      std::size_t k = start + 1;
      while (k < n && is_tag_char(s[k])) ++k;
      // A later occurrence overwrites the earlier one, so the last start remains. In "$a$b$" this
      // records "$a$" at 0 and "$b$" at 2. One is added because 0 marks an empty slot, while a tag
      // may well start at offset 0.
      if (k < n && s[k] == '$') slot(text, text.substr(start, k + 1 - start)) = start + 1;
      i = k;  // a closing "$" may open the next tag
    }
  }

  // Start of the tag's last occurrence, or npos.
  std::size_t last_start(std::string_view text, std::string_view tag) {
    // Looking up an unknown tag leaves the table as it was, since only build writes through the
    // returned reference.
    std::size_t v = slot(text, tag);
    return v == 0 ? npos : v - 1;
  }

 private:
  // The slot of `tag` (its last start + 1), or the empty slot (0) where it belongs. Equal bytes
  // at a recorded start mean the same tag: a tag has "$" only at its ends. Never full.
  std::size_t& slot(std::string_view text, std::string_view tag) {
    std::size_t h = std::hash<std::string_view>{}(tag) & mask_;
    for (;; h = (h + 1) & mask_) {
      std::size_t& v = slots_[h];
      if (v == 0 || text.substr(v - 1, tag.size()) == tag) return v;
    }
  }

  std::vector<std::size_t> slots_;
  std::size_t mask_ = 0;
};

// ---- the lexer -------------------------------------------------------------------------------

class Lexer {
 public:
  // Keeps a view of the text and no copy, so the text must outlive the lexer. One object serves
  // one run: the look-back fields and the remembered scan stops belong to that pass.
  Lexer(std::string_view text, SqlDialect dialect, bool shortcuts)
      : text_(text),
        s_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(text.size()),
        pg_(dialect == SqlDialect::Postgres),
        mysql_(dialect == SqlDialect::Mysql),
        sqlite_(dialect == SqlDialect::Sqlite),
        duckdb_(dialect == SqlDialect::Duckdb),
        mssql_(dialect == SqlDialect::Mssql),
        clickhouse_(dialect == SqlDialect::Clickhouse),
        pg_like_(pg_ || duckdb_),
        nested_comments_(pg_ || duckdb_ || mssql_ || clickhouse_),
        dash_comment_stops_at_cr_(pg_ || duckdb_ || mssql_),
        hash_comment_(mysql_ || clickhouse_),
        separators_(pg_ || sqlite_ || duckdb_ || clickhouse_),
        backslash_strings_(mysql_ || clickhouse_),
        shortcuts_(shortcuts) {}

  // Cuts the whole text, handing each token to `sink.push(kind, start, end)` in text order.
  template <class Sink>
  void run(Sink& sink) {
    std::size_t pos = 0;
    // Reserve for the whole text once the token density of its first part is known, so that a
    // large text is not copied on every doubling of the list.
    std::size_t estimate_at = std::min<std::size_t>(n_, kEstimateAfter);
    std::size_t count = 0;
    // The first guess is one token for every four bytes of the leading part.
    sink.reserve(estimate_at / 4 + 16);
    while (pos < n_) {
      SqlTokenKind kind = SqlTokenKind::Operator;
      std::size_t end = scan(pos, kind);
      // Every rule consumes at least one byte; this keeps the loop finite whatever happens.
      if (end <= pos || end > n_) [[unlikely]] end = pos + 1;
      sink.push(kind, pos, end);
      note(kind, pos, end);
      ++count;
      pos = end;
      if (pos >= estimate_at && estimate_at < n_) [[unlikely]] {
        // The density seen so far is stretched to the whole text with one eighth to spare. With
        // 16,384 tokens in the first 65,536 bytes of a 1,000,000-byte text, this reserves 0.25 *
        // 1.125 * 1,000,000 + 16 = 281,266 entries.
        double per_byte = static_cast<double>(count) / static_cast<double>(pos);
        sink.reserve(static_cast<std::size_t>(per_byte * 1.125 * static_cast<double>(n_)) + 16);
        // Setting this to n_ makes the condition above false from now on, so the estimate is made
        // once. Texts of up to 64 KiB start with that value and skip it altogether.
        estimate_at = n_;
      }
    }
  }

 private:
  // ---- small helpers ----

  unsigned char at(std::size_t i) const { return i < n_ ? s_[i] : 0; }
  // Answers false past the end, so the rules can look ahead without a bounds test of their own.
  // Unlike `at`, it tells a NUL byte in the text from the end of the text.
  bool has(std::size_t i, unsigned char c) const { return i < n_ && s_[i] == c; }
  bool starts_with_at(std::size_t i, std::string_view seq) const {
    // `seq` must not be empty, as its first byte is read before the lengths are compared. That
    // one-byte test spares most calls the memcmp.
    return i < n_ && s_[i] == static_cast<unsigned char>(seq[0]) && n_ - i >= seq.size() &&
           std::memcmp(s_ + i, seq.data(), seq.size()) == 0;
  }
  std::size_t char_len(std::size_t i) const { return s_[i] < 0x80 ? 1 : decode(s_, n_, i).len; }
  std::size_t find(std::string_view needle, std::size_t from) const {
    return from > n_ ? npos : text_.find(needle, from);
  }

  // What the rules that look back need of the tokens made so far.
  void note(SqlTokenKind kind, std::size_t start, std::size_t end) {
    has_prev_ = true;
    prev_kind_ = kind;
    prev_start_ = start;
    prev_end_ = end;
    if (!is_trivia(kind)) {
      has_sig_ = true;
      sig_kind_ = kind;
      sig_start_ = start;
      sig_end_ = end;
    }
  }

  bool sig_text_is(char c) const {
    return has_sig_ && sig_end_ - sig_start_ == 1 &&
           s_[sig_start_] == static_cast<unsigned char>(c);
  }

  // ---- white space ----

  // Length of the white-space unit that starts at i, or 0.
  std::size_t ws_unit(std::size_t i) const {
    unsigned char c = s_[i];
    // T-SQL counts every byte up to 32 as white space, NUL included; the other dialects take 9 to
    // 13 and 32.
    if (c < 0x80) return (is_ascii_ws(c) || (mssql_ && c <= 32)) ? 1 : 0;
    // U+FEFF is white space at the very start of the text, where it serves as a byte order mark.
    // In sqlite it counts anywhere.
    if ((i == 0 || sqlite_) && starts_with_at(i, kBom)) return 3;
    if (mssql_ || clickhouse_) {
      Char ch = decode(s_, n_, i);
      if (ch.cp != kInvalid && in_unicode_space(ch.cp)) return ch.len;
    }
    return 0;
  }
  bool in_unicode_space(char32_t cp) const {
    // Meaningful for mssql and clickhouse only; ws_unit checks that before it calls.
    return mssql_ ? in_table(detail::kMssqlSpace, cp) : in_table(detail::kClickhouseSpace, cp);
  }
  bool is_clickhouse_space_at(std::size_t i, std::size_t& len) const {
    unsigned char c = s_[i];
    if (c < 0x80) {
      len = 1;
      return is_ascii_ws(c);
    }
    Char ch = decode(s_, n_, i);
    // Set even when the answer is no, but callers use it only after a yes.
    len = ch.len;
    return ch.cp != kInvalid && in_table(detail::kClickhouseSpace, ch.cp);
  }

  // ---- comments ----

  bool dash_comment_at(std::size_t i) const {
    if (!(has(i, '-') && has(i + 1, '-'))) return false;
    if (!mysql_) return true;
    // In MySQL "--" opens a comment only before a space, a control byte or the end of the text.
    // "5--1" is therefore 5, two minus operators and 1, while in the other dialects the comment
    // starts after the 5.
    return i + 2 == n_ || s_[i + 2] <= 32 || s_[i + 2] == 127;
  }
  // Tells operator_end where it must stop, so these tests have to agree with the comment cases in
  // scan. If they differed, an operator could swallow the first byte of a comment.
  bool comment_at(std::size_t i) const {
    if (i >= n_) return false;
    switch (s_[i]) {
      case '-': return dash_comment_at(i);
      case '#': return hash_comment_;
      case '/': return has(i + 1, '*') || (clickhouse_ && has(i + 1, '/'));
      default: return false;
    }
  }
  // Returns the position of the line break, not the one after it, so the break stays outside the
  // comment and begins the next white-space token.
  std::size_t line_end(std::size_t from, bool stop_at_cr) const {
    if (from >= n_) return n_;
    if (!stop_at_cr) {
      const void* lf = std::memchr(s_ + from, '\n', n_ - from);
      return lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - s_) : n_;
    }
    std::size_t i = from;
    while (i < n_ && s_[i] != '\n' && s_[i] != '\r') ++i;
    return i;
  }
  // End of the block comment whose "/*" is at i.
  std::size_t block_comment_end(std::size_t i, bool nested) const {
    std::size_t k = i + 2;
    if (!nested) {
      while (k < n_) {
        const void* star = std::memchr(s_ + k, '*', n_ - k);
        if (!star) return n_;
        k = static_cast<std::size_t>(static_cast<const unsigned char*>(star) - s_);
        if (has(k + 1, '/')) return k + 2;
        ++k;
      }
      return n_;
    }
    std::size_t depth = 1;
    while (k < n_) {
      unsigned char c = s_[k];
      if (c == '/' && has(k + 1, '*')) {
        ++depth;
        k += 2;
      } else if (c == '*' && has(k + 1, '/')) {
        k += 2;
        if (--depth == 0) return k;
      } else {
        ++k;
      }
    }
    return n_;
  }

  // ClickHouse trivia: white space and comments, as inside a query parameter or after a float.
  std::size_t clickhouse_trivia(std::size_t i) const {
    while (i < n_) {
      std::size_t len = 0;
      unsigned char c = s_[i];
      if (c == '#' || (c == '-' && has(i + 1, '-')) || (c == '/' && has(i + 1, '/'))) {
        // The line feed itself is left for the next round, which takes it as white space.
        i = line_end(i, false);
      } else if (c == '/' && has(i + 1, '*')) {
        i = block_comment_end(i, true);
      } else if (is_clickhouse_space_at(i, len)) {
        i += len;
      } else {
        break;
      }
    }
    return i;
  }

  // ---- quoted forms ----

  // Scans a quoted body from i (just after the opening quote) to just after the closing quote;
  // a doubled quote stands for one. Sets `closed`; unclosed bodies end at the text's end.
  std::size_t quoted_end(std::size_t i, unsigned char quote, bool backslash, bool& closed) const {
    closed = false;
    while (i < n_) {
      // Without escapes nothing but the quote matters, so memchr can jump straight to it. With
      // backslashes each byte has to be looked at, since an escape may hide a quote.
      if (!backslash) {
        const void* q = std::memchr(s_ + i, quote, n_ - i);
        if (!q) return n_;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(q) - s_);
      }
      unsigned char c = s_[i];
      if (c == quote) {
        if (has(i + 1, quote)) {
          i += 2;
          continue;
        }
        closed = true;
        return i + 1;
      }
      if (backslash && c == '\\') {
        if (i + 1 >= n_) return n_;
        // Steps over the backslash and the whole character after it, which may be longer than one
        // byte. In 'a\'b' the backslash at 2 moves the scan to 4, the quote at 5 closes the body
        // and the result is 6.
        i += 1 + char_len(i + 1);
        continue;
      }
      ++i;
    }
    return n_;
  }
  std::size_t quoted_end(std::size_t i, unsigned char quote, bool backslash) const {
    bool closed = false;
    return quoted_end(i, quote, backslash, closed);
  }

  // A PostgreSQL string constant whose first body starts at `body`, continued parts and all.
  std::size_t pg_constant(std::size_t body, PgQuoting quoting) const {
    // The closed flag is dropped here, because an unclosed constant ends at the end of the text
    // and is still one string token.
    return detail::pg_constant_end(text_, body, quoting).end;
  }

  // ---- ClickHouse heredocs ----

  // Length of the "$tag$" opening at i, or 0.
  std::size_t clickhouse_heredoc_tag(std::size_t i) const {
    std::size_t k = i + 1;
    while (k < n_ && is_tag_char(s_[k])) ++k;
    // The tag may be empty: "$$" gives 2. "$ab" with no second "$" gives 0.
    return has(k, '$') ? k + 1 - i : 0;
  }

  // Start of the first occurrence of text[open, open+len) at or after open+len, or npos.
  // After two fruitless searches an index of the last occurrence of every tag answers the
  // hopeless cases, so a text full of unmatched tags stays linear.
  std::size_t heredoc_close(std::size_t open, std::size_t len) {
    std::string_view tag = text_.substr(open, len);
    if (heredoc_index_built_) {
      std::size_t last = heredoc_index_.last_start(text_, tag);
      // The last occurrence may be the opening itself or overlap it: in "$$$" the tag "$$" is last
      // seen at 1, inside the opening that ends at 2. Neither can close the heredoc, so no search
      // is needed.
      if (last == npos || last < open + len) return npos;
      // The index knows only the last occurrence, while a heredoc ends at the first one, so that
      // still has to be searched for. This search is bound to succeed.
      return text_.find(tag, open + len);
    }
    std::size_t at = text_.find(tag, open + len);
    // The index covers the whole text, so once built it holds for every later position as well.
    // Waiting for the second miss spares texts with one stray tag the cost of building it.
    if (at == npos && shortcuts_ && ++heredoc_misses_ >= 2) build_heredoc_index();
    return at;
  }

  void build_heredoc_index() {
    heredoc_index_built_ = true;
    heredoc_index_.build(text_);
  }

  // End of a "$" word: "$" and the word characters after it.
  std::size_t dollar_word_end(std::size_t i) const {
    std::size_t k = i + 1;
    while (k < n_ && is_word(s_[k])) ++k;
    return k;
  }

  // Heredoc or "$" word at i (s_[i] == '$'); sets `heredoc`.
  std::size_t clickhouse_dollar(std::size_t i, bool& heredoc) {
    heredoc = false;
    if (std::size_t len = clickhouse_heredoc_tag(i)) {
      // A tag without a closing partner is no heredoc. It then reads as a plain word, and as "$"
      // is a word character, "$ab$" stays one token.
      std::size_t close = heredoc_close(i, len);
      if (close != npos) {
        heredoc = true;
        return close + len;
      }
    }
    return dollar_word_end(i);
  }

  // ---- ClickHouse query parameters ----

  // End of "{name}" or "{name:Type}" starting at p, or npos when the form does not hold.
  [[gnu::noinline]] std::size_t clickhouse_query_param(std::size_t p) {
    // The form is a name, then optionally ":" and a type, with trivia allowed between the parts.
    // At the first thing that does not fit the method returns npos, and scan makes the "{" an
    // operator and reads what follows as ordinary tokens.
    std::size_t i = clickhouse_trivia(p + 1);
    if (i >= n_) return npos;
    unsigned char c = s_[i];
    // "$" is a word character too, but it has its own branch because it may open a heredoc, which
    // cannot be a name.
    if (is_word(c) && c != '$') {
      while (i < n_ && is_word(s_[i])) ++i;
    } else if (c == '$') {
      bool heredoc = false;
      i = clickhouse_dollar(i, heredoc);
      if (heredoc) return npos;
    } else if (c == '"' || c == '`') {
      bool closed = false;
      i = quoted_end(i + 1, c, true, closed);
      if (!closed) return npos;
    } else if (starts_with_at(i, kLeftDouble)) {
      // Typographic quotes have no doubled or escaped form, so the first closing one ends the
      // name. Each of these quotes is three bytes long.
      std::size_t close = find(kRightDouble, i + 3);
      if (close == npos) return npos;
      i = close + 3;
    } else {
      return npos;
    }
    i = clickhouse_trivia(i);
    if (i >= n_) return npos;
    if (s_[i] == '}') return i + 1;
    if (s_[i] != ':') return npos;
    ++i;
    // The type is checked loosely: parentheses must balance, and commas may stand only inside
    // them. "{x:Decimal(10, 2)}" holds, while "{x:a, b}" is refused at the comma.
    std::size_t depth = 0;
    std::size_t elements = 0;
    for (;;) {
      i = clickhouse_trivia(i);
      if (i >= n_) return npos;
      c = s_[i];
      // At least one element must come before the brace, so "{x:}" is refused.
      if (c == '}' && depth == 0) return elements > 0 ? i + 1 : npos;
      // Refusing these bytes keeps an unfinished "{" from searching through later statements.
      if (c == ';' || c == '{') return npos;
      if (c == '(') {
        ++depth;
        ++i;
      } else if (c == ')') {
        if (depth == 0) return npos;
        --depth;
        ++i;
      } else if (c == ',') {
        if (depth == 0) return npos;
        ++i;
      } else if (c == '\'' || c == '"' || c == '`') {
        bool closed = false;
        i = quoted_end(i + 1, c, true, closed);
        if (!closed) return npos;
      } else if (c == '$') {
        bool heredoc = false;
        i = clickhouse_dollar(i, heredoc);
      } else if (is_word(c)) {
        while (i < n_ && is_word(s_[i])) ++i;
      } else if (c >= 0x80) {
        if (starts_with_at(i, kLeftSingle) || starts_with_at(i, kLeftDouble)) {
          // The two opening quotes differ only in their third byte, 0x98 for the single and 0x9C
          // for the double. That byte exists, since one of them has just been matched in full.
          std::string_view close_quote = s_[i + 2] == 0x98 ? kRightSingle : kRightDouble;
          std::size_t close = find(close_quote, i + 3);
          if (close == npos) return npos;
          i = close + 3;
        } else {
          i += char_len(i);
        }
      } else {
        ++i;
      }
      ++elements;
    }
  }

  // ---- numbers ----

  // Digits of `base` from i, with "_" separators between digits where the dialect has them.
  std::size_t digits_end(std::size_t i, int base) const {
    while (i < n_) {
      if (is_digit_of(s_[i], base)) {
        ++i;
      } else if (separators_ && s_[i] == '_' && i + 1 < n_ && is_digit_of(s_[i + 1], base) &&
                 i > 0 && is_digit_of(s_[i - 1], base)) {
        // Takes the separator and the digit behind it together. "1_000" is read whole, while
        // "1__0" and "1_" both stop after the 1 because an underscore needs a digit on each side.
        i += 2;
      } else {
        break;
      }
    }
    return i;
  }

  // Exponent after a mantissa ending at i; returns the new end. `is_signed` tells whether a
  // sign was taken.
  std::size_t exponent_end(std::size_t i, bool& is_signed) const {
    is_signed = false;
    if (!(has(i, 'e') || has(i, 'E'))) return i;
    if (mssql_) return mssql_exponent_end(i, is_signed);
    std::size_t k = i + 1;
    bool sign = has(k, '+') || has(k, '-');
    if (sign) ++k;
    // Without a digit the "e" is not part of the number and the old end is returned: "1e+5" ends
    // at 4 with is_signed set, but "1e+x" ends at 1 and leaves the "e" for the next token.
    if (k < n_ && is_digit(s_[k])) {
      is_signed = sign;
      return digits_end(k, 10);
    }
    return i;
  }

  // In T-SQL an "e" after a number always starts an exponent, unless it begins a word that
  // reads as a keyword ("1else").
  std::size_t mssql_exponent_end(std::size_t i, bool& is_signed) const {
    std::size_t k = i + 1;
    if (has(k, '+') || has(k, '-')) {
      // A sign settles the matter in T-SQL, even with no digit after it: "1e+" is a whole number
      // token.
      is_signed = true;
      ++k;
      while (k < n_ && is_digit(s_[k])) ++k;
      return k;
    }
    if (k < n_ && is_digit(s_[k])) {
      while (k < n_ && is_digit(s_[k])) ++k;
      return k;
    }
    // The loop can collect one byte more than the buffer holds. A word that long makes upper_into
    // return an empty view, so it counts as no keyword and is not mistaken for a shorter word that
    // begins the same way.
    std::size_t w = i;
    while (w < n_ && is_word(s_[w]) && w - i <= kMaxWordLookup) ++w;
    char buf[kMaxWordLookup];
    std::string_view word = upper_into(buf, sizeof buf, s_ + i, w - i);
    // EXEC, EXECUTE and ENABLE are not in the keyword table, so they are named here.
    if (!word.empty() && (is_keyword(word) || word == "END" || word == "EXEC" ||
                          word == "ENABLE" || word == "EXECUTE")) {
      return i;
    }
    // Only the "e" joins the number: "1efoo" becomes "1e" and then "foo", while "1else" has
    // already returned with just "1".
    return k;
  }

  // ClickHouse hexadecimal float tail: ".hexdigits" and/or a binary exponent "p[+-]digits".
  std::size_t clickhouse_hex_tail(std::size_t i, bool& has_dot, bool& is_signed) const {
    // Returns npos unless "p" is followed by at least one decimal digit. The exponent digits are
    // decimal although the mantissa is hexadecimal.
    auto binary_exponent = [&](std::size_t k, bool& sign) -> std::size_t {
      if (!(has(k, 'p') || has(k, 'P'))) return npos;
      ++k;
      sign = has(k, '+') || has(k, '-');
      if (sign) ++k;
      if (!(k < n_ && is_digit(s_[k]))) return npos;
      return digits_end(k, 10);
    };
    bool sign = false;
    if (has(i, '.')) {
      std::size_t k = i + 1;
      if (k < n_ && is_digit_of(s_[k], 16)) k = digits_end(k, 16);
      std::size_t e = binary_exponent(k, sign);
      // A fraction needs the exponent. "0x1.8p1" is taken whole, but for "0x1.8" the position
      // before the dot is returned and has_dot stays false.
      if (e == npos) return i;
      has_dot = true;
      is_signed = sign;
      return e;
    }
    std::size_t e = binary_exponent(i, sign);
    if (e == npos) return i;
    is_signed = sign;
    return e;
  }

  // A number starting at the digit at p. Sets kind (identifier when it continues as a word).
  std::size_t number(std::size_t p, SqlTokenKind& kind) {
    kind = SqlTokenKind::NumberLiteral;
    // Must come before the float rules, which would read the end of t.1.2 as the number 1.2. Here
    // each index becomes a token of its own.
    if (clickhouse_ && sig_text_is('.')) {
      // Tuple element access: t.1, t.1a
      std::size_t i = digits_end(p, 10);
      if (i < n_ && (is_alpha(s_[i]) || s_[i] == '$' || s_[i] == '_')) {
        kind = SqlTokenKind::Identifier;
        while (i < n_ && is_word(s_[i])) ++i;
      }
      return i;
    }
    bool has_dot = false;
    bool is_signed = false;
    std::size_t i = p + 1;
    bool prefixed = false;
    unsigned char x = at(p + 1);
    // A prefix without a valid digit generally leaves `prefixed` false, and the text is then read
    // again as a decimal number that starts with the zero. In Postgres "0xg" gives the number 0
    // and the word xg.
    if (s_[p] == '0' && (x == 'x' || x == 'X')) {
      std::size_t q = p + 2;
      bool hex_next = q < n_ && is_digit_of(s_[q], 16);
      if (pg_like_ && (hex_next || (has(q, '_') && q + 1 < n_ && is_digit_of(s_[q + 1], 16)))) {
        // Postgres and DuckDB allow one underscore right after the prefix, as in "0x_1F". It is
        // skipped here because digits_end takes an underscore only after a digit.
        i = digits_end(has(q, '_') ? q + 1 : q, 16);
        prefixed = true;
      } else if ((sqlite_ || clickhouse_) && hex_next) {
        i = digits_end(q, 16);
        if (clickhouse_) i = clickhouse_hex_tail(i, has_dot, is_signed);
        prefixed = true;
      } else if (mysql_ && x == 'x' && hex_next) {
        // MySQL takes the prefix in lower case only. "0X1F" goes on to the decimal path, stops
        // after the zero and, since a word character follows, ends up as an identifier.
        i = digits_end(q, 16);
        prefixed = true;
      } else if (mssql_) {
        // T-SQL needs no digits after the prefix: "0x" alone is a complete number.
        i = q;
        while (i < n_ && is_digit_of(s_[i], 16)) ++i;
        prefixed = true;
      }
    } else if (s_[p] == '0' && (x == 'b' || x == 'B') &&
               (pg_like_ || clickhouse_ || (mysql_ && x == 'b'))) {
      std::size_t q = p + 2;
      if (q < n_ && is_digit_of(s_[q], 2)) {
        i = digits_end(q, 2);
        prefixed = true;
      } else if (pg_like_ && has(q, '_') && q + 1 < n_ && is_digit_of(s_[q + 1], 2)) {
        i = digits_end(q + 1, 2);
        prefixed = true;
      }
    } else if (s_[p] == '0' && (x == 'o' || x == 'O') && pg_like_) {
      std::size_t q = p + 2;
      if (q < n_ && is_digit_of(s_[q], 8)) {
        i = digits_end(q, 8);
        prefixed = true;
      } else if (has(q, '_') && q + 1 < n_ && is_digit_of(s_[q + 1], 8)) {
        i = digits_end(q + 1, 8);
        prefixed = true;
      }
    }
    if (!prefixed) {
      i = digits_end(p, 10);
      // A dot followed by another dot is not a decimal point, so "1..5" gives the number 1 first.
      // A single trailing dot, as in "1.", does belong to the number.
      if (has(i, '.') && !has(i + 1, '.')) {
        has_dot = true;
        ++i;
        if (i < n_ && is_digit(s_[i])) i = digits_end(i, 10);
      }
      i = exponent_end(i, is_signed);
    }
    // MySQL and ClickHouse names may begin with digits, so "1abc" is one identifier. A dot or a
    // signed exponent rules that out: "1.5x" stays the number 1.5 with the word x after it.
    if ((mysql_ || clickhouse_) && !has_dot && !is_signed && i < n_) {
      bool continues = clickhouse_ ? is_word(s_[i]) : is_mysql_cont(s_[i]);
      if (continues) {
        kind = SqlTokenKind::Identifier;
        if (clickhouse_) {
          while (i < n_ && is_word(s_[i])) ++i;
        } else {
          while (i < n_ && is_mysql_cont(s_[i])) ++i;
        }
      }
    }
    return i;
  }
  static bool is_mysql_cont(unsigned char c) { return kContAnyHigh[c]; }

  // A number that begins with "." at p (followed by a digit).
  std::size_t dot_number(std::size_t p) const {
    std::size_t i = digits_end(p + 1, 10);
    bool is_signed = false;
    return exponent_end(i, is_signed);
  }

  // Whether the "." at p (followed by a digit, not after another ".") begins a number.
  bool dot_begins_number(std::size_t p) const {
    // ClickHouse judges by the last significant token, white space or not, whereas the other
    // dialects look at the token directly before the dot.
    if (clickhouse_) {
      if (!has_sig_) return true;
      // After a value the dot is an element access, even across a gap, so in "t .5" it is
      // punctuation.
      if (sig_kind_ == SqlTokenKind::Identifier || sig_kind_ == SqlTokenKind::NumberLiteral ||
          sig_kind_ == SqlTokenKind::Parameter) {
        return false;
      }
      if (sig_text_is(')') || sig_text_is(']') || sig_text_is('}')) return false;
      if (sig_kind_ != SqlTokenKind::Keyword) return true;
      // A keyword may also serve as a name. With no gap the dot is read as an access; with one, as
      // in "SELECT .5", the text after the dot decides.
      bool separated = is_trivia(prev_kind_);
      return separated && clickhouse_float_test(p);
    }
    if (!has_prev_) return true;
    // Only the directly preceding token counts here: "t.5" is an access, but in "t .5" the white
    // space comes between and ".5" is a number.
    if (prev_kind_ == SqlTokenKind::Keyword || prev_kind_ == SqlTokenKind::Identifier ||
        prev_kind_ == SqlTokenKind::NumberLiteral) {
      return false;
    }
    if (prev_end_ - prev_start_ == 1) {
      unsigned char c = s_[prev_start_];
      if (c == ')' || c == ']' || c == '}') return false;
    }
    return true;
  }

  bool clickhouse_float_test(std::size_t p) const {
    std::size_t i = digits_end(p + 1, 10);
    if (has(i, 'e') || has(i, 'E')) {
      std::size_t k = i + 1;
      if (has(k, '+') || has(k, '-')) ++k;
      if (k < n_ && is_digit(s_[k])) i = digits_end(k, 10);
    }
    // A further dot or a word right after the digits points to a chain of accesses such as ".1.2"
    // or ".1a", not to a float.
    if (i < n_ && (s_[i] == '.' || is_word(s_[i]))) return false;
    i = clickhouse_trivia(i);
    // The chain may also go on after white space or comments, so those are skipped before the last
    // look.
    return !has(i, '.');
  }

  // mssql money: digits, optional "." and digits, then the exponent; i is after the sigil.
  std::size_t money_end(std::size_t i) const {
    while (i < n_ && is_digit(s_[i])) ++i;
    // As in plain numbers, a dot that is followed by another dot is left out.
    if (has(i, '.') && !has(i + 1, '.')) {
      ++i;
      while (i < n_ && is_digit(s_[i])) ++i;
    }
    bool is_signed = false;
    return exponent_end(i, is_signed);
  }
  bool money_follows(std::size_t i) const {
    // Asked before money_end, which checks nothing itself and would accept an amount without
    // digits.
    return (i < n_ && is_digit(s_[i])) || (has(i, '.') && i + 1 < n_ && is_digit(s_[i + 1]));
  }

  // ---- words ----

  bool mssql_cont_at(std::size_t i, std::size_t& len) const {
    unsigned char c = s_[i];
    if (c < 0x80) {
      len = 1;
      // "#" and "@" may stand inside T-SQL names. Because "#" counts, the "##" of a name such as
      // ##tmp needs no rule of its own.
      return is_word(c) || c == '#' || c == '@';
    }
    // The length is set whatever the answer, but a malformed byte never continues a name.
    Char ch = decode(s_, n_, i);
    len = ch.len;
    return ch.cp != kInvalid && in_table(detail::kAlphanumeric, ch.cp);
  }
  std::size_t mssql_cont_end(std::size_t i) const {
    std::size_t len = 0;
    while (i < n_ && mssql_cont_at(i, len)) i += len;
    return i;
  }

  // Identifier continuation from i.
  std::size_t word_end(std::size_t i) const {
    if (mssql_) return mssql_cont_end(i);
    if (clickhouse_) {
      while (i < n_ && is_word(s_[i])) ++i;
      return i;
    }
    while (i < n_ && kContAnyHigh[s_[i]]) ++i;
    return i;
  }

  // ORs all bytes together, so a single test of the top bit finds any non-ASCII byte. Such words
  // must not reach the table lookup, whose case folding works only on bytes below 0x80.
  SqlTokenKind classify_word(std::size_t start, std::size_t end) const {
    unsigned char any = 0;
    for (std::size_t i = start; i < end; ++i) any |= s_[i];
    return (any & 0x80) ? SqlTokenKind::Identifier : classify_ascii_word(start, end);
  }

  SqlTokenKind classify_ascii_word(std::size_t start, std::size_t end) const {
    std::size_t len = end - start;
    const std::uint8_t classes = detail::ascii_word_classes(s_ + start, len, n_ - start);
    // The keyword bit is tested first, so it wins for a word that has both.
    if (classes & detail::kWordKeyword) return SqlTokenKind::Keyword;
    if (!(classes & detail::kWordFunction)) return SqlTokenKind::Identifier;
    // A function name counts as one only if "(" follows, with white space allowed between: "count
    // (x)" calls a function, while "count" alone is an identifier. A comment in between also makes
    // it an identifier.
    std::size_t k = end;
    while (k < n_ && (is_ascii_ws(s_[k]) || (mssql_ && s_[k] <= 32))) ++k;
    return has(k, '(') ? SqlTokenKind::Function : SqlTokenKind::Identifier;
  }

  // ---- operators ----

  static constexpr std::uint32_t pack(char a, char b, char c = 0, char d = 0) {
    // Puts the bytes into one integer, first byte lowest, so that whole operators can be case
    // labels. Unused places stay zero, which keeps a two-byte operator different from any longer
    // one that begins the same way.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
  }

  bool is_op2(std::uint32_t v) const {
    switch (v) {
      case pack('!', '='): case pack('!', '~'): case pack('#', '-'): case pack('#', '>'):
      case pack('%', '='): case pack('&', '&'): case pack('&', '='): case pack('*', '*'):
      case pack('*', '='): case pack('+', '='): case pack('-', '='): case pack('-', '>'):
      case pack('/', '/'): case pack('/', '='): case pack(':', ':'): case pack(':', '='):
      case pack('<', '<'): case pack('<', '='): case pack('<', '>'): case pack('=', '='):
      case pack('=', '>'): case pack('>', '='): case pack('>', '>'): case pack('@', '>'):
      case pack('@', '?'): case pack('@', '@'): case pack('^', '='): case pack('|', '/'):
      case pack('|', '='): case pack('|', '|'): case pack('~', '*'): case pack('~', '~'):
        return true;
      case pack('<', '@'): case pack('^', '@'):
        // In these three dialects "@" can begin a variable or parameter, so "a<@b" must give "<"
        // and then "@b".
        return !(mysql_ || sqlite_ || mssql_);
      case pack('?', '#'): case pack('?', '&'): case pack('?', '-'): case pack('?', '|'):
        // Elsewhere scan has already made "?" a parameter. In Postgres it takes "?" for a
        // parameter unless one of these second bytes follows.
        return pg_;
      default:
        return false;
    }
  }

  static bool is_op3(std::uint32_t v) {
    switch (v) {
      case pack('!', '~', '*'): case pack('!', '~', '~'): case pack('#', '>', '>'):
      case pack('-', '>', '>'): case pack('<', '#', '>'): case pack('<', '-', '>'):
      case pack('<', '=', '>'): case pack('|', '|', '/'): case pack('~', '~', '*'):
        return true;
      default:
        return false;
    }
  }

  // The longest operator combination at p that takes no byte at which a comment begins.
  std::size_t operator_end(std::size_t p) const {
    char c0 = static_cast<char>(s_[p]);
    char c1 = static_cast<char>(at(p + 1));
    if (!kOpSecond[static_cast<unsigned char>(c1)] || comment_at(p + 1)) return p + 1;
    char c2 = static_cast<char>(at(p + 2));
    if (c2 != 0 && !comment_at(p + 2)) {
      char c3 = static_cast<char>(at(p + 3));
      // Longer forms are tried before shorter ones. In the other order "!~~*" would be cut after
      // "!~".
      if (pack(c0, c1, c2, c3) == pack('!', '~', '~', '*') && !comment_at(p + 3)) return p + 4;
      if (is_op3(pack(c0, c1, c2))) return p + 3;
    }
    return is_op2(pack(c0, c1)) ? p + 2 : p + 1;
  }

  // ---- sqlite parameters ----

  std::size_t sqlite_sigil(std::size_t p, SqlTokenKind& kind) {
    // Skips a scan that is known to fail. In "::::::" the scan from 0 steps over the pairs at 1
    // and 3 and stops at 5 without a name. One from 2 would start at 3 and stop at the same place,
    // so it is left out, and a long run of colons stays linear.
    if (!shortcuts_ || p >= sigil_stop_[p & 1]) {
      std::size_t end = sqlite_parameter_end(p);
      if (end != npos) {
        kind = SqlTokenKind::Parameter;
        return end;
      }
    }
    kind = SqlTokenKind::Operator;
    // These pairs are cut here because sqlite's ":" never gets to operator_end.
    if (s_[p] == ':' && (has(p + 1, '=') || has(p + 1, ':'))) return p + 2;
    return p + 1;
  }

  // End of the parameter whose sigil is at p, or npos when no name follows.
  [[gnu::noinline]] std::size_t sqlite_parameter_end(std::size_t p) {
    std::size_t i = p + 1;
    bool named = false;
    while (i < n_) {
      unsigned char c = s_[i];
      if (kContAnyHigh[c]) {
        named = true;
        ++i;
      } else if (c == '(' && named) {
        // An earlier search for ")" has already run past this point to paren_stop_ and found none,
        // so this one would fail too. The name then ends before the "(".
        if (shortcuts_ && i < paren_stop_) return i;
        std::size_t k = i + 1;
        while (k < n_ && !is_ascii_ws(s_[k]) && s_[k] != ')') ++k;
        // A suffix in parentheses belongs to the name when it holds no white space: "$a(b)" is one
        // parameter. In "$a(b c)" the search stops at the space and the parameter is just "$a".
        if (has(k, ')')) return k + 1;
        paren_stop_ = k;
        return i;
      } else if (c == ':' && has(i + 1, ':')) {
        i += 2;
      } else {
        break;
      }
    }
    if (named) return i;
    // Remembered per parity because the scan moves in steps of two over "::" pairs, so only sigils
    // at offsets of the same parity meet the same stops.
    sigil_stop_[p & 1] = i;
    return npos;
  }

  // ---- mysql and mssql variables ----

  std::size_t mysql_variable(std::size_t p) const {
    auto name_end = [&](std::size_t i, bool dots) {
      while (i < n_ && (kContAnyHigh[s_[i]] || (dots && s_[i] == '.'))) ++i;
      return i;
    };
    auto ident_start = [](unsigned char c) {
      return is_alpha(c) || c == '_' || c == '$' || c >= 0x80;
    };
    if (p + 1 >= n_) return npos;
    unsigned char c = s_[p + 1];
    if (c == '@') {
      // After "@@" dots are not part of the name, so "@@global.x" ends before the dot. After a
      // single "@" they are: "@a.b" is one variable.
      if (p + 2 < n_ && ident_start(s_[p + 2])) return name_end(p + 2, false);
      return npos;
    }
    if (ident_start(c) || is_digit(c) || c == '.') return name_end(p + 1, true);
    return npos;
  }

  // At least one name character must follow "@" or "@@". Otherwise npos is returned and scan
  // treats the "@" as an operator.
  std::size_t mssql_variable(std::size_t p) const {
    std::size_t len = 0;
    if (p + 1 >= n_) return npos;
    if (s_[p + 1] == '@') {
      if (p + 2 < n_ && mssql_cont_at(p + 2, len)) return mssql_cont_end(p + 2);
      return npos;
    }
    if (mssql_cont_at(p + 1, len)) return mssql_cont_end(p + 1);
    return npos;
  }

  // ---- dispatch ----

  std::size_t whitespace_end(std::size_t i) const {
    std::size_t len = 0;
    while (i < n_ && (len = ws_unit(i)) != 0) i += len;
    return i;
  }

  // The rules are tried in a fixed order; for each first byte only a few of them can apply, so
  // the byte selects the candidates and the order among them is kept inside each case.
  [[gnu::always_inline]] std::size_t scan(std::size_t p, SqlTokenKind& kind) {
    unsigned char c = s_[p];
    switch (c) {
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        kind = SqlTokenKind::Whitespace;
        return whitespace_end(p + 1);

      case 'a': case 'c': case 'd': case 'f': case 'g': case 'h': case 'i': case 'j': case 'k':
      case 'l': case 'm': case 'o': case 'p': case 'q': case 'r': case 's': case 't': case 'v':
      case 'w': case 'y': case 'z':
      case 'A': case 'C': case 'D': case 'F': case 'G': case 'H': case 'I': case 'J': case 'K':
      case 'L': case 'M': case 'O': case 'P': case 'Q': case 'R': case 'S': case 'T': case 'V':
      case 'W': case 'Y': case 'Z': case '_':
        return word(p, kind);

      case 'B': case 'b': case 'N': case 'n': case 'X': case 'x':
        if (has(p + 1, '\'')) {
          kind = SqlTokenKind::StringLiteral;
          if (pg_) {
            // N'...' follows the standard quoting rules, while B'...' and X'...' are bit strings,
            // which know no doubled quote.
            const bool national = c == 'N' || c == 'n';
            return pg_constant(p + 2, national ? PgQuoting::Standard : PgQuoting::Bits);
          }
          return quoted_end(p + 2, '\'', backslash_strings_);
        }
        return word(p, kind);

      case 'E': case 'e':
        if (pg_like_ && has(p + 1, '\'')) {
          kind = SqlTokenKind::StringLiteral;
          if (pg_) return pg_constant(p + 2, PgQuoting::Escapes);
          return quoted_end(p + 2, '\'', true);
        }
        return word(p, kind);

      case 'U': case 'u':
        // The prefix counts only when a quote follows "U&" directly. In "u&1" the u is a word and
        // "&" an operator.
        if (pg_like_ && has(p + 1, '&')) {
          if (has(p + 2, '\'')) {
            kind = SqlTokenKind::StringLiteral;
            if (pg_) return pg_constant(p + 3, PgQuoting::Standard);
            return quoted_end(p + 3, '\'', false);
          }
          if (has(p + 2, '"')) {
            kind = SqlTokenKind::Identifier;
            return quoted_end(p + 3, '"', false);
          }
        }
        return word(p, kind);

      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
      case '9':
        return number(p, kind);

      case '(': case ')': case ',': case ';':
        kind = SqlTokenKind::Punctuation;
        return p + 1;

      case '.':
        // The test of the byte before keeps the second dot of "1..5" from starting the number
        // ".5"; the result is 1, two dots and 5.
        if (p + 1 < n_ && is_digit(s_[p + 1]) && !(p > 0 && s_[p - 1] == '.') &&
            dot_begins_number(p)) {
          kind = SqlTokenKind::NumberLiteral;
          return dot_number(p);
        }
        kind = SqlTokenKind::Punctuation;
        return p + 1;

      case '\'':
        kind = SqlTokenKind::StringLiteral;
        if (pg_) return pg_constant(p + 1, PgQuoting::Standard);
        return quoted_end(p + 1, '\'', backslash_strings_);

      case '"':
        kind = SqlTokenKind::Identifier;
        // Double quotes give an identifier in every dialect here, MySQL included; the dialect
        // decides only whether a backslash escapes.
        return quoted_end(p + 1, '"', mysql_ || clickhouse_);

      case '`':
        if (mysql_ || sqlite_ || clickhouse_) {
          kind = SqlTokenKind::Identifier;
          return quoted_end(p + 1, '`', clickhouse_);
        }
        break;

      case '[':
        if (sqlite_) {
          kind = SqlTokenKind::Identifier;
          // In sqlite the first "]" ends the name, with no doubled form. "[a]]b]" therefore ends
          // after "[a]" here, while the T-SQL branch below reads all of it as one name.
          const void* close = std::memchr(s_ + p + 1, ']', n_ - p - 1);
          return close ? static_cast<std::size_t>(static_cast<const unsigned char*>(close) - s_) + 1
                       : n_;
        }
        if (mssql_) {
          kind = SqlTokenKind::Identifier;
          return quoted_end(p + 1, ']', false);
        }
        break;

      case '-':
        if (dash_comment_at(p)) {
          kind = SqlTokenKind::Comment;
          return line_end(p + 2, dash_comment_stops_at_cr_);
        }
        break;

      case '/':
        if (has(p + 1, '*')) {
          kind = SqlTokenKind::Comment;
          return block_comment_end(p, nested_comments_);
        }
        if (clickhouse_ && has(p + 1, '/')) {
          kind = SqlTokenKind::Comment;
          return line_end(p + 2, false);
        }
        break;

      case '#':
        if (hash_comment_) {
          kind = SqlTokenKind::Comment;
          return line_end(p + 1, false);
        }
        if (sqlite_) return sqlite_sigil(p, kind);
        if (mssql_) {
          std::size_t len = 0;
          // A "#" without a name character after it falls through to the operator rules.
          if (p + 1 < n_ && mssql_cont_at(p + 1, len)) {
            kind = SqlTokenKind::Identifier;
            return mssql_cont_end(p + 1);
          }
        }
        break;

      case '$':
        return dollar(p, kind);

      case '{':
        // Most "{" are not followed by anything a parameter could start with.
        if (clickhouse_ && p + 1 < n_ && kMayOpenParamName[s_[p + 1]]) {
          std::size_t end = clickhouse_query_param(p);
          if (end != npos) {
            kind = SqlTokenKind::Parameter;
            return end;
          }
        }
        break;

      case '?':
        if (sqlite_) {
          kind = SqlTokenKind::Parameter;
          // The digits are optional, so both "?" and "?12" are parameters.
          std::size_t i = p + 1;
          while (i < n_ && is_digit(s_[i])) ++i;
          return i;
        }
        // In Postgres "?" may begin an operator. "?-" is one too, unless a second dash follows: in
        // "?--" the dashes open a comment and the "?" is a parameter.
        if (!(pg_ && (has(p + 1, '#') || has(p + 1, '&') || has(p + 1, '|') ||
                      (has(p + 1, '-') && !has(p + 2, '-'))))) {
          kind = SqlTokenKind::Parameter;
          return p + 1;
        }
        break;

      case ':':
        if (sqlite_) return sqlite_sigil(p, kind);
        break;

      case '@':
        if (sqlite_) return sqlite_sigil(p, kind);
        if (mysql_ || mssql_) {
          std::size_t end = mysql_ ? mysql_variable(p) : mssql_variable(p);
          if (end != npos) {
            kind = SqlTokenKind::Parameter;
            return end;
          }
        }
        break;

      default:
        if (c >= 0x80) return non_ascii(p, kind);
        // Reaches the control bytes that have no case of their own, such as NUL, which T-SQL
        // treats as white space.
        if (mssql_ && c <= 32) {
          kind = SqlTokenKind::Whitespace;
          return whitespace_end(p + 1);
        }
        break;
    }
    kind = SqlTokenKind::Operator;
    return operator_end(p);
  }

  // In T-SQL and ClickHouse the end of the word follows the dialect's own rules and is found
  // before the word is classified. The other dialects do both in one pass over the bytes.
  std::size_t word(std::size_t p, SqlTokenKind& kind) {
    if (mssql_ || clickhouse_) {
      std::size_t end = word_end(p + 1);
      kind = classify_word(p, end);
      return end;
    }
    // Identifier continuation takes every non-ASCII byte here; note whether one was seen.
    std::size_t i = p + 1;
    // The byte at p is left out of the test, as callers come here only with an ASCII first byte.
    unsigned char any = 0;
    while (i < n_ && kContAnyHigh[s_[i]]) any |= s_[i++];
    kind = (any & 0x80) ? SqlTokenKind::Identifier : classify_ascii_word(p, i);
    return i;
  }

  // The meaning of "$" depends wholly on the dialect: heredoc or word in ClickHouse, numbered
  // parameter or dollar quoting in Postgres and DuckDB, money in T-SQL, a parameter sigil in
  // sqlite and a word character in MySQL. Where no form fits, the "$" becomes a one-byte operator.
  std::size_t dollar(std::size_t p, SqlTokenKind& kind) {
    if (clickhouse_) {
      bool heredoc = false;
      std::size_t end = clickhouse_dollar(p, heredoc);
      kind = heredoc ? SqlTokenKind::StringLiteral : SqlTokenKind::Identifier;
      return end;
    }
    if (pg_like_) {
      if (p + 1 < n_ && is_digit(s_[p + 1])) {
        kind = SqlTokenKind::Parameter;
        std::size_t i = p + 1;
        while (i < n_ && is_digit(s_[i])) ++i;
        return i;
      }
      std::size_t k = p + 1;
      while (k < n_ && (is_tag_char(s_[k]) || s_[k] >= 0x80)) ++k;
      if (has(k, '$')) {
        kind = SqlTokenKind::StringLiteral;
        std::string_view tag = text_.substr(p, k + 1 - p);
        std::size_t close = text_.find(tag, k + 1);
        // An unclosed dollar-quoted string takes the rest of the text. This differs from
        // ClickHouse, where the opening tag falls back to a word.
        return close == npos ? n_ : close + tag.size();
      }
      // Tried after dollar quoting, so "$a$" opens a string and "$a" is a named parameter.
      if (duckdb_ && p + 1 < n_ && (is_alpha(s_[p + 1]) || s_[p + 1] == '_')) {
        kind = SqlTokenKind::Parameter;
        return dollar_word_end(p);
      }
    } else if (mssql_) {
      if (money_follows(p + 1)) {
        kind = SqlTokenKind::NumberLiteral;
        return money_end(p + 1);
      }
      if (p + 1 < n_ && (is_alpha(s_[p + 1]) || s_[p + 1] == '_')) {
        kind = SqlTokenKind::Identifier;
        return mssql_cont_end(p + 1);
      }
    } else if (sqlite_) {
      return sqlite_sigil(p, kind);
    } else if (mysql_) {
      return word(p, kind);
    }
    kind = SqlTokenKind::Operator;
    return p + 1;
  }

  std::size_t non_ascii(std::size_t p, SqlTokenKind& kind) {
    // White space must be tested first, since the identifier rules below would otherwise take a
    // byte order mark or a Unicode space as part of a name.
    if (std::size_t len = ws_unit(p)) {
      kind = SqlTokenKind::Whitespace;
      return whitespace_end(p + len);
    }
    kind = SqlTokenKind::Identifier;
    if (clickhouse_) {
      if (starts_with_at(p, kLeftSingle)) {
        kind = SqlTokenKind::StringLiteral;
        std::size_t close = find(kRightSingle, p + 3);
        return close == npos ? n_ : close + 3;
      }
      if (starts_with_at(p, kLeftDouble)) {
        std::size_t close = find(kRightDouble, p + 3);
        return close == npos ? n_ : close + 3;
      }
      // The typographic minus sign is an operator of its own, three bytes long.
      if (starts_with_at(p, kMinusSign)) {
        kind = SqlTokenKind::Operator;
        return p + 3;
      }
      // Any other non-ASCII character is a token by itself in ClickHouse, as its words hold only
      // ASCII.
      return p + char_len(p);
    }
    if (mssql_) {
      Char ch = decode(s_, n_, p);
      if (ch.cp != kInvalid && is_mssql_currency(ch.cp)) {
        if (money_follows(p + ch.len)) {
          kind = SqlTokenKind::NumberLiteral;
          return money_end(p + ch.len);
        }
        // A currency sign without an amount is an operator of its own, and what follows is scanned
        // afresh.
        kind = SqlTokenKind::Operator;
        return p + ch.len;
      }
      if (ch.cp != kInvalid && in_table(detail::kAlphabetic, ch.cp)) {
        return mssql_cont_end(p + ch.len);
      }
      // A character that cannot start a name, or a malformed byte, becomes a one-character
      // identifier, so the scan still moves on.
      return p + ch.len;
    }
    // postgres, mysql, sqlite, duckdb: every non-ASCII character starts an identifier (sqlite's
    // U+FEFF was taken as white space above).
    return word_end(p);
  }

  std::string_view text_;
  const unsigned char* s_;
  std::size_t n_;
  // Members are initialised in the order of their declaration, and the flags below are computed
  // from these, so these must stay above them.
  const bool pg_, mysql_, sqlite_, duckdb_, mssql_, clickhouse_;
  const bool pg_like_;
  const bool nested_comments_;
  const bool dash_comment_stops_at_cr_;
  const bool hash_comment_;
  const bool separators_;
  const bool backslash_strings_;
  // Whether the remembered scan results below may be used (always, except in a test that
  // checks that they change nothing).
  const bool shortcuts_;

  // The previous token and the last significant one (neither white space nor comment), as the
  // rules that look back see them.
  bool has_prev_ = false;
  SqlTokenKind prev_kind_ = SqlTokenKind::Whitespace;
  std::size_t prev_start_ = 0;
  std::size_t prev_end_ = 0;
  bool has_sig_ = false;
  SqlTokenKind sig_kind_ = SqlTokenKind::Whitespace;
  std::size_t sig_start_ = 0;
  std::size_t sig_end_ = 0;

  // sqlite: where a sigil scan without a name stopped, per parity of the sigil's offset (the
  // "::" pairing depends on it), and where a "(" suffix scan without ")" stopped.
  std::size_t sigil_stop_[2] = {0, 0};
  std::size_t paren_stop_ = 0;

  // clickhouse heredoc lookups.
  int heredoc_misses_ = 0;
  bool heredoc_index_built_ = false;
  HeredocIndex heredoc_index_;
};

// ---- closed-literal checks -------------------------------------------------------------------

std::size_t text_char_len(std::string_view t, std::size_t i) {
  return decode(reinterpret_cast<const unsigned char*>(t.data()), t.size(), i).len;
}

// Whether the quoted body of `t` from `i` ends at the first undoubled `quote`, which must be
// the last byte.
bool body_closed(std::string_view t, std::size_t i, char quote, bool backslash) {
  // The loop must follow the same doubling and escape rules as Lexer::quoted_end. The difference
  // is in the result: the closing quote has to be the last byte, so 'a'b' fails at the quote at
  // offset 2, and 'a'' fails because its last two quotes form a pair.
  if (i >= t.size()) return false;
  while (i < t.size()) {
    char c = t[i];
    if (c == quote) {
      if (i + 1 < t.size() && t[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1 == t.size();
    }
    if (backslash && c == '\\') {
      if (i + 1 >= t.size()) return false;
      i += 1 + text_char_len(t, i + 1);
      continue;
    }
    ++i;
  }
  return false;
}

// For quotes without a doubled or escaped form. The search begins after the opening, and the first
// closing quote found must end the text.
bool closed_by_first(std::string_view t, std::string_view open, std::string_view close) {
  if (!t.starts_with(open)) return false;
  std::size_t at = t.find(close, open.size());
  return at != npos && at + close.size() == t.size();
}

// The public token list, UTF-16 offsets included.
struct SqlTokenSink {
  const unsigned char* s;
  std::vector<SqlToken> out;
  std::uint64_t utf16 = 0;

  void reserve(std::size_t n) { out.reserve(n); }
  void push(SqlTokenKind kind, std::size_t start, std::size_t end) {
    // The running total is the UTF-16 start of the token being added. This holds because tokens
    // arrive in text order without gaps; a skipped token would shift all later offsets.
    const std::uint64_t units = detail::count_utf16(s + start, end - start);
    out.push_back(SqlToken{start, end, utf16, units, kind});
    utf16 += units;
  }
};

std::vector<SqlToken> tokens_of(std::string_view sql, SqlDialect dialect, bool shortcuts) {
  // Nothing to cut, and an empty view may have a null data pointer, so it returns before the
  // pointer is used.
  if (sql.empty()) return {};
  SqlTokenSink sink{reinterpret_cast<const unsigned char*>(sql.data()), {}};
  Lexer(sql, dialect, shortcuts).run(sink);
  return std::move(sink.out);
}

}  // namespace

std::vector<SqlToken> tokenize(std::string_view sql, SqlDialect dialect) {
  return tokens_of(sql, dialect, true);
}

namespace detail {

// Fills the compact list directly through its vectors. The sink is a template over the offset
// type, so the lexer's loop is compiled once for 32-bit and once for 64-bit ends, with no test per
// token.
struct TokenListBuilder {
  template <class Offset>
  struct Sink {
    TokenList::Vector<std::uint8_t>& kinds;
    TokenList::Vector<Offset>& ends;

    void reserve(std::size_t n) {
      kinds.reserve(n);
      ends.reserve(n);
    }
    // The start is dropped because tokens adjoin: it equals the end of the token before, or 0 for
    // the first.
    void push(SqlTokenKind kind, std::size_t, std::size_t end) {
      kinds.push_back(static_cast<std::uint8_t>(kind));
      ends.push_back(static_cast<Offset>(end));
    }
  };

  static void fill(TokenList& list, std::string_view sql, SqlDialect dialect, bool wide) {
    // All three vectors are cleared, since a reused list may have been filled with the other
    // offset width before.
    list.kinds_.clear();
    list.ends_.clear();
    list.wide_ends_.clear();
    list.wide_ = wide;
    if (sql.empty()) return;
    Lexer lexer(sql, dialect, true);
    if (wide) {
      Sink<std::uint64_t> sink{list.kinds_, list.wide_ends_};
      lexer.run(sink);
    } else {
      Sink<std::uint32_t> sink{list.kinds_, list.ends_};
      lexer.run(sink);
    }
  }
};

TokenList lex(std::string_view sql, SqlDialect dialect) {
  TokenList list;
  lex_into(list, sql, dialect);
  return list;
}

void lex_into(TokenList& list, std::string_view sql, SqlDialect dialect) {
  // No end lies past the size of the text, so 32-bit ends are enough up to UINT32_MAX bytes.
  TokenListBuilder::fill(list, sql, dialect, sql.size() > UINT32_MAX);
}

TokenList lex_with_wide_offsets(std::string_view sql, SqlDialect dialect) {
  TokenList list;
  // Uses 64-bit ends whatever the size, so the wide form can be had from a short text too.
  TokenListBuilder::fill(list, sql, dialect, true);
  return list;
}

std::vector<SqlToken> tokenize_without_shortcuts(std::string_view sql, SqlDialect dialect) {
  // The tokens must equal those of tokenize; only the amount of repeated scanning may differ.
  return tokens_of(sql, dialect, false);
}

// On success `opening` is the offset of the first body byte: 1 for a bare quote, 2 for a
// one-letter prefix and 3 for U&. On false the outputs must not be used, as `opening` may already
// have been set to 2.
bool pg_string_opening(std::string_view t, PgQuoting& quoting, std::size_t& opening) noexcept {
  if (t.starts_with('\'')) {
    quoting = PgQuoting::Standard;
    opening = 1;
    return true;
  }
  if (t.size() >= 2 && t[1] == '\'') {
    opening = 2;
    switch (t[0]) {
      case 'E': case 'e':
        quoting = PgQuoting::Escapes;
        return true;
      case 'N': case 'n':
        quoting = PgQuoting::Standard;
        return true;
      case 'B': case 'b': case 'X': case 'x':
        quoting = PgQuoting::Bits;
        return true;
      default:
        return false;
    }
  }
  if (t.size() >= 3 && (t[0] == 'U' || t[0] == 'u') && t[1] == '&' && t[2] == '\'') {
    quoting = PgQuoting::Standard;
    opening = 3;
    return true;
  }
  return false;
}

// Returns the offset of the closing quote itself, not the one after it, or npos when the part is
// not closed. `body` must point just after the opening quote.
std::size_t pg_part_close(std::string_view text, std::size_t body, PgQuoting quoting) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = body;
  if (quoting == PgQuoting::Escapes) {
    while (i < n) {
      const unsigned char c = s[i];
      if (c == '\\') {
        // This may step past the end when the backslash is the last byte; the loop then ends and
        // the part counts as unclosed.
        i += 2;  // the byte after it, a quote too, belongs to the body
      } else if (c != '\'') {
        ++i;
      } else if (i + 1 < n && s[i + 1] == '\'') {
        i += 2;
      } else {
        return i;
      }
    }
    return npos;
  }
  while (i < n) {
    const void* q = std::memchr(s + i, '\'', n - i);
    if (!q) return npos;
    i = static_cast<std::size_t>(static_cast<const unsigned char*>(q) - s);
    // A bit string takes no doubled quote: B'1''0' is B'1' and then '0'.
    if (quoting == PgQuoting::Bits || i + 1 >= n || s[i + 1] != '\'') return i;
    i += 2;
  }
  return npos;
}

// Looks for a quote that continues the constant. Between the parts there may be white space and
// "--" comments, with at least one line break among them. A block comment ends the search, as does
// any other byte.
std::size_t pg_continuation_quote(std::string_view text, std::size_t from) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  bool line_break = false;
  std::size_t i = from;
  while (i < n) {
    const unsigned char c = s[i];
    if (c == '\n' || c == '\r') {
      line_break = true;
      ++i;
    } else if (is_ascii_ws(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      // The comment runs to the next line break, which then counts; without one it would take
      // any quote along.
      i += 2;
      while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
    } else {
      // Two strings on one line stay separate: 'a' 'b' gives npos, while the same pair with a line
      // break between is one constant.
      return c == '\'' && line_break ? i : npos;
    }
  }
  return npos;
}

// Reads part after part under the quoting of the first one, as a continued part has no prefix of
// its own. For 'a', a line feed and 'b' the first part closes at 2, the next quote is at 4, the
// second part closes at 6 and the end is 7. If a later part is unclosed, the whole constant is.
PgConstantEnd pg_constant_end(std::string_view text, std::size_t body, PgQuoting quoting) noexcept {
  for (;;) {
    const std::size_t close = pg_part_close(text, body, quoting);
    if (close == npos) return {text.size(), false};
    const std::size_t next = pg_continuation_quote(text, close + 1);
    // The end lies right after the last closing quote, so white space and comments that led to no
    // further part stay outside the constant.
    if (next == npos) return {close + 1, true};
    body = next + 1;
  }
}

}  // namespace detail

// True only if `t` is exactly one string literal of the dialect, closed at its last byte. The
// prefixes and escape flags repeat those that scan uses, so a change in one place needs the same
// change in the other.
bool is_closed_string_literal(std::string_view t, SqlDialect dialect) noexcept {
  bool clickhouse = dialect == SqlDialect::Clickhouse;
  bool pg_like = dialect == SqlDialect::Postgres || dialect == SqlDialect::Duckdb;
  bool backslash = clickhouse || dialect == SqlDialect::Mysql;
  if (t.empty()) return false;
  if (clickhouse && t.starts_with(kLeftSingle)) {
    return closed_by_first(t, kLeftSingle, kRightSingle);
  }
  if ((clickhouse || pg_like) && t[0] == '$') {
    std::size_t close = t.find('$', 1);
    if (close == npos) return false;
    std::string_view tag = t.substr(0, close + 1);
    // The size test keeps one tag from serving as both opening and closing: "$a$" ends with its
    // own tag but is too short.
    if (t.size() < 2 * tag.size() || !t.ends_with(tag)) return false;
    // The first repeat of the tag must also be the last thing in the text. For "$a$x$a$" the
    // search from 3 finds 4, which is 7 - 3.
    return t.find(tag, tag.size()) == t.size() - tag.size();
  }
  if (dialect == SqlDialect::Postgres) {
    detail::PgQuoting quoting{};
    std::size_t opening = 0;
    if (!detail::pg_string_opening(t, quoting, opening)) return false;
    const detail::PgConstantEnd end = detail::pg_constant_end(t, opening, quoting);
    // Being closed is not enough: text after the constant, even a space, makes the answer false.
    return end.closed && end.end == t.size();
  }
  // Postgres has already returned above, so this branch and the next serve DuckDB, which has no
  // continued parts here.
  if (pg_like && t.size() >= 2 && (t[0] == 'E' || t[0] == 'e') && t[1] == '\'') {
    return body_closed(t, 2, '\'', true);
  }
  if (pg_like && t.size() >= 3 && (t[0] == 'U' || t[0] == 'u') && t[1] == '&' && t[2] == '\'') {
    return body_closed(t, 3, '\'', false);
  }
  switch (t[0]) {
    case 'B': case 'b': case 'N': case 'n': case 'X': case 'x':
      if (t.size() >= 2 && t[1] == '\'') return body_closed(t, 2, '\'', backslash);
      return false;
    case '\'':
      return body_closed(t, 1, '\'', backslash);
    default:
      return false;
  }
}

// The counterpart for quoted names. Each branch uses the quote, doubling and escape rules that
// scan applies to the same opening, and a name without quotes gives false.
bool is_closed_quoted_identifier(std::string_view t, SqlDialect dialect) noexcept {
  bool clickhouse = dialect == SqlDialect::Clickhouse;
  bool pg_like = dialect == SqlDialect::Postgres || dialect == SqlDialect::Duckdb;
  if (t.empty()) return false;
  if (t[0] == '"') return body_closed(t, 1, '"', clickhouse || dialect == SqlDialect::Mysql);
  if (pg_like && t.size() >= 3 && (t[0] == 'U' || t[0] == 'u') && t[1] == '&' && t[2] == '"') {
    return body_closed(t, 3, '"', false);
  }
  if (t[0] == '`' &&
      (clickhouse || dialect == SqlDialect::Mysql || dialect == SqlDialect::Sqlite)) {
    return body_closed(t, 1, '`', clickhouse);
  }
  if (t[0] == '[' && dialect == SqlDialect::Sqlite) {
    // sqlite has no doubled "]", so the first one must be the last byte. The T-SQL check below
    // goes through body_closed, which lets "]]" stand for a bracket inside the name.
    return t.size() >= 2 && t.find(']', 1) == t.size() - 1;
  }
  if (t[0] == '[' && dialect == SqlDialect::Mssql) return body_closed(t, 1, ']', false);
  if (clickhouse && t.starts_with(kLeftDouble)) {
    return closed_by_first(t, kLeftDouble, kRightDouble);
  }
  return false;
}

}  // namespace tw::sql
