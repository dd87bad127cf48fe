#pragma once

// What a caller may ask of a driver's transaction beyond running its statements in order, and
// what a driver tells of the table a transaction writes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tw/core/error.hpp"
#include "tw/core/result_set.hpp"

namespace tw {

// When a transaction's read runs: just before its statement, or right after it (before the
// statement's changes are checked).
enum class ReadPoint : std::uint8_t { Before, After };

struct TransactionOptions {
  // Asked before and after each statement with its position (from 0): a query to run then,
  // inside the transaction, so that what the statement changes can be read as it was and as it
  // is. Its rows go to `take_read`; a failure of the query fails the transaction like a failed
  // statement.
  std::function<std::optional<std::string>(std::size_t statement, ReadPoint when)> read = {};
  std::function<void(std::size_t statement, ReadPoint when, ColumnarResultSet rows)> take_read = {};
  // Called after each statement has run, with its position in the list (from 0) and the rows it
  // changed as they count into the transaction's total, while everything can still be undone.
  // An error rolls the transaction back, runs nothing further and is the call's result, as is.
  std::function<std::optional<TwError>(std::size_t statement, std::uint64_t changed)>
      check_changes = {};
};

// One column of a table (or view) that statements write, as its engine describes it.
struct WriteTargetColumn {
  std::string name;
  bool generated = false;        // computed by the engine: never written
  bool identity_always = false;  // written only with OVERRIDING SYSTEM VALUE (PostgreSQL)
  bool readable = true;          // the session may read it (PostgreSQL column privileges)
  // Read back as its text form rather than as the driver decodes it: the decoded value would not
  // make a literal that the column reads back exactly (PostgreSQL types other than the common
  // scalar ones; the text form of every type is read back exactly by its input).
  bool read_as_text = false;
};

// The table that a commit writes: its columns in table order (none when no such table was
// found), and whether the engine's count of changed rows tells that a statement found its row.
struct WriteTarget {
  std::vector<WriteTargetColumn> columns;
  // A view, or a table whose rules or INSTEAD OF triggers do the work: the engine counts no row,
  // or the rows of some other statement, for an UPDATE or DELETE that found its row.
  bool count_untold = false;
};

}  // namespace tw
