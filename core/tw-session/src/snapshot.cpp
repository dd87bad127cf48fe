/*
 * Copies the pending changes of a ledger into plain display texts and writes them as JSON.
 * staged_snapshot walks the ledger's three maps, names edited and deleted rows by the text of
 * snapshot_key_text, and fills the entries that the write_json methods then print. The snapshot
 * holds its own strings, so later ledger changes do not reach it.
 */
#include "tw/session/snapshot.hpp"

#include "tw/session/ledger.hpp"

namespace tw::session {
namespace {

// Only the three separators of the key text are escaped; everything else, multi-byte UTF-8
// included, stays as it is.
void append_key_escaped(std::string& out, std::string_view text) {
  // '%' is escaped as well, so a literal "%3D" becomes "%253D" and cannot be taken for an escaped
  // '='.
  for (char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '=':
        out += "%3D";
        break;
      case '&':
        out += "%26";
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace

// A key of id 7 and a null region gives "id=V:7&region=N:"; column "a=b" with "50%" gives
// "a%3Db=V:50%25".
std::string snapshot_key_text(const KeyValues& pk_values) {
  std::string out;
  std::string display;
  for (const auto& [column, value] : pk_values) {
    if (!out.empty()) out.push_back('&');  // every piece holds at least "=N:"
    append_key_escaped(out, column);
    if (value.is_null()) {
      out += "=N:";
    } else {
      // The V and N marks keep an empty text, "=V:", apart from a null, "=N:".
      out += "=V:";
      // One buffer serves all columns, and append_display_text adds to it, so it must be emptied
      // for each value.
      display.clear();
      value.append_display_text(display);
      append_key_escaped(out, display);
    }
  }
  return out;
}

void StagedEditEntry::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member("pk_key", pk_key);
  w.member("column", column);
  w.member("new_value", new_value);
  // Sent separately because new_value is only text and cannot show for certain that the cell is
  // null.
  w.member("is_null", is_null);
  w.end_object();
}

void StagedInsertEntry::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member("temp_id", temp_id);
  w.key("values");
  w.begin_object();
  // Column names become the keys of the object, in the order the entry holds them.
  for (const auto& [column, text] : values) w.member(column, text);
  w.end_object();
  w.end_object();
}

void StagedLedgerSnapshot::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member_u64("pending_count", pending_count);
  w.member("can_undo", can_undo);
  w.member("can_redo", can_redo);
  w.key("edits");
  w.begin_array();
  for (const auto& e : edits) e.write_json(w);
  w.end_array();
  w.key("deleted_pks");
  w.begin_array();
  for (const auto& k : deleted_pks) w.string(k);
  w.end_array();
  w.key("inserted_rows");
  w.begin_array();
  for (const auto& r : inserted_rows) r.write_json(w);
  w.end_array();
  w.end_object();
}

std::string StagedLedgerSnapshot::to_json() const {
  std::string out;
  json::JsonWriter w(out);
  write_json(w);
  return out;
}

// The edits, deleted keys and inserted rows listed add up to pending_count, since both skip the
// cell edits of rows staged for deletion.
StagedLedgerSnapshot PendingChangeLedger::staged_snapshot() const {
  StagedLedgerSnapshot s;
  s.pending_count = pending_count();
  s.can_undo = can_undo();
  s.can_redo = can_redo();
  for (const auto& [pk, row] : edits_) {
    if (deletes_.contains(pk)) continue;
    // Built once per row and shared by the entries of all its cells.
    const std::string key = snapshot_key_text(row.pk_values());
    for (const auto& [column, cell] : row.cells) {
      s.edits.push_back(
          StagedEditEntry{key, column, cell.new_value.display_text(), cell.new_value.is_null()});
    }
  }
  s.deleted_pks.reserve(deletes_.size());
  for (const auto& [pk, row] : deletes_) s.deleted_pks.push_back(snapshot_key_text(row.pk_values));
  s.inserted_rows.reserve(inserts_.size());
  for (const auto& [temp_id, values] : inserts_) {
    StagedInsertEntry entry{temp_id, {}};
    entry.values.reserve(values.size());
    for (const auto& [column, value] : values)
      entry.values.emplace_back(column, value.display_text());
    s.inserted_rows.push_back(std::move(entry));
  }
  return s;
}

}  // namespace tw::session
