#pragma once

// The commit plan of one table's staged changes: UPDATEs for edited rows (by key), then
// INSERTs (by temporary id), then DELETEs (by key); one rewind entry per statement with the SQL
// that reverses it; and the strictest safe-mode assessment over the statements. Values reach
// the SQL only through quote_literal and names only through quote_identifier; a postgres literal
// holding a backslash is an escape string E'...', which reads the same whatever the server's
// standard_conforming_strings.
//
// The rollback of an insert is a DELETE of every row that holds all the inserted values. When
// the key is not among them (the server makes it: a serial or identity column, a rowid), that
// is every row with those values, the inserted one and any other that matches, so one staged
// row can take several with it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tw/core/enums.hpp"
#include "tw/core/json.hpp"
#include "tw/session/primary_key.hpp"
#include "tw/session/untyped_match.hpp"
#include "tw/sql/dialect.hpp"
#include "tw/sql/safe_mode.hpp"
#include "tw/storage/rewind_entry.hpp"

namespace tw::session {

struct CommitTarget {
  // Qualifies the table when present and not empty, except for sqlite unless
  // `qualify_sqlite_schema` is set.
  std::optional<std::string> schema;
  std::string connection_id;  // copied into every rewind entry
  std::string database_name;  // copied into every rewind entry
  std::string table;          // bare name, copied into every rewind entry
  sql::SqlDialect dialect = sql::SqlDialect::Postgres;
  SafeModeLevel safe_mode_level = SafeModeLevel::Off;
  // For a sqlite table outside the connection's main database (an attached database, "temp"):
  // left unqualified, the statements would reach the first table of that name SQLite finds.
  bool qualify_sqlite_schema = false;
  // Key columns declared without a type: a key value staged as an integer or a text finds its
  // row there as append_untyped_match writes it, in the statements and in the rollback texts of
  // updates. The rollback of an insert still matches the values exactly as they were written.
  UntypedColumns untyped_columns = {};
};

struct StagedCommitPlan {
  std::vector<std::string> statements;               // in execution order
  std::vector<storage::RewindEntry> rewind_entries;  // entry i belongs to statement i
  sql::SafeModeAssessment strictest_safe_mode;

  // {"statements","rewind_entries","strictest_safe_mode"}, compact; entries in written form.
  void write_json(json::JsonWriter& w) const;
  std::string to_json() const;
};

// "<col> = <literal>" per pair, "<col> IS NULL" for a null value or a literal that comes out
// as NULL, joined with " AND "; empty for no pairs.
std::string format_pk_where(const KeyValues& pairs, sql::SqlDialect dialect);

}  // namespace tw::session
