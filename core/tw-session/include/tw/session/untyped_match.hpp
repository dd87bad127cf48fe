#pragma once

// Values on columns declared without a type. SQLite gives such a column no affinity, so the
// integer 8, the real 8.0 and the text '8' stored there stay three different values, all shown
// as 8, and a literal finds only the values of its own kind. A value that the user addresses
// there (the key of a staged row, an eq or not_eq browse filter) means every row that shows it;
// staged keys and browse filters both write it through append_untyped_match.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tw/core/cell.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::session {

// The names of a table's columns declared without a type, compared exactly.
using UntypedColumns = std::set<std::string, std::less<>>;

// The number that shows as `text`: an integer in its canonical form (8, -3), else a real in its
// display form (1.5, 100000000000000000000, 0.00000015, -0, inf, -inf). None for every other
// text: 08, 8.0, +8, 1e3 and 1e+20 show as no number, and neither does NaN, which SQLite stores
// as NULL.
std::optional<CellValue> number_shown_as(std::string_view text);

// Appends the test that a column, its quoted name already written, holds a value shown as
// `shown`: " IN (<number>, '<shown>')" when `shown` is how a number shows, so that the number
// and the text both match, else " = '<shown>'". `negated` gives " NOT IN (...)" or " <> ...".
// The number is compared by value, so a zero of either sign also finds the other zero (the
// integer 0, the reals 0.0 and -0.0): more rows than those that show `shown`, which a keyed
// statement refuses as not unique, never fewer.
void append_untyped_match(std::string& out, std::string_view shown, sql::SqlDialect dialect,
                          bool negated);

}  // namespace tw::session
