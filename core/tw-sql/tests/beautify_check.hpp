#pragma once

// The beautifier's promise, shared by its unit tests and its fuzz target: the formatted text
// reads as the same tokens as the input, apart from white space and the case of keywords.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"

namespace tw::testing {

// Helpers of the component's tests, written in its own names.
using namespace tw::sql;

struct SignificantToken {
  SqlTokenKind kind;
  std::string text;
};

inline std::vector<SignificantToken> non_white_tokens(std::string_view sql, SqlDialect dialect) {
  std::vector<SignificantToken> out;
  for (const SqlToken& t : tokenize(sql, dialect)) {
    if (t.kind == SqlTokenKind::Whitespace) continue;
    std::string text(sql.substr(t.byte_start, t.byte_end - t.byte_start));
    if (t.kind == SqlTokenKind::Keyword) text = unicode::ascii_upper(text);
    out.push_back({t.kind, std::move(text)});
  }
  return out;
}

// Empty when `output` is a faithful formatting of `input`; otherwise what differs.
//
// The output's ends are trimmed of Unicode white space even where the dialect reads it as part
// of a token («\u3000select» is one identifier in postgres), so the output is read with the
// input's white space at both ends put back (an open literal or comment at the end keeps some or
// all of its own). Where the input's lexer reads that white space as white space too (a line
// comment closed by a carriage return, then control bytes and vertical tabs), it is not put back:
// after the output's last token it could only lengthen that token.
inline std::optional<std::string> token_mismatch(std::string_view input, std::string_view output,
                                                 SqlDialect dialect) {
  // An empty result stands for input that is white space to Unicode throughout.
  if (output.empty() && unicode::is_blank(input)) return std::nullopt;
  // A byte-order mark is white space only at the very start of a text, and there is no way to
  // write a token that began with one further in at the start without changing how it reads.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (output.starts_with(kBom)) return std::nullopt;
  std::string_view text = input;
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  const std::string_view body = unicode::trim(text);
  const std::string_view lead = text.substr(0, static_cast<std::size_t>(body.data() - text.data()));
  std::string_view trail = text.substr(lead.size() + body.size());
  const auto trail_start = static_cast<std::size_t>(trail.data() - input.data());
  const std::vector<SqlToken> input_tokens = tokenize(input, dialect);
  const bool trail_in_a_token =
      std::any_of(input_tokens.begin(), input_tokens.end(), [&](const SqlToken& t) {
        return t.kind != SqlTokenKind::Whitespace && t.byte_end > trail_start;
      });
  if (!trail_in_a_token) trail = {};
  // The output keeps whole characters of the trail; a byte suffix that ends inside one (the
  // output's own invalid bytes looking like its start) says nothing about what was kept.
  const auto inside_a_character = [&](std::size_t k) {
    return k < trail.size() && (static_cast<unsigned char>(trail[k]) & 0xC0) == 0x80;
  };
  for (std::size_t kept = trail.size(); kept > 0; --kept) {
    if (inside_a_character(kept)) continue;
    if (output.ends_with(trail.substr(0, kept))) {
      trail.remove_prefix(kept);
      break;
    }
  }
  std::string restored(lead);
  restored += output;
  restored += trail;
  const std::vector<SignificantToken> a = non_white_tokens(input, dialect);
  const std::vector<SignificantToken> b = non_white_tokens(restored, dialect);
  const std::size_t n = std::min(a.size(), b.size());
  // A line comment that ends the text may lose the white space at its end to the trim.
  const auto same_text = [&](std::size_t i) {
    if (a[i].text == b[i].text) return true;
    return i + 1 == a.size() && i + 1 == b.size() && a[i].kind == SqlTokenKind::Comment &&
           unicode::trim_end(a[i].text) == unicode::trim_end(b[i].text);
  };
  // A built-in function's name is told from a plain word by the "(" after it, looked for past
  // ASCII white space only; the formatter may drop other white space before the "(".
  const auto same_kind = [&](std::size_t i) {
    const auto word = [](SqlTokenKind k) {
      return k == SqlTokenKind::Identifier || k == SqlTokenKind::Function;
    };
    return a[i].kind == b[i].kind || (word(a[i].kind) && word(b[i].kind));
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!same_kind(i) || !same_text(i)) {
      return "token " + std::to_string(i) + ": «" + a[i].text + "» (" +
             std::string(to_word(a[i].kind)) + ") became «" + b[i].text + "» (" +
             std::string(to_word(b[i].kind)) + ")";
    }
  }
  if (a.size() != b.size()) {
    return "token count " + std::to_string(a.size()) + " became " + std::to_string(b.size());
  }
  return std::nullopt;
}

}  // namespace tw::testing
