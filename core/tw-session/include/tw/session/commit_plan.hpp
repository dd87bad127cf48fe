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
//
// The rollback texts of updates and deletes are first built from the staged values, which are
// the host's texts (a binary cell's is only its preview). A commit makes them exact: just before
// each UPDATE or DELETE, inside its transaction, it runs the statement's row_read and hands the
// row to restore_from_read, which writes the rollback from the values the row held (a delete's
// INSERT leaves generated columns out and overrides identity columns that are always
// generated). A rollback that cannot be written from the row (the key matched no row or
// several, or a needed column may not be read) is left empty rather than put back otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tw/core/enums.hpp"
#include "tw/core/json.hpp"
#include "tw/core/result_set.hpp"
#include "tw/core/transaction.hpp"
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

class PendingChangeLedger;

struct StagedCommitPlan {
  std::vector<std::string> statements;               // in execution order
  std::vector<storage::RewindEntry> rewind_entries;  // entry i belongs to statement i
  sql::SafeModeAssessment strictest_safe_mode;

  // {"statements","rewind_entries","strictest_safe_mode"}, compact; entries in written form.
  void write_json(json::JsonWriter& w) const;
  std::string to_json() const;

  // The table as every statement names it (quoted, schema-qualified when the target says so).
  const std::string& table_reference() const { return table_ref_; }
  // Whether some statement is an UPDATE or a DELETE (one that has a row_read).
  bool has_keyed_statements() const;
  // Before an UPDATE or DELETE: "SELECT <columns> FROM <table> WHERE <its key> LIMIT 2",
  // reading what its rollback restores (an UPDATE's edited columns, a DELETE's every column that
  // `table` lists and the session may read, in table order; columns marked read_as_text as
  // "<column>::text"). Where the table's count is untold, a last column "count(*) OVER ()" also
  // reads how many rows the key matches.
  // After a DELETE from a table whose count is untold: "SELECT 1 FROM <table> WHERE <its key>
  // LIMIT 1", whether the row is still there (its rules or triggers did something else, such as
  // marking it deleted).
  // None otherwise (an INSERT, and after any other statement).
  std::optional<std::string> row_read(std::size_t i, const WriteTarget& table,
                                      ReadPoint when = ReadPoint::Before) const;
  // The number of rows the key matched, from the rows of a row_read before a statement on a
  // table whose count is untold.
  static std::uint64_t rows_matched(const ColumnarResultSet& read);
  // Rewrites entry i from the rows its row_read gave before statement i ran: "before_json" from
  // the values read and "rollback_sql" written from them, or left empty when they cannot make it
  // (not exactly one row, or a column it needs not read). A DELETE's rollback is an INSERT of the
  // row; when `row_remains` (the read after it found the row), an UPDATE of the row back to the
  // values read instead.
  void restore_from_read(std::size_t i, const WriteTarget& table, const ColumnarResultSet& read,
                         bool row_remains = false);

  // What statement i's row_read and restore_from_read need, kept by the plan.
  struct RowSource {
    enum class Op : std::uint8_t { Insert, Update, Delete } op = Op::Insert;
    std::string where;           // the statement's condition
    std::string rollback_where;  // an UPDATE's rollback condition: its key after the statement
    std::vector<std::string> columns;  // an UPDATE's edited columns, in name order
  };

 private:
  friend class PendingChangeLedger;

  std::vector<RowSource> sources_;  // one per statement
  std::string table_ref_;
  sql::SqlDialect dialect_ = sql::SqlDialect::Postgres;
};

// "<col> = <literal>" per pair, "<col> IS NULL" for a null value or a literal that comes out
// as NULL, joined with " AND "; empty for no pairs.
std::string format_pk_where(const KeyValues& pairs, sql::SqlDialect dialect);

}  // namespace tw::session
