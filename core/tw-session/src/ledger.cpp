/*
 * Holds staged cell edits, row inserts and row deletes in three maps, next to an undo and a redo
 * stack of the steps that made them. A staging call that is accepted changes its map, pushes one
 * step and clears the redo stack; undo and redo move that step between the stacks and apply it
 * backward or forward. Cell edits go through set_cell in all three cases, which keeps edits_ free
 * of cells equal to their baseline and of rows without cells.
 */
#include "tw/session/ledger.hpp"

#include <type_traits>

namespace tw::session {

// A row seen for the first time gets an entry with this key record; later cells of the row keep
// that record, whichever one their step carries.
void PendingChangeLedger::put_cell(const std::shared_ptr<const RowKey>& key,
                                   const std::string& column, const CellValue& baseline,
                                   const CellValue& value) {
  auto row = edits_.find(key->pk);
  if (row == edits_.end()) row = edits_.emplace(key->pk, EditedRow{key, {}}).first;
  row->second.cells.insert_or_assign(column, StagedCellEdit{baseline, value});
}

// Does nothing when the row or cell is absent. The row goes with its last cell, so edits_ holds no
// empty rows.
void PendingChangeLedger::drop_cell(const PrimaryKeyRef& pk, const std::string& column) {
  auto row = edits_.find(pk);
  if (row == edits_.end()) return;
  row->second.cells.erase(column);
  if (row->second.cells.empty()) edits_.erase(row);
}

// With baseline 5 and a staged 7, setting 5 removes the edit instead of storing 5 over 5.
void PendingChangeLedger::set_cell(const EditCell& step, const CellValue& value) {
  if (cell_eq(value, step.baseline)) {
    drop_cell(step.key->pk, step.column);
  } else {
    put_cell(step.key, step.column, step.baseline, value);
  }
}

void PendingChangeLedger::stage_edit(PrimaryKeyRef pk, KeyValues pk_values, std::string column,
                                     CellValue old_value, CellValue new_value) {
  // Without key values the row could not be addressed, and a row staged for deletion takes no
  // further edits.
  if (pk_values.empty() || deletes_.contains(pk)) return;

  // A cell with a staged edit keeps its first baseline; `old_value` is then ignored.
  const auto row = edits_.find(pk);
  // Points into edits_, so the step below must copy what it needs before set_cell can overwrite or
  // erase that cell.
  const StagedCellEdit* staged = nullptr;
  if (row != edits_.end()) {
    if (auto cell = row->second.cells.find(column); cell != row->second.cells.end()) {
      staged = &cell->second;
    }
  }
  // Compares with what the cell holds now. With baseline 1 and staged 2, a new 2 is no step, while
  // a new 1 is a step that removes the edit.
  if (cell_eq(new_value, staged ? staged->new_value : old_value)) return;

  // The row's key record serves the step too when the caller passed the same values.
  std::shared_ptr<const RowKey> key;
  if (row != edits_.end() && row->second.pk_values() == pk_values) {
    key = row->second.key;
  } else {
    key = std::make_shared<const RowKey>(RowKey{std::move(pk), std::move(pk_values)});
  }
  // The third field is null when the cell had no staged edit before this step.
  EditCell step{std::move(key), std::move(column), staged ? staged->baseline : std::move(old_value),
                staged ? std::make_unique<const CellValue>(staged->new_value) : nullptr,
                std::move(new_value)};
  set_cell(step, step.after);
  undo_stack_.emplace_back(std::move(step));
  redo_stack_.clear();
}

// Staging a temp_id again replaces its values and keeps the former ones in `previous`, from which
// undo restores them.
void PendingChangeLedger::stage_insert(std::string temp_id, RowValues values) {
  std::optional<RowValues> previous;
  auto [slot, added] = inserts_.try_emplace(temp_id, values);
  if (!added) previous = std::exchange(slot->second, values);
  undo_stack_.emplace_back(InsertRow{std::move(temp_id), std::move(values), std::move(previous)});
  redo_stack_.clear();
}

void PendingChangeLedger::stage_delete(PrimaryKeyRef pk, KeyValues pk_values, RowValues row) {
  if (pk_values.empty() || deletes_.contains(pk)) return;
  // Edits already staged on the row stay in edits_; pending_count passes over them, and they count
  // again once undo removes the delete.
  deletes_.emplace(pk, DeletedRow{pk_values, row});
  undo_stack_.emplace_back(DeleteRow{std::move(pk), std::move(pk_values), std::move(row)});
  redo_stack_.clear();
}

bool PendingChangeLedger::undo() {
  if (undo_stack_.empty()) return false;
  LedgerAction action = std::move(undo_stack_.back());
  undo_stack_.pop_back();
  // The step is only read, so the same record can go onto the redo stack unchanged.
  std::visit(
      [this](const auto& step) {
        using T = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<T, EditCell>) {
          set_cell(step, step.before_value());
        } else if constexpr (std::is_same_v<T, DeleteRow>) {
          deletes_.erase(step.pk);
        } else {
          if (step.previous) {
            inserts_.insert_or_assign(step.temp_id, *step.previous);
          } else {
            inserts_.erase(step.temp_id);
          }
        }
      },
      action);
  redo_stack_.push_back(std::move(action));
  return true;
}

bool PendingChangeLedger::redo() {
  if (redo_stack_.empty()) return false;
  LedgerAction action = std::move(redo_stack_.back());
  redo_stack_.pop_back();
  std::visit(
      [this](const auto& step) {
        using T = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<T, EditCell>) {
          set_cell(step, step.after);
        } else if constexpr (std::is_same_v<T, DeleteRow>) {
          deletes_.insert_or_assign(step.pk, DeletedRow{step.pk_values, step.row});
        } else {
          inserts_.insert_or_assign(step.temp_id, step.values);
        }
      },
      action);
  // Pushed directly, without clearing redo_stack_, so the remaining steps can still be redone.
  undo_stack_.push_back(std::move(action));
  return true;
}

void PendingChangeLedger::discard_all() {
  edits_.clear();
  deletes_.clear();
  inserts_.clear();
  // The steps go too, since undoing or redoing one would bring back parts of the discarded state.
  undo_stack_.clear();
  redo_stack_.clear();
}

// Counts edits by cell and deletes and inserts by row: one delete, one insert, three cells on the
// deleted row and two on another give 1 + 1 + 2 = 4.
std::uint64_t PendingChangeLedger::pending_count() const {
  std::uint64_t count = deletes_.size() + inserts_.size();
  for (const auto& [pk, row] : edits_) {
    if (!deletes_.contains(pk)) count += row.cells.size();
  }
  return count;
}

}  // namespace tw::session
