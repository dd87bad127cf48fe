#pragma once

// MySQL runs the body of "/*!" comments (and MariaDB that of "/*M!" and "/*m!") as SQL. These
// transformations let safe mode read a script the way such a server may: every body inlined, or
// a body dropped where the server may skip it (version-gated comments). All of them are bounded.

#include <algorithm>
#include <optional>
#include <span>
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
inline constexpr std::string_view kVersionBranchMiddle = " /*! ";
inline constexpr std::string_view kDropBranchMiddle = " ";

// Nothing when the text has no executable comment outside strings, identifiers and comments.
// Without `with_branches` the branch list stays empty and only the text is built.
std::optional<MysqlUnwrapResult> unwrap_mysql_executable_comments_with_branches(
    std::string_view text, bool with_branches = true);
// The same with the branches as cuts only (`branches` stays empty), writing the unwrapped text
// into `buffer`, whose memory is reused.
std::optional<MysqlUnwrapResult> unwrap_mysql_executable_comment_cuts(std::string_view text,
                                                                      bool with_branches,
                                                                      std::string buffer);

// Which branches one unwrap makes, told its executable comments in text order: at most 16, and
// none once the bodies looked at exceed max(4 × text length, 4096) bytes.
class MysqlBranchRule {
 public:
  explicit MysqlBranchRule(std::size_t text_size)
      : budget_(std::max<std::size_t>(4 * text_size, 4096)) {}

  bool limit_reached() const { return limit_; }

  // A version read with five digits although a sixth follows: `cut()` makes the branch.
  template <class Cut>
  void version(Cut&& cut) {
    if (!limit_) take(cut);
  }
  // A body of `body_len` bytes up to the first "*/" after it: `wanted()` tells whether the
  // reading without the comment is a branch, and is asked only within the budget.
  template <class Wanted, class Cut>
  void drop(std::size_t body_len, Wanted&& wanted, Cut&& cut) {
    if (limit_) return;
    body_total_ += body_len;
    if (body_total_ > budget_) {
      limit_ = true;
    } else if (wanted()) {
      take(cut);
    }
  }

 private:
  template <class Cut>
  void take(Cut& cut) {
    if (cuts_ >= kMaxUnwrapBranches) {
      limit_ = true;
    } else {
      ++cuts_;
      cut();
    }
  }

  std::size_t budget_;
  std::size_t body_total_ = 0;
  std::size_t cuts_ = 0;
  bool limit_ = false;
};

// Whether the reading that drops the executable comment whose body is text[body_start,
// body_end) (a "*/" follows) is a branch: the body holds WHERE or could swallow what follows,
// or it holds SQL and something other than ";" follows the comment.
bool mysql_drop_branch_wanted(std::string_view text, std::size_t body_start, std::size_t body_end);

// An executable comment met by the unwrap of a piece of text, kept for the branch rule of any
// text the piece is part of. Offsets count in the piece and its unwrapped text.
struct MysqlMarkerEvent {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t output_len = 0;        // unwrapped bytes before the comment
  std::size_t version_rest = kNone;  // the rest of a version branch, if there is one
  std::size_t body_start = 0;
  std::size_t body_end = kNone;  // the first "*/" after the body start, if any
};

// The unwrap of a piece of a longer text. `local` tells that the scan of the piece went as it
// would inside any text that the piece starts (no decision looked at what may follow its end)
// and left no executable comment open: followed by anything, the piece unwraps to `text` and
// the rest to what it unwraps to alone. Unlike a whole unwrap, the piece keeps every comment.
struct MysqlUnwrapPiece {
  std::string text;
  std::vector<MysqlMarkerEvent> events;
  bool found = false;
  bool local = false;
};
MysqlUnwrapPiece unwrap_mysql_piece(std::string_view piece);

struct MysqlInlineResult {
  std::string text;
  bool found = false;      // at least one executable comment was met
  bool exhausted = false;  // the scanning budget ran out
};

// The careful inlining pass: finds each body's true end while respecting quotes inside it. With
// `drop_maskable`, a body that could mask the text after it is left out.
MysqlInlineResult inline_mysql_executable_comments(std::string_view text, bool drop_maskable);

// Both modes of the careful pass at once (they scan alike). For each of the ascending input
// offsets `marks` that the pass reached between two constructs, `at` gets that offset in the
// kept and in the dropped text; offsets inside a construct are left out.
struct MysqlInlineReadings {
  std::string kept;     // every body inlined
  std::string dropped;  // the bodies that could mask the text after them left out
  bool found = false;
  bool exhausted = false;
  struct Mark {
    std::size_t input;
    std::size_t kept;
    std::size_t dropped;
  };
  std::vector<Mark> at;
};
MysqlInlineReadings inline_mysql_executable_comment_readings(std::string_view text,
                                                             std::span<const std::size_t> marks);

}  // namespace tw::sql::safe_mode
