/*
 * Compares both JSON forms of an entry with exact literals, so a change in key order, escaping or
 * null handling fails. A full update entry serves the first and last tests; the middle one builds
 * an insert and turns it into a delete, which reaches null texts, an empty rollback and times of
 * zero and below. The direct writer is also held against the dump of to_value.
 */
#include "tw/storage/rewind_entry.hpp"

#include <gtest/gtest.h>

namespace tw::storage {
namespace {

// The key, the before and after values and the SQL all contain double quotes, so each of them
// exercises escaping in the output.
RewindEntry update_entry() {
  return RewindEntry{
      .id = "0190b0c4-0000-7000-8000-000000000001",
      .connection_id = "ffi-session",
      .database_name = "main",
      .table_name = "users",
      .primary_key_json = R"([["id","i64:7"]])",
      .operation = "update",
      .before_json = R"({"name":{"kind":"text","value":"a"}})",
      .after_json = R"({"name":{"kind":"text","value":"b"}})",
      .rollback_sql = "UPDATE \"users\" SET \"name\" = 'a' WHERE \"id\" = 7;",
      .committed_at = 1700000000,
  };
}

TEST(RewindEntry, WrittenFormKeepsDeclarationOrderAndEscapesStoredJson) {
  EXPECT_EQ(update_entry().to_json(),
            R"({"id":"0190b0c4-0000-7000-8000-000000000001","connection_id":"ffi-session",)"
            R"("database_name":"main","table_name":"users",)"
            R"("primary_key_json":"[[\"id\",\"i64:7\"]]","operation":"update",)"
            R"("before_json":"{\"name\":{\"kind\":\"text\",\"value\":\"a\"}}",)"
            R"("after_json":"{\"name\":{\"kind\":\"text\",\"value\":\"b\"}}",)"
            R"("rollback_sql":"UPDATE \"users\" SET \"name\" = 'a' WHERE \"id\" = 7;",)"
            R"("committed_at":1700000000})");
}

TEST(RewindEntry, AbsentTextsAreNullAndZeroTimeIsWritten) {
  RewindEntry insert{.id = "i",
                     .connection_id = "c",
                     .database_name = "d",
                     .table_name = "t",
                     .primary_key_json = R"("tmp-1")",
                     .operation = "insert",
                     .before_json = std::nullopt,
                     .after_json = "{}",
                     .rollback_sql = "",
                     .committed_at = 0};
  // The key text "tmp-1" includes its own quotes, so they come out escaped inside the outer pair.
  // rollback_sql is a plain string and stays "" where an absent text would be null.
  EXPECT_EQ(insert.to_json(),
            R"({"id":"i","connection_id":"c","database_name":"d","table_name":"t",)"
            R"("primary_key_json":"\"tmp-1\"","operation":"insert","before_json":null,)"
            R"("after_json":"{}","rollback_sql":"","committed_at":0})");

  RewindEntry del = insert;
  del.operation = "delete";
  del.before_json = "{}";
  del.after_json = std::nullopt;
  // A negative time takes the signed branch of to_value; cast to unsigned, -5 would come out as
  // 18446744073709551611.
  del.committed_at = -5;
  std::string direct;
  json::JsonWriter w(direct);
  del.write_value_json(w);
  EXPECT_EQ(direct, del.to_value().dump());
  EXPECT_EQ(del.to_value().dump(),
            R"({"after_json":null,"before_json":"{}","committed_at":-5,"connection_id":"c",)"
            R"("database_name":"d","id":"i","operation":"delete",)"
            R"("primary_key_json":"\"tmp-1\"","rollback_sql":"","table_name":"t"})");
}

TEST(RewindEntry, BothFormsCarryTheSameTenValues) {
  const RewindEntry e = update_entry();
  auto written = json::parse(e.to_json());
  // Ends the test on a parse failure, because the lines below dereference the result.
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, e.to_value());
  // Equality alone would still pass if both forms gained or lost the same key; the count catches
  // that.
  EXPECT_EQ(written->as_object().size(), 10u);
  std::string direct;
  json::JsonWriter w(direct);
  e.write_value_json(w);
  EXPECT_EQ(direct, e.to_value().dump());
  EXPECT_EQ(e.to_value().dump(),
            R"({"after_json":"{\"name\":{\"kind\":\"text\",\"value\":\"b\"}}",)"
            R"("before_json":"{\"name\":{\"kind\":\"text\",\"value\":\"a\"}}",)"
            R"("committed_at":1700000000,"connection_id":"ffi-session","database_name":"main",)"
            R"("id":"0190b0c4-0000-7000-8000-000000000001","operation":"update",)"
            R"("primary_key_json":"[[\"id\",\"i64:7\"]]",)"
            R"("rollback_sql":"UPDATE \"users\" SET \"name\" = 'a' WHERE \"id\" = 7;",)"
            R"("table_name":"users"})");
}

}  // namespace
}  // namespace tw::storage
