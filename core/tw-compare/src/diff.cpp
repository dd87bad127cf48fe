// diff_schemas: the passes over created, changed and dropped tables.

#include "tw/compare/diff.hpp"

#include <algorithm>
#include <map>

#include "fk_order.hpp"
#include "names.hpp"

namespace tw::compare {
namespace {

using sql::SqlDialect;

// Entries of one list keyed by name, ascending by bytes; of equal names the later entry wins.
template <class T>
class ByName {
 public:
  template <class Keep>
  ByName(const std::vector<T>& list, Keep keep) {
    entries_.reserve(list.size());
    for (const T& e : list) {
      if (keep(e)) entries_.push_back({e.name, &e});
    }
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

bool indexes_differ(const IndexInfo& a, const IndexInfo& b) {
  return a.columns != b.columns || a.is_unique != b.is_unique;
}

class PlanBuilder {
 public:
  explicit PlanBuilder(SqlDialect dialect) : dialect_(dialect) {}

  void create_tables(const std::vector<const TableInfo*>& created) {
    TopoOrder topo = topo_order_tables(created);
    for (const TableInfo* t : topo.order) {
      plan_.items.push_back({CreateTable{display(*t)}});
    }
  }

  void change_table(const TableInfo& source, const TableInfo& target) {
    const std::string table = display(source);
    const auto all_columns = [](const ColumnInfo&) { return true; };
    const auto secondary = [](const IndexInfo& i) { return !i.is_primary; };
    ByName<ColumnInfo> source_columns(source.columns, all_columns);
    ByName<ColumnInfo> target_columns(target.columns, all_columns);

    for (const ColumnInfo& s : source.columns) {
      const ColumnInfo* t = target_columns.find(s.name);
      if (t == nullptr) {
        plan_.items.push_back({AddColumn{table, s}});
        continue;
      }
      if (!ascii_iequal(s.data_type, t->data_type)) {
        plan_.items.push_back({AlterColumnType{table, s.name, t->data_type, s.data_type}});
      }
      if (s.nullable != t->nullable) {
        plan_.items.push_back({AlterColumnNullability{table, s.name, s.nullable}});
      }
      if (s.default_expr != t->default_expr) {
        plan_.items.push_back({AlterColumnDefault{table, s.name, s.default_expr}});
      }
    }

    ByName<IndexInfo> source_indexes(source.indexes, secondary);
    ByName<IndexInfo> target_indexes(target.indexes, secondary);
    for (const auto& [name, t] : target_indexes) {
      const IndexInfo* s = source_indexes.find(name);
      if (s == nullptr || indexes_differ(*s, *t)) {
        plan_.items.push_back({DropIndex{table, t->name}});
      }
    }
    for (const ColumnInfo& t : target.columns) {
      if (source_columns.find(t.name) == nullptr) {
        plan_.items.push_back({DropColumn{table, t.name}});
      }
    }
    for (const auto& [name, s] : source_indexes) {
      if (s->columns.empty()) continue;
      const IndexInfo* t = target_indexes.find(name);
      if (t == nullptr || indexes_differ(*s, *t)) {
        plan_.items.push_back({CreateIndex{table, s->name}});
      }
    }
  }

  void drop_tables(const std::vector<const TableInfo*>& dropped) {
    TopoOrder topo = topo_order_tables(dropped);
    for (auto it = topo.order.rbegin(); it != topo.order.rend(); ++it) {
      plan_.items.push_back({DropTable{display(**it)}});
    }
  }

  SchemaDiffPlan take() { return std::move(plan_); }

 private:
  std::string display(const TableInfo& t) const {
    return display_table(t.schema, t.name, dialect_);
  }

  SqlDialect dialect_;
  SchemaDiffPlan plan_;
};

std::map<KeyView, const TableInfo*> by_key(std::span<const TableInfo> tables) {
  std::map<KeyView, const TableInfo*> map;
  for (const TableInfo& t : tables) map.insert_or_assign(key_of(t), &t);
  return map;
}

}  // namespace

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
