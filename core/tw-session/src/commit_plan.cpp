#include "tw/session/commit_plan.hpp"

#include <string_view>

#include "strictest.hpp"
#include "tw/core/uuid.hpp"
#include "tw/session/ledger.hpp"
#include "tw/sql/quote.hpp"

namespace tw::session {
namespace {

using sql::SqlDialect;

// Builds the texts of one plan; `literal_` is scratch space reused for every literal.
class PlanWriter {
 public:
  explicit PlanWriter(const CommitTarget& target) : target_(target) {
    const bool qualified =
        target.schema && !target.schema->empty() && target.dialect != SqlDialect::Sqlite;
    if (qualified) {
      sql::append_quoted_identifier(table_ref_, *target.schema, target.dialect);
      table_ref_.push_back('.');
    }
    sql::append_quoted_identifier(table_ref_, target.table, target.dialect);
  }

  // "<col> = <literal>" or "<col> IS NULL" per pair, joined with " AND ".
  template <class Pairs>
  std::string condition(const Pairs& pairs) {
    std::string out;
    for (const auto& [column, value] : pairs) {
      if (!out.empty()) out += " AND ";
      condition_item(out, column, value);
    }
    return out;
  }

  void condition_item(std::string& out, std::string_view column, const CellValue& value) {
    sql::append_quoted_identifier(out, column, target_.dialect);
    literal_.clear();
    sql::append_quoted_literal(literal_, value.view(), target_.dialect);
    // A value the dialect can only write as NULL (a NaN in mysql, for one) never compares
    // equal, so it is matched with IS NULL like a null value.
    if (value.is_null() || literal_ == "NULL") {
      out += " IS NULL";
    } else {
      out += " = ";
      out += literal_;
    }
  }

  void literal(std::string& out, const CellValue& value) {
    sql::append_quoted_literal(out, value.view(), target_.dialect);
  }
  void identifier(std::string& out, std::string_view name) {
    sql::append_quoted_identifier(out, name, target_.dialect);
  }

  // "UPDATE <t> SET <c> = <v>, ... WHERE <cond>;" with the value `pick` takes from each cell.
  template <class Pick>
  std::string update(const EditedRow& row, const std::string& where, Pick pick) {
    std::string out = "UPDATE " + table_ref_ + " SET ";
    bool first = true;
    for (const auto& [column, cell] : row.cells) {
      if (!first) out += ", ";
      first = false;
      identifier(out, column);
      out += " = ";
      literal(out, pick(cell));
    }
    out += " WHERE ";
    out += where;
    out.push_back(';');
    return out;
  }

  // "INSERT INTO <t> (<cols>) VALUES (<literals>);" for a row with at least one value.
  std::string insert(const RowValues& row) {
    std::string out = "INSERT INTO " + table_ref_ + " (";
    bool first = true;
    for (const auto& [column, value] : row) {
      if (!first) out += ", ";
      first = false;
      identifier(out, column);
    }
    out += ") VALUES (";
    first = true;
    for (const auto& [column, value] : row) {
      if (!first) out += ", ";
      first = false;
      literal(out, value);
    }
    out += ");";
    return out;
  }

  std::string insert_empty() const {
    return target_.dialect == SqlDialect::Mysql ? "INSERT INTO " + table_ref_ + " () VALUES ();"
                                                : "INSERT INTO " + table_ref_ + " DEFAULT VALUES;";
  }

  std::string delete_where(const std::string& where) const {
    return "DELETE FROM " + table_ref_ + " WHERE " + where + ";";
  }

  storage::RewindEntry entry(std::string primary_key_json, const char* operation,
                             std::optional<std::string> before, std::optional<std::string> after,
                             std::string rollback_sql, std::int64_t committed_at) const {
    return storage::RewindEntry{uuid_v7(),
                                target_.connection_id,
                                target_.database_name,
                                target_.table,
                                std::move(primary_key_json),
                                operation,
                                std::move(before),
                                std::move(after),
                                std::move(rollback_sql),
                                committed_at};
  }

 private:
  const CommitTarget& target_;
  std::string table_ref_;
  std::string literal_;
};

// [[column, canonical key text], ...]
std::string key_json(const PrimaryKeyRef& pk) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_array();
  for (const auto& [column, key_text] : pk.pairs) {
    w.begin_array();
    w.string(column);
    w.string(key_text);
    w.end_array();
  }
  w.end_array();
  return out;
}

std::string string_json(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// {column: cell JSON, ...} over (column, value) elements in column order.
template <class Range, class Pick>
std::string cells_json(const Range& range, Pick pick) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  for (const auto& [column, item] : range) {
    w.key(column);
    pick(item).write_json(w);
  }
  w.end_object();
  return out;
}

}  // namespace

std::string format_pk_where(const KeyValues& pairs, SqlDialect dialect) {
  CommitTarget target;
  target.dialect = dialect;
  PlanWriter w(target);
  return w.condition(pairs);
}

StagedCommitPlan PendingChangeLedger::build_commit_plan(const CommitTarget& target,
                                                        std::int64_t committed_at) const {
  StagedCommitPlan plan;
  PlanWriter w(target);
  auto push = [&plan](std::string statement, storage::RewindEntry entry) {
    plan.statements.push_back(std::move(statement));
    plan.rewind_entries.push_back(std::move(entry));
  };
  const auto new_value = [](const StagedCellEdit& c) -> const CellValue& { return c.new_value; };
  const auto baseline = [](const StagedCellEdit& c) -> const CellValue& { return c.baseline; };
  const auto itself = [](const CellValue& v) -> const CellValue& { return v; };

  for (const auto& [pk, row] : edits_) {
    if (deletes_.contains(pk) || row.cells.empty() || row.pk_values().empty()) continue;
    // The rollback finds the row under its key as it is after this statement.
    KeyValues rolled_forward = row.pk_values();
    for (auto& [column, value] : rolled_forward) {
      if (auto cell = row.cells.find(column); cell != row.cells.end())
        value = cell->second.new_value;
    }
    std::string statement = w.update(row, w.condition(row.pk_values()), new_value);
    std::string rollback = w.update(row, w.condition(rolled_forward), baseline);
    push(std::move(statement),
         w.entry(key_json(pk), "update", cells_json(row.cells, baseline),
                 cells_json(row.cells, new_value), std::move(rollback), committed_at));
  }

  for (const auto& [temp_id, values] : inserts_) {
    if (values.empty()) {
      push(w.insert_empty(),
           w.entry(string_json(temp_id), "insert", std::nullopt, "{}", "", committed_at));
      continue;
    }
    push(w.insert(values),
         w.entry(string_json(temp_id), "insert", std::nullopt, cells_json(values, itself),
                 w.delete_where(w.condition(values)), committed_at));
  }

  for (const auto& [pk, row] : deletes_) {
    if (row.pk_values.empty()) continue;
    push(w.delete_where(w.condition(row.pk_values)),
         w.entry(key_json(pk), "delete", cells_json(row.row, itself), std::nullopt,
                 row.row.empty() ? std::string() : w.insert(row.row), committed_at));
  }

  plan.strictest_safe_mode =
      sql::evaluate_safe_mode("SELECT 1", target.safe_mode_level, target.dialect);
  for (const auto& statement : plan.statements) {
    auto assessment = sql::evaluate_safe_mode(statement, target.safe_mode_level, target.dialect);
    if (is_stricter(assessment, plan.strictest_safe_mode)) {
      plan.strictest_safe_mode = std::move(assessment);
    }
  }
  return plan;
}

void StagedCommitPlan::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.key("statements");
  w.begin_array();
  for (const auto& s : statements) w.string(s);
  w.end_array();
  w.key("rewind_entries");
  w.begin_array();
  for (const auto& e : rewind_entries) e.write_json(w);
  w.end_array();
  w.key("strictest_safe_mode");
  strictest_safe_mode.write_json(w);
  w.end_object();
}

std::string StagedCommitPlan::to_json() const {
  std::string out;
  json::JsonWriter w(out);
  write_json(w);
  return out;
}

}  // namespace tw::session
