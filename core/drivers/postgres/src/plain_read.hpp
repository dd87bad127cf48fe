#pragma once

// Which statements a capped read may stop on the server once it has the rows it keeps.

#include <string_view>

namespace tw::postgres {

// True for a query (its first word SELECT, VALUES, TABLE or WITH, after any opening
// parentheses) that names no command or clause that writes or locks (INSERT, UPDATE, DELETE,
// MERGE, INTO, ...) and calls no function beyond a fixed list of built-in ones that only read
// (count, sum, length, lower, generate_series, ...). Stopping such a statement part-way undoes
// nothing that its caller could see. Anything else is false, also what merely looks unusual
// (a qualified or quoted function name, a column list after an alias): the caller then lets the
// statement finish as before, which is always sound. A view or operator that writes is not seen.
bool is_plain_read(std::string_view sql);

}  // namespace tw::postgres
