#pragma once

// The refusal of SQL text that a session's PostgreSQL connection would not read as written. The
// library writes string literals in UTF-8 with quotes doubled, and a literal holding a backslash
// as an escape string E'...' that reads the same under either standard_conforming_strings; a
// raw WHERE text is the host's own, and a client_encoding other than UTF8 changes the bytes.

#include "boundary.hpp"
#include "registry.hpp"

namespace tw::ffi {

// The text a call is about to write.
enum class WrittenSql {
  // The statements of a commit plan: every value becomes data, so it must arrive byte for byte.
  StagedChanges,
  // A browse SELECT with filter values or a raw WHERE text: it only compares, so it needs the
  // quotes and backslashes to stay where they were written, not every character to arrive as is.
  BrowseSql,
};

// Nothing on SQLite and Redis sessions. On PostgreSQL, "invalid_argument" when the connection
// has reported standard_conforming_strings off (a backslash in a raw WHERE text's plain literal
// would escape; the library's own literals are refused alike), else when the client_encoding
// is not UTF8 (staged changes) or not ASCII-safe (browse SQL, see
// PostgresDriver::client_encoding_ascii_safe).
CallResult<void> check_literals_read_as_written(const SessionState& session, WrittenSql what);

}  // namespace tw::ffi
