#pragma once

// The executable-comment phases of the script evaluation, separately callable so that each
// budget can be exercised on its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tw/sql/safe_mode.hpp"

namespace tw::sql::safe_mode {

// How the readings of a script are judged; every way gives the same verdicts.
enum class ReadingMode : std::uint8_t {
  Whole,   // every reading lexed and split whole: the reference the others must match
  Reuse,   // a reading judged only where it differs from the readings it was cut from
  Pieces,  // readings kept as sequences of pieces of text cut at statement ends, each piece
           // unwrapped and judged once; Reuse where a piece end turns out not to hold
};

struct ReadingOptions {
  ReadingMode mode = ReadingMode::Pieces;
  std::size_t piece_size = 1024;  // Pieces: the least size of a piece of the script
};

// What the Pieces way did, for the tests that compare it with the others.
struct ReadingStats {
  std::size_t pieces = 0;     // pieces of the script in the exploration that finished
  std::size_t restarts = 0;   // explorations begun again with two pieces joined
  bool flat_inline = false;   // an inlined text judged whole
  bool flat_explore = false;  // the exploration done the Reuse way
};

// The readings of one MySQL script's executable comments, judged with one memory of statement
// verdicts shared by all phases.
class MysqlReadings {
 public:
  MysqlReadings(std::string_view sql, SafeModeLevel level, ReadingOptions options = {});
  ~MysqlReadings();
  MysqlReadings(const MysqlReadings&) = delete;
  MysqlReadings& operator=(const MysqlReadings&) = delete;

  // The stream verdict of the script itself, as evaluate_sql_stream gives it.
  SafeModeAssessment base();

  // Phases 1 and 2: inlining every body (kept, then with maskable bodies dropped), then the
  // breadth-first exploration of unwrapped texts and their branches. `limit` is set when a
  // budget of these phases ran out. `offers`, when given, receives the verdict of every reading
  // judged, in order.
  std::optional<SafeModeAssessment> explore(bool& limit,
                                            std::vector<SafeModeAssessment>* offers = nullptr);

  const ReadingStats& stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Phases 1 and 2 of one script on their own.
std::optional<SafeModeAssessment> explore_mysql_readings(
    std::string_view sql, SafeModeLevel level, bool& limit, ReadingOptions options = {},
    std::vector<SafeModeAssessment>* offers = nullptr);

// Every body on its own, the script with the bodies stripped, and the text after each body that
// could hide what follows. `suffix_limit` is set when more than 16 such positions exist.
std::optional<SafeModeAssessment> examine_mysql_comment_bodies(std::string_view sql,
                                                               SafeModeLevel level,
                                                               bool& suffix_limit);

}  // namespace tw::sql::safe_mode
