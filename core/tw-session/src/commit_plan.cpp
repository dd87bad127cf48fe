#include "tw/session/commit_plan.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "strictest.hpp"
#include "tw/core/unicode.hpp"
#include "tw/core/uuid.hpp"
#include "tw/session/ledger.hpp"
#include "tw/sql/quote.hpp"

namespace tw::session {
namespace {

using sql::SqlDialect;

// A reload of the server's configuration can turn standard_conforming_strings off between the
// session's last news of it and the plan's statements: they run in the next commands.
constexpr sql::PgBackslashes kBackslashes = sql::PgBackslashes::EitherSetting;

// How a condition finds its row: a row key addresses the row the user saw (on a column
// without a type, whatever kind it holds there); the values of an inserted row are matched as
// they were written.
enum class Match : bool { Exact, Key };

// Builds the texts of one plan. Each text is composed in `scratch_`, which keeps its capacity,
// and then copied out at its final size: a plan of thousands of rows makes one allocation per
// text instead of one per piece.
class PlanWriter {
 public:
  explicit PlanWriter(const CommitTarget& target) : target_(target) {
    const bool qualified = target.schema && !target.schema->empty() &&
                           (target.dialect != SqlDialect::Sqlite || target.qualify_sqlite_schema);
    if (qualified) {
      sql::append_quoted_identifier(table_ref_, *target.schema, target.dialect);
      table_ref_.push_back('.');
    }
    sql::append_quoted_identifier(table_ref_, target.table, target.dialect);
  }

  // "<col> = <literal>" or "<col> IS NULL" per pair, joined with " AND ".
  template <class Pairs>
  std::string condition(const Pairs& pairs, Match match = Match::Exact) {
    scratch_.clear();
    append_condition(pairs, match);
    return take();
  }

  const std::string& table_ref() const { return table_ref_; }

  // "UPDATE <t> SET <c> = <v>, ... WHERE <cond>;" with the value `pick` takes from each cell and
  // the condition from `key`.
  template <class Pick>
  std::string update(const EditedRow& row, const KeyValues& key, Pick pick) {
    scratch_.clear();
    scratch_ += "UPDATE ";
    scratch_ += table_ref_;
    scratch_ += " SET ";
    bool first = true;
    for (const auto& [column, cell] : row.cells) {
      if (!first) scratch_ += ", ";
      first = false;
      identifier(column);
      scratch_ += " = ";
      literal(pick(cell));
    }
    scratch_ += " WHERE ";
    append_condition(key, Match::Key);
    scratch_.push_back(';');
    return take();
  }

  // "INSERT INTO <t> (<cols>) VALUES (<literals>);" for a row with at least one value.
  std::string insert(const RowValues& row) {
    scratch_.clear();
    scratch_ += "INSERT INTO ";
    scratch_ += table_ref_;
    scratch_ += " (";
    bool first = true;
    for (const auto& [column, value] : row) {
      if (!first) scratch_ += ", ";
      first = false;
      identifier(column);
    }
    scratch_ += ") VALUES (";
    first = true;
    for (const auto& [column, value] : row) {
      if (!first) scratch_ += ", ";
      first = false;
      literal(value);
    }
    scratch_ += ");";
    return take();
  }

  std::string insert_empty() const {
    return target_.dialect == SqlDialect::Mysql ? "INSERT INTO " + table_ref_ + " () VALUES ();"
                                                : "INSERT INTO " + table_ref_ + " DEFAULT VALUES;";
  }

  template <class Pairs>
  std::string delete_where(const Pairs& pairs, Match match) {
    scratch_.clear();
    scratch_ += "DELETE FROM ";
    scratch_ += table_ref_;
    scratch_ += " WHERE ";
    append_condition(pairs, match);
    scratch_.push_back(';');
    return take();
  }

  // [[column, canonical key text], ...]
  std::string key_json(const PrimaryKeyRef& pk) {
    scratch_.clear();
    json_.begin_array();
    for (const auto& [column, key_text] : pk.pairs) {
      json_.begin_array();
      json_.string(column);
      json_.string(key_text);
      json_.end_array();
    }
    json_.end_array();
    return take();
  }

  // {column: cell JSON, ...} over (column, value) elements in column order.
  template <class Range, class Pick>
  std::string cells_json(const Range& range, Pick pick) {
    scratch_.clear();
    json_.begin_object();
    for (const auto& [column, item] : range) {
      json_.key(column);
      pick(item).write_json(json_);
    }
    json_.end_object();
    return take();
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
  std::string take() const { return std::string(scratch_); }

  template <class Pairs>
  void append_condition(const Pairs& pairs, Match match) {
    bool first = true;
    for (const auto& [column, value] : pairs) {
      if (!first) scratch_ += " AND ";
      first = false;
      identifier(column);
      // Only integers and texts, the kinds a value of such a column is staged as, show as what
      // the column holds.
      if (match == Match::Key &&
          (value.kind() == CellKind::Int64 || value.kind() == CellKind::Text) &&
          target_.untyped_columns.contains(column)) {
        shown_.clear();
        value.view().append_display_text(shown_);
        append_untyped_match(scratch_, shown_, target_.dialect, false);
        continue;
      }
      literal_.clear();
      sql::append_quoted_literal(literal_, value.view(), target_.dialect, kBackslashes);
      // A value the dialect can only write as NULL (a NaN in mysql, for one) never compares
      // equal, so it is matched with IS NULL like a null value.
      if (value.is_null() || literal_ == "NULL") {
        scratch_ += " IS NULL";
      } else {
        scratch_ += " = ";
        scratch_ += literal_;
      }
    }
  }

  void literal(const CellValue& value) {
    sql::append_quoted_literal(scratch_, value.view(), target_.dialect, kBackslashes);
  }
  void identifier(std::string_view name) {
    sql::append_quoted_identifier(scratch_, name, target_.dialect);
  }

  const CommitTarget& target_;
  std::string table_ref_;
  std::string literal_;
  std::string shown_;
  std::string scratch_;
  json::JsonWriter json_{scratch_};
};

std::string string_json(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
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
                                                        std::int64_t committed_at,
                                                        Rate rate) const {
  using Op = StagedCommitPlan::RowSource::Op;
  StagedCommitPlan plan;
  const std::size_t most = edits_.size() + inserts_.size() + deletes_.size();
  plan.statements.reserve(most);
  plan.rewind_entries.reserve(most);
  plan.sources_.reserve(most);
  PlanWriter w(target);
  plan.table_ref_ = w.table_ref();
  plan.dialect_ = target.dialect;
  auto push = [&plan](std::string statement, storage::RewindEntry entry,
                      StagedCommitPlan::RowSource source = {}) {
    plan.statements.push_back(std::move(statement));
    plan.rewind_entries.push_back(std::move(entry));
    plan.sources_.push_back(std::move(source));
  };
  const auto new_value = [](const StagedCellEdit& c) -> const CellValue& { return c.new_value; };
  const auto baseline = [](const StagedCellEdit& c) -> const CellValue& { return c.baseline; };
  const auto itself = [](const CellValue& v) -> const CellValue& { return v; };

  for (const auto& [pk, row] : edits_) {
    if (deletes_.contains(pk) || row.cells.empty() || row.pk_values().empty()) continue;
    // The rollback finds the row under its key as it is after this statement.
    const KeyValues& key = row.pk_values();
    std::optional<KeyValues> rolled_forward;
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (auto cell = row.cells.find(key[i].first); cell != row.cells.end()) {
        if (!rolled_forward) rolled_forward = key;
        (*rolled_forward)[i].second = cell->second.new_value;
      }
    }
    const KeyValues& rollback_key = rolled_forward ? *rolled_forward : key;
    std::string statement = w.update(row, key, new_value);
    std::string rollback = w.update(row, rollback_key, baseline);
    StagedCommitPlan::RowSource source{.op = Op::Update,
                                       .where = w.condition(key, Match::Key),
                                       .rollback_where = w.condition(rollback_key, Match::Key),
                                       .columns = {}};
    source.columns.reserve(row.cells.size());
    for (const auto& [column, cell] : row.cells) source.columns.push_back(column);
    push(std::move(statement),
         w.entry(w.key_json(pk), "update", w.cells_json(row.cells, baseline),
                 w.cells_json(row.cells, new_value), std::move(rollback), committed_at),
         std::move(source));
  }

  for (const auto& [temp_id, values] : inserts_) {
    if (values.empty()) {
      push(w.insert_empty(),
           w.entry(string_json(temp_id), "insert", std::nullopt, "{}", "", committed_at));
      continue;
    }
    push(w.insert(values),
         w.entry(string_json(temp_id), "insert", std::nullopt, w.cells_json(values, itself),
                 w.delete_where(values, Match::Exact), committed_at));
  }

  for (const auto& [pk, row] : deletes_) {
    if (row.pk_values.empty()) continue;
    push(w.delete_where(row.pk_values, Match::Key),
         w.entry(w.key_json(pk), "delete", w.cells_json(row.row, itself), std::nullopt,
                 row.row.empty() ? std::string() : w.insert(row.row), committed_at),
         StagedCommitPlan::RowSource{.op = Op::Delete,
                                     .where = w.condition(row.pk_values, Match::Key),
                                     .rollback_where = {},
                                     .columns = {}});
  }

  plan.strictest_safe_mode =
      sql::evaluate_safe_mode("SELECT 1", target.safe_mode_level, target.dialect);
  if (rate == Rate::No) return plan;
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

namespace {

using RowSource = StagedCommitPlan::RowSource;

// One column of a row_read, in the order it reads them; `info` is none for an edited column
// that the table's description does not list (it is read as it is).
struct ReadColumn {
  std::string_view name;
  const WriteTargetColumn* info;
};

bool same_column(std::string_view a, std::string_view b, SqlDialect dialect) {
  // SQLite finds a column by its name in any ASCII case.
  return dialect == SqlDialect::Sqlite ? unicode::iequals_ascii(a, b) : a == b;
}

const WriteTargetColumn* find_column(const WriteTarget& table, std::string_view name,
                                     SqlDialect dialect) {
  for (const WriteTargetColumn& c : table.columns) {
    if (same_column(c.name, name, dialect)) return &c;
  }
  return nullptr;
}

// The columns a row_read reads: what the rollback needs and the session may read.
std::vector<ReadColumn> read_columns(const RowSource& source, const WriteTarget& table,
                                     SqlDialect dialect) {
  std::vector<ReadColumn> out;
  if (source.op == RowSource::Op::Update) {
    for (const std::string& column : source.columns) {
      const WriteTargetColumn* info = find_column(table, column, dialect);
      if (info == nullptr || info->readable) out.push_back(ReadColumn{column, info});
    }
  } else if (source.op == RowSource::Op::Delete) {
    for (const WriteTargetColumn& c : table.columns) {
      if (c.readable) out.push_back(ReadColumn{c.name, &c});
    }
  }
  return out;
}

// A value as read, as a literal that its column reads back as the same value: a float keeps a
// fraction or an exponent, so that a column without a type gets a real again.
void append_restored_literal(std::string& out, const CellView& value, SqlDialect dialect) {
  if (value.kind == CellKind::Float64 && std::isfinite(value.f)) {
    json::append_json_float(out, value.f);
    return;
  }
  sql::append_quoted_literal(out, value, dialect, kBackslashes);
}

}  // namespace

bool StagedCommitPlan::has_keyed_statements() const {
  return std::ranges::any_of(sources_,
                             [](const RowSource& s) { return s.op != RowSource::Op::Insert; });
}

std::optional<std::string> StagedCommitPlan::row_read(std::size_t i, const WriteTarget& table,
                                                      ReadPoint when) const {
  const RowSource& source = sources_.at(i);
  if (source.op == RowSource::Op::Insert) return std::nullopt;
  if (when == ReadPoint::After) {
    if (source.op != RowSource::Op::Delete || !table.count_untold) return std::nullopt;
    return "SELECT 1 FROM " + table_ref_ + " WHERE " + source.where + " LIMIT 1";
  }
  std::string sql = "SELECT ";
  for (const ReadColumn& c : read_columns(source, table, dialect_)) {
    sql::append_quoted_identifier(sql, c.name, dialect_);
    if (c.info != nullptr && c.info->read_as_text) sql += "::text";
    sql += ", ";
  }
  if (table.count_untold) {
    sql += "count(*) OVER ()";
  } else if (sql.ends_with(", ")) {
    sql.resize(sql.size() - 2);
  } else {
    sql += '1';  // nothing to restore, yet the key is still matched
  }
  sql += " FROM ";
  sql += table_ref_;
  sql += " WHERE ";
  sql += source.where;
  sql += " LIMIT 2";
  return sql;
}

std::uint64_t StagedCommitPlan::rows_matched(const ColumnarResultSet& read) {
  if (read.row_count == 0 || read.columns.empty()) return 0;
  const CellView count = read.cell_view(0, read.columns.size() - 1);
  return count.kind == CellKind::Int64 && count.i > 0 ? static_cast<std::uint64_t>(count.i) : 0;
}

void StagedCommitPlan::restore_from_read(std::size_t i, const WriteTarget& table,
                                         const ColumnarResultSet& read, bool row_remains) {
  const RowSource& source = sources_.at(i);
  if (source.op == RowSource::Op::Insert) return;
  storage::RewindEntry& entry = rewind_entries.at(i);
  const std::vector<ReadColumn> columns = read_columns(source, table, dialect_);
  // What the rollback writes: an UPDATE's every edited column, a DELETE's every column but the
  // generated ones.
  const std::size_t extra = table.count_untold || columns.empty() ? 1 : 0;
  bool complete = read.row_count == 1 && read.columns.size() == columns.size() + extra;
  std::vector<std::size_t> written;  // positions in `columns`
  if (source.op == RowSource::Op::Update) {
    complete = complete && columns.size() == source.columns.size();
    for (std::size_t k = 0; k < columns.size(); ++k) written.push_back(k);
  } else {
    const auto readable = [](const WriteTargetColumn& c) { return c.readable || c.generated; };
    complete = complete && !table.columns.empty() && std::ranges::all_of(table.columns, readable);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (!columns[k].info->generated) written.push_back(k);
    }
    complete = complete && !written.empty();
  }
  if (!complete) {
    entry.rollback_sql.clear();
    return;
  }
  // Both the JSON and the statement list the columns by name.
  const auto by_name = [&](std::size_t a, std::size_t b) {
    return columns[a].name < columns[b].name;
  };
  std::vector<std::size_t> all(columns.size());
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
  std::ranges::stable_sort(all, by_name);
  std::ranges::stable_sort(written, by_name);

  std::string before;
  json::JsonWriter w(before);
  w.begin_object();
  for (std::size_t k : all) {
    w.key(columns[k].name);
    read.cell_view(0, k).write_json(w);
  }
  w.end_object();
  entry.before_json = std::move(before);

  std::string& rollback = entry.rollback_sql;
  rollback.clear();
  if (source.op == RowSource::Op::Update || row_remains) {
    // A row that stays (its key unchanged) takes back every value but those that no UPDATE may
    // set, which it still holds.
    if (row_remains) {
      std::erase_if(written, [&](std::size_t k) { return columns[k].info->identity_always; });
      if (written.empty()) return;
    }
    rollback += "UPDATE ";
    rollback += table_ref_;
    rollback += " SET ";
    for (std::size_t n = 0; n < written.size(); ++n) {
      if (n != 0) rollback += ", ";
      sql::append_quoted_identifier(rollback, columns[written[n]].name, dialect_);
      rollback += " = ";
      append_restored_literal(rollback, read.cell_view(0, written[n]), dialect_);
    }
    rollback += " WHERE ";
    rollback += row_remains ? source.where : source.rollback_where;
    rollback += ';';
    return;
  }
  rollback += "INSERT INTO ";
  rollback += table_ref_;
  rollback += " (";
  bool overriding = false;
  for (std::size_t n = 0; n < written.size(); ++n) {
    if (n != 0) rollback += ", ";
    sql::append_quoted_identifier(rollback, columns[written[n]].name, dialect_);
    overriding = overriding || columns[written[n]].info->identity_always;
  }
  rollback += overriding ? ") OVERRIDING SYSTEM VALUE VALUES (" : ") VALUES (";
  for (std::size_t n = 0; n < written.size(); ++n) {
    if (n != 0) rollback += ", ";
    append_restored_literal(rollback, read.cell_view(0, written[n]), dialect_);
  }
  rollback += ");";
}

}  // namespace tw::session
