#pragma once

// The staging calls' shared pieces: the readers of the host's JSON arguments (primary-key lists,
// row and insert values) and the two ledger lookups of a session, which the commit and preview
// calls use too; and the refusal of U+0000 in a name or value, which the browse call shares.
//
// A session keeps one ledger per (normalised schema, table as passed). The ledger with an empty
// table is the schema's unkeyed ledger: current-table calls stage there while the session has no
// current table, and the first lookup of a named table whose own ledger is not live takes it
// over (for change) or reads it (for reading).

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry.hpp"
#include "tw/session/ledger.hpp"

namespace tw::ffi {

// A JSON string may carry U+0000 (as \u0000); no SQL statement can, and a host reading a reply
// as a C string would get it cut there, so no name or value that becomes SQL may hold it.
inline constexpr std::string_view kNulCharacter = "a name or value holds a NUL character (U+0000)";

inline bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// One column of a primary-key list: {"col","val","is_null"} (val and is_null may be absent) or
// the array [col, val, is_null] whose last one or two elements may be left out.
struct PkColumnInput {
  std::string col;
  std::optional<std::string> val;  // absent or null: a null key value
  bool is_null = false;

  friend bool operator==(const PkColumnInput&, const PkColumnInput&) = default;
};

// Column name to its value text (none for JSON null), ordered bytewise by column name.
using ValueTexts = std::map<std::string, std::optional<std::string>, std::less<>>;

// A JSON array of primary-key columns, each column at most once per entry; the failure is the
// reader's description with its line and column. A name or value holding U+0000 is refused (no
// SQL text can carry it).
std::expected<std::vector<PkColumnInput>, std::string> read_pk_columns(std::string_view json);

// A JSON object of column to string or null; a column given twice keeps its last value. Any
// other value (number, boolean, array, object) is refused, and so is a blank text, and a name
// or value holding U+0000.
std::expected<ValueTexts, std::string> read_value_texts(std::string_view json);

// Pending changes, or an undo or redo step to take.
bool is_live(const session::PendingChangeLedger& ledger);

// The ledger that a change (a current-table staging call, an undo or a redo) goes to: the key's
// own when it is live or the table is empty; otherwise the schema's live unkeyed ledger, moved
// under the key; otherwise the key's own, created empty when missing.
session::PendingChangeLedger& resolve_ledger_mut(SessionState& session, std::string_view schema,
                                                 std::string_view table);

struct FoundLedger {
  const session::PendingChangeLedger* ledger;
  TableKey key;  // where it was found: the named table or the schema's unkeyed ledger
};

// The ledger that a snapshot, preview or commit reads: the key's own when it is live; else,
// for a named table, the schema's live unkeyed ledger; else the key's own empty one; else none.
// Creates nothing.
std::optional<FoundLedger> resolve_ledger_ref_with_key(const SessionState& session,
                                                       std::string_view schema,
                                                       std::string_view table);

}  // namespace tw::ffi
