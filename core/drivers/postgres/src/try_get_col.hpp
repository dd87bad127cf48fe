#pragma once

// Strict typed reads of one column of a kept row.
//
// try_get_col<T> accepts:
//   std::string, std::optional<std::string>   text, varchar, bpchar, name, unknown, and the
//                                             extension types citext, ltree, lquery, ltxtquery
//   std::int64_t, std::optional<std::int64_t>  int8 only
//   bool                                      bool only
//   std::vector<std::string>                  a one-dimensional array of a type read as text
// A NULL is accepted only by the optional forms. Every failure has code Internal and the
// message "postgres column #<index> decode error: <reason>".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tw/core/error.hpp"
#include "wire/connection.hpp"

namespace tw::postgres {

template <class T>
Result<T> try_get_col(const wire::Row& row, std::size_t index);

template <>
Result<std::string> try_get_col<std::string>(const wire::Row&, std::size_t);
template <>
Result<std::optional<std::string>> try_get_col<std::optional<std::string>>(const wire::Row&,
                                                                           std::size_t);
template <>
Result<std::int64_t> try_get_col<std::int64_t>(const wire::Row&, std::size_t);
template <>
Result<std::optional<std::int64_t>> try_get_col<std::optional<std::int64_t>>(const wire::Row&,
                                                                             std::size_t);
template <>
Result<bool> try_get_col<bool>(const wire::Row&, std::size_t);
template <>
Result<std::vector<std::string>> try_get_col<std::vector<std::string>>(const wire::Row&,
                                                                       std::size_t);

}  // namespace tw::postgres
