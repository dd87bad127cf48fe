#pragma once

// SqliteDriver: one open SQLite connection, with bounded queries, transactions, introspection and
// an interrupt handle usable from other threads. Results are values the caller owns; dropping the
// driver closes the connection.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/cell.hpp"
#include "tw/core/error.hpp"
#include "tw/core/result_set.hpp"
#include "tw/core/schema.hpp"
#include "tw/core/transaction.hpp"

struct sqlite3;

namespace tw::sqlite {

// Logical column type of a declared SQLite column type ("UNSIGNED BIG INT" -> int64,
// "NUMERIC(10,2)" -> decimal, anything unknown -> text).
ColumnType map_sqlite_type(std::string_view declared_type);

namespace detail {
// Shared between a connection and its interrupt handles. `db` is cleared under `mutex`
// before the connection closes, so an interrupt never touches a closed handle.
struct InterruptHolder;
}  // namespace detail

// Interrupts whatever statement runs on the connection it came from. Copyable; may be used
// from any thread, also after the driver is gone (it then does nothing).
class SqliteInterruptHandle {
 public:
  void interrupt() const;

 private:
  friend class SqliteDriver;
  explicit SqliteInterruptHandle(std::shared_ptr<detail::InterruptHolder> holder)
      : holder_(std::move(holder)) {}

  std::shared_ptr<detail::InterruptHolder> holder_;
};

// A column declared without a type. The schema description writes its data_type as "TEXT", yet
// SQLite gives such a column no affinity: a value keeps the kind it was written with, so the
// text '42' is not the integer 42 stored there.
struct UntypedColumn {
  std::string table;
  std::string column;

  friend bool operator==(const UntypedColumn&, const UntypedColumn&) = default;
};

// The schema description together with what its records cannot tell.
struct SqliteIntrospection {
  SchemaInfo schema;
  std::vector<UntypedColumn> untyped_columns;  // in the order of the description
};

// The guards of one bounded statement: with `row_limit` at most that many rows are kept
// (truncated is set when another row was available); with `byte_budget` the cells read may cost
// at most that many bytes; with `force_read_only` (always on a read-only driver) anything but
// reading is refused.
struct QueryBounds {
  std::optional<std::uint64_t> row_limit = std::nullopt;
  std::optional<std::uint64_t> byte_budget = std::nullopt;
  bool force_read_only = false;
};

// One open SQLite connection. Used by one thread at a time; only the interrupt handle crosses
// threads. Releasing the driver closes the connection.
class SqliteDriver {
 public:
  // Read-write, creates a missing file; a "file:" name is read as a URI.
  [[nodiscard]] static Result<SqliteDriver> open_file(std::string_view path);
  // Read-only; never creates a file and never reads the path as a URI.
  [[nodiscard]] static Result<SqliteDriver> open_file_read_only(std::string_view path);
  // A private, empty in-memory database.
  [[nodiscard]] static Result<SqliteDriver> open_in_memory();
  [[nodiscard]] static Result<SqliteDriver> open_in_memory_read_only();

  SqliteDriver(SqliteDriver&&) noexcept = default;
  SqliteDriver& operator=(SqliteDriver&&) noexcept = default;
  SqliteDriver(const SqliteDriver&) = delete;
  SqliteDriver& operator=(const SqliteDriver&) = delete;
  ~SqliteDriver() = default;

  const std::string& db_name() const { return db_name_; }
  bool read_only() const { return read_only_; }

  // "SqliteDriver { db_name: \"x.db\", read_only: false }"; never shows the connection.
  std::string debug_string() const;

  std::vector<DatabaseInfo> list_databases() const;
  SqliteInterruptHandle interrupt_handle() const;

  // Runs exactly one statement under `bounds`.
  [[nodiscard]] Result<ColumnarResultSet> execute_query_bounded(std::string_view sql,
                                                                const QueryBounds& bounds);
  [[nodiscard]] Result<ColumnarResultSet> execute_query(std::string_view sql,
                                                        std::optional<std::uint64_t> row_limit);

  // Runs the statements in one transaction; returns the rows they changed. The first failure,
  // or the first refusal of `options.check_changes`, rolls everything back. A statement's count
  // is sqlite3_changes64 (its own rows, not those of triggers or cascades, and none for a view
  // whose INSTEAD OF triggers do the work); for one that returns rows (RETURNING), every change
  // made while it ran. The queries of `options.read` run as execute_query does, without a row
  // limit; the failure of one is "statement #<k> failed: " and its message.
  [[nodiscard]] Result<std::uint64_t> execute_transaction(std::span<const std::string> statements,
                                                          const TransactionOptions& options = {});

  // The table or view that statements naming `table` reach: in `schema` when given, else where
  // SQLite looks first ("temp", then "main", then the attached databases). Its columns come in
  // table order, generated ones marked, hidden ones of virtual tables left out; a view's count is
  // untold (only INSTEAD OF triggers write through it). No such table: no columns.
  [[nodiscard]] Result<WriteTarget> describe_write_target(std::optional<std::string_view> schema,
                                                          std::string_view table);

  // The whole database as the schema "main".
  [[nodiscard]] Result<SchemaInfo> introspect_schema();
  // The same description, and the columns in it that were declared without a type.
  [[nodiscard]] Result<SqliteIntrospection> introspect_schema_with_untyped_columns();

 private:
  friend struct SqliteDriverTestAccess;

  // Owns the database handle; closing clears the interrupt holder first.
  class Connection {
   public:
    Connection() = default;
    Connection(sqlite3* db, std::shared_ptr<detail::InterruptHolder> holder)
        : db_(db), holder_(std::move(holder)) {}
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    sqlite3* get() const { return db_; }
    const std::shared_ptr<detail::InterruptHolder>& holder() const { return holder_; }

   private:
    void close() noexcept;

    sqlite3* db_ = nullptr;
    std::shared_ptr<detail::InterruptHolder> holder_;
  };

  SqliteDriver(std::string db_name, Connection conn, bool read_only)
      : db_name_(std::move(db_name)), conn_(std::move(conn)), read_only_(read_only) {}

  static Result<SqliteDriver> open_with(std::string_view target, int flags,
                                        std::string_view settings, std::string_view prefix,
                                        std::string db_name, bool read_only);

  std::string db_name_;
  Connection conn_;
  bool read_only_ = false;
};

}  // namespace tw::sqlite
