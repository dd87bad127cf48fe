#pragma once

// Foreign keys as they shape the migration script: the dependency order of tables, the
// references that close a cycle, per-column rows grouped into whole keys, their clause, and
// the two script phases that deal with cycles.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ddl.hpp"
#include "names.hpp"
#include "tw/core/schema.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::compare {

// (referencing table, referenced table), ascending by the first key, then the second.
using CyclicEdge = std::pair<KeyView, KeyView>;

struct TopoOrder {
  // Every table after the tables it references, except across a cyclic edge.
  std::vector<const TableInfo*> order;
  std::set<CyclicEdge> cyclic_edges;
};

// The referenced table of a row: its ref_schema, or the owner's schema when that is empty.
KeyView referenced_key(const TableInfo& owner, const ForeignKeyInfo& row);

// Depth-first in ascending key order (a repeated key keeps the later table); self-references
// and references outside `tables` are skipped. Iterative, so chain length costs no stack.
TopoOrder topo_order_tables(std::span<const TableInfo* const> tables);

struct GroupedFk {
  std::string name;  // empty for an unnamed key
  std::string ref_schema;
  std::string ref_table;
  std::vector<std::string> columns;
  std::vector<std::string> ref_columns;
  std::optional<std::string> on_delete;  // canonical

  friend bool operator==(const GroupedFk&, const GroupedFk&) = default;
};

// Named rows grouped by (name, referenced table); every unnamed row is a key of its own. Rows
// with an empty column, referenced table or referenced column are left out.
std::vector<GroupedFk> group_foreign_keys(const TableInfo& table);

// The table's rows that reference `ref`, in row order.
std::vector<const ForeignKeyInfo*> fk_names_for_edge(const TableInfo& table, KeyView ref);

// "CASCADE", "RESTRICT", "SET NULL", "NO ACTION" or "SET DEFAULT" (case and spacing free);
// anything else gives none.
std::optional<std::string> sanitize_on_delete_action(std::string_view text);

// [CONSTRAINT "n" ]FOREIGN KEY ("a", "b") REFERENCES <table> ("x", "y")[ ON DELETE <action>]
std::string format_fk_clause(const GroupedFk& group, sql::SqlDialect dialect);

// A created table's key that closes a cycle: added after every table exists.
struct DeferredFk {
  std::string qualified_table;
  std::string display_table;
  GroupedFk group;
};

// ALTER TABLE ... ADD <clause> per deferred key; for sqlite a warning instead (the key is lost).
void append_deferred_fks(std::span<const DeferredFk> deferred, sql::SqlDialect dialect, Script out);

// Before dropping `dropped`: drop the named constraints on its cyclic edges (once per
// constraint), or warn where that is not possible (sqlite, unnamed rows).
void append_cycle_drops(const TopoOrder& dropped, sql::SqlDialect dialect, Script out);

}  // namespace tw::compare
