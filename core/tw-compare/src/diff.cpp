// diff_schemas: the passes over created, changed and dropped tables.

#include "tw/compare/diff.hpp"

#include <algorithm>
#include <map>

#include "ddl.hpp"
#include "fk_order.hpp"
#include "names.hpp"
#include "tw/sql/quote.hpp"

namespace tw::compare {
namespace {

using sql::SqlDialect;

// Entries of one list keyed by name, ascending by bytes; of equal names the later entry wins.
template <class T>
class ByName {
 public:
  // Entries point into `list`, so it must outlive this object and stay unmodified. `keep` runs
  // before equal names are resolved, so a rejected entry cannot hide a kept one of the same name.
  template <class Keep>
  ByName(const std::vector<T>& list, Keep keep) {
    entries_.reserve(list.size());
    for (const T& e : list) {
      if (keep(e)) entries_.push_back({e.name, &e});
    }
    // Stability keeps list order among equal names, which the pass below relies on: b, a(1), a(2)
    // sorts to a(1), a(2), b and leaves a(2), b.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // Keep the last of each run of equal names.
    auto out = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      auto next = std::next(it);
      if (next != entries_.end() && next->name == it->name) continue;
      *out++ = *it;
    }
    entries_.erase(out, entries_.end());
  }

  // Binary search over the sorted, unique entries; null when the name is absent.
  const T* find(std::string_view name) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    return it != entries_.end() && it->name == name ? it->value : nullptr;
  }

  struct Entry {
    std::string_view name;
    const T* value;
  };
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// Folds only A-Z, so "VARCHAR(20)" equals "varchar(20)", while "int" and "int " differ.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Column order counts: (a, b) differs from (b, a). Callers have already paired the two indexes by
// name.
bool indexes_differ(const IndexInfo& a, const IndexInfo& b) {
  return a.columns != b.columns || a.is_unique != b.is_unique;
}

// Each pass appends to the one plan, so the order of the calls is the order of the script. take()
// moves the plan out and therefore comes last.
class PlanBuilder {
 public:
  explicit PlanBuilder(SqlDialect dialect) : dialect_(dialect) {}

  // Creates referenced tables first, so that a foreign key can stand inside CREATE TABLE. With a
  // -> b and b -> a the order is b, a: b is created without its key, a with its own, and the key
  // of b follows in an ALTER TABLE.
  void create_tables(const std::vector<const TableInfo*>& created) {
    const TopoOrder topo = topo_order_tables(created);
    std::vector<DeferredFk> deferred;
    for (const TableInfo* t : topo.order) {
      std::string shown = display(*t);
      // Recorded before the column check, so a skipped table still shows up in the plan beside its
      // warning.
      plan_.items.push_back({CreateTable{shown}});
      if (t->columns.empty()) {
        plan_.warnings.push_back(cat({"Skipped CREATE TABLE ", shown, ": table has zero columns"}));
        continue;
      }
      const std::string qualified = qualify_table(t->schema, t->name, dialect_);
      std::vector<std::string> clauses;
      if (dialect_ == SqlDialect::Sqlite) {
        // SQLite makes (and names) the index of a UNIQUE clause itself.
        for (const IndexInfo* i : sqlite_unique_constraints(t->indexes)) {
          clauses.push_back(unique_clause(*i, dialect_));
          plan_.warnings.push_back(sqlite_unique_kept_warning(*i, shown));
        }
      }
      for (GroupedFk& g : group_foreign_keys(*t)) {
        // The referenced table of a cyclic edge comes later in `topo.order`, so this key has to
        // wait until the loop has created it.
        if (topo.cyclic_edges.contains({key_of(*t), KeyView{g.ref_schema, g.ref_table}})) {
          deferred.push_back({qualified, shown, std::move(g)});
        } else {
          clauses.push_back(format_fk_clause(g, dialect_));
        }
      }
      plan_.migration_sql.push_back(create_table_sql(*t, qualified, clauses, dialect_));
      for (const IndexInfo& i : t->indexes) {
        // The primary key is left to create_table_sql, and an index without columns has no
        // statement to write.
        if (i.is_primary || i.columns.empty()) continue;
        if (reserved(i.name)) {
          // A unique one already got its UNIQUE clause and warning above; only the others still
          // need a warning.
          if (!i.is_unique) plan_.warnings.push_back(sqlite_index_skipped_warning(i, shown));
          continue;
        }
        plan_.migration_sql.push_back(create_index_sql(i, qualified, dialect_));
      }
    }
    append_deferred_fks(deferred, dialect_, script());
  }

  // Brings `target` to the state of `source`. The steps run as column additions and alterations,
  // index drops, column drops, then index creation, so that indexes are removed before the columns
  // they cover and built after the columns they need.
  void change_table(const TableInfo& source, const TableInfo& target) {
    const std::string table = display(source);
    const ChangedTable names{qualify_table(source.schema, source.name, dialect_), table};
    const auto all_columns = [](const ColumnInfo&) { return true; };
    const auto secondary = [](const IndexInfo& i) { return !i.is_primary; };
    ByName<ColumnInfo> source_columns(source.columns, all_columns);
    ByName<ColumnInfo> target_columns(target.columns, all_columns);

    // Walks the list itself, not the sorted `source_columns`, so that new columns are added in
    // table order.
    for (const ColumnInfo& s : source.columns) {
      const ColumnInfo* t = target_columns.find(s.name);
      if (t == nullptr) {
        plan_.items.push_back({AddColumn{table, s}});
        append_add_column(names, s, dialect_, script());
        continue;
      }
      // Types compare without regard to ASCII case, default expressions exactly. When nothing
      // differs, no item is recorded for the column.
      const ColumnChange change{!ascii_iequal(s.data_type, t->data_type), s.nullable != t->nullable,
                                s.default_expr != t->default_expr};
      if (change.type) {
        plan_.items.push_back({AlterColumnType{table, s.name, t->data_type, s.data_type}});
      }
      if (change.nullability) {
        plan_.items.push_back({AlterColumnNullability{table, s.name, s.nullable}});
      }
      if (change.default_value) {
        plan_.items.push_back({AlterColumnDefault{table, s.name, s.default_expr}});
      }
      append_alter_column(names, s, *t, change, dialect_, script());
    }

    ByName<IndexInfo> source_indexes(source.indexes, secondary);
    ByName<IndexInfo> target_indexes(target.indexes, secondary);
    for (const auto& [name, t] : target_indexes) {
      const IndexInfo* s = source_indexes.find(name);
      // A changed index counts as missing here and again in the last loop, so it is dropped and
      // rebuilt: ix (a) against ix (a, b) gives a DROP INDEX now and a CREATE INDEX later.
      if (s == nullptr || indexes_differ(*s, *t)) {
        plan_.items.push_back({DropIndex{table, t->name}});
        if (reserved(t->name)) {
          plan_.warnings.push_back(sqlite_index_drop_warning(*t, table));
          continue;
        }
        plan_.migration_sql.push_back(
            drop_index_sql(source.schema, names.qualified, t->name, dialect_));
      }
    }
    for (const ColumnInfo& t : target.columns) {
      if (source_columns.find(t.name) == nullptr) {
        plan_.items.push_back({DropColumn{table, t.name}});
        std::string stmt = cat({"ALTER TABLE ", names.qualified, " DROP COLUMN "});
        sql::append_quoted_identifier(stmt, t.name, dialect_);
        stmt += ';';
        plan_.migration_sql.push_back(std::move(stmt));
      }
    }
    // Runs the same test from the source side, once the index names to be reused have been freed
    // by the drops above.
    for (const auto& [name, s] : source_indexes) {
      if (s->columns.empty()) continue;
      const IndexInfo* t = target_indexes.find(name);
      if (t == nullptr || indexes_differ(*s, *t)) {
        plan_.items.push_back({CreateIndex{table, s->name}});
        if (reserved(s->name)) {
          plan_.warnings.push_back(s->is_unique ? sqlite_unique_add_warning(*s, table)
                                                : sqlite_index_skipped_warning(*s, table));
          continue;
        }
        plan_.migration_sql.push_back(create_index_sql(*s, names.qualified, dialect_));
      }
    }
  }

  // Reverses the dependency order so that a referencing table goes before the one it references.
  // Keys on cyclic edges are dealt with first, because no table order satisfies them.
  void drop_tables(const std::vector<const TableInfo*>& dropped) {
    const TopoOrder topo = topo_order_tables(dropped);
    append_cycle_drops(topo, dialect_, script());
    for (auto it = topo.order.rbegin(); it != topo.order.rend(); ++it) {
      const TableInfo& t = **it;
      plan_.items.push_back({DropTable{display(t)}});
      plan_.migration_sql.push_back(
          cat({"DROP TABLE ", qualify_table(t.schema, t.name, dialect_), ";"}));
    }
  }

  SchemaDiffPlan take() { return std::move(plan_); }

 private:
  Script script() { return {plan_.migration_sql, plan_.warnings}; }

  std::string display(const TableInfo& t) const {
    return display_table(t.schema, t.name, dialect_);
  }

  // An index the sqlite script may not name in CREATE INDEX or DROP INDEX.
  bool reserved(std::string_view index) const {
    return dialect_ == SqlDialect::Sqlite && sqlite_reserved_name(index);
  }

  SqlDialect dialect_;
  SchemaDiffPlan plan_;
};

// The keys and pointers borrow from `tables`. Of two tables with the same key the later one wins.
std::map<KeyView, const TableInfo*> by_key(std::span<const TableInfo> tables) {
  std::map<KeyView, const TableInfo*> map;
  for (const TableInfo& t : tables) map.insert_or_assign(key_of(t), &t);
  return map;
}

}  // namespace

// A key found only in `source` is created, one in both is changed, one only in `target` is
// dropped. The maps are sorted by key, so the plan does not depend on the order of the tables in
// the input.
SchemaDiffPlan diff_schemas(std::span<const TableInfo> source, std::span<const TableInfo> target,
                            SqlDialect dialect) {
  const auto source_map = by_key(source);
  const auto target_map = by_key(target);
  PlanBuilder builder(dialect);

  std::vector<const TableInfo*> created;
  for (const auto& [key, table] : source_map) {
    if (!target_map.contains(key)) created.push_back(table);
  }
  builder.create_tables(created);

  for (const auto& [key, table] : source_map) {
    auto other = target_map.find(key);
    if (other != target_map.end()) builder.change_table(*table, *other->second);
  }

  std::vector<const TableInfo*> dropped;
  for (const auto& [key, table] : target_map) {
    if (!source_map.contains(key)) dropped.push_back(table);
  }
  builder.drop_tables(dropped);
  return builder.take();
}

}  // namespace tw::compare
