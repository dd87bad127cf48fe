// The staging calls on SQLite sessions: their checks and messages, the JSON readers, typing by
// the cached column types, the ledger table with its unkeyed ledger, and the current table.

#include "staging.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::execute;
using testing::last_error_text;
using testing::read_state;
using testing::take;

// The reply for a ledger with neither changes nor history. A ledger whose last step was undone
// differs from it in can_redo, which is then true.
constexpr const char* kEmpty =
    R"({"pending_count":0,"can_undo":false,"can_redo":false,"edits":[],"deleted_pks":[],)"
    R"("inserted_rows":[]})";

// Keys of the session's ledgers, "schema|table" each.
std::vector<std::string> ledger_keys(std::uint64_t s) {
  // Ledgers without any changes are listed too, so tests can see when a call creates an entry and
  // when it drops one.
  return read_state(s, [](const SessionState& state) {
    std::vector<std::string> keys;
    for (const auto& [key, ledger] : state.ledgers) keys.push_back(key.first + "|" + key.second);
    return keys;
  });
}

// Gives "main|" while no table is current, as on a new SQLite session, and "main|t" once t is.
std::string current_of(std::uint64_t s) {
  return read_state(s, [](const SessionState& state) {
    return state.current_schema + "|" + state.current_table;
  });
}

// An in-memory session with t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER) introspected.
class StagingTest : public ::testing::Test {
 protected:
  // The introspection caches the column types by which staged texts are typed; the tests that
  // expect n or id as int64 depend on it. If the open fails, the assertion ends SetUp and the test
  // body is not run.
  void SetUp() override {
    s_ = tw_sqlite_open(":memory:");
    ASSERT_NE(s_, 0u);
    execute(s_, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)");
    take(tw_session_introspect_schema_json(s_, ""));
  }
  void TearDown() override { tw_session_close(s_); }

  std::uint64_t s_ = 0;
};

// One refused call. The session is a parameter, so the cases can be listed apart from the session
// they run on. The message is the complete text in the first test that uses this type and just its
// opening part in the second.
struct ErrorCase {
  const char* what;
  std::function<char*(std::uint64_t)> call;
  const char* message;
};

// Some cases break several arguments at once, and the message they expect then fixes the order of
// the checks as well as their wording.
TEST_F(StagingTest, RefusesBlankNamesAndUnreadableJsonChangingNothing) {
  const ErrorCase cases[] = {
      {"edit, blank key column",
       [](std::uint64_t s) { return tw_session_stage_edit_json(s, " ", "1", "name", "a", "b"); },
       "primary key column name cannot be empty"},
      {"edit, blank key column before blank column",
       [](std::uint64_t s) { return tw_session_stage_edit_json(s, "", "1", "", "a", "b"); },
       "primary key column name cannot be empty"},
      {"edit, blank column",
       [](std::uint64_t s) { return tw_session_stage_edit_json(s, "id", "1", "\t", "a", "b"); },
       "column name cannot be empty"},
      {"delete, blank key column",
       [](std::uint64_t s) { return tw_session_stage_delete_json(s, nullptr, "1", "{}"); },
       "primary key column name cannot be empty"},
      {"delete, unreadable row",
       [](std::uint64_t s) { return tw_session_stage_delete_json(s, "id", "1", "[]"); },
       "invalid original_row_json: invalid type: sequence, expected a map at line 1 column 0"},
      {"insert, blank id",
       [](std::uint64_t s) { return tw_session_stage_insert_json(s, " ", "{}"); },
       "temp_id cannot be empty"},
      {"insert, blank values",
       [](std::uint64_t s) { return tw_session_stage_insert_json(s, "r1", "  "); },
       "invalid insert values: EOF while parsing a value at line 1 column 2"},
      {"insert, number value",
       [](std::uint64_t s) { return tw_session_stage_insert_json(s, "r1", R"({"n":1})"); },
       "invalid insert values: invalid type: integer `1`, expected a string at line 1 column 6"},
      {"named edit, blank table before everything",
       [](std::uint64_t s) {
         // Table, key list and column are all bad here, and the table is the one reported.
         return tw_session_stage_edit_pk_json(s, "", " ", "x", "", "a", 0, "b", 0);
       },
       "table name cannot be empty"},
      {"named edit, blank column before the key list",
       [](std::uint64_t s) {
         // The key list "x" is not JSON at all, yet the blank column is reported: names are
         // checked before the key list is parsed.
         return tw_session_stage_edit_pk_json(s, "", "t", "x", " ", "a", 0, "b", 0);
       },
       "column name cannot be empty"},
      {"named edit, empty key list",
       [](std::uint64_t s) {
         // An empty list is readable JSON but would identify no row, so it is refused with a
         // message of its own, without the JSON prefix.
         return tw_session_stage_edit_pk_json(s, "", "t", "[]", "name", "a", 0, "b", 0);
       },
       "primary key column list cannot be empty"},
      {"named edit, blank key column",
       [](std::uint64_t s) {
         return tw_session_stage_edit_pk_json(s, "", "t", R"([{"col":" ","val":"1"}])", "name", "a",
                                              0, "b", 0);
       },
       "primary key column name cannot be empty"},
      {"named edit, number as key value",
       [](std::uint64_t s) {
         // The column counts characters from 1 up to the end of the offending value: the 7 is the
         // 20th character of the list.
         return tw_session_stage_edit_pk_json(s, "", "t", R"([{"col":"id","val":7}])", "name", "a",
                                              0, "b", 0);
       },
       "invalid primary key JSON: invalid type: integer `7`, expected a string at line 1 column "
       "20"},
      {"named delete, blank table",
       [](std::uint64_t s) { return tw_session_stage_delete_pk_json(s, "", "", "[]", ""); },
       "table name cannot be empty"},
      {"named delete, key list before row",
       [](std::uint64_t s) { return tw_session_stage_delete_pk_json(s, "", "t", "{}", "x"); },
       "invalid primary key JSON: invalid type: map, expected a sequence at line 1 column 0"},
      {"named delete, unreadable row",
       [](std::uint64_t s) {
         // The key list is good here, so the check gets as far as the row. The word true ends at
         // the 9th character, which is the column reported.
         return tw_session_stage_delete_pk_json(s, "", "t", R"([["id","1"]])", R"({"a":true})");
       },
       "invalid original_row_json: invalid type: boolean `true`, expected a string at line 1 "
       "column 9"},
      {"named insert, blank table before blank id",
       [](std::uint64_t s) { return tw_session_stage_insert_table_json(s, "", " ", "", ""); },
       "table name cannot be empty"},
      {"named insert, blank id",
       [](std::uint64_t s) { return tw_session_stage_insert_table_json(s, "", "t", "", "{}"); },
       "temp_id cannot be empty"},
      {"named insert, nested value",
       [](std::uint64_t s) {
         // For an opening brace or bracket the column is the one before it: the inner brace is the
         // 6th character and the message says 5. In the same way a wrong outermost value is
         // reported at column 0.
         return tw_session_stage_insert_table_json(s, "", "t", "r", R"({"a":{}})");
       },
       "invalid insert values: invalid type: map, expected a string at line 1 column 5"},
  };
  // All cases run on one session with nothing staged, so the first call that left a ledger behind
  // or moved the current table would show up under its own name.
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(take(c.call(s_)), error_json("invalid_argument", c.message)) << c.what;
    EXPECT_EQ(last_error_text(), c.message) << c.what;
    EXPECT_TRUE(ledger_keys(s_).empty()) << c.what;
    EXPECT_EQ(current_of(s_), "main|") << c.what;
  }
}

// No SQL statement can carry U+0000: a staged text holding it would make every commit of its
// ledger fail. It is refused at staging, in every JSON argument that carries names or values.
TEST_F(StagingTest, RefusesANulCharacterInAnyStagedNameOrValueChangingNothing) {
  // The reply to this insert doubles as the snapshot of t, and after every refused call the ledger
  // must still read exactly like it.
  const std::string staged =
      take(tw_session_stage_insert_table_json(s_, "", "t", "ok", R"({"id":"1","name":"a"})"));
  // Cases that name a table use u while t is current. A call that got past its checks would leave
  // a ledger "main|u" or make u current, and both are looked at below.
  const ErrorCase cases[] = {
      {"insert value",
       [](std::uint64_t s) {
         // The raw string holds the six characters of the JSON escape, not a NUL byte, so the C
         // string is passed whole and the character appears when the JSON is decoded.
         return tw_session_stage_insert_json(s, "r", R"({"name":"a\u0000b"})");
       },
       "invalid insert values: "},
      {"insert column",
       [](std::uint64_t s) { return tw_session_stage_insert_json(s, "r", R"({"na\u0000":"a"})"); },
       "invalid insert values: "},
      {"named insert value",
       [](std::uint64_t s) {
         return tw_session_stage_insert_table_json(s, "", "u", "r", R"({"name":"\u0000"})");
       },
       "invalid insert values: "},
      {"delete row value",
       [](std::uint64_t s) {
         return tw_session_stage_delete_json(s, "id", "1", R"({"id":"1","name":"a\u0000"})");
       },
       "invalid original_row_json: "},
      {"named delete key value",
       [](std::uint64_t s) {
         return tw_session_stage_delete_pk_json(s, "", "u", R"([["id","1\u0000"]])", "");
       },
       "invalid primary key JSON: "},
      {"named delete key column",
       [](std::uint64_t s) {
         return tw_session_stage_delete_pk_json(s, "", "u", R"([{"col":"\u0000id","val":"1"}])",
                                                "");
       },
       "invalid primary key JSON: "},
      {"named delete row column",
       [](std::uint64_t s) {
         // The value is null here, so it is the column name alone that gets the row refused.
         return tw_session_stage_delete_pk_json(s, "", "u", R"([["id","1"]])",
                                                R"({"\u0000":null})");
       },
       "invalid original_row_json: "},
      {"named edit key value, even one marked null",
       [](std::uint64_t s) {
         // The third element marks the key as null, which would make its text irrelevant, but the
         // text is checked all the same.
         return tw_session_stage_edit_pk_json(s, "", "u", R"([["id","\u0000",true]])", "name", "a",
                                              0, "b", 0);
       },
       "invalid primary key JSON: "},
  };
  for (const ErrorCase& c : cases) {
    const std::string message =
        std::string(c.message) + "a name or value holds a NUL character (U+0000)";
    EXPECT_EQ(take(c.call(s_)), error_json("invalid_argument", message)) << c.what;
    EXPECT_EQ(take(tw_session_staged_snapshot_table_json(s_, "", "t")), staged) << c.what;
    EXPECT_EQ(ledger_keys(s_), std::vector<std::string>{"main|t"}) << c.what;
    EXPECT_EQ(current_of(s_), "main|t") << c.what;
  }
  // The one step on the undo stack is still the first insert's.
  EXPECT_EQ(take(tw_session_undo_table_json(s_, "", "t")),
            R"({"pending_count":0,"can_undo":false,"can_redo":true,"edits":[],"deleted_pks":[],)"
            R"("inserted_rows":[]})");
}

TEST_F(StagingTest, UnknownSessionsFailAndDiscardsStaySilent) {
  constexpr std::uint64_t kUnknown = 987654321;
  EXPECT_EQ(take(tw_session_undo_json(kUnknown)),
            error_json("not_found", "invalid session handle"));
  EXPECT_EQ(take(tw_session_staged_snapshot_table_json(kUnknown, "", "t")),
            error_json("not_found", "invalid session handle"));
  // The blank temp_id sets a known last error. Had one of the discards below recorded its unknown
  // handle, that text would have been replaced.
  take(tw_session_stage_insert_json(s_, "", "{}"));  // leaves a message behind
  tw_session_discard_staged(kUnknown);
  tw_session_discard_staged_table(kUnknown, "", "t");
  EXPECT_EQ(last_error_text(), "temp_id cannot be empty");
}

TEST(PkColumnReader, ReadsObjectsAndArraysWithDefaults) {
  // Covers both forms of an entry: an object with its fields in any order and unknown ones
  // skipped, and an array read by position as col, val, is_null. A missing or null val becomes
  // nullopt, a missing is_null becomes false, and a val is kept even when is_null is true, as for
  // c and f.
  auto read = read_pk_columns(
      R"([{"col":"a"}, {"col":"b","val":"1","other":[1,{}]}, {"is_null":true,"val":"2","col":"c"},
          ["d"], ["e", null], ["f", "3", true]])");
  ASSERT_TRUE(read.has_value()) << read.error();
  const std::vector<PkColumnInput> expected{{"a", std::nullopt, false}, {"b", "1", false},
                                            {"c", "2", true},           {"d", std::nullopt, false},
                                            {"e", std::nullopt, false}, {"f", "3", true}};
  EXPECT_EQ(*read, expected);
}

// The columns show where reading stops: 17 is the closing quote of the second "col", and 12 is the
// brace that ends an object without one. An array may hold three elements at most, so the fourth
// is reported as trailing characters.
TEST(PkColumnReader, RefusesMalformedEntries) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"col":"a","col":"b"}])", "duplicate field `col` at line 1 column 17"},
      {R"([{"val":"1"}])", "missing field `col` at line 1 column 12"},
      {R"([[]])",
       "invalid length 0, expected struct PkColumnInput with 3 elements at line 1 "
       "column 3"},
      {R"([["a","1",false,4]])", "trailing characters at line 1 column 17"},
      {R"([{"col":"a","is_null":1}])",
       "invalid type: integer `1`, expected a boolean at line 1 "
       "column 23"},
      {R"([{"col":"a"}] x)", "trailing characters at line 1 column 15"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [json, message] : cases) {
    auto read = read_pk_columns(json);
    ASSERT_FALSE(read.has_value()) << json;
    EXPECT_EQ(read.error(), message) << json;
  }
}

TEST(ValueTextsReader, KeepsTheLastOfARepeatedColumnAndNulls) {
  // A repeated column is accepted here, unlike a repeated field in a key entry: b is first 2, then
  // 3, and 3 stays. Null becomes nullopt and remains distinct from the empty string, and an empty
  // column name is allowed.
  auto read = read_value_texts(R"( {"b":"2","a":null,"b":"3","":""} )");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (ValueTexts{{"", ""}, {"a", std::nullopt}, {"b", "3"}}));
}

TEST_F(StagingTest, CurrentTableCallsTypeValuesAndReadNullExactly) {
  // Building the browse SQL makes t the current table. The calls below name no table and would
  // otherwise stage into the unkeyed ledger.
  take(tw_session_build_browse_sql_json(s_, "", "t", "", "", "", 0, 0, 0));
  // These calls have no null flags, so the exact text NULL stands for null. The old value 5 is
  // typed as an integer because n is an INTEGER column.
  EXPECT_EQ(
      take(tw_session_stage_edit_json(s_, "id", "1", "n", "5", "NULL")),
      R"({"pending_count":1,"can_undo":true,"can_redo":false,"edits":[{"pk_key":"id=V:1",)"
      R"("column":"n","new_value":"NULL","is_null":true}],"deleted_pks":[],"inserted_rows":[]})");
  // Tests the key and the new value separately: NULL as a key becomes a null key, while the
  // lowercase null stays text.
  take(tw_session_stage_edit_json(s_, "id", "NULL", "name", "a", "null"));
  // One leading space is enough to keep both as text, even for the INTEGER key column, where the
  // text does not read as a number.
  take(tw_session_stage_edit_json(s_, "id", " NULL", "name", "a", " NULL"));
  read_state(s_, [](const SessionState& state) {
    // A failed ASSERT returns from this lambda, not from the test. It has to come before the code
    // that relies on the size.
    const auto& edits = state.ledgers.at(TableKey{"main", "t"}).edits();
    ASSERT_EQ(edits.size(), 3u);
    std::vector<std::string> keys;
    // Builds one line per edited row: the key, then column=baseline>new. The first edit gives
    // i64:1 followed by n with 5 on the left and null on the right.
    for (const auto& [pk, row] : edits) {
      keys.push_back(pk.pairs.at(0).second);
      for (const auto& [column, cell] : row.cells) {
        keys.back() +=
            " " + column + "=" + cell.baseline.to_json() + ">" + cell.new_value.to_json();
      }
    }
    EXPECT_EQ(
        keys,
        (std::vector<std::string>{
            R"(i64:1 n={"kind":"int64","value":5}>{"kind":"null"})",
            R"(null: name={"kind":"text","value":"a"}>{"kind":"text","value":"null"})",
            R"(txt: NULL name={"kind":"text","value":"a"}>{"kind":"text","value":" NULL"})"}));
  });
}

TEST_F(StagingTest, NamedEditTakesNullFromItsFlagsAndTypesTextOtherwise) {
  // The number after each text is its null flag. The old value x is flagged and becomes null; the
  // new value NULL is not flagged and stays a four-letter text. The key 01 is typed by its INTEGER
  // column and becomes 1.
  take(tw_session_stage_edit_pk_json(s_, "", "t", R"([{"col":"id","val":"01"}])", "name", "x", 1,
                                     "NULL", 0));
  // The flag wins over the text in the key as well: val is 2, but the stored key is null.
  take(tw_session_stage_edit_pk_json(s_, "", "t", R"([{"col":"id","val":"2","is_null":true}])", "n",
                                     "7", 0, "8", 1));
  read_state(s_, [](const SessionState& state) {
    const auto& edits = state.ledgers.at(TableKey{"main", "t"}).edits();
    ASSERT_EQ(edits.size(), 2u);
    const auto& first = edits.begin()->second;  // i64:1 sorts before null:
    EXPECT_EQ(first.pk_values().at(0).second, CellValue::int64(1));
    EXPECT_EQ(first.cells.at("name").baseline, CellValue::null());
    EXPECT_EQ(first.cells.at("name").new_value, CellValue::text("NULL"));
    const auto& second = std::next(edits.begin())->second;
    EXPECT_EQ(second.pk_values().at(0).second, CellValue::null());
    EXPECT_EQ(second.cells.at("n").baseline, CellValue::int64(7));
    EXPECT_EQ(second.cells.at("n").new_value, CellValue::null());
  });
}

TEST_F(StagingTest, InsertValuesAreTypedAndAnEmptyObjectIsARowWithoutValues) {
  // Values that fit their column are typed, so n becomes the integer 1, while x in the INTEGER
  // column id stays text. The reply prints a null as NULL, just as it would print that text, so
  // the stored cells are checked below.
  EXPECT_EQ(take(tw_session_stage_insert_table_json(s_, " ", "t", "r1",
                                                    R"({"n":"1","name":null,"id":"x"})")),
            R"({"pending_count":1,"can_undo":true,"can_redo":false,"edits":[],"deleted_pks":[],)"
            R"("inserted_rows":[{"temp_id":"r1","values":{"id":"x","n":"1","name":"NULL"}}]})");
  // The named insert above made t current, so this call, which names no table, adds r2 to the same
  // ledger.
  take(tw_session_stage_insert_json(s_, "r2", "{}"));
  read_state(s_, [](const SessionState& state) {
    const auto& inserts = state.ledgers.at(TableKey{"main", "t"}).inserts();
    EXPECT_EQ(inserts.at("r1").at("n"), CellValue::int64(1));
    EXPECT_EQ(inserts.at("r1").at("id"), CellValue::text("x"));
    EXPECT_EQ(inserts.at("r1").at("name"), CellValue::null());
    EXPECT_TRUE(inserts.at("r2").empty());
  });
}

TEST_F(StagingTest, ABlankRowStagesADeleteWithoutValues) {
  take(tw_session_build_browse_sql_json(s_, "main", "t", "", "", "", 0, 0, 0));
  // A blank row is accepted for a delete, whereas blank insert values are refused as unreadable
  // JSON. The key alone identifies the row, and the stored delete has no original values.
  EXPECT_EQ(take(tw_session_stage_delete_json(s_, "id", "3", "")),
            R"({"pending_count":1,"can_undo":true,"can_redo":false,"edits":[],)"
            R"("deleted_pks":["id=V:3"],"inserted_rows":[]})");
  read_state(s_, [](const SessionState& state) {
    EXPECT_TRUE(state.ledgers.at(TableKey{"main", "t"}).deletes().begin()->second.row.empty());
  });
}

TEST_F(StagingTest, UnkeyedLedgerIsReadThenTakenOverByTheFirstNamedChange) {
  // No table is current yet, so the edit goes into the ledger with an empty table name.
  const std::string staged = take(tw_session_stage_edit_json(s_, "id", "1", "name", "a", "b"));
  EXPECT_EQ(ledger_keys(s_), std::vector<std::string>{"main|"});
  // A named snapshot reads it in place before anything moves.
  EXPECT_EQ(take(tw_session_staged_snapshot_table_json(s_, "", "t")), staged);
  EXPECT_EQ(ledger_keys(s_), std::vector<std::string>{"main|"});
  // A named undo takes it over, then undoes its one step.
  EXPECT_EQ(take(tw_session_undo_table_json(s_, "", "t")),
            R"({"pending_count":0,"can_undo":false,"can_redo":true,"edits":[],"deleted_pks":[],)"
            R"("inserted_rows":[]})");
  EXPECT_EQ(ledger_keys(s_), std::vector<std::string>{"main|t"});
  EXPECT_EQ(current_of(s_), "main|") << "undo moves no current table";
  // The redo history moved along with the ledger, so the edit comes back. Naming main here reaches
  // the same ledger as the blank schema did above.
  EXPECT_EQ(take(tw_session_redo_table_json(s_, "main", "t")), staged);
}

TEST_F(StagingTest, AnUndoWithNothingStagedLeavesAnEmptyLedgerUnderTheCurrentKey) {
  take(tw_session_build_browse_sql_json(s_, "", "t", "", "", "", 0, 0, 0));
  // With no history the undo is not an error: it answers with an empty snapshot, and it creates
  // the entry for t that the next line finds.
  EXPECT_EQ(take(tw_session_undo_json(s_)), kEmpty);
  EXPECT_EQ(ledger_keys(s_), std::vector<std::string>{"main|t"});
  EXPECT_EQ(take(tw_session_staged_snapshot_json(s_)), kEmpty);
}

TEST_F(StagingTest, TablesKeyTheirLedgersExactlyAsPassed) {
  take(tw_session_stage_insert_table_json(s_, "", "t", "r", "{}"));
  // Blanks around the schema are dropped, so " main " and "" share main. The table name keeps its
  // trailing space, so "t " gets a ledger apart from t. No table of that name exists, and staging
  // does not mind.
  take(tw_session_stage_insert_table_json(s_, " main ", "t ", "r", "{}"));
  EXPECT_EQ(ledger_keys(s_), (std::vector<std::string>{"main|t", "main|t "}));
  EXPECT_EQ(current_of(s_), "main|t ");
}

TEST_F(StagingTest, NamedCallsMoveTheCurrentTableOnlyWhenTheyPassTheirChecks) {
  take(tw_session_stage_insert_table_json(s_, "", "t", "r", "{}"));
  // The lone bracket is an unreadable key list, so the call fails and u does not become current.
  take(tw_session_stage_delete_pk_json(s_, "", "u", "[", ""));
  EXPECT_EQ(current_of(s_), "main|t");
  // Current-table calls now stage into t.
  take(tw_session_stage_insert_json(s_, "r2", "{}"));
  EXPECT_EQ(ledger_keys(s_), std::vector<std::string>{"main|t"});
  // Reading and undoing succeed for u but leave t current, unlike a named stage call.
  take(tw_session_staged_snapshot_table_json(s_, "", "u"));
  take(tw_session_undo_table_json(s_, "", "u"));
  EXPECT_EQ(current_of(s_), "main|t");
}

TEST_F(StagingTest, DiscardOfATableDropsWhatItsSnapshotWouldRead) {
  // The table's own ledger empty, the schema's unkeyed ledger live: both go.
  take(tw_session_undo_table_json(s_, "", "t"));
  take(tw_session_stage_insert_json(s_, "loose", "{}"));
  EXPECT_EQ(ledger_keys(s_), (std::vector<std::string>{"main|", "main|t"}));
  // With its own ledger empty, a snapshot of t would show the unkeyed changes. Dropping just the
  // empty one would leave those changes visible under t after a discard.
  tw_session_discard_staged_table(s_, "", "t");
  EXPECT_TRUE(ledger_keys(s_).empty());

  // The table's own ledger live: the unkeyed one stays.
  take(tw_session_stage_insert_json(s_, "loose", "{}"));
  // This insert opens a ledger for t and leaves the unkeyed one where it is. Had it taken that one
  // over, the discard below would leave no ledger at all.
  take(tw_session_stage_insert_table_json(s_, "", "t", "r", "{}"));
  tw_session_discard_staged_table(s_, "main", "t");
  EXPECT_EQ(ledger_keys(s_), std::vector<std::string>{"main|"});

  // An empty table names the unkeyed ledger alone; a whole discard drops everything.
  take(tw_session_stage_insert_table_json(s_, "", "t", "r", "{}"));
  // Both ledgers are live before this call, the unkeyed one from the step above and the new one of
  // t, so the check after it shows that t is spared.
  tw_session_discard_staged_table(s_, "", "");
  EXPECT_EQ(ledger_keys(s_), std::vector<std::string>{"main|t"});
  tw_session_discard_staged(s_);
  EXPECT_TRUE(ledger_keys(s_).empty());
}

}  // namespace
}  // namespace tw::ffi
