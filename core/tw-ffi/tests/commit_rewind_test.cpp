// Commits on a SQLite file that a host rewinds: the rollback texts put back exactly what the
// statements changed (blobs as bytes, reals as reals, generated columns left to SQLite), and
// edits through a view with INSTEAD OF triggers land although SQLite counts no changed row.

#include <gtest/gtest.h>

#include <string>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute;
using testing::parse_json;
using testing::run_rewinds;
using testing::shown_row_json;
using testing::table_text;
using testing::take;

// Every value of m with its storage class, blobs in hex.
constexpr const char* kMailRows =
    "SELECT id, typeof(subject), subject, typeof(body), hex(body), size, tag, typeof(score), "
    "score, typeof(note), note FROM m ORDER BY id";

// A host shows m (a blob, two generated columns, a column without a type holding a real and an
// integer), deletes one row and replaces another's blob, each staged from what the grid shows.
// The commit writes that; its rewind entries, run last first, bring every value back as it was.
TEST(CommitRewind, PutsBackBlobsRealsAndRowsWithGeneratedColumnsOnAFile) {
  testing::TempDir dir;
  const testing::ScopedSession s(tw_sqlite_open(dir.file("mail.db").c_str()));
  execute(*s,
          "CREATE TABLE m(id INTEGER PRIMARY KEY, subject TEXT, body BLOB, "
          "size INTEGER GENERATED ALWAYS AS (length(body)) VIRTUAL, "
          "tag TEXT GENERATED ALWAYS AS (upper(subject)) STORED, score, note); "
          "INSERT INTO m(id, subject, body, score, note) VALUES "
          "(1, 'it''s \\ here', X'166695F74C37B083000102030405060708090A0B0C0D0E0F1011121314"
          "15161718191A1B1C1D1E1F', 2.0, NULL), "
          "(2, 'second', X'00FF00FF', 7, 'x')");
  const std::string before = table_text(*s, kMailRows);
  ASSERT_NE(before.find("|real|2|"), std::string::npos) << before;
  take(tw_session_introspect_schema_json(*s, ""));
  take(tw_session_build_browse_sql_json(*s, "", "m", "", "", "", 0, 0, 0));

  const std::string shown = shown_row_json(*s, "SELECT * FROM m WHERE id = 1");
  ASSERT_NE(shown.find("(40 B)"), std::string::npos) << "the grid shows a preview: " << shown;
  take(tw_session_stage_delete_json(*s, "id", "1", shown.c_str()));
  const std::string preview =
      parse_json(shown_row_json(*s, "SELECT body FROM m WHERE id = 2")).find("body")->as_string();
  take(tw_session_stage_edit_json(*s, "id", "2", "body", preview.c_str(), "plain text"));
  const json::Value reply = parse_json(take(tw_session_commit_staged_json(*s, "", "m")));
  ASSERT_NE(reply.find("affected_rows"), nullptr) << reply.dump();
  EXPECT_EQ(table_text(*s, "SELECT id, typeof(body), body, size FROM m"), "2|text|plain text|10");

  run_rewinds(*s, reply);
  EXPECT_EQ(table_text(*s, kMailRows), before);
}

// b is written through the view v, whose INSTEAD OF triggers do the work; SQLite counts no
// changed row for such a statement. The edit and the delete land, a row gone or a key that two
// rows hold still fail the commit, and the rewinds run through the view as well.
TEST(CommitThroughAView, LandsWhereTheKeyMatchesOneRowAndRewindsOnAFile) {
  testing::TempDir dir;
  const std::string path = dir.file("view.db");
  const testing::ScopedSession s(tw_sqlite_open(path.c_str()));
  const testing::ScopedSession other(tw_sqlite_open(path.c_str()));
  execute(*s,
          "CREATE TABLE b(id INTEGER PRIMARY KEY, name TEXT, grp TEXT); "
          "INSERT INTO b VALUES (1, 'one', 'g'), (2, 'two', 'g'), (3, 'three', 'h'); "
          "CREATE VIEW v AS SELECT id, name, grp FROM b; "
          "CREATE TRIGGER v_update INSTEAD OF UPDATE ON v BEGIN "
          "UPDATE b SET id = new.id, name = new.name, grp = new.grp WHERE id = old.id; END; "
          "CREATE TRIGGER v_delete INSTEAD OF DELETE ON v BEGIN "
          "DELETE FROM b WHERE id = old.id; END; "
          "CREATE TRIGGER v_insert INSTEAD OF INSERT ON v BEGIN "
          "INSERT INTO b VALUES (new.id, new.name, new.grp); END");
  take(tw_session_introspect_schema_json(*s, ""));
  const std::string before = table_text(*s, "SELECT * FROM b ORDER BY id");

  struct Refused {
    const char* what;
    const char* pk_json;
    const char* meanwhile;  // by the other connection, after the staging
    const char* message;
    const char* restore;
  };
  const Refused refused[] = {
      {"a row gone", R"([["id","2"]])", "DELETE FROM b WHERE id = 2",
       "statement #1 failed: the row to update with id = 2 was not found; it may have been "
       "changed since it was read",
       "INSERT INTO b VALUES (2, 'two', 'g')"},
      {"a key two rows hold", R"([["grp","g"]])", "SELECT 1",
       "statement #1 failed: the row to update with grp = g is not unique (2 rows matched); it "
       "may have been changed since it was read",
       "SELECT 1"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    take(tw_session_stage_edit_pk_json(*s, "", "v", r.pk_json, "name", "x", 0, "renamed", 0));
    execute(*other, r.meanwhile);
    testing::expect_commit_failed(*s, "", "v", r.message);
    execute(*other, r.restore);
    EXPECT_EQ(table_text(*s, "SELECT * FROM b ORDER BY id"), before);
    tw_session_discard_staged(*s);
  }

  take(tw_session_stage_edit_pk_json(*s, "", "v", R"([["id","1"]])", "name", "one", 0, "uno", 0));
  take(tw_session_stage_delete_pk_json(*s, "", "v", R"([["id","3"]])", ""));
  const json::Value reply = parse_json(take(tw_session_commit_staged_json(*s, "", "v")));
  ASSERT_NE(reply.find("affected_rows"), nullptr) << reply.dump();
  EXPECT_EQ(table_text(*other, "SELECT * FROM b ORDER BY id"), "1|uno|g;2|two|g");

  run_rewinds(*s, reply);
  EXPECT_EQ(table_text(*other, "SELECT * FROM b ORDER BY id"), before);
}

}  // namespace
}  // namespace tw::ffi
