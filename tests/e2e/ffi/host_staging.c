/* A C11 host of libtw_ffi staging changes, previewing and committing them, and browsing, on a
 * SQLite file and on the PostgreSQL test server (plus the Redis test server's refusal), with
 * exact replies.
 *
 * Usage: host_staging <work-dir>. The servers come from the environment (PG_HOST,
 * PG_PLAIN_PORT, PG_ADMIN_USER, PG_ADMIN_PASSWORD, PG_DATABASE, REDIS_HOST, REDIS_PORT,
 * REDIS_PASSWORD). Prints one line per failed check and exits 1 if there was any.
 *
 * Expected JSON is written as templates, to keep the escaping readable: ~ stands for a quotation
 * mark and ` for an escaped one inside a JSON string (\"), @T for the engine's table reference,
 * @P for the schema part of any other table's reference, @DB for its database name, @TRUE for its
 * boolean true literal. Rewind entry ids and commit times are masked in replies ("id":"*",
 * "committed_at":0) before they are compared. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tw_ffi.h>

#include "host_support.h"

/* ---- Text helpers ---------------------------------------------------------------------------- */

static char* copy_text(const char* text) {
  /* Allocation failure aborts the program in the text helpers of this host, so callers use the
     result without a null check. The caller owns the copy and frees it. */
  char* copy = malloc(strlen(text) + 1);
  if (copy == NULL) abort();
  strcpy(copy, text);
  return copy;
}

/* A new text with every `from` replaced by `to`. */
static char* replace_all(const char* text, const char* from, const char* to) {
  /* Works in two passes, one that counts the matches to size the buffer and one that copies.
     `from` must not be empty, since an empty match would keep the search on the same spot for
     ever. */
  size_t count = 0;
  const char* at;
  const size_t from_len = strlen(from);
  const size_t to_len = strlen(to);
  char* out;
  char* w;
  for (at = strstr(text, from); at != NULL; at = strstr(at + from_len, from)) ++count;
  /* An upper bound rather than the exact size: the bytes of the replaced `from` texts are not
     subtracted. Replacing two "@T" in a 10-byte text with a 7-byte reference allocates 10 + 14 + 1
     = 25 bytes and uses 21. */
  out = malloc(strlen(text) + count * to_len + 1);
  if (out == NULL) abort();
  w = out;
  while ((at = strstr(text, from)) != NULL) {
    memcpy(w, text, (size_t)(at - text));
    w += at - text;
    memcpy(w, to, to_len);
    w += to_len;
    /* The search goes on in the source text, past the match, so a replacement that itself contains
       `from` is not expanded again. */
    text = at + from_len;
  }
  strcpy(w, text);
  return out;
}

/* Replaces `from` in *text, freeing the old text. */
static void replace_in(char** text, const char* from, const char* to) {
  /* The new text is built before the old one is freed, because replace_all still reads *text. */
  char* replaced = replace_all(*text, from, to);
  free(*text);
  *text = replaced;
}

/* What differs between SQLite and PostgreSQL for the shared checks. The same templates and steps
   run on both, and expand() fills in the engine's own spelling. */
struct engine {
  const char* name;
  /* The library's session handle. It is 0 until main opens the engine, and an open that fails also
     leaves 0. */
  uint64_t session;
  const char* schema; /* passed to the calls */
  const char* table;  /* the reference of the table items as it appears in a template */
  const char* prefix; /* what qualifies a table reference: nothing, or the quoted schema and . */
  /* The name expected as database_name in rewind entries: the file name on SQLite, the connected
     database on PostgreSQL. */
  const char* database;
  /* Also tells the dialects apart in browse(), where a leading '1' selects the SQL expected from
     SQLite. */
  const char* true_literal;
};

/* The template expanded for an engine (which may be NULL when the template names none of it). */
static char* expand(const char* template_text, const struct engine* e) {
  char* text = copy_text(template_text);
  if (e != NULL) {
    /* @TRUE has to go before @T, which is its prefix. The other way round, @TRUE on SQLite would
       turn into the items reference followed by "RUE". */
    replace_in(&text, "@TRUE", e->true_literal);
    replace_in(&text, "@T", e->table);
    replace_in(&text, "@P", e->prefix);
    replace_in(&text, "@DB", e->database);
  }
  /* The quote marks come last because the engine's table and prefix values are themselves written
     with `. With the SQLite engine, @T first becomes `items` and only here \"items\", the form a
     quoted identifier has inside a JSON string. */
  replace_in(&text, "`", "\\\"");
  replace_in(&text, "~", "\"");
  return text;
}

/* The reply with rewind entry ids and commit times masked. */
static char* masked(const char* reply) {
  char* out = copy_text(reply);
  char* at = out;
  /* The pattern also matches the "id" column in the values of a staged insert, such as "id":"4".
     Keys inside before_json and after_json do not match, since their quotation marks are escaped
     there. */
  while ((at = strstr(at, "\"id\":\"")) != NULL) {
    char* value = at + 6;
    /* Only a 36-character value with dashes at offsets 8 and 13, the layout of a UUID, is masked;
       a short column value stays as it is and is still compared. The length test comes first so
       that value[36] is not read beyond the end of the reply. */
    if (strlen(value) > 36 && value[36] == '"' && value[8] == '-' && value[13] == '-') {
      /* Closes the gap in place: the closing quote moves from offset 36 to offset 1 and offset 0
         takes the star. The two ranges can overlap, hence memmove, and the + 1 carries the
         terminator along. */
      memmove(value + 1, value + 36, strlen(value + 36) + 1);
      value[0] = '*';
    }
    at = value;
  }
  at = out;
  while ((at = strstr(at, "\"committed_at\":")) != NULL) {
    char* digits = at + 15;
    size_t n = strspn(digits, "0123456789");
    /* A run of digits shrinks to a single 0, so 1712345678 and 0 compare alike. Without a digit
       after the colon nothing is changed, and a value of another kind shows up as a difference. */
    if (n > 0) {
      memmove(digits + 1, digits + n, strlen(digits + n) + 1);
      digits[0] = '0';
    }
    at = digits;
  }
  return out;
}

/* ---- Checks ---------------------------------------------------------------------------------- */

static void fail(const char* what, const char* got, const char* expected) {
  printf("FAIL %s:\n  got      %s\n  expected %s\n", what, got, expected);
  /* A failed check is only counted and the run goes on, so one run reports every mismatch it
     reaches. main turns the count into the exit status. */
  ++failures;
}

/* Checks a reply (masked) against an expanded template. */
static void check_json(const char* what, const char* reply, const char* template_text,
                       const struct engine* e) {
  /* The reply itself is left untouched and stays with the caller. That lets staging_story check a
     reply here and compare later replies with it. */
  char* got = masked(reply);
  char* expected = expand(template_text, e);
  if (strcmp(got, expected) != 0) fail(what, got, expected);
  free(expected);
  free(got);
}

/* As check_json, and hands the reply back. */
static void expect_json(const char* what, char* reply, const char* template_text,
                        const struct engine* e) {
  /* Takes ownership of the reply: the caller must not use it afterwards, which is why library
     calls can be passed directly as the argument. */
  check_json(what, reply, template_text, e);
  tw_string_free(reply);
}

/* Checks that a reply starts with an expanded template, and hands it back. */
static void expect_prefix_json(const char* what, char* reply, const char* template_text,
                               const struct engine* e) {
  char* expected = expand(template_text, e);
  /* The reply is not masked here, so a template has to stop before the first value that changes
     from run to run. The Redis preview template, for instance, ends right after the first entry's
     "id" key. */
  if (strncmp(reply, expected, strlen(expected)) != 0) fail(what, reply, expected);
  free(expected);
  tw_string_free(reply);
}

/* The decoded JSON string that starts at `at` (just after its opening quote), as a new text;
 * *end is set just after its closing quote. Only the escapes this library writes for ASCII. */
static char* json_string_at(const char* at, const char** end) {
  /* Decoding never lengthens the text, since an escape of two characters becomes one, so the
     length of the rest of the input is enough room. */
  char* out = malloc(strlen(at) + 1);
  char* w = out;
  if (out == NULL) abort();
  while (*at != '\0' && *at != '"') {
    if (*at == '\\') {
      ++at;
      switch (*at) {
        case 'n':
          *w++ = '\n';
          break;
        case 't':
          *w++ = '\t';
          break;
        case 'r':
          *w++ = '\r';
          break;
        /* An escaped quotation mark or backslash stands for itself, so only the backslash before
           it is dropped: c\\d in the reply becomes c\d. */
        default:
          *w++ = *at;
          break;
      }
      ++at;
    } else {
      *w++ = *at++;
    }
  }
  *w = '\0';
  /* If the text ends without a closing quote, *end points at the terminator, so a caller that
     searches on from there finds nothing and stops. */
  if (end != NULL) *end = *at == '"' ? at + 1 : at;
  return out;
}

/* Runs SQL that must succeed; frees its result. */
static void run(uint64_t session, const char* sql) {
  char* reply = tw_session_execute_query_json(session, sql, 0);
  const uint64_t handle = json_u64(reply, "result_handle");
  /* A result handle of 0 means the query failed. The SQL serves as the name of the check and the
     whole reply is printed, so the server's error message is visible. */
  if (handle == 0) fail(sql, reply, "a result handle");
  tw_cursor_free(handle);
  tw_string_free(reply);
}

/* The rows of a query as "a,b;c,d;" (cell texts, NULL for null), or the error reply. */
static char* rows_of(uint64_t session, const char* sql) {
  char* reply = tw_session_execute_query_json(session, sql, 0);
  const uint64_t handle = json_u64(reply, "result_handle");
  char* viewport;
  char* rows;
  const char* at;
  size_t used = 0;
  /* An error reply goes back as the "rows". expect_rows then finds it different from the expected
     text and prints it, with no separate error path. */
  if (handle == 0) return reply;
  tw_string_free(reply);
  viewport = tw_cursor_fetch_viewport_json(handle, 0, 1000);
  /* The viewport's own length is enough: a cell costs more there, with its "null" and "text" keys,
     than its text and a comma cost here, and the row's brackets outweigh the semicolon. */
  rows = malloc(strlen(viewport) + 1);
  if (rows == NULL) abort();
  rows[0] = '\0';
  at = strstr(viewport, "\"rows\":[");
  at = at != NULL ? at + 8 : viewport + strlen(viewport);
  /* Rows are [cell,...] and cells {"null":b,"text":"..."}, separated by commas. */
  while (*at == '[') {
    /* A cell's text may itself contain }], so this first hit can be too early. That does no harm,
       because the text starts before the hit and the end is searched again after each decoded
       cell. */
    const char* row_end = strstr(at, "}]");
    const char* text;
    int first = 1;
    if (row_end == NULL) break;
    /* The search for the next text may run on into the following row. Comparing it with row_end
       keeps that cell out of the current row. */
    while ((text = strstr(at, "\"text\":\"")) != NULL && text < row_end) {
      char* cell = json_string_at(text + 8, &at);
      used += (size_t)sprintf(rows + used, "%s%s", first ? "" : ",", cell);
      free(cell);
      first = 0;
      /* Here `at` stands just after the cell's closing quote. After the last cell of a row the
         next }] is therefore the real end of that row. */
      row_end = strstr(at, "}]");
      if (row_end == NULL) break;
    }
    rows[used++] = ';';
    rows[used] = '\0';
    /* Skips the two characters of }] and then the comma between rows. Without a row end `at` moves
       to the end of the text, which ends the outer loop. */
    at = row_end != NULL ? row_end + 2 : at + strlen(at);
    if (*at == ',') ++at;
  }
  tw_string_free(viewport);
  tw_cursor_free(handle);
  return rows;
}

/* Compares a whole result in the flat form of rows_of, so row order counts. Queries that can
   return more than one row need an ORDER BY for a stable answer. */
static void expect_rows(const char* what, uint64_t session, const char* sql, const char* expected) {
  char* rows = rows_of(session, sql);
  if (strcmp(rows, expected) != 0) fail(what, rows, expected);
  free(rows);
}

/* ---- Typed cells ----------------------------------------------------------------------------- */

/* Texts staged into typed columns become integers, decimals, floats and booleans: the INSERT
 * writes them as such, and the after-JSON shows their kinds. */
static void typed_cells(const struct engine* e, const char* create) {
  /* The table is created first and the schema introspected afterwards, so that the introspection
     covers the new table before the insert is staged into it. */
  run(e->session, create);
  tw_string_free(tw_session_introspect_schema_json(e->session, e->schema));
  tw_session_discard_staged(e->session);
  tw_string_free(tw_session_stage_insert_table_json(
      e->session, e->schema, "typed", "r1",
      "{\"id\":\"1\",\"i\":\"+7\",\"d\":\"1.50\",\"f\":\"1e3\",\"b\":\"T\",\"t\":\" 42 \","
      "\"u\":\"12\"}"));
  /* "+7" becomes 7 and "T" the engine's true literal. "1.50" keeps its trailing zero as a decimal,
     and "1e3" is written 1000 in SQL but 1000.0 in the JSON. The text columns keep ' 42 ' with its
     spaces and '12' in quotes. Columns come in name order, not in the order staged, and the
     rollback DELETE matches on all seven values. */
  expect_json(
      "typed insert preview", tw_session_preview_sql_json(e->session, e->schema, "typed", "off"),
      "{~statements~:[~INSERT INTO @P`typed` (`b`, `d`, `f`, `i`, `id`, `t`, `u`) VALUES "
      "(@TRUE, 1.50, 1000, 7, 1, ' 42 ', '12');~],~rewind_entries~:[{~id~:~*~,"
      "~connection_id~:~ffi-session~,~database_name~:~@DB~,~table_name~:~typed~,"
      "~primary_key_json~:~`r1`~,~operation~:~insert~,~before_json~:null,"
      "~after_json~:~{`b`:{`kind`:`bool`,`value`:true},`d`:{`kind`:`decimal`,`value`:`1.50`},"
      "`f`:{`kind`:`float64`,`value`:1000.0},`i`:{`kind`:`int64`,`value`:7},"
      "`id`:{`kind`:`int64`,`value`:1},`t`:{`kind`:`text`,`value`:` 42 `},"
      "`u`:{`kind`:`text`,`value`:`12`}}~,"
      "~rollback_sql~:~DELETE FROM @P`typed` WHERE `b` = @TRUE AND `d` = 1.50 AND `f` = 1000 AND "
      "`i` = 7 AND `id` = 1 AND `t` = ' 42 ' AND `u` = '12';~,~committed_at~:0}],"
      "~strictest_safe_mode~:{~safety_class~:~mutating_with_where~,~action~:~allow~,"
      "~reason~:~INSERT statement modifies table data~}}",
      e);
  /* The insert was only previewed. Dropping it leaves no pending change behind for the staging
     story that follows on the same session. */
  tw_session_discard_staged(e->session);
}

/* ---- The staging story ----------------------------------------------------------------------- */

static const char* const kPlanStatements =
    "{~statements~:["
    "~UPDATE @T SET `name` = 'apple pie', `qty` = NULL WHERE `id` = 1;~,"
    "~UPDATE @T SET `id` = 20 WHERE `id` = 2;~,"
    "~INSERT INTO @T (`id`, `name`, `qty`) VALUES (4, 'fig', 7);~,"
    "~DELETE FROM @T WHERE `id` = 3;~],";

/* The four entries of the story's plan in their written form. */
static const char* const kPlanEntries =
    "~rewind_entries~:["
    "{~id~:~*~,~connection_id~:~ffi-session~,~database_name~:~@DB~,~table_name~:~items~,"
    "~primary_key_json~:~[[`id`,`i64:1`]]~,~operation~:~update~,"
    "~before_json~:~{`name`:{`kind`:`text`,`value`:`apple`},`qty`:{`kind`:`int64`,`value`:5}}~,"
    "~after_json~:~{`name`:{`kind`:`text`,`value`:`apple pie`},`qty`:{`kind`:`null`}}~,"
    "~rollback_sql~:~UPDATE @T SET `name` = 'apple', `qty` = 5 WHERE `id` = 1;~,"
    "~committed_at~:0},"
    "{~id~:~*~,~connection_id~:~ffi-session~,~database_name~:~@DB~,~table_name~:~items~,"
    "~primary_key_json~:~[[`id`,`i64:2`]]~,~operation~:~update~,"
    "~before_json~:~{`id`:{`kind`:`int64`,`value`:2}}~,"
    "~after_json~:~{`id`:{`kind`:`int64`,`value`:20}}~,"
    "~rollback_sql~:~UPDATE @T SET `id` = 2 WHERE `id` = 20;~,~committed_at~:0},"
    "{~id~:~*~,~connection_id~:~ffi-session~,~database_name~:~@DB~,~table_name~:~items~,"
    "~primary_key_json~:~`n1`~,~operation~:~insert~,~before_json~:null,"
    "~after_json~:~{`id`:{`kind`:`int64`,`value`:4},`name`:{`kind`:`text`,`value`:`fig`},"
    "`qty`:{`kind`:`int64`,`value`:7}}~,"
    "~rollback_sql~:~DELETE FROM @T WHERE `id` = 4 AND `name` = 'fig' AND `qty` = 7;~,"
    "~committed_at~:0},"
    "{~id~:~*~,~connection_id~:~ffi-session~,~database_name~:~@DB~,~table_name~:~items~,"
    "~primary_key_json~:~[[`id`,`i64:3`]]~,~operation~:~delete~,"
    "~before_json~:~{`id`:{`kind`:`int64`,`value`:3},`name`:{`kind`:`text`,`value`:`plum`},"
    "`qty`:{`kind`:`null`}}~,~after_json~:null,"
    "~rollback_sql~:~INSERT INTO @T (`id`, `name`, `qty`) VALUES (3, 'plum', NULL);~,"
    "~committed_at~:0}],";

/* The same entries as the commit reply gives them: keys in byte order. */
static const char* const kCommittedEntries =
    "~rewind_entries~:["
    "{~after_json~:~{`name`:{`kind`:`text`,`value`:`apple pie`},`qty`:{`kind`:`null`}}~,"
    "~before_json~:~{`name`:{`kind`:`text`,`value`:`apple`},`qty`:{`kind`:`int64`,`value`:5}}~,"
    "~committed_at~:0,~connection_id~:~ffi-session~,~database_name~:~@DB~,~id~:~*~,"
    "~operation~:~update~,~primary_key_json~:~[[`id`,`i64:1`]]~,"
    "~rollback_sql~:~UPDATE @T SET `name` = 'apple', `qty` = 5 WHERE `id` = 1;~,"
    "~table_name~:~items~},"
    "{~after_json~:~{`id`:{`kind`:`int64`,`value`:20}}~,"
    "~before_json~:~{`id`:{`kind`:`int64`,`value`:2}}~,"
    "~committed_at~:0,~connection_id~:~ffi-session~,~database_name~:~@DB~,~id~:~*~,"
    "~operation~:~update~,~primary_key_json~:~[[`id`,`i64:2`]]~,"
    "~rollback_sql~:~UPDATE @T SET `id` = 2 WHERE `id` = 20;~,~table_name~:~items~},"
    "{~after_json~:~{`id`:{`kind`:`int64`,`value`:4},`name`:{`kind`:`text`,`value`:`fig`},"
    "`qty`:{`kind`:`int64`,`value`:7}}~,~before_json~:null,"
    "~committed_at~:0,~connection_id~:~ffi-session~,~database_name~:~@DB~,~id~:~*~,"
    "~operation~:~insert~,~primary_key_json~:~`n1`~,"
    "~rollback_sql~:~DELETE FROM @T WHERE `id` = 4 AND `name` = 'fig' AND `qty` = 7;~,"
    "~table_name~:~items~},"
    "{~after_json~:null,"
    "~before_json~:~{`id`:{`kind`:`int64`,`value`:3},`name`:{`kind`:`text`,`value`:`plum`},"
    "`qty`:{`kind`:`null`}}~,"
    "~committed_at~:0,~connection_id~:~ffi-session~,~database_name~:~@DB~,~id~:~*~,"
    "~operation~:~delete~,~primary_key_json~:~[[`id`,`i64:3`]]~,"
    "~rollback_sql~:~INSERT INTO @T (`id`, `name`, `qty`) VALUES (3, 'plum', NULL);~,"
    "~table_name~:~items~}]}";

/* The content of items before the plan is committed. rewind_commit has to bring it back, and
   failing_commit relies on finding it. */
static const char* const kFirstState = "1,apple,5;2,pear,3;3,plum,NULL;";
/* Ordered by id because the plan moves row 2 to id 20, which places it last in the result. */
static const char* const kSelectItems = "SELECT id, name, qty FROM items ORDER BY id";

/* The preview of the story's plan at one level: statements, entries, strictest assessment. */
static void expect_plan(const char* what, const struct engine* e, const char* level,
                        const char* strictest) {
  char* template_text =
      malloc(strlen(kPlanStatements) + strlen(kPlanEntries) + strlen(strictest) + 1);
  if (template_text == NULL) abort();
  /* The three parts join into one JSON object: the statements open it, the first two parts end in
     a comma, and `strictest` must close both itself and the object. */
  sprintf(template_text, "%s%s%s", kPlanStatements, kPlanEntries, strictest);
  expect_json(what, tw_session_preview_sql_json(e->session, e->schema, "items", level),
              template_text, e);
  free(template_text);
}

/* Runs the rollback texts of a commit reply in reverse order. */
static void rewind_commit(const struct engine* e, const char* reply) {
  /* Room for 16 texts, while the plan gives four. The loop stops at 16, so a longer reply fails
     the count check and does not overrun the array. */
  char* texts[16];
  int count = 0;
  const char* at = reply;
  while (count < 16 && (at = strstr(at, "\"rollback_sql\":\"")) != NULL) {
    /* Moves 16 characters on, past the key, the colon and the opening quote. `at` then continues
       after the decoded text, so the next search cannot hit something inside it. */
    texts[count++] = json_string_at(at + 16, &at);
  }
  expect_true("four rollback texts", count == 4);
  /* The last statement is taken back first, so each rollback meets the table as its own statement
     left it: plum is inserted again, fig deleted, id 20 set back to 2, and row 1 restored last. */
  while (count > 0) {
    run(e->session, texts[--count]);
    free(texts[count]);
  }
}

/* Stages five changes, steps back and forth through them, previews them at three levels, meets the
   commit gate twice, commits, and finally rewinds. Each expected reply builds on the ledger left
   by the step before, so the order of the calls is part of the check. At the end items holds its
   first rows again. */
static void staging_story(const struct engine* e) {
  char* committed;
  char* deleted;
  char* nulled;
  run(e->session, "INSERT INTO items VALUES (1, 'apple', 5), (2, 'pear', 3), (3, 'plum', NULL)");
  tw_string_free(tw_session_introspect_schema_json(e->session, e->schema));
  /* Only the side effect matters here: building the browse SQL makes items the session's current
     table. The staging calls below that name no table depend on it. */
  tw_string_free(
      tw_session_build_browse_sql_json(e->session, e->schema, "items", "", "", "id", 0, 0, 0));

  expect_json("edit",
              tw_session_stage_edit_json(e->session, "id", "1", "name", "apple", "apple pie"),
              "{~pending_count~:1,~can_undo~:true,~can_redo~:false,~edits~:[{~pk_key~:~id=V:1~,"
              "~column~:~name~,~new_value~:~apple pie~,~is_null~:false}],~deleted_pks~:[],"
              "~inserted_rows~:[]}",
              NULL);
  /* This call names the table and gives the key as JSON, unlike the edit before it. The count of 2
     shows that both forms reach the same ledger. */
  expect_json("key column edit",
              tw_session_stage_edit_pk_json(e->session, e->schema, "items", "[[\"id\",\"2\"]]",
                                            "id", "2", 0, "20", 0),
              "{~pending_count~:2,~can_undo~:true,~can_redo~:false,~edits~:["
              "{~pk_key~:~id=V:1~,~column~:~name~,~new_value~:~apple pie~,~is_null~:false},"
              "{~pk_key~:~id=V:2~,~column~:~id~,~new_value~:~20~,~is_null~:false}],"
              "~deleted_pks~:[],~inserted_rows~:[]}",
              NULL);
  /* The values are staged in the order name, id, qty and come back as id, name, qty, so the reply
     does not depend on the order of the caller's keys. */
  expect_json("insert",
              tw_session_stage_insert_json(e->session, "n1",
                                           "{\"name\":\"fig\",\"id\":\"4\",\"qty\":\"7\"}"),
              "{~pending_count~:3,~can_undo~:true,~can_redo~:false,~edits~:["
              "{~pk_key~:~id=V:1~,~column~:~name~,~new_value~:~apple pie~,~is_null~:false},"
              "{~pk_key~:~id=V:2~,~column~:~id~,~new_value~:~20~,~is_null~:false}],"
              "~deleted_pks~:[],"
              "~inserted_rows~:[{~temp_id~:~n1~,~values~:{~id~:~4~,~name~:~fig~,~qty~:~7~}}]}",
              NULL);
  /* The original row travels with the delete, and its null qty returns as NULL in the INSERT that
     rolls the delete back. The reply is kept because the undo below must lead back to this state. */
  deleted = tw_session_stage_delete_json(e->session, "id", "3",
                                         "{\"id\":\"3\",\"name\":\"plum\",\"qty\":null}");
  check_json("delete", deleted,
             "{~pending_count~:4,~can_undo~:true,~can_redo~:false,~edits~:["
             "{~pk_key~:~id=V:1~,~column~:~name~,~new_value~:~apple pie~,~is_null~:false},"
             "{~pk_key~:~id=V:2~,~column~:~id~,~new_value~:~20~,~is_null~:false}],"
             "~deleted_pks~:[~id=V:3~],"
             "~inserted_rows~:[{~temp_id~:~n1~,~values~:{~id~:~4~,~name~:~fig~,~qty~:~7~}}]}",
             NULL);
  /* The new value "NULL" is staged as a null, shown by is_null, and not as a four-letter text. The
     edit is listed beside the other one of row 1, ahead of row 2, although it was staged last. */
  nulled = tw_session_stage_edit_json(e->session, "id", "1", "qty", "5", "NULL");
  check_json("edit to null", nulled,
             "{~pending_count~:5,~can_undo~:true,~can_redo~:false,~edits~:["
             "{~pk_key~:~id=V:1~,~column~:~name~,~new_value~:~apple pie~,~is_null~:false},"
             "{~pk_key~:~id=V:1~,~column~:~qty~,~new_value~:~NULL~,~is_null~:true},"
             "{~pk_key~:~id=V:2~,~column~:~id~,~new_value~:~20~,~is_null~:false}],"
             "~deleted_pks~:[~id=V:3~],"
             "~inserted_rows~:[{~temp_id~:~n1~,~values~:{~id~:~4~,~name~:~fig~,~qty~:~7~}}]}",
             NULL);
  /* Undo goes back to the state after the delete, now with a step to redo; redo returns to the
   * state after the edit, through either family. */
  {
    /* The expected undo reply is derived from the delete's own reply. The two may differ only in
       can_redo. */
    char* undone = replace_all(deleted, "\"can_redo\":false", "\"can_redo\":true");
    expect_reply("undo", tw_session_undo_json(e->session), undone);
    free(undone);
  }
  expect_reply("redo", tw_session_redo_table_json(e->session, e->schema, "items"), nulled);
  expect_reply("snapshot after redo", tw_session_staged_snapshot_json(e->session), nulled);
  tw_string_free(deleted);
  tw_string_free(nulled);

  expect_plan("preview off", e, "off",
              "~strictest_safe_mode~:{~safety_class~:~mutating_with_where~,~action~:~allow~,"
              "~reason~:~UPDATE statement modifies matching rows~}}");
  /* The levels are spelled "Alert" here and " guarded " below, so these previews also check that
     letter case and surrounding blanks make no difference. */
  expect_plan("preview alert", e, "Alert",
              "~strictest_safe_mode~:{~safety_class~:~mutating_with_where~,"
              "~action~:~confirm~,~reason~:~UPDATE statement modifies matching rows~}}");
  expect_plan("preview guarded", e, " guarded ",
              "~strictest_safe_mode~:{~safety_class~:~mutating_with_where~,"
              "~action~:~require_biometric~,~reason~:~UPDATE statement modifies matching rows~}}");

  /* The last two arguments state whether the user confirmed and whether a biometric approval was
     given. With neither, alert refuses; guarded also refuses a mere confirmation. */
  expect_json("alert without confirmation",
              tw_session_commit_staged_checked_json(e->session, e->schema, "items", "alert", 0, 0),
              "{~error~:{~code~:~safe_mode_confirmation_required~,"
              "~message~:~UPDATE statement modifies matching rows~}}",
              NULL);
  expect_json(
      "guarded with confirmation only",
      tw_session_commit_staged_checked_json(e->session, e->schema, "items", "guarded", 1, 0),
      "{~error~:{~code~:~safe_mode_biometric_required~,"
      "~message~:~UPDATE statement modifies matching rows~}}",
      NULL);
  expect_rows("nothing written before the gate passes", e->session, kSelectItems, kFirstState);

  /* A biometric approval alone passes the guarded gate, with the confirmation flag still 0. */
  committed =
      tw_session_commit_staged_checked_json(e->session, e->schema, "items", "guarded", 0, 1);
  {
    char* template_text = malloc(strlen(kCommittedEntries) + 64);
    if (template_text == NULL) abort();
    /* Five pending changes give four statements, because the two edits of row 1 share one UPDATE.
       Each statement touches one row, hence 4 for both counts. The head takes 44 characters,
       within the 64 spare bytes. */
    sprintf(template_text, "{~affected_rows~:4,~committed_statements~:4,%s", kCommittedEntries);
    check_json("guarded commit with biometric approval", committed, template_text, e);
    free(template_text);
  }
  expect_rows("the staged state committed", e->session, kSelectItems,
              "1,apple pie,NULL;4,fig,7;20,pear,3;");
  /* A successful commit clears the undo and redo steps together with the changes, so written
     changes cannot be undone through the ledger. */
  expect_json("ledger emptied",
              tw_session_staged_snapshot_table_json(e->session, e->schema, "items"),
              "{~pending_count~:0,~can_undo~:false,~can_redo~:false,~edits~:[],~deleted_pks~:[],"
              "~inserted_rows~:[]}",
              NULL);
  /* The rewind puts the rows back for failing_commit as well as testing the rollback texts, and it
     has to run before the reply that holds them is freed. */
  rewind_commit(e, committed);
  tw_string_free(committed);
  expect_rows("rolled back in reverse order", e->session, kSelectItems, kFirstState);
}

/* A duplicate key in the middle of the plan fails the commit: the first UPDATE is rolled back
 * with the rest, and the ledger keeps its changes, its undo and its redo. */
static void failing_commit(const struct engine* e, const char* message_prefix) {
  char* before;
  char* reply;
  /* Starts from an empty ledger. The staging calls below name no table and rely on items still
     being current from the staging story. */
  tw_session_discard_staged(e->session);
  tw_string_free(tw_session_stage_edit_json(e->session, "id", "2", "name", "pear", "quince"));
  /* Id 1 already belongs to apple, so this insert fails. It is the second statement of the plan,
     after the UPDATE of row 2 and before the DELETE of row 3. */
  tw_string_free(tw_session_stage_insert_json(e->session, "dup", "{\"id\":\"1\",\"name\":\"x\"}"));
  tw_string_free(tw_session_stage_delete_json(e->session, "id", "3", ""));
  /* Staged and undone at once, which leaves a redo step in the ledger. The failed commit must keep
     that step too. */
  tw_string_free(tw_session_stage_edit_json(e->session, "id", "2", "qty", "3", "4"));
  tw_string_free(tw_session_undo_json(e->session));
  before = tw_session_staged_snapshot_table_json(e->session, e->schema, "items");

  reply = tw_session_commit_staged_json(e->session, e->schema, "items");
  /* Only the common start of the message is compared, as the rest is the engine's own wording. The
     engine-specific part is checked through tw_last_error below. */
  expect_prefix_json("duplicate key fails the commit", reply,
                     "{~error~:{~code~:~commit_failed~,~message~:~statement #2 failed: ", NULL);
  {
    char* last = tw_last_error();
    expect_true("the last error is the commit's message",
                strncmp(last, message_prefix, strlen(message_prefix)) == 0);
    if (strncmp(last, message_prefix, strlen(message_prefix)) != 0) printf("  %s\n", last);
    tw_string_free(last);
  }
  expect_rows("nothing of the failed commit written", e->session, kSelectItems, kFirstState);
  expect_reply("ledger kept whole",
               tw_session_staged_snapshot_table_json(e->session, e->schema, "items"), before);
  /* The redo brings back the qty edit undone before the commit, raising the pending changes from
     three to four. */
  expect_json("its redo still there", tw_session_redo_json(e->session),
              "{~pending_count~:4,~can_undo~:true,~can_redo~:false,~edits~:["
              "{~pk_key~:~id=V:2~,~column~:~name~,~new_value~:~quince~,~is_null~:false},"
              "{~pk_key~:~id=V:2~,~column~:~qty~,~new_value~:~4~,~is_null~:false}],"
              "~deleted_pks~:[~id=V:3~],"
              "~inserted_rows~:[{~temp_id~:~dup~,~values~:{~id~:~1~,~name~:~x~}}]}",
              NULL);
  tw_string_free(before);
  tw_session_discard_staged(e->session);
}

/* Before any browse a session has no current table: current-table calls stage into the
 * schema's unkeyed ledger, which a named table's snapshot reads and its first undo takes over. */
static void unkeyed_ledger(const char* path) {
  /* A session of its own on the file is needed, since the earlier one had already browsed and so
     had a current table. */
  const uint64_t s = tw_sqlite_open(path);
  const char* staged =
      "{~pending_count~:1,~can_undo~:true,~can_redo~:false,~edits~:[{~pk_key~:~id=V:1~,"
      "~column~:~name~,~new_value~:~A~,~is_null~:false}],~deleted_pks~:[],~inserted_rows~:[]}";
  const char* empty =
      "{~pending_count~:0,~can_undo~:false,~can_redo~:false,~edits~:[],~deleted_pks~:[],"
      "~inserted_rows~:[]}";
  expect_json("staging before a browse", tw_session_stage_edit_json(s, "id", "1", "name", "a", "A"),
              staged, NULL);
  /* The schema is given as "", "main" and " " in these calls, and all three must lead to the same
     ledger of the SQLite file. */
  expect_json("read through the named table", tw_session_staged_snapshot_table_json(s, "", "items"),
              staged, NULL);
  expect_json("a named undo takes it over", tw_session_undo_table_json(s, "main", "items"),
              "{~pending_count~:0,~can_undo~:false,~can_redo~:true,~edits~:[],~deleted_pks~:[],"
              "~inserted_rows~:[]}",
              NULL);
  /* The undo moved the ledger with its history. The unkeyed one therefore reads as empty with
     nothing to redo, while the named table has the redo step. */
  expect_json("the unkeyed ledger is gone", tw_session_staged_snapshot_json(s), empty, NULL);
  expect_json("its redo acts on the named table", tw_session_redo_table_json(s, "", "items"),
              staged, NULL);

  /* The table's own ledger emptied, a new unkeyed one live: discarding the table drops both. */
  tw_session_discard_staged_table(s, "", "items");
  tw_string_free(tw_session_undo_table_json(s, "", "items"));
  expect_json("staging unkeyed again", tw_session_stage_edit_json(s, "id", "1", "name", "a", "A"),
              staged, NULL);
  tw_session_discard_staged_table(s, " ", "items");
  expect_json("discarded with the table", tw_session_staged_snapshot_json(s), empty, NULL);
  expect_json("and the table's own", tw_session_staged_snapshot_table_json(s, "", "items"), empty,
              NULL);
  tw_session_close(s);
}

/* Runs on the file the earlier checks created, which must still contain items. Staging and
   previewing have to work on a read-only session; only the commit is refused. */
static void read_only_refusal(const char* path) {
  const uint64_t s = tw_sqlite_open_read_only(path);
  expect_true("read-only session opens", s != 0);
  /* The key is given as an array of col/val objects here, while other calls use pairs such as
     [["id","2"]]; both forms are accepted. */
  tw_string_free(
      tw_session_stage_delete_pk_json(s, "", "items", "[{\"col\":\"id\",\"val\":\"1\"}]", ""));
  expect_prefix_json("read-only preview answers the plan",
                     tw_session_preview_sql_json(s, "", "items", ""),
                     "{~statements~:[~DELETE FROM `items` WHERE `id` = 1;~]", NULL);
  /* Safe mode is off and both approvals are given, so the refusal can only come from the session
     being read-only. */
  expect_json("read-only commit",
              tw_session_commit_staged_checked_json(s, "", "items", "off", 1, 1),
              "{~error~:{~code~:~permission_denied~,"
              "~message~:~cannot commit staged changes on a read-only session~}}",
              NULL);
  tw_session_close(s);
}

/* Redis sessions can stage and preview, but a commit with pending changes is refused. The checks
   also fix the order of the answers: an empty commit succeeds, then the safe-mode gate speaks, and
   only then the missing support for transactions. */
static void redis_refusal(void) {
  const uint64_t s =
      tw_redis_open(env("REDIS_HOST"), (uint16_t)atoi(env("REDIS_PORT")), env("REDIS_PASSWORD"));
  expect_true("redis opens", s != 0);
  expect_json("redis commit with nothing staged", tw_session_commit_staged_json(s, "", "keys"),
              "{~affected_rows~:0,~committed_statements~:0,~rewind_entries~:[]}", NULL);
  expect_json("redis staging on its current table keys",
              tw_session_stage_delete_json(s, "key", "k'1", ""),
              "{~pending_count~:1,~can_undo~:true,~can_redo~:false,~edits~:[],"
              "~deleted_pks~:[~key=V:k'1~],~inserted_rows~:[]}",
              NULL);
  /* The apostrophe in the key k'1 is doubled inside the SQL literal, while the staged snapshot
     above shows it unchanged. */
  expect_prefix_json("redis preview, unqualified with a blank schema",
                     tw_session_preview_sql_json(s, "", "keys", "alert"),
                     "{~statements~:[~DELETE FROM `keys` WHERE `key` = 'k''1';~],~rewind_entries~:"
                     "[{~id~:",
                     NULL);
  expect_json("redis gate before the driver",
              tw_session_commit_staged_checked_json(s, "db0", "keys", "alert", 0, 0),
              "{~error~:{~code~:~safe_mode_confirmation_required~,"
              "~message~:~DELETE statement removes matching rows~}}",
              NULL);
  expect_json("redis commit", tw_session_commit_staged_json(s, "", "keys"),
              "{~error~:{~code~:~unsupported~,~message~:~SQL transactional commits are not "
              "supported on Redis key-value sessions~}}",
              NULL);
  tw_session_close(s);
}

/* A role whose sessions start with standard_conforming_strings off: there a backslash in a
 * string literal escapes, so preview and commit refuse before any SQL is built. */
static void nonconforming_strings(uint64_t admin) {
  const char* host = env("PG_HOST");
  const uint16_t port = (uint16_t)atoi(env("PG_PLAIN_PORT"));
  const char* refusal =
      "{~error~:{~code~:~invalid_argument~,~message~:~cannot write staged changes as SQL: the "
      "server's standard_conforming_strings is off, so string literals would not be read as "
      "written~}}";
  uint64_t s;
  char* before;
  /* Leftovers of an interrupted run are removed first, or the CREATE statements would fail. The
     schema goes before the role, because PostgreSQL does not drop a role that still owns objects. */
  run(admin,
      "DROP SCHEMA IF EXISTS tw_scs CASCADE; DROP ROLE IF EXISTS tw_ffi_scs; "
      "CREATE ROLE tw_ffi_scs LOGIN PASSWORD 'scs-pass'; "
      "ALTER ROLE tw_ffi_scs SET standard_conforming_strings = off; "
      "CREATE SCHEMA tw_scs AUTHORIZATION tw_ffi_scs");
  /* Opened only after ALTER ROLE, since a role's settings take effect when a session starts. */
  s = tw_postgres_open_tls(host, port, "tw_ffi_scs", "scs-pass", env("PG_DATABASE"), "disable", "");
  expect_true("the role opens", s != 0);
  run(s,
      "CREATE TABLE tw_scs.t(id integer PRIMARY KEY, v text); INSERT INTO tw_scs.t VALUES (1, "
      "'a')");
  /* Makes sure the precondition holds; with the setting on, the refusals below would not be
     expected. */
  expect_rows("the setting is off", s, "SHOW standard_conforming_strings", "off;");
  tw_string_free(tw_session_introspect_schema_json(s, "tw_scs"));
  /* The value starts with a backslash and a quote. Written as a literal with the quote doubled it
     begins '\'' and, with the setting off, \' is read as a quote character and the next quote ends
     the string, so the rest would be read as SQL. */
  tw_string_free(tw_session_stage_edit_pk_json(s, "tw_scs", "t", "[[\"id\",\"1\"]]", "v", "a", 0,
                                               "\\'); DROP TABLE tw_scs.t; --", 0));
  before = tw_session_staged_snapshot_json(s);
  expect_json("preview refused", tw_session_preview_sql_json(s, "tw_scs", "t", "off"), refusal,
              NULL);
  expect_json("commit refused", tw_session_commit_staged_json(s, "tw_scs", "t"), refusal, NULL);
  /* Safe mode is off and both approvals are given, which leaves the string setting as the only
     ground for this refusal. */
  expect_json("checked commit refused",
              tw_session_commit_staged_checked_json(s, "tw_scs", "t", "off", 1, 1), refusal, NULL);
  /* Read through the administrator's session, which sees what is really committed and does not
     depend on the state of the session under test. */
  expect_rows("nothing written", admin, "SELECT id, v FROM tw_scs.t", "1,a;");
  expect_reply("ledger kept", tw_session_staged_snapshot_json(s), before);
  tw_string_free(before);

  /* Turned on in the session, the server says so and the commit writes the value as given. */
  run(s, "SET standard_conforming_strings = on");
  /* The change staged before the refusals is still pending and is committed now without being
     staged again. */
  expect_prefix_json("commit once on", tw_session_commit_staged_json(s, "tw_scs", "t"),
                     "{~affected_rows~:1,~committed_statements~:1,", NULL);
  expect_rows("the value as staged", admin, "SELECT id, v FROM tw_scs.t",
              "1,\\'); DROP TABLE tw_scs.t; --;");

  /* Off again with nothing pending: no statement would be built, so nothing is refused. */
  run(s, "SET standard_conforming_strings = off");
  expect_json("empty commit while off", tw_session_commit_staged_json(s, "tw_scs", "t"),
              "{~affected_rows~:0,~committed_statements~:0,~rewind_entries~:[]}", NULL);
  expect_json("empty preview while off", tw_session_preview_sql_json(s, "tw_scs", "t", "off"),
              "{~statements~:[],~rewind_entries~:[],~strictest_safe_mode~:{~safety_class~:"
              "~read_only~,~action~:~allow~,~reason~:~Read-only query~}}",
              NULL);
  tw_session_close(s);
  /* The role owns the schema and the table in it, so the schema has to be dropped first. */
  run(admin, "DROP SCHEMA tw_scs CASCADE; DROP ROLE tw_ffi_scs");
}

/* ---- Browse ---------------------------------------------------------------------------------- */

struct browse_case {
  /* A JSON array of conditions, either objects with named members or four-element arrays in the
     order column, operator, value, join_or. */
  const char* filters;
  /* A predicate in plain SQL. When it is not empty it replaces the filters: the last case filters
     on n = 1 but finds rows 2 and 3. */
  const char* raw_where;
  const char* ids; /* the ids of the rows found, each followed by ";" */
};

/* Row 5 has a null label, so not_eq leaves it out, as SQL comparisons with NULL do. The value "%_"
   must find only '50%_off'; taken as wildcards it would match rows 1 to 4. In the array form,
   join_or true on the second condition gives n < 2 OR n > 4, rows 1 and 5. */
static const struct browse_case kBrowseCases[] = {
    {"[{\"column\":\"label\",\"op\":\"eq\",\"value\":\"a'b\",\"join_or\":false}]", "", "1;"},
    {"[{\"column\":\"label\",\"op\":\"eq\",\"value\":\"c\\\\d\",\"join_or\":false}]", "", "2;"},
    {"[{\"column\":\"label\",\"op\":\"not_eq\",\"value\":\"a'b\",\"join_or\":false}]", "",
     "2;3;4;"},
    {"[{\"column\":\"n\",\"op\":\"gt\",\"value\":\"3\",\"join_or\":false}]", "", "4;5;"},
    {"[{\"column\":\"n\",\"op\":\"gte\",\"value\":\"3\",\"join_or\":false}]", "", "3;4;5;"},
    {"[{\"column\":\"n\",\"op\":\"lt\",\"value\":\"2\",\"join_or\":false}]", "", "1;"},
    {"[{\"column\":\"n\",\"op\":\"lte\",\"value\":\"2\",\"join_or\":false}]", "", "1;2;"},
    {"[{\"column\":\"label\",\"op\":\"contains\",\"value\":\"%_\",\"join_or\":false}]", "", "3;"},
    {"[{\"column\":\"label\",\"op\":\"contains\",\"value\":\"\\\\\",\"join_or\":false}]", "", "2;"},
    {"[{\"column\":\"label\",\"op\":\"contains\",\"value\":\"'\",\"join_or\":false}]", "", "1;"},
    /* ASCII case ignored on both: ILIKE on PostgreSQL, LIKE on SQLite. */
    {"[{\"column\":\"label\",\"op\":\"contains\",\"value\":\"0X\",\"join_or\":false}]", "", "4;"},
    {"[{\"column\":\"label\",\"op\":\"is_null\",\"value\":\"ignored\",\"join_or\":false}]", "",
     "5;"},
    {"[{\"column\":\"label\",\"op\":\"is_not_null\",\"value\":\"\",\"join_or\":false}]", "",
     "1;2;3;4;"},
    {"[[\"n\",\"lt\",\"2\",false],[\"n\",{\"gt\":null},\"4\",true]]", "", "1;5;"},
    {"[{\"column\":\"n\",\"op\":\"eq\",\"value\":\"1\",\"join_or\":false}]", " n BETWEEN 2 AND 3 ",
     "2;3;"},
};

static void browse(const struct engine* e) {
  size_t i;
  /* The labels hold the characters that need care in a literal or a LIKE pattern: a quote, a
     backslash, a percent sign and an underscore. */
  run(e->session,
      "CREATE TABLE b(id integer PRIMARY KEY, label text, n integer); INSERT INTO b VALUES "
      "(1, 'a''b', 1), (2, 'c\\d', 2), (3, '50%_off', 3), (4, '50x0xoff', 4), (5, NULL, 5)");
  for (i = 0; i < sizeof kBrowseCases / sizeof kBrowseCases[0]; ++i) {
    const struct browse_case* c = &kBrowseCases[i];
    char* reply = tw_session_build_browse_sql_json(e->session, e->schema, "b", c->filters,
                                                   c->raw_where, "id", 0, 0, 0);
    const char* sql_at = strstr(reply, "{\"sql\":\"");
    const char* expected = c->ids;
    if (sql_at == NULL) {
      fail(c->filters, reply, "{\"sql\":...}");
    } else {
      char* sql = json_string_at(sql_at + 8, NULL);
      char* ids_sql = malloc(strlen(sql) + 64);
      if (ids_sql == NULL) abort();
      /* The built SQL is run, not just compared. Wrapping it as a subquery reduces the result to
         the ids and fixes their order, whatever columns the page selects. The fixed text takes 37
         characters of the 64 spare bytes. */
      sprintf(ids_sql, "SELECT id FROM (%s) AS page ORDER BY id", sql);
      expect_rows(c->filters, e->session, ids_sql, expected);
      free(ids_sql);
      free(sql);
    }
    tw_string_free(reply);
  }
  /* Checks the exact text: 1 gives DESC, a limit of 0 becomes 500, and 7 is the offset.
     Backslashes are escaped for C and for JSON, so four in the SQLite template are one in the SQL.
     PostgreSQL's E'' strings escape once more, so eight there are two in the SQL and one in the
     pattern. */
  expect_json("browse SQL",
              tw_session_build_browse_sql_json(
                  e->session, e->schema, "b",
                  "[{\"column\":\"label\",\"op\":\"contains\",\"value\":\"%_\","
                  "\"join_or\":false}]",
                  NULL, "n", 1, 0, 7),
              e->true_literal[0] == '1'
                  ? "{~sql~:~SELECT * FROM @P`b` WHERE `label` LIKE '%\\\\%\\\\_%' ESCAPE '\\\\' "
                    "ORDER BY `n` DESC LIMIT 500 OFFSET 7~}"
                  : "{~sql~:~SELECT * FROM @P`b` WHERE `label`::text ILIKE E'%\\\\\\\\%\\\\\\\\_%' "
                    "ESCAPE E'\\\\\\\\' ORDER BY `n` DESC LIMIT 500 OFFSET 7~}",
              e);
}

/* Each raw filter must be rejected from its text alone, with the message paired with it, and no
   SQL is returned. The messages hold no character that JSON escapes, so they are put into the
   expected reply unchanged. */
static void browse_refusals(uint64_t session) {
  static const char* const refusals[][2] = {
      {"n = 1; DROP TABLE b", "raw WHERE filter must be a single predicate without ';'"},
      {"(n = 1", "raw WHERE filter has unbalanced parentheses"},
      {"n = 1)", "raw WHERE filter has unbalanced closing parenthesis"},
      {"label = 'open", "raw WHERE filter contains an unclosed string literal"},
      {"\"open = 1", "raw WHERE filter contains an unclosed quoted identifier"},
      {"n = 1 /* open", "raw WHERE filter contains an unclosed block comment"},
  };
  size_t i;
  for (i = 0; i < sizeof refusals / sizeof refusals[0]; ++i) {
    char expected[256];
    snprintf(expected, sizeof expected,
             "{\"error\":{\"code\":\"invalid_argument\",\"message\":\"%s\"}}", refusals[i][1]);
    expect_reply(
        refusals[i][0],
        tw_session_build_browse_sql_json(session, "", "b", "", refusals[i][0], "", 0, 0, 0),
        expected);
  }
}

/* ---- Engines --------------------------------------------------------------------------------- */

static void run_engine(struct engine* e, const char* create_items, const char* create_typed,
                       const char* duplicate_message) {
  /* The order matters. staging_story makes items the current table and restores its rows, and
     failing_commit needs both. browse comes last because it makes table b current. */
  run(e->session, create_items);
  typed_cells(e, create_typed);
  staging_story(e);
  failing_commit(e, duplicate_message);
  browse(e);
}

/* Runs the engines one after another on sessions it opens and closes itself. The work directory
   must already exist. The exit status is 2 for wrong usage, 1 for failed checks and 0 otherwise. */
int main(int argc, char** argv) {
  char path[1024];
  /* With an empty schema the table references stay unqualified, and the expected database name is
     the file's name without its directory. */
  struct engine sqlite_file = {"sqlite", 0, "", "`items`", "", "staging.db", "1"};
  struct engine postgres = {"postgres",    0,  "tw_stage", "`tw_stage`.`items`",
                            "`tw_stage`.", "", "TRUE"};
  if (argc != 2) {
    fprintf(stderr, "usage: host_staging <work-dir>\n");
    return 2;
  }
  snprintf(path, sizeof path, "%s/staging.db", argv[1]);
  /* A file left by an earlier run would make the CREATE TABLE statements fail. If there is none,
     remove fails and the result is ignored on purpose. */
  remove(path);

  sqlite_file.session = tw_sqlite_open(path);
  expect_true("sqlite file opens", sqlite_file.session != 0);
  run_engine(&sqlite_file, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)",
             "CREATE TABLE typed(id INTEGER PRIMARY KEY, i INTEGER, d NUMERIC(10,2), "
             "f DOUBLE PRECISION, b BOOLEAN, t TEXT, u TEXT)",
             "statement #2 failed: UNIQUE constraint failed: items.id");
  browse_refusals(sqlite_file.session);
  tw_session_close(sqlite_file.session);
  /* The next two checks open the file again in sessions of their own and use the items table that
     run_engine left in it. */
  unkeyed_ledger(path);
  read_only_refusal(path);

  postgres.database = env("PG_DATABASE");
  postgres.session = tw_postgres_open_tls(env("PG_HOST"), (uint16_t)atoi(env("PG_PLAIN_PORT")),
                                          env("PG_ADMIN_USER"), env("PG_ADMIN_PASSWORD"),
                                          postgres.database, "disable", "");
  expect_true("postgres opens", postgres.session != 0);
  /* The hand-written SQL names its tables without a schema, so search_path must point to tw_stage
     for the whole session. The SQL built by the library is qualified and does not need it. */
  run(postgres.session,
      "DROP SCHEMA IF EXISTS tw_stage CASCADE; CREATE SCHEMA tw_stage; "
      "SET search_path = tw_stage");
  run_engine(&postgres, "CREATE TABLE items(id integer PRIMARY KEY, name text, qty integer)",
             "CREATE TABLE typed(id integer PRIMARY KEY, i integer, d numeric(10,2), "
             "f double precision, b boolean, t text, u text)",
             "statement #2 failed: ERROR: duplicate key value violates unique constraint "
             "\"items_pkey\"");
  /* Uses the administrator's session to create the role and to look at the table from outside, so
     it has to run before that session is closed. */
  nonconforming_strings(postgres.session);
  run(postgres.session, "DROP SCHEMA tw_stage CASCADE");
  tw_session_close(postgres.session);

  redis_refusal();
  if (failures == 0) printf("all checks passed\n");
  return failures == 0 ? 0 : 1;
}
