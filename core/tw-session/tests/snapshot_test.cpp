/*
 * Pins the exact text a ledger's staged snapshot gives. The first test checks the key text alone;
 * the others stage changes in a fresh ledger, take the snapshot and compare its JSON, so field
 * order and spacing count too. The key text checked first returns as pk_key and deleted_pks in the
 * later tests.
 */
#include "tw/session/snapshot.hpp"

#include <gtest/gtest.h>

#include "ledger_test_support.hpp"

namespace tw::session {
namespace {

using namespace tw::testing;

TEST(SnapshotKeyText, EscapesSeparatorsAndKeepsTheCallersOrder) {
  // N: marks a null and V: a value, so the text "NULL" stays distinct from a real null. The
  // percent sign is escaped along with = and &, so a literal "%3D" becomes "%253D" and cannot pass
  // for an escaped "=".
  const std::pair<KeyValues, std::string> cases[] = {
      {{{"id", i64(7)}, {"code", txt("a=b")}}, "id=V:7&code=V:a%3Db"},
      {{{"id", CellValue::null()}}, "id=N:"},
      {{{"z", i64(1)}, {"a", i64(2)}}, "z=V:1&a=V:2"},
      {{{"a%b&c=d", txt("100%&=")}}, "a%25b%26c%3Dd=V:100%25%26%3D"},
      {{{"f", f64(1.5)}}, "f=V:1.5"},  // display text, not the bit pattern
      {{{"n", txt("NULL")}}, "n=V:NULL"},
      {{{"\xc3\xa9", txt("\xe2\x82\xac%")}}, "\xc3\xa9=V:\xe2\x82\xac%25"},
      {{{"b", CellValue::binary({0xde, 0xad})}}, "b=V:\\xdead (2 B)"},
      {{}, ""},
  };
  for (const auto& [values, expected] : cases) EXPECT_EQ(snapshot_key_text(values), expected);
}

TEST(Snapshot, EmptyLedger) {
  EXPECT_EQ(PendingChangeLedger{}.staged_snapshot().to_json(),
            R"({"pending_count":0,"can_undo":false,"can_redo":false,"edits":[],)"
            R"("deleted_pks":[],"inserted_rows":[]})");
}

TEST(Snapshot, ListsVisibleEditsDeletesAndInsertsInTheirOrders) {
  PendingChangeLedger l;
  const Key composite = key_of({{"id", i64(7)}, {"code", txt("a=b")}});
  edit(l, composite, "name", txt("x"), CellValue::null());
  edit(l, composite, "memo", CellValue::null(), txt("NULL"));
  // The later delete of the same row hides this edit, and it is not counted: 2 edits + 2 deletes +
  // 2 inserts = 6.
  edit(l, key_of(i64(2)), "name", txt("x"), txt("hidden"));
  remove(l, key_of(i64(2)));
  remove(l, key_of(CellValue::null()));
  l.stage_insert("9", {{"b", CellValue::null()}, {"a", f64(0.5)}});
  l.stage_insert("10", {});

  // Output order is not staging order: memo precedes name, and temp ids compare as text, so "10"
  // precedes "9".
  EXPECT_EQ(
      l.staged_snapshot().to_json(),
      R"({"pending_count":6,"can_undo":true,"can_redo":false,"edits":[)"
      R"({"pk_key":"id=V:7&code=V:a%3Db","column":"memo","new_value":"NULL","is_null":false},)"
      R"({"pk_key":"id=V:7&code=V:a%3Db","column":"name","new_value":"NULL","is_null":true}],)"
      R"("deleted_pks":["id=V:2","id=N:"],)"  // i64:2 sorts before null:
      R"("inserted_rows":[{"temp_id":"10","values":{}},)"
      R"({"temp_id":"9","values":{"a":"0.5","b":"NULL"}}]})");
}

TEST(Snapshot, UndoingEverythingLeavesOnlyRedo) {
  PendingChangeLedger l;
  edit(l, key_of(i64(1)), "a", txt("x"), txt("y"));
  l.stage_insert("t", {});
  // Runs until undo() returns false, which takes back both the edit and the insert.
  while (l.undo()) {
  }
  EXPECT_EQ(l.staged_snapshot().to_json(),
            R"({"pending_count":0,"can_undo":false,"can_redo":true,"edits":[],)"
            R"("deleted_pks":[],"inserted_rows":[]})");
}

TEST(Snapshot, EscapesJsonInsideTexts) {
  PendingChangeLedger l;
  // The key text leaves the quote and backslash alone; only the JSON writing escapes them.
  edit(l, key_of(txt("q\"\\")), "c\n", txt(""), txt("\t"));
  const auto json = l.staged_snapshot().to_json();
  EXPECT_NE(json.find(R"({"pk_key":"id=V:q\"\\","column":"c\n","new_value":"\t","is_null":false})"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace tw::session
