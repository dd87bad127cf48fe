// Commits on the PostgreSQL test server as a desktop client makes them, each checked on the
// server after the commit and after its rewind entries ran: edits through rules and INSTEAD OF
// triggers land; the rewinds put back bytes, identity values and generated columns.

#include <gtest/gtest.h>

#include <string>

#include "ffi_test_support.hpp"
#include "test_env.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute;
using testing::parse_json;
using testing::run_rewinds;
using testing::shown_row_json;
using testing::table_text;
using testing::take;

constexpr const char* kCommitted = "affected_rows";

class CommitRewindOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD",
                        "PG_DATABASE");
    s_ = testing::open_postgres_admin();
    other_ = testing::open_postgres_admin();
    ASSERT_NE(s_, 0u) << testing::last_error_text();
    ASSERT_NE(other_, 0u) << testing::last_error_text();
  }
  void TearDown() override {
    if (other_ != 0 && !dropped_.empty()) execute(other_, ("DROP SCHEMA " + dropped_).c_str());
    tw_session_close(s_);
    tw_session_close(other_);
  }
  // Drops `schemas` (a list) if they exist and runs `setup`, which makes them; they are dropped
  // again at the end.
  void make(const std::string& schemas, const std::string& setup) {
    dropped_ = schemas + " CASCADE";
    execute(other_, ("DROP SCHEMA IF EXISTS " + dropped_).c_str());
    const json::Value made = execute(other_, setup.c_str());
    ASSERT_EQ(made.find("error"), nullptr) << made.dump();
  }

  std::uint64_t s_ = 0;
  std::uint64_t other_ = 0;
  std::string dropped_;
};

// accounts deletes softly (a DO INSTEAD rule: the server answers DELETE 0); v writes base through
// INSTEAD OF triggers that return NULL (UPDATE 0, DELETE 0). Edits and deletes whose key matches
// one row land and rewind; a row gone, or a key two rows hold, still fail the commit.
TEST_F(CommitRewindOnPostgres, EditsThroughRulesAndInsteadOfTriggersLandAndRewind) {
  make("tw_rw_views",
       "CREATE SCHEMA tw_rw_views; SET search_path = tw_rw_views; "
       "CREATE TABLE accounts(id int PRIMARY KEY, name text, deleted boolean NOT NULL DEFAULT "
       "false); "
       "CREATE RULE soft_delete AS ON DELETE TO accounts DO INSTEAD "
       "UPDATE accounts SET deleted = true WHERE id = OLD.id; "
       "INSERT INTO accounts VALUES (1, 'a', false), (2, 'b', false); "
       "CREATE TABLE base(id int PRIMARY KEY, name text, grp text); "
       "INSERT INTO base VALUES (1, 'one', 'g'), (2, 'two', 'g'), (3, 'three', 'h'); "
       "CREATE VIEW v AS SELECT id, name, grp FROM base; "
       "CREATE FUNCTION v_write() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
       "IF TG_OP = 'UPDATE' THEN UPDATE tw_rw_views.base SET id = NEW.id, name = NEW.name, "
       "grp = NEW.grp WHERE id = OLD.id; "
       "ELSIF TG_OP = 'DELETE' THEN DELETE FROM tw_rw_views.base WHERE id = OLD.id; "
       "ELSE INSERT INTO tw_rw_views.base VALUES (NEW.id, NEW.name, NEW.grp); END IF; "
       "RETURN NULL; END $$; "
       "CREATE TRIGGER v_write INSTEAD OF INSERT OR UPDATE OR DELETE ON v "
       "FOR EACH ROW EXECUTE FUNCTION v_write()");
  take(tw_session_introspect_schema_json(s_, "tw_rw_views"));
  const char* accounts = "SELECT * FROM tw_rw_views.accounts ORDER BY id";
  const char* base = "SELECT * FROM tw_rw_views.base ORDER BY id";
  const std::string accounts_before = table_text(other_, accounts);
  const std::string base_before = table_text(other_, base);

  struct Refused {
    const char* what;
    const char* table;
    const char* pk_json;
    const char* meanwhile;  // by the other session, after the staging
    const char* message;
    const char* restore;
  };
  const Refused refused[] = {
      {"a row gone behind the view", "v", R"([["id","2"]])",
       "DELETE FROM tw_rw_views.base WHERE id = 2",
       "statement #1 failed: the row to delete with id = 2 was not found; it may have been "
       "changed since it was read",
       "INSERT INTO tw_rw_views.base VALUES (2, 'two', 'g')"},
      {"a key two rows of the view hold", "v", R"([["grp","g"]])", "SELECT 1",
       "statement #1 failed: the row to delete with grp = g is not unique (2 rows matched); it "
       "may have been changed since it was read",
       "SELECT 1"},
      {"a row gone from the table with a rule", "accounts", R"([["id","2"]])",
       "UPDATE tw_rw_views.accounts SET id = 20 WHERE id = 2",
       "statement #1 failed: the row to delete with id = 2 was not found; it may have been "
       "changed since it was read",
       "UPDATE tw_rw_views.accounts SET id = 2 WHERE id = 20"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    take(tw_session_stage_delete_pk_json(s_, "tw_rw_views", r.table, r.pk_json, ""));
    execute(other_, r.meanwhile);
    testing::expect_commit_failed(s_, "tw_rw_views", r.table, r.message);
    execute(other_, r.restore);
    EXPECT_EQ(table_text(other_, accounts), accounts_before);
    EXPECT_EQ(table_text(other_, base), base_before);
    tw_session_discard_staged(s_);
  }

  take(tw_session_stage_delete_pk_json(s_, "tw_rw_views", "accounts", R"([["id","2"]])", ""));
  take(tw_session_stage_edit_pk_json(s_, "tw_rw_views", "accounts", R"([["id","1"]])", "name", "a",
                                     0, "A", 0));
  const json::Value on_accounts =
      parse_json(take(tw_session_commit_staged_json(s_, "tw_rw_views", "accounts")));
  ASSERT_NE(on_accounts.find(kCommitted), nullptr) << on_accounts.dump();
  take(tw_session_stage_edit_pk_json(s_, "tw_rw_views", "v", R"([["id","1"]])", "name", "one", 0,
                                     "uno", 0));
  take(tw_session_stage_delete_pk_json(s_, "tw_rw_views", "v", R"([["id","3"]])", ""));
  const json::Value on_view =
      parse_json(take(tw_session_commit_staged_json(s_, "tw_rw_views", "v")));
  ASSERT_NE(on_view.find(kCommitted), nullptr) << on_view.dump();
  EXPECT_EQ(table_text(other_, accounts), "1|A|false;2|b|true");
  EXPECT_EQ(table_text(other_, base), "1|uno|g;2|two|g");

  run_rewinds(s_, on_view);
  run_rewinds(s_, on_accounts);
  EXPECT_EQ(table_text(other_, accounts), accounts_before);
  EXPECT_EQ(table_text(other_, base), base_before);
}

// A mail table whose key is an identity column always generated, with a generated column, bytes,
// and values of many types. The host deletes a row and replaces another's bytes from what the
// grid shows; the rewinds put every row back as it was, in its text form byte for byte.
TEST_F(CommitRewindOnPostgres, RewindsPutBackBytesIdentityAndGeneratedColumns) {
  make("tw_rw_mail",
       "CREATE SCHEMA tw_rw_mail; CREATE TABLE tw_rw_mail.mail(id bigint GENERATED ALWAYS AS "
       "IDENTITY PRIMARY KEY, "
       "subject text, body bytea, size int GENERATED ALWAYS AS (length(body)) STORED, "
       "sent timestamptz, score float8, ratio real, amount numeric(12, 3), labels text[], "
       "meta jsonb, wait interval, flag boolean, at date); "
       "INSERT INTO tw_rw_mail.mail(subject, body, sent, score, ratio, amount, labels, meta, "
       "wait, flag, at) VALUES "
       "(E'it''s \\\\ here', '\\x166695f74c37b0830001020304050607'::bytea || "
       "'\\x08090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'::bytea, "
       "'2024-02-29 23:59:59.123456+05:30', 0.1, 0.1, 12.5, '{a,\"b c\",NULL}', "
       "'{\"k\": [1, 2.50]}', '1 day 02:03:04.5', true, '0044-03-15 BC'), "
       "('second', '\\x00ff00ff', NULL, 'NaN', '-Infinity', NULL, '{}', 'null', "
       "'-1 mons', false, 'infinity')");
  const char* rows = "SELECT m::text FROM tw_rw_mail.mail m ORDER BY id";
  const std::string before = table_text(other_, rows);
  take(tw_session_introspect_schema_json(s_, "tw_rw_mail"));

  const std::string shown = shown_row_json(s_, "SELECT * FROM tw_rw_mail.mail WHERE id = 1");
  ASSERT_NE(shown.find("(40 B)"), std::string::npos) << "the grid shows a preview: " << shown;
  take(tw_session_stage_delete_pk_json(s_, "tw_rw_mail", "mail", R"([["id","1"]])", shown.c_str()));
  const std::string preview =
      parse_json(shown_row_json(s_, "SELECT body FROM tw_rw_mail.mail WHERE id = 2"))
          .find("body")
          ->as_string();
  take(tw_session_stage_edit_pk_json(s_, "tw_rw_mail", "mail", R"([["id","2"]])", "body",
                                     preview.c_str(), 0, "plain", 0));
  const json::Value reply =
      parse_json(take(tw_session_commit_staged_json(s_, "tw_rw_mail", "mail")));
  ASSERT_NE(reply.find(kCommitted), nullptr) << reply.dump();
  EXPECT_EQ(table_text(other_, "SELECT id, encode(body, 'escape'), size FROM tw_rw_mail.mail"),
            "2|plain|5");

  run_rewinds(s_, reply);
  EXPECT_EQ(table_text(other_, rows), before);
}

}  // namespace
}  // namespace tw::ffi
