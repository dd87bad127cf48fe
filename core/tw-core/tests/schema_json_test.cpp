/*
 * Builds schema records in memory, turns them into JSON with to_json or list_to_json, and compares
 * the whole text, so a change in member order, null handling, escaping or number format fails a
 * test. Compact is the layout used when none is passed; Layout::Indented is asked for by name. The
 * first and last tests share sample_table, which returns a fresh record on each call, while the
 * others build small records that isolate one rule each.
 */
#include <gtest/gtest.h>

#include <string>

#include "tw/core/schema.hpp"

namespace tw {
namespace {

using json::Layout;

// Each optional column member and each foreign key action is set in one entry and empty in the
// other, so one table covers both the value and the null form. The entries are filled by position,
// so reordering the struct members would shift these values.
TableInfo sample_table() {
  TableInfo t;
  t.schema = "public";
  t.name = "orders";
  t.estimated_rows = 42;
  t.columns = {
      {"id", "bigint", false, "nextval('orders_id_seq'::regclass)", true, std::nullopt, "key"},
      {"note", "text", true, std::nullopt, false, "generated", std::nullopt},
  };
  t.indexes = {{"orders_pkey", {"id"}, true, true, "btree"},
               {"orders_expr", {"lower(note)", "id"}, false, false, "hash"}};
  // A key over two columns is two entries with the same name.
  t.foreign_keys = {{"fk_pair", "a", "public", "pairs", "x", "CASCADE", std::nullopt},
                    {"fk_pair", "b", "public", "pairs", "y", std::nullopt, "NO ACTION"}};
  t.stats = TableStats{8192, 16384, 24576, "all orders"};
  return t;
}

TEST(SchemaJson, TableCompactInFieldOrder) {
  // The pieces join into one string without separators. Those with the j delimiter contain a
  // parenthesis followed by a quote, as in regclass)", which would end a plain raw string early.
  EXPECT_EQ(
      to_json(sample_table()),
      R"({"schema":"public","name":"orders","estimated_rows":42,"columns":[)"
      R"j({"name":"id","data_type":"bigint","nullable":false,"default_expr":"nextval('orders_id_seq'::regclass)","is_primary_key":true,"extra":null,"comment":"key"},)j"
      R"({"name":"note","data_type":"text","nullable":true,"default_expr":null,"is_primary_key":false,"extra":"generated","comment":null}],)"
      R"("indexes":[{"name":"orders_pkey","columns":["id"],"is_unique":true,"is_primary":true,"index_type":"btree"},)"
      R"j({"name":"orders_expr","columns":["lower(note)","id"],"is_unique":false,"is_primary":false,"index_type":"hash"}],)j"
      R"("foreign_keys":[{"name":"fk_pair","column":"a","ref_schema":"public","ref_table":"pairs","ref_column":"x","on_delete":"CASCADE","on_update":null},)"
      R"({"name":"fk_pair","column":"b","ref_schema":"public","ref_table":"pairs","ref_column":"y","on_delete":null,"on_update":"NO ACTION"}],)"
      R"("stats":{"data_size_bytes":8192,"index_size_bytes":16384,"total_size_bytes":24576,"comment":"all orders"}})");
}

TEST(SchemaJson, AbsentOptionalsAreNullAndEmptyListsEmptyArrays) {
  TableInfo t;
  t.schema = "main";
  t.name = "t";
  // Members without a value keep their key: an empty optional is written as null and an empty list
  // as [], so the set of keys does not depend on the data.
  EXPECT_EQ(to_json(t),
            R"({"schema":"main","name":"t","estimated_rows":null,"columns":[],"indexes":[],)"
            R"("foreign_keys":[],"stats":null})");
  TableStats s;
  // This is the largest 64-bit unsigned value. Passing it through a double would round it to
  // 18446744073709551616, so the match shows it is written as an exact integer. The other sizes
  // stay 0, so the total is written as stored, not summed.
  s.total_size_bytes = 18446744073709551615ULL;
  EXPECT_EQ(
      to_json(s),
      R"({"data_size_bytes":0,"index_size_bytes":0,"total_size_bytes":18446744073709551615,"comment":null})");
}

TEST(SchemaJson, SmallRecordsCompact) {
  // The empty braces leave size_bytes without a value, which gives null, not 0. The quote inside
  // the second name must come out escaped.
  EXPECT_EQ(list_to_json(std::vector<DatabaseInfo>{{"app", 1024, true}, {"x\"y", {}, false}}),
            R"([{"name":"app","size_bytes":1024,"is_default":true},)"
            R"({"name":"x\"y","size_bytes":null,"is_default":false}])");
  EXPECT_EQ(list_to_json(std::vector<DatabaseInfo>{}), "[]");
  EXPECT_EQ(to_json(ViewInfo{"s", "v", std::nullopt}),
            R"({"schema":"s","name":"v","definition":null})");
  // The input holds a real line break, while the raw string expects a backslash followed by n.
  EXPECT_EQ(to_json(ViewInfo{"s", "v", "SELECT 1\n"}),
            R"({"schema":"s","name":"v","definition":"SELECT 1\n"})");
  EXPECT_EQ(to_json(FunctionInfo{"s", "f", "a integer, b text", "void"}),
            R"({"schema":"s","name":"f","arguments":"a integer, b text","return_type":"void"})");
}

TEST(SchemaJson, SchemaIndentedSameMembersTwoSpaces) {
  SchemaInfo s;
  s.name = "main";
  TableInfo t;
  t.schema = "main";
  t.name = "t";
  t.columns = {{"id", "INTEGER", false, std::nullopt, true, std::nullopt, std::nullopt}};
  // Unique but not primary, so swapping the two flags would change the expected text.
  t.indexes = {{"i", {"id"}, true, false, "btree"}};
  s.tables = {t};
  s.views = {{"main", "v", "SELECT 1"}};
  // Each level adds two spaces: the index column "id" sits six levels deep, hence 12 spaces. A
  // list with even one plain string is spread over lines, while an empty one stays as [] on its
  // key's line. No line break follows the last brace.
  EXPECT_EQ(to_json(s, Layout::Indented),
            "{\n"
            "  \"name\": \"main\",\n"
            "  \"tables\": [\n"
            "    {\n"
            "      \"schema\": \"main\",\n"
            "      \"name\": \"t\",\n"
            "      \"estimated_rows\": null,\n"
            "      \"columns\": [\n"
            "        {\n"
            "          \"name\": \"id\",\n"
            "          \"data_type\": \"INTEGER\",\n"
            "          \"nullable\": false,\n"
            "          \"default_expr\": null,\n"
            "          \"is_primary_key\": true,\n"
            "          \"extra\": null,\n"
            "          \"comment\": null\n"
            "        }\n"
            "      ],\n"
            "      \"indexes\": [\n"
            "        {\n"
            "          \"name\": \"i\",\n"
            "          \"columns\": [\n"
            "            \"id\"\n"
            "          ],\n"
            "          \"is_unique\": true,\n"
            "          \"is_primary\": false,\n"
            "          \"index_type\": \"btree\"\n"
            "        }\n"
            "      ],\n"
            "      \"foreign_keys\": [],\n"
            "      \"stats\": null\n"
            "    }\n"
            "  ],\n"
            "  \"views\": [\n"
            "    {\n"
            "      \"schema\": \"main\",\n"
            "      \"name\": \"v\",\n"
            "      \"definition\": \"SELECT 1\"\n"
            "    }\n"
            "  ],\n"
            "  \"functions\": []\n"
            "}");
}

// Compact and indented differ only in layout: reading both gives the same value.
TEST(SchemaJson, IndentedAndCompactCarryTheSameValue) {
  const TableInfo t = sample_table();
  auto compact = json::parse(to_json(t));
  auto indented = json::parse(to_json(t, Layout::Indented));
  // Both results are dereferenced below, so a failed parse has to stop the test here.
  ASSERT_TRUE(compact.has_value());
  ASSERT_TRUE(indented.has_value());
  EXPECT_EQ(*compact, *indented);
}

}  // namespace
}  // namespace tw
