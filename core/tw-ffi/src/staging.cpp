// The fourteen staging exports: cell edits, row deletes and row inserts of a table staged into
// the session's ledgers, undo, redo, snapshots and discards. Nothing here touches the database.

#include "staging.hpp"

#include <algorithm>
#include <utility>

#include "boundary.hpp"
#include "catalog.hpp"
#include "tw/core/json_parser.hpp"
#include "tw/core/json_record_reader.hpp"
#include "tw/core/unicode.hpp"
#include "tw_ffi.h"

namespace tw::ffi {

namespace {

using json::detail::err;
using json::detail::Field;
using json::detail::Parser;
using json::detail::R;
using session::KeyValues;
using session::PendingChangeLedger;
using session::PrimaryKeyRef;
using session::RowValues;

// Stages edits, deletes and inserts in memory, one ledger per schema and table, and answers with a
// JSON snapshot of the ledger concerned. An export copies its C strings, enters the session
// through its lock, checks and parses the arguments, turns texts into typed cells and only then
// picks a ledger, so a rejected argument leaves the session unchanged. Named-table staging uses
// that table's own ledger and makes the table current. Current-table staging, undo and redo may
// instead take over a ledger kept under the empty table name. The two discards return nothing.
constexpr std::string_view kTableEmpty = "table name cannot be empty";
constexpr std::string_view kPkColumnEmpty = "primary key column name cannot be empty";
constexpr std::string_view kColumnEmpty = "column name cannot be empty";
constexpr std::string_view kPkListEmpty = "primary key column list cannot be empty";
constexpr std::string_view kTempIdEmpty = "temp_id cannot be empty";

// ---- JSON readers -----------------------------------------------------------------------------

const Field<PkColumnInput> kPkFields[] = {
    {"col", true,
     [](Parser& p, PkColumnInput& r) -> R<void> {
       auto v = json::detail::read_string(p);
       if (!v) return err(v.error());
       r.col = std::move(*v);
       return {};
     }},
    {"val", false,
     [](Parser& p, PkColumnInput& r) -> R<void> {
       // A JSON null leaves the value without text, which parse_pk_pairs later treats as a null
       // key value; an empty string stays a real, empty text.
       auto v = json::detail::read_optional<std::string>(p, json::detail::read_string);
       if (!v) return err(v.error());
       r.val = std::move(*v);
       return {};
     }},
    {"is_null", false,
     [](Parser& p, PkColumnInput& r) -> R<void> {
       auto v = json::detail::read_bool(p);
       if (!v) return err(v.error());
       r.is_null = *v;
       return {};
     }},
};
constexpr std::string_view kPkExpecting = "struct PkColumnInput with 3 elements";

// An object, or the array [col, val, is_null] of which only "col" is required.
R<PkColumnInput> read_pk_column(Parser& p) {
  // The array form is matched by position, so the order of the entries in kPkFields is part of the
  // input format.
  return json::detail::read_record(p, "PkColumnInput", kPkExpecting, kPkFields, 1);
}

// Null and empty stay apart: {"a":null,"b":""} gives "a" no text and "b" an empty text, and
// typed_row depends on that difference.
R<ValueTexts> read_value_map(Parser& p) {
  return json::detail::read_map<ValueTexts>(p, [](Parser& q) {
    return json::detail::read_optional<std::string>(q, json::detail::read_string);
  });
}

// Reads a whole document with `read`; a failure is "<description> at line L column C".
template <class T>
std::expected<T, std::string> read_document(std::string_view text, R<T> (*read)(Parser&)) {
  Parser p(text, {});
  auto value = read(p);
  if (value) {
    // A value that parsed well still fails if anything but blank space follows it, as in "[] x";
    // the error then replaces the value and is reported like any other parse failure.
    if (auto e = p.end(); !e) value = err(e.error());
  }
  if (!value) {
    auto e = p.fix_position(value.error());
    return std::unexpected(json::ParseError{std::move(e.msg), e.line, e.column}.to_string());
  }
  return std::move(*value);
}

R<std::vector<PkColumnInput>> read_pk_list(Parser& p) {
  return json::detail::read_seq<PkColumnInput>(p, read_pk_column);
}

}  // namespace

std::expected<std::vector<PkColumnInput>, std::string> read_pk_columns(std::string_view json) {
  auto columns = read_document(json, read_pk_list);
  if (columns && std::ranges::any_of(*columns, [](const PkColumnInput& c) {
        return has_nul(c.col) || (c.val && has_nul(*c.val));
      })) {
    return std::unexpected(std::string(kNulCharacter));
  }
  return columns;
}

// Applies the same NUL rule as read_pk_columns to column names and to those values that have a
// text; null values have nothing to test.
std::expected<ValueTexts, std::string> read_value_texts(std::string_view json) {
  auto texts = read_document(json, read_value_map);
  if (texts && std::ranges::any_of(*texts, [](const auto& entry) {
        return has_nul(entry.first) || (entry.second && has_nul(*entry.second));
      })) {
    return std::unexpected(std::string(kNulCharacter));
  }
  return texts;
}

// ---- Ledger lookups ---------------------------------------------------------------------------

bool is_live(const PendingChangeLedger& ledger) {
  // The stacks first: they are cheap, and a ledger with pending changes always has a step.
  return ledger.can_undo() || ledger.can_redo() || ledger.pending_count() > 0;
}

// Picks a ledger for changing, in this order: the table's own if live, a live one under the same
// schema and the empty table name, the table's own even if not live, and last a new empty one.
// With nothing live under ("public", "users") but one edit under ("public", ""), that ledger moves
// to ("public", "users") and its old key disappears. A ledger whose only edit was undone is still
// live, because it can redo.
PendingChangeLedger& resolve_ledger_mut(SessionState& session, std::string_view schema,
                                        std::string_view table) {
  TableKey key{normalize_schema(session, schema), std::string(table)};
  auto own = session.ledgers.find(key);
  const bool own_live = own != session.ledgers.end() && is_live(own->second);
  if (!own_live && !table.empty()) {
    auto unkeyed = session.ledgers.find(TableKey{key.first, std::string()});
    if (unkeyed != session.ledgers.end() && is_live(unkeyed->second)) {
      // The ledger is moved out before the erase, which destroys the entry it came from.
      PendingChangeLedger taken = std::move(unkeyed->second);
      session.ledgers.erase(unkeyed);
      // The table may already have a ledger that is not live, so the entry must be overwritten; an
      // insert that keeps existing entries would lose the one just taken.
      return session.ledgers.insert_or_assign(std::move(key), std::move(taken)).first->second;
    }
  }
  if (own != session.ledgers.end()) return own->second;
  return session.ledgers.try_emplace(std::move(key)).first->second;
}

// Follows the same order of preference as resolve_ledger_mut but changes nothing: a ledger under
// the empty table name is reported where it lies, and no empty ledger is created. The returned
// pointer refers into the session's map, so it is good only while that entry stays there.
std::optional<FoundLedger> resolve_ledger_ref_with_key(const SessionState& session,
                                                       std::string_view schema,
                                                       std::string_view table) {
  TableKey key{normalize_schema(session, schema), std::string(table)};
  auto own = session.ledgers.find(key);
  if (own != session.ledgers.end() && is_live(own->second)) {
    return FoundLedger{&own->second, std::move(key)};
  }
  if (!table.empty()) {
    TableKey unkeyed_key{key.first, std::string()};
    auto unkeyed = session.ledgers.find(unkeyed_key);
    if (unkeyed != session.ledgers.end() && is_live(unkeyed->second)) {
      // The key returned is the one the ledger is really stored under, which here differs from the
      // table that was asked for.
      return FoundLedger{&unkeyed->second, std::move(unkeyed_key)};
    }
  }
  if (own != session.ledgers.end()) return FoundLedger{&own->second, std::move(key)};
  return std::nullopt;
}

namespace {

// ---- Typing and argument checks ---------------------------------------------------------------

bool blank(std::string_view text) {
  return unicode::is_blank(text);
}

// A current-table value: exactly "NULL" is null.
CellValue typed_current(const SessionState& session, std::string_view column,
                        std::string_view text) {
  // Case and spaces count: "NULL" is null, "null" is ordinary text. The four letters NULL
  // therefore cannot be staged as text through this path; the calls with separate null flags can
  // do that.
  return typed_value(session, {}, {}, column, text, text == "NULL");
}

// One row key in the two forms the ledger's stage calls take: a reference to the row, and the
// typed column values it was built from.
struct PrimaryKey {
  PrimaryKeyRef pk;
  KeyValues values;
};

PrimaryKey single_key(const SessionState& session, const std::string& column,
                      std::string_view text) {
  CellValue cell = typed_current(session, column, text);
  // The reference is built while the cell still holds its value; the next line moves the cell
  // away.
  PrimaryKeyRef pk = PrimaryKeyRef::single(column, cell);
  return PrimaryKey{std::move(pk), KeyValues{{column, std::move(cell)}}};
}

// Rejects unreadable JSON, an empty list and a blank column name, each with an invalid-argument
// error. A key of several columns keeps the order of the JSON list.
CallResult<PrimaryKey> parse_pk_pairs(const SessionState& session, std::string_view schema,
                                      std::string_view table, std::string_view json) {
  auto columns = read_pk_columns(json);
  if (!columns) {
    return call_error(code::kInvalidArgument, "invalid primary key JSON: " + columns.error());
  }
  if (columns->empty()) return call_error(code::kInvalidArgument, std::string(kPkListEmpty));
  KeyValues values;
  values.reserve(columns->size());
  for (PkColumnInput& c : *columns) {
    if (blank(c.col)) return call_error(code::kInvalidArgument, std::string(kPkColumnEmpty));
    // The flag wins over a given text: {"col":"id","val":"7","is_null":true} is a null key value,
    // and so is {"col":"id"} alone.
    const bool is_null = c.is_null || !c.val;
    // The column name is needed for typing here, so it may be moved into the list only on the next
    // line.
    CellValue cell = typed_value(session, schema, table, c.col, c.val.value_or(""), is_null);
    values.emplace_back(std::move(c.col), std::move(cell));
  }
  PrimaryKeyRef pk = PrimaryKeyRef::from_pairs(values);
  return PrimaryKey{std::move(pk), std::move(values)};
}

// Only a missing text makes a cell null. The string "NULL" inside the JSON is passed on as text,
// unlike in typed_current.
RowValues typed_row(const SessionState& session, std::string_view schema, std::string_view table,
                    ValueTexts texts) {
  RowValues row;
  for (auto& [column, text] : texts) {
    CellValue cell = typed_value(session, schema, table, column, text.value_or(""), !text);
    // The end hint saves searching when columns arrive in ascending order; a wrong hint costs time
    // but does not misplace an entry.
    row.emplace_hint(row.end(), column, std::move(cell));
  }
  return row;
}

CallResult<RowValues> parse_original_row(const SessionState& session, std::string_view schema,
                                         std::string_view table, std::string_view json) {
  // Blank text means the caller has no original row to give, so the delete is staged with an empty
  // one instead of failing as bad JSON.
  if (blank(json)) return RowValues{};
  auto texts = read_value_texts(json);
  if (!texts) {
    return call_error(code::kInvalidArgument, "invalid original_row_json: " + texts.error());
  }
  return typed_row(session, schema, table, std::move(*texts));
}

// The named-table calls make their table the current one and stage into its own ledger.
PendingChangeLedger& named_ledger(SessionState& session, std::string_view schema,
                                  const std::string& table) {
  // Normalized first, because normalize_schema reads the session whose current schema is replaced
  // on the next line.
  std::string normalized = normalize_schema(session, schema);
  session.current_schema = normalized;
  session.current_table = table;
  // Creates an empty ledger when the table has none. Unlike resolve_ledger_mut, it leaves a ledger
  // under the empty table name where it is.
  return session.ledgers[TableKey{std::move(normalized), table}];
}

PendingChangeLedger& current_ledger(SessionState& session) {
  const std::string schema = session.current_schema;
  const std::string table = session.current_table;
  return resolve_ledger_mut(session, schema, table);
}

// The reply describes the whole ledger after the call, not just the latest change, so a caller can
// replace its view instead of merging.
char* snapshot_reply(const PendingChangeLedger& ledger) {
  return json_ok([&](json::JsonWriter& w) { ledger.staged_snapshot().write_json(w); });
}

// ---- The calls --------------------------------------------------------------------------------

struct EditArgs {
  // The export fills these fields by position and all are strings, so swapping two would still
  // compile and silently exchange their texts.
  std::string pk_column;
  std::string pk_value;
  std::string column;
  std::string old_value;
  std::string new_value;
};

char* stage_edit(SessionState& s, EditArgs a) {
  if (blank(a.pk_column)) return json_err(code::kInvalidArgument, kPkColumnEmpty);
  if (blank(a.column)) return json_err(code::kInvalidArgument, kColumnEmpty);
  PrimaryKey key = single_key(s, a.pk_column, a.pk_value);
  CellValue old_cell = typed_current(s, a.column, a.old_value);
  CellValue new_cell = typed_current(s, a.column, a.new_value);
  // Resolved after the checks and the typing, since this step can move or create a ledger.
  PendingChangeLedger& ledger = current_ledger(s);
  ledger.stage_edit(std::move(key.pk), std::move(key.values), std::move(a.column),
                    std::move(old_cell), std::move(new_cell));
  return snapshot_reply(ledger);
}

// The old and new values each carry their own null flag, so the text "NULL" can be staged as text
// and a null needs no special word.
struct EditPkArgs {
  std::string schema;
  std::string table;
  std::string pk_json;
  std::string column;
  std::string old_value;
  bool old_is_null;
  std::string new_value;
  bool new_is_null;
};

char* stage_edit_pk(SessionState& s, EditPkArgs a) {
  if (blank(a.table)) return json_err(code::kInvalidArgument, kTableEmpty);
  if (blank(a.column)) return json_err(code::kInvalidArgument, kColumnEmpty);
  auto key = parse_pk_pairs(s, a.schema, a.table, a.pk_json);
  if (!key) return json_err(key.error());
  CellValue old_cell = typed_value(s, a.schema, a.table, a.column, a.old_value, a.old_is_null);
  CellValue new_cell = typed_value(s, a.schema, a.table, a.column, a.new_value, a.new_is_null);
  // Comes last because it changes the session's current table: a blank column or a bad key returns
  // earlier and leaves the current table alone.
  PendingChangeLedger& ledger = named_ledger(s, a.schema, a.table);
  ledger.stage_edit(std::move(key->pk), std::move(key->values), std::move(a.column),
                    std::move(old_cell), std::move(new_cell));
  return snapshot_reply(ledger);
}

char* stage_delete(SessionState& s, const std::string& pk_column, const std::string& pk_value,
                   const std::string& row_json) {
  if (blank(pk_column)) return json_err(code::kInvalidArgument, kPkColumnEmpty);
  PrimaryKey key = single_key(s, pk_column, pk_value);
  // The row is typed against the current table, as the key is, but its nulls follow the JSON rule:
  // null is null, "NULL" is text.
  auto row = parse_original_row(s, {}, {}, row_json);
  if (!row) return json_err(row.error());
  PendingChangeLedger& ledger = current_ledger(s);
  ledger.stage_delete(std::move(key.pk), std::move(key.values), std::move(*row));
  return snapshot_reply(ledger);
}

char* stage_delete_pk(SessionState& s, const std::string& schema, const std::string& table,
                      const std::string& pk_json, const std::string& row_json) {
  if (blank(table)) return json_err(code::kInvalidArgument, kTableEmpty);
  auto key = parse_pk_pairs(s, schema, table, pk_json);
  if (!key) return json_err(key.error());
  // Parsed before named_ledger, so an unreadable row neither switches the current table nor
  // creates a ledger.
  auto row = parse_original_row(s, schema, table, row_json);
  if (!row) return json_err(row.error());
  PendingChangeLedger& ledger = named_ledger(s, schema, table);
  ledger.stage_delete(std::move(key->pk), std::move(key->values), std::move(*row));
  return snapshot_reply(ledger);
}

// Both inserts; an empty table means the current table.
char* stage_insert_for(SessionState& s, const std::string& schema, const std::string& table,
                       std::string temp_id, const std::string& values_json) {
  if (blank(temp_id)) return json_err(code::kInvalidArgument, kTempIdEmpty);
  auto texts = read_value_texts(values_json);
  if (!texts) return json_err(code::kInvalidArgument, "invalid insert values: " + texts.error());
  RowValues values = typed_row(s, schema, table, std::move(*texts));
  // Only the exact empty name selects the current table here. An empty JSON object passes the
  // checks too and is staged as a row without values.
  PendingChangeLedger& ledger = table.empty() ? current_ledger(s) : named_ledger(s, schema, table);
  ledger.stage_insert(std::move(temp_id), std::move(values));
  return snapshot_reply(ledger);
}

// With nothing to undo or redo the call still answers with a snapshot. It does not switch the
// current table, but resolving may move a ledger to this table or create an empty one.
char* step(SessionState& s, const std::string& schema, const std::string& table, bool redo) {
  PendingChangeLedger& ledger = resolve_ledger_mut(s, schema, table);
  if (redo) {
    ledger.redo();
  } else {
    ledger.undo();
  }
  return snapshot_reply(ledger);
}

char* snapshot(const SessionState& s, const std::string& schema, const std::string& table) {
  const auto found = resolve_ledger_ref_with_key(s, schema, table);
  // A pair without a ledger gets the snapshot of a temporary empty one, so reading adds nothing to
  // the session.
  if (!found) return snapshot_reply(PendingChangeLedger{});
  return snapshot_reply(*found->ledger);
}

// Drops exactly the ledger that a snapshot of the pair would have read.
void discard_table(SessionState& s, const std::string& schema, const std::string& table) {
  const std::string normalized = normalize_schema(s, schema);
  auto own = s.ledgers.find(TableKey{normalized, table});
  bool removed_live = false;
  if (own != s.ledgers.end()) {
    // Liveness must be read before the erase. If the table's own ledger was live, only that one
    // goes; if it was missing or not live, the one under the empty table name goes as well, since
    // a snapshot would have shown it.
    removed_live = is_live(own->second);
    s.ledgers.erase(own);
  }
  if (removed_live || table.empty()) return;
  s.ledgers.erase(TableKey{normalized, std::string()});
}

// Runs a call without reply under the session's lock; an unknown handle or a poisoned lock does
// nothing.
template <class Body>
void with_session_silently(std::uint64_t handle, Body&& body) {
  // The lock result stays in scope while the body runs, so the session remains locked until the
  // body returns.
  auto locked = lock_session(handle);
  if (locked) std::forward<Body>(body)(**locked);
}

}  // namespace

}  // namespace tw::ffi

using namespace tw::ffi;

extern "C" {

char* tw_session_stage_edit_json(uint64_t session, const char* pk_column, const char* pk_value,
                                 const char* column, const char* old_value, const char* new_value) {
  return trap_text([&] {
    // The texts are copied before the session is entered, so the session's lock is not held for
    // that work.
    EditArgs args{read_text(pk_column), read_text(pk_value), read_text(column),
                  read_text(old_value), read_text(new_value)};
    return with_session(session, [&](SessionState& s) { return stage_edit(s, std::move(args)); });
  });
}

char* tw_session_stage_delete_json(uint64_t session, const char* pk_column, const char* pk_value,
                                   const char* original_row_json) {
  return trap_text([&] {
    const std::string col = read_text(pk_column);
    const std::string val = read_text(pk_value);
    const std::string row = read_text(original_row_json);
    return with_session(session, [&](SessionState& s) { return stage_delete(s, col, val, row); });
  });
}

char* tw_session_stage_insert_json(uint64_t session, const char* temp_id, const char* values_json) {
  return trap_text([&] {
    std::string id = read_text(temp_id);
    const std::string values = read_text(values_json);
    return with_session(session, [&](SessionState& s) {
      // The two empty arguments are the schema and table, which makes this insert go to the
      // current table.
      return stage_insert_for(s, {}, {}, std::move(id), values);
    });
  });
}

char* tw_session_undo_json(uint64_t session) {
  return trap_text([&] {
    return with_session(session, [](SessionState& s) {
      // Undo works on whichever table was made current last, which a named-table staging call may
      // have changed since the previous undo.
      return step(s, std::string(s.current_schema), std::string(s.current_table), false);
    });
  });
}

char* tw_session_redo_json(uint64_t session) {
  return trap_text([&] {
    return with_session(session, [](SessionState& s) {
      return step(s, std::string(s.current_schema), std::string(s.current_table), true);
    });
  });
}

char* tw_session_staged_snapshot_json(uint64_t session) {
  return trap_text([&] {
    return with_session(
        session, [](SessionState& s) { return snapshot(s, s.current_schema, s.current_table); });
  });
}

char* tw_session_stage_edit_pk_json(uint64_t session, const char* schema, const char* table,
                                    const char* pk_json, const char* column, const char* old_value,
                                    int32_t old_is_null, const char* new_value,
                                    int32_t new_is_null) {
  return trap_text([&] {
    // Any non-zero flag counts as null; the text passed beside it still has to be read but does
    // not decide nullness.
    EditPkArgs args{read_text(schema),    read_text(table), read_text(pk_json),   read_text(column),
                    read_text(old_value), old_is_null != 0, read_text(new_value), new_is_null != 0};
    return with_session(session,
                        [&](SessionState& s) { return stage_edit_pk(s, std::move(args)); });
  });
}

char* tw_session_stage_delete_pk_json(uint64_t session, const char* schema, const char* table,
                                      const char* pk_json, const char* original_row_json) {
  return trap_text([&] {
    const std::string sch = read_text(schema);
    const std::string tab = read_text(table);
    const std::string pk = read_text(pk_json);
    const std::string row = read_text(original_row_json);
    return with_session(session,
                        [&](SessionState& s) { return stage_delete_pk(s, sch, tab, pk, row); });
  });
}

char* tw_session_stage_insert_table_json(uint64_t session, const char* schema, const char* table,
                                         const char* temp_id, const char* values_json) {
  return trap_text([&] {
    const std::string sch = read_text(schema);
    const std::string tab = read_text(table);
    std::string id = read_text(temp_id);
    const std::string values = read_text(values_json);
    return with_session(session, [&](SessionState& s) {
      // Must stand before stage_insert_for, which reads an empty table as the current one; without
      // it, a call with no table name would stage into whichever table is current.
      if (blank(tab)) return json_err(code::kInvalidArgument, kTableEmpty);
      return stage_insert_for(s, sch, tab, std::move(id), values);
    });
  });
}

char* tw_session_undo_table_json(uint64_t session, const char* schema, const char* table) {
  return trap_text([&] {
    const std::string sch = read_text(schema);
    const std::string tab = read_text(table);
    // An empty table name does not mean the current table here: it goes to step unchanged and
    // addresses the ledger stored under the empty name.
    return with_session(session, [&](SessionState& s) { return step(s, sch, tab, false); });
  });
}

char* tw_session_redo_table_json(uint64_t session, const char* schema, const char* table) {
  return trap_text([&] {
    const std::string sch = read_text(schema);
    const std::string tab = read_text(table);
    return with_session(session, [&](SessionState& s) { return step(s, sch, tab, true); });
  });
}

char* tw_session_staged_snapshot_table_json(uint64_t session, const char* schema,
                                            const char* table) {
  return trap_text([&] {
    const std::string sch = read_text(schema);
    const std::string tab = read_text(table);
    return with_session(session, [&](SessionState& s) { return snapshot(s, sch, tab); });
  });
}

void tw_session_discard_staged(uint64_t session) {
  // Drops the ledgers of all tables in the session together with their undo and redo steps; the
  // current schema and table stay as they are.
  trap_void([&] { with_session_silently(session, [](SessionState& s) { s.ledgers.clear(); }); });
}

void tw_session_discard_staged_table(uint64_t session, const char* schema, const char* table) {
  trap_void([&] {
    const std::string sch = read_text(schema);
    const std::string tab = read_text(table);
    with_session_silently(session, [&](SessionState& s) { discard_table(s, sch, tab); });
  });
}

}  // extern "C"
