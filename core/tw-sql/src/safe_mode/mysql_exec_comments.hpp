#pragma once

// MySQL runs the body of "/*!" comments (and MariaDB that of "/*M!" and "/*m!") as SQL. These
// transformations let safe mode read a script the way such a server may: every body inlined, or
// a body dropped where the server may skip it (version-gated comments). All of them are bounded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::sql::safe_mode {

// True when "/*!", "/*M!" or "/*m!" occurs anywhere in the text (strings included).
bool contains_mysql_exec_marker(std::string_view text) noexcept;

// The body of one comment token: the text after the marker and the version digits, without a
// closing "*/". Nothing when the comment is not executable.
std::optional<std::string_view> mysql_exec_comment_body(std::string_view comment) noexcept;

// The body ends inside an unfinished string, quoted identifier or comment that would absorb the
// text after the comment.
bool mysql_comment_body_can_swallow_following(std::string_view body);

// As above, or the body holds any SQL token at all.
bool mysql_comment_body_can_mask_following(std::string_view body);

// Where a branch comes from: the first `output_len` bytes of the unwrapped text, then `middle`,
// then the unwrapped input from offset `rest_from` on.
struct MysqlBranchCut {
  std::size_t output_len = 0;
  std::string_view middle;  // a literal of static storage
  std::size_t rest_from = 0;
};

struct MysqlUnwrapResult {
  std::string text;                   // every executable comment's body inlined as SQL
  std::vector<std::string> branches;  // alternative readings (at most 16)
  std::vector<MysqlBranchCut> cuts;   // the same readings, not yet copied out
  bool limit_reached = false;         // a branch was refused or the body budget ran out
};

inline constexpr std::size_t kMaxUnwrapBranches = 16;

// Nothing when the text has no executable comment outside strings, identifiers and comments.
// Without `with_branches` the branch list stays empty and only the text is built.
std::optional<MysqlUnwrapResult> unwrap_mysql_executable_comments_with_branches(
    std::string_view text, bool with_branches = true);
// The same with the branches as cuts only (`branches` stays empty), writing the unwrapped text
// into `buffer`, whose memory is reused.
std::optional<MysqlUnwrapResult> unwrap_mysql_executable_comment_cuts(std::string_view text,
                                                                      bool with_branches,
                                                                      std::string buffer);

struct MysqlInlineResult {
  std::string text;
  bool found = false;      // at least one executable comment was met
  bool exhausted = false;  // the scanning budget ran out
};

// The careful inlining pass: finds each body's true end while respecting quotes inside it. With
// `drop_maskable`, a body that could mask the text after it is left out.
MysqlInlineResult inline_mysql_executable_comments(std::string_view text, bool drop_maskable);

}  // namespace tw::sql::safe_mode
