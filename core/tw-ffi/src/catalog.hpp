#pragma once

// Catalog calls and the session's column-type cache: what the latest introspection of each
// schema reported about every column's declared type, read by the staging calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/schema.hpp"
#include "tw/postgres/driver.hpp"
#include "tw/session/untyped_match.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::ffi {

struct SessionState;

// Replaces the cached types of the described schema (normalised) by those of `schema`'s tables
// and of the `view_columns` (PostgreSQL's views, materialised views and foreign tables, which
// the description lists without columns). The `untyped` columns (SQLite's, declared without a
// type) are cached as having none, whatever their description says. While no table is current,
// the described schema becomes the current one; a current table and its schema stay.
void cache_column_types(SessionState& session, const SchemaInfo& schema,
                        const std::vector<sqlite::UntypedColumn>& untyped = {},
                        const std::vector<postgres::RelationColumn>& view_columns = {});

// The cached type of a column, from the cache only:
// - with a table, under (normalize_schema(schema), table): a blank schema is the driver's
//   default schema, not the current one;
// - without a table, under the current table (and the current schema when `schema` is empty
//   too);
// - without a table and without a current table, the one type that every cached table having
//   the column agrees on, none when two disagree.
// A column cached without a type has none: its values are typed as for an unknown column.
// Names are compared exactly.
std::optional<std::string> column_type_for(const SessionState& session, std::string_view schema,
                                           std::string_view table, std::string_view column);

// `text` as its column's cached type reads it (parse_typed_cell with column_type_for's type, so
// an empty table means the current one); null when `is_null`. How the staging calls type every
// value, and the browse call the operand of a comparison on a typed SQLite column.
CellValue typed_value(const SessionState& session, std::string_view schema, std::string_view table,
                      std::string_view column, std::string_view text, bool is_null);

// The columns of (normalize_schema(schema), table) that the cache holds without a type; none
// when the table is not cached.
session::UntypedColumns untyped_columns_of(const SessionState& session, std::string_view schema,
                                           std::string_view table);

// The primary-key columns of (normalize_schema(schema), table) in column order, as the latest
// introspection reported them; none when the table is not cached or has no key.
std::vector<std::string> key_columns_of(const SessionState& session, std::string_view schema,
                                        std::string_view table);

}  // namespace tw::ffi
