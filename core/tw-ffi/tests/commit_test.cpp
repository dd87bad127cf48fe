// Preview and commit on SQLite sessions: the level words, the gate, the order of the checks,
// the replies, and what a commit leaves of the ledger.

#include "commit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ffi_test_support.hpp"
#include "staging.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::execute;
using testing::execute_handle;
using testing::parse_json;
using testing::table_text;
using testing::take;
using testing::viewport;

// The whole reply of a commit that has no statement to run. The tests compare it as text, so the
// order of its keys counts as much as the zeros.
constexpr const char* kEmptyCommit =
    R"({"affected_rows":0,"committed_statements":0,"rewind_entries":[]})";

// The word is matched after trimming outer blanks and ignoring case, so " OFF\t" reads as Off.
// Blanks inside are kept, which is why "of f" matches nothing. Whatever matches neither word, the
// empty string included, lands on Alert, so a misspelt level still asks for confirmation instead
// of switching the gate off.
TEST(ParseSafeMode, ReadsOffAndGuardedAndTakesEverythingElseForAlert) {
  const std::pair<const char*, SafeModeLevel> cases[] = {
      {"off", SafeModeLevel::Off},         {" OFF\t", SafeModeLevel::Off},
      {"guarded", SafeModeLevel::Guarded}, {"GuArDeD", SafeModeLevel::Guarded},
      {"alert", SafeModeLevel::Alert},     {"", SafeModeLevel::Alert},
      {"  ", SafeModeLevel::Alert},        {"of f", SafeModeLevel::Alert},
      {"biometric", SafeModeLevel::Alert},
  };
  for (const auto& [word, level] : cases) EXPECT_EQ(parse_safe_mode(word), level) << word;
}

// An in-memory session with t(id INTEGER PRIMARY KEY, name TEXT) holding (1, 'a'), (2, 'b'),
// introspected and browsed.
class CommitTest : public ::testing::Test {
 protected:
  // The order matters: the table has to exist before it is introspected, and the browse makes t
  // the current table. The staging calls that take no table name, such as
  // tw_session_stage_edit_json, rely on that to reach the ledger of t.
  void SetUp() override {
    s_ = tw_sqlite_open(":memory:");
    ASSERT_NE(s_, 0u);
    execute(s_,
            "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); "
            "INSERT INTO t VALUES (1, 'a'), (2, 'b')");
    take(tw_session_introspect_schema_json(s_, ""));
    take(tw_session_build_browse_sql_json(s_, "", "t", "", "", "", 0, 0, 0));
  }
  void TearDown() override { tw_session_close(s_); }

  // Reads the table through a new query, so it shows what has been written to the database and
  // nothing that is merely staged.
  std::string rows() {
    return viewport(execute_handle(s_, "SELECT id, name FROM t ORDER BY id"), 0, 10);
  }
  // Takes the reason from a preview of the staged plan at the given level. The gate test expects
  // the commit to refuse with this very text, so preview and commit have to judge the same plan
  // alike. The results of find are dereferenced unchecked, so the preview has to succeed.
  std::string reason_at(const char* level) {
    const json::Value plan = parse_json(take(tw_session_preview_sql_json(s_, "", "t", level)));
    return plan.find("strictest_safe_mode")->find("reason")->as_string();
  }

  std::uint64_t s_ = 0;
};

// Every case stages the same edit of row 1 from 'a' to 'z' and tries to commit it. Alert asks for
// the confirmed flag, Guarded for the biometric flag, Off for neither. One flag does not stand in
// for the other: "GUARDED" with confirmed 1 and biometric 0 is refused, while "guarded" with 0 and
// 1 commits.
TEST_F(CommitTest, GatesOnTheStrictestActionOfThePlan) {
  struct Case {
    const char* level;
    int confirmed;
    int biometric;
    const char* refusal;  // null: committed
  };
  // The empty and the unknown word behave as "alert". The third case sets the biometric flag alone
  // and is still told that confirmation is required.
  const Case cases[] = {
      {"alert", 0, 0, "safe_mode_confirmation_required"},
      {"", 0, 0, "safe_mode_confirmation_required"},
      {"unknown", 0, 1, "safe_mode_confirmation_required"},
      {"alert", 1, 0, nullptr},
      {"GUARDED", 1, 0, "safe_mode_biometric_required"},
      {"guarded", 0, 1, nullptr},
      {" off ", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    // The old value staged here is 'a', so each round depends on the row holding 'a' when it
    // starts.
    take(tw_session_stage_edit_json(s_, "id", "1", "name", "a", "z"));
    // Has to be read before the commit, because a commit that succeeds empties the ledger and
    // leaves no plan to give a reason for.
    const std::string reason = reason_at(c.level);
    const std::string reply =
        take(tw_session_commit_staged_checked_json(s_, "", "t", c.level, c.confirmed, c.biometric));
    // A refusal must carry the code of the missing flag and the preview's reason, and must leave
    // both rows as they were.
    if (c.refusal != nullptr) {
      EXPECT_EQ(reply, error_json(c.refusal, reason)) << c.level;
      EXPECT_EQ(rows(), R"({"row_start":0,"rows":[[{"null":false,"text":"1"},)"
                        R"({"null":false,"text":"a"}],[{"null":false,"text":"2"},)"
                        R"({"null":false,"text":"b"}]],"total_rows":2})")
          << c.level;
    } else {
      EXPECT_EQ(parse_json(reply).find("committed_statements")->dump(), "1") << reply;
      // Puts the committed 'z' back to 'a', so that the next round's edit again starts from the
      // value it names as old.
      execute(s_, "UPDATE t SET name = 'a' WHERE id = 1");
    }
    // Drops what a refused round left staged. Otherwise the following round would not start from a
    // plan that holds its one edit alone.
    tw_session_discard_staged(s_);
  }
}

// This entry point takes no level and no flags, so even a delete runs at once. The schema " " also
// shows that a blank schema reaches the same ledger as the default one, since the delete was
// staged on the current table.
TEST_F(CommitTest, TheUngatedCommitNeverAsksForConfirmation) {
  take(tw_session_stage_delete_json(s_, "id", "2", R"({"id":"2","name":"b"})"));
  const json::Value reply = parse_json(take(tw_session_commit_staged_json(s_, " ", "t")));
  EXPECT_EQ(reply.find("affected_rows")->dump(), "1") << reply.dump();
  EXPECT_EQ(rows(), R"({"row_start":0,"rows":[[{"null":false,"text":"1"},)"
                    R"({"null":false,"text":"a"}]],"total_rows":1})");
}

// The reply is compared as one text, which pins the key order, the escaping and the order of the
// entries: the update first, then the insert, as they were staged.
TEST_F(CommitTest, RepliesWithCountsAndEntriesInKeyOrderAndEmptiesTheLedger) {
  take(tw_session_stage_edit_json(s_, "id", "2", "name", "b", "y"));
  take(tw_session_stage_insert_json(s_, "new", R"({"id":"3","name":"c"})"));
  const std::string reply = take(tw_session_commit_staged_json(s_, "", "t"));
  const json::Value parsed = parse_json(reply);
  ASSERT_NE(parsed.find("affected_rows"), nullptr) << reply;
  EXPECT_EQ(parsed.find("affected_rows")->dump(), "2");
  EXPECT_EQ(parsed.find("committed_statements")->dump(), "2");
  const json::Array& entries = parsed.find("rewind_entries")->as_array();
  ASSERT_EQ(entries.size(), 2u);
  // The time and the ids differ from run to run, so they are read out of the reply and spliced
  // into the expected text. The time of the first entry is used for both, so the two entries have
  // to carry the same committed_at.
  const std::string committed_at = entries[0].find("committed_at")->dump();
  const std::string update_id = entries[0].find("id")->as_string();
  const std::string insert_id = entries[1].find("id")->as_string();
  // The two entries identify their rows differently. The update has a typed key, id as i64:2,
  // whereas the insert has only the name it was staged under, "new". An insert has no earlier row,
  // hence the null before_json, and its rollback deletes by all the inserted values: id 3 and name
  // 'c'.
  EXPECT_EQ(reply,
            R"({"affected_rows":2,"committed_statements":2,"rewind_entries":[)"
            R"({"after_json":"{\"name\":{\"kind\":\"text\",\"value\":\"y\"}}",)"
            R"("before_json":"{\"name\":{\"kind\":\"text\",\"value\":\"b\"}}","committed_at":)" +
                committed_at + R"(,"connection_id":"ffi-session","database_name":"main","id":")" +
                update_id +
                R"(","operation":"update","primary_key_json":"[[\"id\",\"i64:2\"]]",)"
                R"("rollback_sql":"UPDATE \"t\" SET \"name\" = 'b' WHERE \"id\" = 2;",)"
                R"("table_name":"t"},)"
                R"({"after_json":"{\"id\":{\"kind\":\"int64\",\"value\":3},\"name\":{\"kind\":)"
                R"(\"text\",\"value\":\"c\"}}","before_json":null,"committed_at":)" +
                committed_at + R"(,"connection_id":"ffi-session","database_name":"main","id":")" +
                insert_id +
                R"(","operation":"insert","primary_key_json":"\"new\"",)"
                R"("rollback_sql":"DELETE FROM \"t\" WHERE \"id\" = 3 AND \"name\" = 'c';",)"
                R"("table_name":"t"}]})");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // committed_at counts seconds since the epoch. The splicing above would accept any number there,
  // so this is the check on the value itself, with five seconds of slack.
  EXPECT_NEAR(std::stod(committed_at), static_cast<double>(now), 5.0);
  // The undo history goes along with the changes: can_undo and can_redo are both false, so a
  // committed step cannot be undone through the ledger. The rollback texts in the reply are what
  // is left for that.
  EXPECT_EQ(take(tw_session_staged_snapshot_table_json(s_, "", "t")),
            R"({"pending_count":0,"can_undo":false,"can_redo":false,"edits":[],)"
            R"("deleted_pks":[],"inserted_rows":[]})");
}

// Two ways lead to the empty reply: a table for which nothing was ever staged, which need not even
// exist in the database, and a ledger whose steps are all undone.
TEST_F(CommitTest, NothingToCommitIsTheEmptyReplyAndKeepsTheLedger) {
  EXPECT_EQ(take(tw_session_commit_staged_json(s_, "", "nothing_staged")), kEmptyCommit);
  // A ledger whose one step is undone plans no statement: it keeps its redo step.
  take(tw_session_stage_edit_json(s_, "id", "1", "name", "a", "z"));
  // The reply of undo is kept as the snapshot to compare with after the commit. Equality at the
  // end proves that the redo step survived.
  const std::string undone = take(tw_session_undo_json(s_));
  // Guarded with neither flag set would refuse a plan with statements in it. An empty plan passes,
  // so there is nothing for the gate to ask about.
  EXPECT_EQ(take(tw_session_commit_staged_checked_json(s_, "", "t", "guarded", 0, 0)),
            kEmptyCommit);
  EXPECT_EQ(take(tw_session_staged_snapshot_json(s_)), undone);
}

// Blanks, the empty string and a null pointer are all taken for a missing table name. The gated
// commit is called with "off" and both flags set, so the refusal cannot come from the gate.
TEST_F(CommitTest, ABlankTableIsRefusedByAllThree) {
  const std::string refusal = error_json("invalid_argument", "table name cannot be empty");
  EXPECT_EQ(take(tw_session_preview_sql_json(s_, "", " ", "off")), refusal);
  EXPECT_EQ(take(tw_session_commit_staged_json(s_, "", "")), refusal);
  EXPECT_EQ(take(tw_session_commit_staged_checked_json(s_, "", nullptr, "off", 1, 1)), refusal);
}

// Nothing is browsed in this session, so the insert has no current table to go to and is kept
// under an empty table name. Preview and commit for t pick that ledger up and write its changes to
// t.
TEST_F(CommitTest, TheUnkeyedLedgerIsCommittedAgainstTheNamedTable) {
  // The fixture's session will not do here, because SetUp has already made t its current table.
  const std::uint64_t fresh = tw_sqlite_open(":memory:");
  execute(fresh, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
  take(tw_session_stage_insert_json(fresh, "r", R"({"id":"5","name":"e"})"));
  const json::Value plan = parse_json(take(tw_session_preview_sql_json(fresh, "", "t", "off")));
  EXPECT_EQ(plan.find("statements")->dump(),
            R"(["INSERT INTO \"t\" (\"id\", \"name\") VALUES (5, 'e');"])");
  take(tw_session_commit_staged_json(fresh, "", "t"));
  EXPECT_EQ(viewport(execute_handle(fresh, "SELECT id FROM t"), 0, 1),
            R"({"row_start":0,"rows":[[{"null":false,"text":"5"}]],"total_rows":1})");
  // The commit does not move the ledger to t. The single entry stays under the schema "main" and
  // the empty table name, but it is no longer live, so it holds no pending work.
  testing::read_state(fresh, [](const SessionState& state) {
    ASSERT_EQ(state.ledgers.size(), 1u);
    EXPECT_EQ(state.ledgers.begin()->first, (TableKey{"main", ""}));
    EXPECT_FALSE(is_live(state.ledgers.begin()->second));
  });
  tw_session_close(fresh);
}

// Covers both commit entry points on a file opened read-only, with and without staged changes.
TEST(ReadOnlyCommit, IsRefusedBeforeTheLedgerIsLookedAtWhilePreviewWorks) {
  std::random_device rd;
  const auto path =
      std::filesystem::temp_directory_path() / ("tw-ffi-ro-" + std::to_string(rd()) + ".db");
  // A read-only connection can create neither the file nor the table, so a writable session makes
  // both first and is closed before the file is opened again.
  const std::uint64_t writer = tw_sqlite_open(path.string().c_str());
  execute(writer, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
  tw_session_close(writer);

  const std::uint64_t s = tw_sqlite_open_read_only(path.string().c_str());
  ASSERT_NE(s, 0u);
  const std::string refusal =
      error_json("permission_denied", "cannot commit staged changes on a read-only session");
  // On a writable session this call would give the empty reply. Getting the refusal instead shows
  // that the read-only check comes before the look at the ledger.
  EXPECT_EQ(take(tw_session_commit_staged_json(s, "", "t")), refusal) << "nothing staged";
  take(tw_session_stage_insert_table_json(s, "", "t", "r", R"({"id":"1"})"));
  EXPECT_EQ(take(tw_session_commit_staged_checked_json(s, "", "t", "off", 1, 1)), refusal);
  // Staging and preview leave the database alone, so they work on this session. The insert also
  // shows up after the refused commit, which means the refusal did not drop it.
  const json::Value plan = parse_json(take(tw_session_preview_sql_json(s, "", "t", "off")));
  EXPECT_EQ(plan.find("statements")->dump(), R"(["INSERT INTO \"t\" (\"id\") VALUES (1);"])");
  tw_session_close(s);
  std::filesystem::remove(path);
}

// Gives the rollback text of the first entry. It dereferences what find returns, so call it only
// on a reply already known to be a success; the test below checks affected_rows first.
std::string rollback_of(const json::Value& commit_reply) {
  return commit_reply.find("rewind_entries")->as_array().at(0).find("rollback_sql")->as_string();
}

// A key column declared without a type has no affinity in SQLite: the integer 42 stored there is
// not the text '42', so its key text has to be staged as the number. A key declared with a type
// that names no affinity (FOO) has numeric affinity, and the text '42' finds the integer there.
TEST(UntypedKeyCommit, ReachesTheRowOnAFile) {
  // One way of staging a change to the row whose key shows as 42, with what the commit must report
  // and leave behind. The stage function returns the raw reply, which the loop hands to take.
  struct Case {
    const char* what;
    const char* table;
    std::function<char*(std::uint64_t)> stage;
    const char* rollback;
    const char* rows_after;  // typeof(a)|a|b per row
  };
  const Case cases[] = {
      {"named edit", "z",
       [](std::uint64_t s) {
         // The key is staged as the text "42" although the column holds the integer 42. Without
         // affinity SQLite keeps the two apart, so the rollback looks for either one: IN (42,
         // '42').
         return tw_session_stage_edit_pk_json(s, "", "z", R"([["a","42"]])", "b", "x", 0, "y", 0);
       },
       R"(UPDATE "z" SET "b" = 'x' WHERE "a" IN (42, '42');)", "integer|42|y;integer|43|w"},
      {"named delete", "z",
       [](std::uint64_t s) {
         // Here the rollback has to rebuild the row. It writes 42 without quotes although the
         // staged row carries "42" as a string; with quotes the untyped column would get back a
         // text in place of its integer.
         return tw_session_stage_delete_pk_json(s, "", "z", R"([["a","42"]])",
                                                R"({"a":"42","b":"x"})");
       },
       R"(INSERT INTO "z" ("a", "b") VALUES (42, 'x');)", "integer|43|w"},
      {"current-table edit", "z",
       [](std::uint64_t s) {
         // tw_session_stage_edit_json names no table, so z has to become the current table first.
         take(tw_session_build_browse_sql_json(s, "", "z", "", "", "", 0, 0, 0));
         return tw_session_stage_edit_json(s, "a", "42", "b", "x", "y");
       },
       R"(UPDATE "z" SET "b" = 'x' WHERE "a" IN (42, '42');)", "integer|42|y;integer|43|w"},
      {"key of a type without affinity keyword", "f",
       [](std::uint64_t s) {
         // Type FOO gives the column numeric affinity, so SQLite converts the text when comparing.
         // Plain "a" = '42' finds the integer 42, and no IN list is needed.
         return tw_session_stage_edit_pk_json(s, "", "f", R"([["a","42"]])", "b", "x", 0, "y", 0);
       },
       R"(UPDATE "f" SET "b" = 'x' WHERE "a" = '42';)", "integer|42|y"},
  };
  // Each case gets a directory, a file and a session of its own, because all of them change the
  // same row 42.
  for (const Case& c : cases) {
    testing::TempDir dir;
    const testing::ScopedSession s(tw_sqlite_open(dir.file("untyped.db").c_str()));
    execute(*s,
            "CREATE TABLE z(a PRIMARY KEY, b); INSERT INTO z VALUES (42, 'x'), (43, 'w'); "
            "CREATE TABLE f(a FOO PRIMARY KEY, b); INSERT INTO f VALUES (42, 'x')");
    take(tw_session_introspect_schema_json(*s, ""));
    take(c.stage(*s));
    const json::Value reply = parse_json(take(tw_session_commit_staged_json(*s, "", c.table)));
    ASSERT_NE(reply.find("affected_rows"), nullptr) << c.what << ": " << reply.dump();
    EXPECT_EQ(reply.find("affected_rows")->dump(), "1") << c.what;
    EXPECT_EQ(rollback_of(reply), c.rollback) << c.what;
    const std::string select =
        std::string("SELECT typeof(a), a, b FROM ") + c.table + " ORDER BY a";
    // typeof tells the integer 42 from the text '42', which would otherwise print alike, so an
    // edit that changed the kind of the key would show up here.
    EXPECT_EQ(table_text(*s, select.c_str()), c.rows_after) << c.what;
  }
}

// The host reads rows, another connection changes them, then the host commits: an UPDATE or
// DELETE whose key finds no row, or more than one, fails the whole commit. Nothing is written,
// the staged changes stay, and once the rows are back as read the same ledger commits. An
// INSERT that changes no row (a trigger skips it) is no reason to fail.
TEST(StaleRowCommit, FailsWholeAndKeepsTheStagedChangesOnAFile) {
  std::vector<testing::StaleRowCase> cases = testing::stale_row_cases();
  // The staged key is a = 1 and b = 'x y'. The other connection turns b into 'z', the key then
  // finds no row, and the commit fails with the row left as 1|z|p. Once b is 'x y' again the same
  // delete goes through and leaves c empty, hence the last "".
  cases.push_back(
      {"delete by a two-column key", "c",
       [](std::uint64_t s, const char* schema) {
         take(tw_session_stage_delete_pk_json(s, schema, "c", R"([["a","1"],["b","x y"]])", ""));
       },
       "UPDATE c SET b = 'z'",
       "statement #1 failed: the row to delete with a = 1 and b = x y was not found; it may have "
       "been changed since it was read",
       "1|z|p", "UPDATE c SET b = 'x y'", ""});
  for (const testing::StaleRowCase& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.file("stale.db");
    // Two connections to one file, so that the second can change rows behind the first. An
    // in-memory database would be private to its own connection.
    const testing::ScopedSession s(tw_sqlite_open(path.c_str()));
    const testing::ScopedSession other(tw_sqlite_open(path.c_str()));
    // The tables cover the ways a statement can miss its single row. RAISE(IGNORE) in t_skip makes
    // an insert of 'skip' change no row without an error, d has no key and holds 'x' twice, and c
    // needs both columns to identify a row.
    execute(*s,
            "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); "
            "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'); "
            "CREATE TRIGGER t_skip BEFORE INSERT ON t WHEN new.v = 'skip' "
            "BEGIN SELECT RAISE(IGNORE); END; "
            "CREATE TABLE d(k TEXT, v TEXT); "
            "INSERT INTO d VALUES ('x', '1'), ('x', '2'), ('y', '3'); "
            "CREATE TABLE c(a INTEGER, b TEXT, v TEXT, PRIMARY KEY (a, b)); "
            "INSERT INTO c VALUES (1, 'x y', 'p')");
    take(tw_session_introspect_schema_json(*s, ""));
    testing::run_stale_row_case(*s, *other, "", c);
  }
}

// A key column without a type, whose values a host that binds strings stored as text. A key or
// an eq filter of 8 finds the row holding the text '8' as well as one holding the integer 8;
// once both exist, a change of "the row 8" is refused rather than made to two.
TEST(UntypedKeyCommit, ReachesTheRowThatShowsTheKeyWhateverItsKind) {
  testing::TempDir dir;
  const std::string path = dir.file("untyped.db");
  const testing::ScopedSession s(tw_sqlite_open(path.c_str()));
  const testing::ScopedSession other(tw_sqlite_open(path.c_str()));
  // Neither column has a type, so each value keeps the kind it was inserted with: '8' and '1.5'
  // stay text, 9 stays an integer.
  execute(*s, "CREATE TABLE u(id, v); INSERT INTO u VALUES ('8', 'a'), (9, 'b'), ('1.5', 'c')");
  take(tw_session_introspect_schema_json(*s, ""));
  // Builds the browse statement for one filter on id and runs it as a subquery, adding typeof to
  // show which kind of value matched. It also makes u the current table. The value goes into the
  // JSON unescaped, so pass plain text only.
  auto browse = [&](const char* op, const char* value) {
    const std::string filters = std::string(R"([{"column":"id","op":")") + op + R"(","value":")" +
                                value + R"(","join_or":false}])";
    const json::Value reply = parse_json(
        take(tw_session_build_browse_sql_json(*s, "", "u", filters.c_str(), "", "", 0, 0, 0)));
    const std::string sql = reply.find("sql")->as_string();
    return table_text(*s, ("SELECT typeof(id), id, v FROM (" + sql + ") ORDER BY v").c_str());
  };
  EXPECT_EQ(browse("eq", "8"), "text|8|a");
  EXPECT_EQ(browse("eq", "9"), "integer|9|b");
  EXPECT_EQ(browse("eq", "1.5"), "text|1.5|c");

  // The first edit names its table and key, the second relies on u being the current table since
  // the browse. Both end up in one ledger: the single commit below affects 2 rows.
  take(tw_session_stage_edit_pk_json(*s, "", "u", R"([["id","8"]])", "v", "a", 0, "A", 0));
  take(tw_session_stage_edit_json(*s, "id", "9", "v", "b", "B"));
  const json::Value reply = parse_json(take(tw_session_commit_staged_json(*s, "", "u")));
  ASSERT_NE(reply.find("affected_rows"), nullptr) << reply.dump();
  EXPECT_EQ(reply.find("affected_rows")->dump(), "2");
  const char* const select = "SELECT typeof(id), id, v FROM u ORDER BY rowid";
  EXPECT_EQ(table_text(*s, select), "text|8|A;integer|9|B;text|1.5|c");

  // The table has no unique constraint, so the integer 8 can join the text '8'. From here on the
  // key 8 means two rows.
  execute(*other, "INSERT INTO u VALUES (8, 'd')");
  EXPECT_EQ(browse("eq", "8"), "text|8|A;integer|8|d");
  // not_eq has to be the exact opposite of eq: it leaves out both rows that show 8, not just one
  // kind.
  EXPECT_EQ(browse("not_eq", "8"), "integer|9|B;text|1.5|c");
  take(tw_session_stage_delete_pk_json(*s, "", "u", R"([["id","8"]])", ""));
  testing::expect_commit_failed(*s, "", "u",
                                "statement #1 failed: the row to delete with id = 8 is not unique "
                                "(2 rows matched); it may have been changed since it was read");
  EXPECT_EQ(table_text(*s, select), "text|8|A;integer|9|B;text|1.5|c;integer|8|d");
}

// A real and a text that show alike are one key to the user: the real -0.0 and the text '-0'
// both show as -0, an infinite real and the text 'inf' both as inf. A filter of what they show
// finds both rows, and a delete of that key is refused as not unique instead of deleting the
// text row alone; nothing is deleted and the staged delete stays.
TEST(UntypedKeyCommit, ARealAndATextThatShowAlikeAreNotUnique) {
  testing::TempDir dir;
  const testing::ScopedSession s(tw_sqlite_open(dir.file("alike.db").c_str()));
  // 9e999 is beyond the range of a double, so SQLite stores an infinite real. As k has no type,
  // the texts '-0' and 'inf' are not converted and sit beside the reals that show the same.
  execute(*s,
          "CREATE TABLE u(k, v); INSERT INTO u VALUES (-0.0, 'real -0'), ('-0', 'text -0'), "
          "(9e999, 'real inf'), ('inf', 'text inf'), (-9e999, 'real -inf'), ('-inf', 'text -inf'), "
          "(1, 'one')");
  take(tw_session_introspect_schema_json(*s, ""));
  const char* const every_row = "SELECT typeof(k), k, v FROM u ORDER BY rowid";
  const std::string rows_before = table_text(*s, every_row);
  // Checks the premise before anything else: each real prints exactly like its text partner, and
  // only typeof tells them apart.
  ASSERT_EQ(rows_before,
            "real|-0|real -0;text|-0|text -0;real|inf|real inf;text|inf|text inf;"
            "real|-inf|real -inf;text|-inf|text -inf;integer|1|one");
  const std::pair<const char*, const char*> cases[] = {
      {"-0", "real|-0|real -0;text|-0|text -0"},
      {"inf", "real|inf|real inf;text|inf|text inf"},
      {"-inf", "real|-inf|real -inf;text|-inf|text -inf"},
  };
  for (const auto& [shown, rows] : cases) {
    const std::string filters =
        std::string(R"([{"column":"k","op":"eq","value":")") + shown + R"(","join_or":false}])";
    const json::Value page = parse_json(
        take(tw_session_build_browse_sql_json(*s, "", "u", filters.c_str(), "", "", 0, 0, 0)));
    const std::string sql = page.find("sql")->as_string();
    EXPECT_EQ(table_text(*s, ("SELECT typeof(k), k, v FROM (" + sql + ") ORDER BY v").c_str()),
              rows)
        << sql;

    const std::string key = std::string(R"([["k",")") + shown + R"("]])";
    take(tw_session_stage_delete_pk_json(*s, "", "u", key.c_str(), ""));
    testing::expect_commit_failed(*s, "", "u",
                                  std::string("statement #1 failed: the row to delete with k = ") +
                                      shown +
                                      " is not unique (2 rows matched); it may have been changed "
                                      "since it was read");
    // Both rows of the pair must still be there; a delete that matched the text alone would have
    // removed one of them.
    EXPECT_EQ(table_text(*s, every_row), rows_before) << shown;
    // The failed commit keeps its delete staged. Left there, the delete of -0 would still be in
    // the plan for inf, where the expected message names k = inf as statement #1.
    tw_session_discard_staged_table(*s, "", "u");
  }
}

// main.t and aux.t (an attached file) hold the same rows; what is staged under "aux" is written
// there and only there, rollback texts included.
TEST(AttachedSchemaCommit, WritesTheTableOfTheSchemaStagedUnder) {
  testing::TempDir dir;
  const testing::ScopedSession s(tw_sqlite_open(dir.file("main.db").c_str()));
  const std::string attach = "ATTACH DATABASE '" + dir.file("attached.db") + "' AS aux";
  execute(*s, attach.c_str());
  execute(*s,
          "CREATE TABLE main.t(id INTEGER PRIMARY KEY, v TEXT); "
          "INSERT INTO main.t VALUES (1, 'a'), (2, 'b'); "
          "CREATE TABLE aux.t(id INTEGER PRIMARY KEY, v TEXT); "
          "INSERT INTO aux.t VALUES (1, 'a'), (2, 'b')");
  // The key and the old value fit a row in main.t just as well, so only the schema argument
  // decides which table is written.
  take(tw_session_stage_edit_pk_json(*s, "aux", "t", R"([["id","1"]])", "v", "a", 0, "z", 0));
  take(tw_session_stage_insert_table_json(*s, "aux", "t", "new", R"({"id":"3","v":"c"})"));
  take(tw_session_stage_delete_pk_json(*s, "aux", "t", R"([["id","2"]])", R"({"id":"2","v":"b"})"));

  const json::Value plan = parse_json(take(tw_session_preview_sql_json(*s, "aux", "t", "off")));
  EXPECT_EQ(plan.find("statements")->dump(),
            R"(["UPDATE \"aux\".\"t\" SET \"v\" = 'z' WHERE \"id\" = 1;",)"
            R"("INSERT INTO \"aux\".\"t\" (\"id\", \"v\") VALUES (3, 'c');",)"
            R"("DELETE FROM \"aux\".\"t\" WHERE \"id\" = 2;"])");
  std::vector<std::string> rollbacks;
  for (const json::Value& e : plan.find("rewind_entries")->as_array()) {
    rollbacks.push_back(e.find("rollback_sql")->as_string());
    // The entry names the bare table. The schema appears in the rollback text, not in table_name.
    EXPECT_EQ(e.find("table_name")->as_string(), "t");
  }
  // The rollbacks follow the order of the statements. The one for the delete is built from the row
  // staged with it, id 2 and v 'b'.
  EXPECT_EQ(rollbacks,
            (std::vector<std::string>{R"(UPDATE "aux"."t" SET "v" = 'a' WHERE "id" = 1;)",
                                      R"(DELETE FROM "aux"."t" WHERE "id" = 3 AND "v" = 'c';)",
                                      R"(INSERT INTO "aux"."t" ("id", "v") VALUES (2, 'b');)"}));

  const json::Value reply = parse_json(take(tw_session_commit_staged_json(*s, "aux", "t")));
  ASSERT_NE(reply.find("affected_rows"), nullptr) << reply.dump();
  EXPECT_EQ(reply.find("affected_rows")->dump(), "3");
  // Row 1 is edited, row 2 deleted and row 3 added in aux, while main.t keeps both of its rows.
  EXPECT_EQ(table_text(*s, "SELECT id, v FROM aux.t ORDER BY id"), "1|z;3|c");
  EXPECT_EQ(table_text(*s, "SELECT id, v FROM main.t ORDER BY id"), "1|a;2|b");
}

TEST(AttachedSchemaCommit, OnlyTheDefaultSchemaInAnyCaseLeavesTheTableUnqualified) {
  // The schema is trimmed, and only the whole word main in any case counts as the default: " MAIN
  // " gives no prefix, while "mainly" does. temp is qualified as well.
  const std::pair<const char*, const char*> cases[] = {
      {"", R"(INSERT INTO "t" ("id") VALUES (1);)"},
      {"main", R"(INSERT INTO "t" ("id") VALUES (1);)"},
      {" MAIN ", R"(INSERT INTO "t" ("id") VALUES (1);)"},
      {"temp", R"(INSERT INTO "temp"."t" ("id") VALUES (1);)"},
      {" aux ", R"(INSERT INTO "aux"."t" ("id") VALUES (1);)"},
      {"mainly", R"(INSERT INTO "mainly"."t" ("id") VALUES (1);)"},
  };
  const testing::ScopedSession s(tw_sqlite_open(":memory:"));
  // No table t exists in this session and nothing is committed; the preview is planned from the
  // staged values, so only the text is checked. The first three spellings stage the same row name
  // again, and each plan must still hold one statement.
  for (const auto& [schema, statement] : cases) {
    take(tw_session_stage_insert_table_json(*s, schema, "t", "r", R"({"id":"1"})"));
    const json::Value plan = parse_json(take(tw_session_preview_sql_json(*s, schema, "t", "off")));
    const json::Array& statements = plan.find("statements")->as_array();
    ASSERT_EQ(statements.size(), 1u) << schema;
    EXPECT_EQ(statements[0].as_string(), statement) << '"' << schema << '"';
  }
}

}  // namespace
}  // namespace tw::ffi
