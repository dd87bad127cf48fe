#pragma once

// PendingChangeLedger: what a user has staged against one table and not yet committed. Cell
// edits and row deletes are addressed by primary key, new rows by a temporary id the host
// chooses. Every staging step that changes something is recorded as a LedgerAction with its own
// copies of every value (a row's key record is shared, and never changes), so undo and redo
// replay history without looking at the staged state.
//
// Invariants between calls: no EditedRow without cells; no staged cell equal to its baseline;
// a row both edited and deleted keeps its edits hidden until the delete is undone.
//
// Pure in-memory state: no I/O, no failure, no locking. The owner serialises every call (the
// library holds its session lock around each one).

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tw/core/cell.hpp"
#include "tw/session/commit_plan.hpp"
#include "tw/session/primary_key.hpp"
#include "tw/session/snapshot.hpp"

namespace tw::session {

struct StagedCellEdit {
  CellValue baseline;  // the cell's value before any staged edit
  CellValue new_value;

  friend bool operator==(const StagedCellEdit&, const StagedCellEdit&) = default;
};

// A row's key as one immutable record, shared by the row's entry in `edits` and by the steps
// that edited it, so that many edits of one row keep one copy of its key.
struct RowKey {
  PrimaryKeyRef pk;
  KeyValues pk_values;
};

struct EditedRow {
  std::shared_ptr<const RowKey> key;  // as given by the call that created the entry
  std::map<std::string, StagedCellEdit, std::less<>> cells;

  const KeyValues& pk_values() const { return key->pk_values; }
  friend bool operator==(const EditedRow& a, const EditedRow& b) {
    return a.pk_values() == b.pk_values() && a.cells == b.cells;
  }
};

struct DeletedRow {
  KeyValues pk_values;
  RowValues row;  // the row as the caller knew it when staging the delete

  friend bool operator==(const DeletedRow&, const DeletedRow&) = default;
};

struct EditCell {
  std::shared_ptr<const RowKey> key;  // pk and pk_values as passed
  std::string column;
  CellValue baseline;
  // The staged value just before this step; absent when none was staged (it was the baseline).
  std::unique_ptr<const CellValue> before;
  CellValue after;

  const CellValue& before_value() const { return before ? *before : baseline; }
};

struct DeleteRow {
  PrimaryKeyRef pk;
  KeyValues pk_values;
  RowValues row;
};

struct InsertRow {
  std::string temp_id;
  RowValues values;
  std::optional<RowValues> previous;  // what this step replaced under the same id
};

using LedgerAction = std::variant<EditCell, DeleteRow, InsertRow>;

class PendingChangeLedger {
 public:
  using Edits = std::map<PrimaryKeyRef, EditedRow>;
  using Deletes = std::map<PrimaryKeyRef, DeletedRow>;
  using Inserts = std::map<std::string, RowValues, std::less<>>;

  // Build `pk` from the same pairs as `pk_values` (PrimaryKeyRef::single or ::from_pairs).
  // Changes nothing for an empty `pk_values`, a row staged for delete or an unchanged value;
  // `old_value` counts only for a cell without a staged edit.
  void stage_edit(PrimaryKeyRef pk, KeyValues pk_values, std::string column, CellValue old_value,
                  CellValue new_value);
  // Always records a step, also when the values equal what the id already holds.
  void stage_insert(std::string temp_id, RowValues values);
  // Changes nothing for an empty `pk_values` or a row already staged for delete.
  void stage_delete(PrimaryKeyRef pk, KeyValues pk_values, RowValues row);

  // False when there was nothing to undo or redo.
  bool undo();
  bool redo();
  void discard_all();

  // Staged cells of rows not staged for delete, plus deleted rows, plus inserted rows.
  std::uint64_t pending_count() const;
  bool can_undo() const { return !undo_stack_.empty(); }
  bool can_redo() const { return !redo_stack_.empty(); }

  StagedLedgerSnapshot staged_snapshot() const;
  // Whether build_commit_plan rates every statement for strictest_safe_mode. At level off every
  // rating allows, so a caller that only gates on the action may skip the rating there; the
  // field is then the rating of "SELECT 1".
  enum class Rate : bool { No, Yes };
  // Reads the ledger only; every call makes fresh rewind entry ids.
  StagedCommitPlan build_commit_plan(const CommitTarget& target, std::int64_t committed_at,
                                     Rate rate = Rate::Yes) const;

  const Edits& edits() const { return edits_; }
  const Deletes& deletes() const { return deletes_; }
  const Inserts& inserts() const { return inserts_; }

 private:
  friend struct PendingChangeLedgerTestAccess;

  // Sets (baseline, value) on the row of `key`, creating the row when missing.
  void put_cell(const std::shared_ptr<const RowKey>& key, const std::string& column,
                const CellValue& baseline, const CellValue& value);
  // Removes the staged cell and, when it was the last, the row.
  void drop_cell(const PrimaryKeyRef& pk, const std::string& column);
  // Applies `value` to an edited cell: back at the baseline drops it, otherwise puts it.
  void set_cell(const EditCell& step, const CellValue& value);

  // Deques: an action is large, and a growing vector would move every earlier one.
  std::deque<LedgerAction> undo_stack_;
  std::deque<LedgerAction> redo_stack_;
  Edits edits_;
  Deletes deletes_;
  Inserts inserts_;
};

}  // namespace tw::session
