#pragma once

// Calls that a read-only PostgreSQL transaction does not contain: functions that signal other
// server processes, touch server files, open connections of their own, change replication state,
// reset statistics and the like. `query --safe-mode` refuses them before anything is sent.

#include <optional>
#include <string>
#include <string_view>

namespace tw::cli {

// The reason for refusing `sql` (PostgreSQL text), naming the first such function it calls; none
// when it calls none. A call is a name token (bare, quoted, U&-quoted, schema-qualified, any case)
// followed by "(" after optional white space and comments; a column or a text literal that only
// spells the name is no call. The text is read both as the server does with
// standard_conforming_strings on and with it off, so backslashes in literals hide nothing.
std::optional<std::string> unstoppable_call_reason(std::string_view sql);

}  // namespace tw::cli
