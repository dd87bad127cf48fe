/*
 * Orders tables by their foreign keys and writes the SQL for those keys. topo_order_tables yields
 * both the order and the edges that no order can satisfy; creation walks the order forwards and
 * dropping walks it backwards. Per-column rows are merged into whole keys, which become clauses
 * either inside CREATE TABLE or in an ALTER TABLE afterwards. Edges are matched by views into the
 * TableInfo records, so those records must outlive the results.
 */
#include "fk_order.hpp"

#include <map>
#include <tuple>

#include "tw/compare/diff.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/quote.hpp"

namespace tw::compare {
namespace {

using sql::SqlDialect;

// Visiting means the table is on the current path, Visited that it is already in the order.
enum class Mark : std::uint8_t { None, Visiting, Visited };

struct Node {
  const TableInfo* table = nullptr;
  Mark mark = Mark::None;
};

}  // namespace

KeyView referenced_key(const TableInfo& owner, const ForeignKeyInfo& row) {
  return {row.ref_schema.empty() ? std::string_view(owner.schema) : row.ref_schema, row.ref_table};
}

TopoOrder topo_order_tables(std::span<const TableInfo* const> tables) {
  std::map<KeyView, Node> nodes;
  for (const TableInfo* t : tables) nodes[key_of(*t)].table = t;

  TopoOrder result;
  result.order.reserve(nodes.size());
  // One frame per table on the current path: the table and its next foreign-key row.
  struct Frame {
    std::map<KeyView, Node>::iterator node;
    std::size_t next_row;
  };
  std::vector<Frame> path;
  for (auto root = nodes.begin(); root != nodes.end(); ++root) {
    if (root->second.mark != Mark::None) continue;
    root->second.mark = Mark::Visiting;
    path.push_back({root, 0});
    while (!path.empty()) {
      Frame& frame = path.back();
      const TableInfo& table = *frame.node->second.table;
      // All rows are done, so the tables reached from here are already in the order, apart from
      // those across cyclic edges.
      if (frame.next_row == table.foreign_keys.size()) {
        frame.node->second.mark = Mark::Visited;
        result.order.push_back(&table);
        path.pop_back();
        continue;
      }
      // The row counter advances before any descent, so the table resumes at its next row when it
      // is on top again.
      const ForeignKeyInfo& row = table.foreign_keys[frame.next_row++];
      KeyView ref = referenced_key(table, row);
      // A self-reference needs no ordering and is not recorded as cyclic.
      if (ref == frame.node->first) continue;
      auto target = nodes.find(ref);
      if (target == nodes.end()) continue;
      // A table still on the path is an ancestor, so this edge closes a cycle: a -> b -> c -> a
      // gives the order c, b, a and the edge (c, a).
      if (target->second.mark == Mark::Visiting) {
        result.cyclic_edges.emplace(frame.node->first, ref);
      } else if (target->second.mark == Mark::None) {
        target->second.mark = Mark::Visiting;
        path.push_back({target, 0});  // `frame` is not used after this
      }
    }
  }
  return result;
}

std::vector<GroupedFk> group_foreign_keys(const TableInfo& table) {
  std::vector<GroupedFk> groups;
  std::map<std::tuple<std::string_view, std::string_view, std::string_view, std::size_t>,
           std::size_t>
      index;
  std::size_t position = 0;
  for (const ForeignKeyInfo& row : table.foreign_keys) {
    // Counted from 1 for each row, so two unnamed rows get different keys and stay apart, while
    // rows of one named key share 0 and merge.
    ++position;
    if (row.column.empty() || row.ref_table.empty() || row.ref_column.empty()) continue;
    KeyView ref = referenced_key(table, row);
    auto key = std::make_tuple(std::string_view(row.name), ref.schema, ref.name,
                               row.name.empty() ? position : 0);
    // Stores the position the new group is about to take; a position stays valid when `groups`
    // grows, a pointer would not.
    auto [it, inserted] = index.try_emplace(key, groups.size());
    if (inserted) {
      GroupedFk g;
      g.name = row.name;
      g.ref_schema = std::string(ref.schema);
      g.ref_table = row.ref_table;
      groups.push_back(std::move(g));
    }
    GroupedFk& g = groups[it->second];
    g.columns.push_back(row.column);
    g.ref_columns.push_back(row.ref_column);
    // The first recognised action wins; an unrecognised one leaves the field empty for a later row
    // to fill.
    if (!g.on_delete && row.on_delete) g.on_delete = sanitize_on_delete_action(*row.on_delete);
  }
  return groups;
}

std::vector<const ForeignKeyInfo*> fk_names_for_edge(const TableInfo& table, KeyView ref) {
  std::vector<const ForeignKeyInfo*> rows;
  for (const ForeignKeyInfo& row : table.foreign_keys) {
    if (referenced_key(table, row) == ref) rows.push_back(&row);
  }
  return rows;
}

// Only the five listed spellings can come out, whatever the input holds: " set   null " gives "SET
// NULL", "SET NULL x" gives none.
std::optional<std::string> sanitize_on_delete_action(std::string_view text) {
  // Words split at any white space (U+00A0 and the like included), joined by one space.
  std::string words;
  std::size_t word_start = 0;
  bool in_word = false;
  auto end_word = [&](std::size_t end) {
    if (!in_word) return;
    if (!words.empty()) words += ' ';
    words += unicode::ascii_upper(text.substr(word_start, end - word_start));
    in_word = false;
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    // Text that does not decode counts as part of a word, so it makes the match below fail instead
    // of being dropped.
    const auto c = unicode::decode(text, i, len);
    if (c && unicode::is_white_space(*c)) {
      end_word(i);
    } else if (!in_word) {
      word_start = i;
      in_word = true;
    }
    i += len;
  }
  end_word(text.size());
  for (std::string_view action : {"CASCADE", "RESTRICT", "SET NULL", "NO ACTION", "SET DEFAULT"}) {
    if (words == action) return words;
  }
  return std::nullopt;
}

std::string format_fk_clause(const GroupedFk& group, SqlDialect dialect) {
  std::string out;
  if (!group.name.empty()) {
    out += "CONSTRAINT ";
    sql::append_quoted_identifier(out, group.name, dialect);
    out += ' ';
  }
  out += "FOREIGN KEY (";
  append_quoted_list(out, group.columns, dialect);
  out += ") REFERENCES ";
  out += qualify_table(group.ref_schema, group.ref_table, dialect);
  out += " (";
  append_quoted_list(out, group.ref_columns, dialect);
  out += ')';
  if (group.on_delete) {
    out += " ON DELETE ";
    out += *group.on_delete;
  }
  return out;
}

void append_deferred_fks(std::span<const DeferredFk> deferred, SqlDialect dialect, Script out) {
  for (const DeferredFk& d : deferred) {
    if (dialect == SqlDialect::Sqlite) {
      out.warnings.push_back(cat({"SQLite cannot defer cyclic foreign key on ", d.display_table,
                                  " -> ", d.group.ref_table, " via ALTER TABLE ADD FOREIGN KEY"}));
    } else {
      out.statements.push_back(cat(
          {"ALTER TABLE ", d.qualified_table, " ADD ", format_fk_clause(d.group, dialect), ";"}));
    }
  }
}

void append_cycle_drops(const TopoOrder& dropped, SqlDialect dialect, Script out) {
  if (dropped.cyclic_edges.empty()) return;
  std::map<KeyView, const TableInfo*> by_key;
  for (const TableInfo* t : dropped.order) by_key.emplace(key_of(*t), t);
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> dropped_constraints;
  for (const auto& [from, to] : dropped.cyclic_edges) {
    // Both ends of a cyclic edge come from the ordered tables, so the lookup finds its entry.
    const TableInfo& table = *by_key.at(from);
    for (const ForeignKeyInfo* row : fk_names_for_edge(table, to)) {
      if (dialect != SqlDialect::Sqlite && !row->name.empty()) {
        // A key over two columns has two rows with one name; a second DROP of that constraint
        // would fail, so only the first row writes it.
        if (!dropped_constraints.emplace(table.schema, table.name, row->name).second) continue;
        std::string stmt =
            cat({"ALTER TABLE ", qualify_table(table.schema, table.name, dialect),
                 dialect == SqlDialect::Mysql ? " DROP FOREIGN KEY " : " DROP CONSTRAINT "});
        sql::append_quoted_identifier(stmt, row->name, dialect);
        stmt += ';';
        out.statements.push_back(std::move(stmt));
      } else {
        out.warnings.push_back(
            cat({"Mutual FK cycle involving ", display_table(table.schema, table.name, dialect),
                 " -> ", row->ref_table, "; drop or disable foreign keys before DROP TABLE"}));
      }
    }
  }
}

}  // namespace tw::compare
