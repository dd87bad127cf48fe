#pragma once

// What a caller may ask of a driver's transaction beyond running its statements in order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "tw/core/error.hpp"

namespace tw {

struct TransactionOptions {
  // Called after each statement has run, with its position in the list (from 0) and the rows it
  // changed as they count into the transaction's total, while everything can still be undone.
  // An error rolls the transaction back, runs nothing further and is the call's result, as is.
  std::function<std::optional<TwError>(std::size_t statement, std::uint64_t changed)> check_changes;
};

}  // namespace tw
