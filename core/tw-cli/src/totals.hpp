#pragma once

#include <cstddef>
#include <cstdint>

#include "tw/core/result_set.hpp"

namespace tw::cli {

// Folds the results of several statements into the printed one: the last result, with the
// execution time summed and, for a result without columns, the affected rows summed.
struct Totals {
  std::uint64_t execution_ms = 0;
  std::uint64_t affected = 0;

  void add(const ColumnarResultSet& r) {
    execution_ms += r.execution_time_ms;
    affected += r.affected_rows.value_or(0);
  }
  void apply(ColumnarResultSet& last, std::size_t statement_count) const {
    if (statement_count < 2) return;
    last.execution_time_ms = execution_ms;
    if (last.columns.empty()) last.affected_rows = affected;
  }
};

}  // namespace tw::cli
