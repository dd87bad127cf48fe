#pragma once

// StagedLedgerSnapshot: the flat view of a ledger that the host shows, with display texts
// instead of typed values and a key text per row ("id=V:7&code=V:a%3Db", "id=N:" for null).
// Never read back.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tw/core/json.hpp"
#include "tw/session/primary_key.hpp"

namespace tw::session {

struct StagedEditEntry {
  std::string pk_key;
  std::string column;
  std::string new_value;  // display text ("NULL" for null)
  bool is_null = false;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const StagedEditEntry&, const StagedEditEntry&) = default;
};

struct StagedInsertEntry {
  std::string temp_id;
  // Column -> display text, in bytewise column order; null is the text "NULL".
  std::vector<std::pair<std::string, std::string>> values;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const StagedInsertEntry&, const StagedInsertEntry&) = default;
};

struct StagedLedgerSnapshot {
  std::uint64_t pending_count = 0;
  bool can_undo = false;
  bool can_redo = false;
  std::vector<StagedEditEntry> edits;
  std::vector<std::string> deleted_pks;
  std::vector<StagedInsertEntry> inserted_rows;

  // Compact, keys in field order.
  void write_json(json::JsonWriter& w) const;
  std::string to_json() const;
  friend bool operator==(const StagedLedgerSnapshot&, const StagedLedgerSnapshot&) = default;
};

// The key text of a row: per pair "<column>=V:<display text>" or "<column>=N:" for null,
// joined with "&"; "%", "=" and "&" in names and texts written as %25, %3D and %26.
std::string snapshot_key_text(const KeyValues& pk_values);

}  // namespace tw::session
