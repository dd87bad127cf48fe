// The MCP server driven over its standard input and output, frame by frame.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using tw::testing::run_process;

// Runs the built binary as a child process, writes complete input text to its standard input,
// waits for it to exit and compares what it printed, mostly byte for byte. The fixture gives a
// test its own directory and a small database, filled through the binary's query command. Request
// frames come from call(), expected lines from text_result() and error_reply(), and reply_lines()
// joins them to the process. One reply_lines() call is one server process, so frames that must
// meet the same server state have to be joined into one input. The database file lasts for the
// whole test.
class McpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes that run at the same time out
    // of each other's directories. A directory left over under the same name is removed before
    // use.
    dir_ = fs::temp_directory_path() /
           ("tw_mcp_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = (dir_ / "fixture.db").string();
    // The names are chosen to collide: a table is literally called "w (view)", which is also how
    // the listing labels the view w. Table b is created before a, so a listing in creation order
    // would differ from the expected one. Several expected replies depend on these rows and
    // definitions.
    const auto r = run_process(
        TARNWICK_BIN,
        {"query", db_,
         "CREATE TABLE b(id INTEGER PRIMARY KEY, name TEXT NOT NULL, data BLOB);"
         "CREATE TABLE a(x REAL);"
         "CREATE VIEW v AS SELECT id FROM b;"
         "CREATE VIEW w AS SELECT 1 AS one;"
         "CREATE TABLE \"w (view)\"(q);"
         "INSERT INTO b VALUES (1, 'one', x'00ff'), (2, 'two', NULL);"
         "INSERT INTO a VALUES (1.5)",
         "--format", "csv"});
    // A fatal failure in SetUp() keeps the test body from running against a half-built database;
    // TearDown() still runs.
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode returns the file unchanged, so two calls can be compared to show that not a single
  // byte was written.
  std::string db_bytes() const {
    std::ifstream in(db_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The working directory is the fixture's own, so a file the server created under a relative name
  // would land there and be seen by the directory scan in WritesAreRefusedAndTouchNothing.
  tw::testing::ProcessResult serve(const std::string& input) const {
    tw::testing::ProcessOptions options;
    options.stdin_text = input;
    options.cwd = dir_.string();
    return run_process(TARNWICK_BIN, {"mcp", db_}, options);
  }

  // Also demands exit status 0 and an empty standard error, so callers check these implicitly.
  // These are EXPECT checks because ASSERT macros need a function returning void. No output gives
  // an empty vector, whereas a blank output line would count as one element.
  std::vector<std::string> reply_lines(const std::string& input) const {
    const auto r = serve(input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(r.out);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
  std::string db_;
};

// Both tool and arguments are pasted in unescaped, so arguments must already be JSON text; this
// also lets tests pass wrong types such as 5. The frame ends with its own line feed, so results
// can be concatenated into one input.
std::string call(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
         arguments + "}}\n";
}

// The text must already be escaped as it appears inside a JSON string: in the raw literals, \n is
// a backslash and an n, not a line break. The member order is part of the comparison.
std::string text_result(int id, const std::string& escaped_text) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" +
         escaped_text + R"(","type":"text"}]}})";
}

// The id is raw JSON text, not a number, so that null, 9 and a quoted "a" can all be expected.
std::string error_reply(const std::string& id, int code, const std::string& message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message +
         R"("},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

TEST_F(McpTest, RequestsAndTheirReplies) {
  struct Case {
    std::string frame;
    std::string reply;  // empty: no reply line
  };
  // A usable id is echoed even when the request is invalid: version '2' with id 9 is answered
  // under 9, but an id of true is answered under null. A valid message without an id gets no
  // reply, even for a tool call lacking its arguments, and a batch made up of such messages prints
  // nothing. The id 18446744073709551615 is the largest unsigned 64-bit value and must not be
  // rounded.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
       R"("protocolVersion":"2025-03-26","serverInfo":{"name":"tarnwick-mcp","version":"0.1.0"}}})"},
      {R"({"jsonrpc":"2.0","id":"p","method":"ping","params":[]})",
       R"({"id":"p","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"run_read_query"}})", ""},
      {R"({"jsonrpc":"2.0","id":2,"method":"Ping"})",
       error_reply("2", -32601, "method not found: Ping")},
      {R"({"jsonrpc":"1.0","method":"ping"})",
       error_reply("null", -32600, "invalid request: unsupported jsonrpc version '1.0'")},
      {R"({"jsonrpc":"2","id":9,"method":"ping"})",
       error_reply("9", -32600, "invalid request: unsupported jsonrpc version '2'")},
      {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":5})",
       error_reply("3", -32600, "invalid request: params must be an object or array")},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
       error_reply("null", -32600, "invalid request: id must be string, number, or null")},
      {R"({"jsonrpc":"2.0","id":"a"})",
       error_reply("\"a\"", -32600, "invalid request: missing field `method`")},
      {R"({"jsonrpc":"2.0","id":4,"method":7})",
       error_reply("4", -32600, "invalid request: invalid type: integer `7`, expected a string")},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping","extra":1,"method":"ping"})",
       R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})",
       R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":-7,"method":"ping"})", R"({"id":-7,"jsonrpc":"2.0","result":{}})"},
      {"5", error_reply("null", -32600, "invalid request: expected JSON object or batch array")},
      {"[]", error_reply("null", -32600, "invalid request: empty JSON-RPC batch")},
      {R"([1,{"jsonrpc":"2.0","id":7,"method":"ping"}])",
       "[" + error_reply("null", -32600, "invalid request: expected JSON object") +
           R"(,{"id":7,"jsonrpc":"2.0","result":{}}])"},
      {R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","method":"b"}])", ""},
      {"{} {}", error_reply("null", -32700, "parse error: trailing characters at line 1 column 4")},
      // The frame's line feed is part of the parsed text.
      {"{\"a\":", error_reply("null", -32700, "parse error: EOF while parsing a value at line 2 column 0")},
      {"   ", ""},
      {"", ""},
      // Standard input is bytes: a 0x1A byte is part of a frame, not the end of the input.
      {"\x1a", error_reply("null", -32700, "parse error: expected value at line 1 column 1")},
  };
  for (const auto& c : cases) {
    // The frames in this table carry no line feed, so it is added here; the empty frame becomes a
    // lone line feed. A new server per case keeps one frame from affecting the next.
    const auto lines = reply_lines(c.frame + "\n");
    if (c.reply.empty()) {
      EXPECT_TRUE(lines.empty()) << c.frame;
    } else {
      // The count must be a fatal check, since lines[0] on an empty vector would be undefined
      // behaviour.
      ASSERT_EQ(lines.size(), 1u) << c.frame;
      EXPECT_EQ(lines[0], c.reply) << c.frame;
    }
  }
}

TEST_F(McpTest, ToolsListNamesTheThreeTools) {
  const auto lines = reply_lines(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n");
  ASSERT_EQ(lines.size(), 1u);
  // The whole reply is pinned, so changing a description, a schema bound or the member order in
  // the server requires changing this text too.
  EXPECT_EQ(
      lines[0],
      R"({"id":1,"jsonrpc":"2.0","result":{"tools":[)"
      R"({"description":"List all tables and views in the active Tarnwick session.",)"
      R"("inputSchema":{"properties":{},"type":"object"},"name":"list_tables"},)"
      R"({"description":"Inspect columns, primary keys, indexes, and foreign keys for a table.",)"
      R"("inputSchema":{"properties":{"table":{"minLength":1,"type":"string"}},"required":["table"],)"
      R"("type":"object"},"name":"describe_table"},)"
      R"({"description":"Execute a single read-only SQL query. Mutating/DDL statements are blocked by Safe Mode.",)"
      R"("inputSchema":{"properties":{"max_rows":{"default":100,"maximum":1000,"minimum":1,)"
      R"("type":"integer"},"sql":{"minLength":1,"type":"string"}},"required":["sql"],)"
      R"("type":"object"},"name":"run_read_query"}]}})");
}

TEST_F(McpTest, ToolCalls) {
  struct Case {
    std::string frame;
    std::string reply;
  };
  // Tables are listed before views, each group by name, so "w (view)" appears twice: once as the
  // table, once as the labelled view. A table name is looked up untrimmed, which is why the error
  // for " a" has two spaces, yet a name of blanks counts as empty. Row keys come out sorted, not
  // in SELECT order, and a repeated column x becomes x_2. The four backslashes before x00ff shrink
  // to two after the outer JSON is decoded and to one after the inner.
  const Case cases[] = {
      {call(1, "list_tables", "null"),
       text_result(
           1, R"([\n  \"a\",\n  \"b\",\n  \"w (view)\",\n  \"v (view)\",\n  \"w (view)\"\n])")},
      {call(2, "list_tables", "5"),
       error_reply("2", -32602, "parameter 'arguments' must be a JSON object")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})" "\n",
       error_reply("3", -32602, "params must be an object")},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":[]})" "\n",
       error_reply("4", -32602, "params must be an object")},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":1}})" "\n",
       error_reply("5", -32602, "missing or non-string required parameter 'name'")},
      {call(6, "drop_all", "{}"), error_reply("6", -32602, "unknown tool: drop_all")},
      {call(7, "describe_table", R"({"table":" a"})"),
       error_reply("7", -32004, "table or view not found:  a")},
      {call(8, "describe_table", R"({"table":"  "})"),
       error_reply("8", -32602, "argument 'table' must not be empty")},
      {call(9, "describe_table", "{}"),
       error_reply("9", -32602, "missing or non-string required argument 'table'")},
      {call(10, "describe_table", R"j({"table":"v (view)"})j"),
       text_result(10, R"({\n  \"schema\": \"main\",\n  \"name\": \"v\",\n  \"definition\": )"
                       R"(\"CREATE VIEW v AS SELECT id FROM b\"\n})")},
      {call(11, "run_read_query", R"({"sql":"SELECT 2 AS b, 1 AS a, NULL AS n, x'00ff' AS z"})"),
       text_result(11, R"([\n  {\n    \"a\": \"1\",\n    \"b\": \"2\",\n    \"n\": null,\n)"
                       R"(    \"z\": \"\\\\x00ff (2 B)\"\n  }\n])")},
      {call(17, "run_read_query", R"({"sql":"UPDATE b SET name = 'x' WHERE id = 1"})"),
       error_reply("17", -32003,
                   "Safe Mode blocked mutating MCP query (UPDATE statement modifies matching "
                   "rows): explicit user write approval required")},
      {call(12, "run_read_query", R"({"sql":"SELECT 1 AS x, 2 AS x"})"),
       text_result(12, R"([\n  {\n    \"x\": \"1\",\n    \"x_2\": \"2\"\n  }\n])")},
      {call(13, "run_read_query", R"({"sql":"SELECT 1 WHERE 0"})"), text_result(13, "[]")},
      {call(14, "run_read_query", R"({"sql":"SELECT 1; SELECT 2"})"),
       error_reply("14", -32003,
                   "Safe Mode blocked multi-statement MCP query: only a single read-only "
                   "statement is allowed")},
      {call(15, "run_read_query", R"({"sql":" ; ;"})"),
       error_reply("15", -32602, "argument 'sql' contains no executable statement")},
      {call(16, "run_read_query", R"({"sql":"SELECT id FROM b ORDER BY id","max_rows":1})"),
       text_result(16, R"([\n  {\n    \"id\": \"1\"\n  }\n])")},
  };
  for (const auto& c : cases) {
    // No line feed is added here, unlike in RequestsAndTheirReplies, because these frames already
    // end with one.
    const auto lines = reply_lines(c.frame);
    ASSERT_EQ(lines.size(), 1u) << c.frame;
    EXPECT_EQ(lines[0], c.reply) << c.frame;
  }
  // These are JSON fragments, so "\"10\"" is a string holding digits and is refused like the
  // others. null and overly large numbers are not refused; RowLimitsAndResponseSize covers them.
  for (const char* bad : {"0", "-1", "2.5", "\"10\"", "true"}) {
    const auto lines =
        reply_lines(call(1, "run_read_query", std::string(R"({"sql":"SELECT 1","max_rows":)") + bad + "}"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], error_reply("1", -32602, "argument 'max_rows' must be a positive integer"))
        << bad;
  }
}

TEST_F(McpTest, ViewSuffixLookupPrefersATableOfThatName) {
  const auto lines = reply_lines(call(1, "describe_table", R"j({"table":"w (view)"})j") +
                                 call(2, "describe_table", R"j({"table":"w"})j"));
  ASSERT_EQ(lines.size(), 2u);
  // An exact table name wins over reading the suffix as a view label. The estimated_rows member
  // tells the two apart, as the view reply below goes from name straight to definition. The view w
  // is therefore reached by its bare name, while "v (view)" in ToolCalls falls back to the view v.
  EXPECT_NE(lines[0].find(R"(\"name\": \"w (view)\",\n  \"estimated_rows\")"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], text_result(2, R"({\n  \"schema\": \"main\",\n  \"name\": \"w\",\n  )"
                                     R"(\"definition\": \"CREATE VIEW w AS SELECT 1 AS one\"\n})"));
}

TEST_F(McpTest, RowLimitsAndResponseSize) {
  // Yields 1 to 1500, more than the highest row limit of 1000, so the limit and not the data
  // decides how many rows come back.
  const std::string counting =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n < 1500) ";
  struct Case {
    std::string max_rows;  // empty: absent
    std::size_t rows;
  };
  // An absent limit and null both mean the default of 100, and 5000 is lowered to 1000 rather than
  // refused.
  for (const Case& c : {Case{"", 100}, Case{"null", 100}, Case{"5000", 1000}, Case{"7", 7}}) {
    // The comma belongs to the fragment, so leaving the limit out still gives valid JSON.
    const std::string limit = c.max_rows.empty() ? "" : ",\"max_rows\":" + c.max_rows;
    const auto lines = reply_lines(
        call(1, "run_read_query", R"({"sql":")" + counting + R"(SELECT n FROM r")" + limit + "}"));
    ASSERT_EQ(lines.size(), 1u);
    std::size_t rows = 0;
    // Counts rows by their key, still escaped because the row text sits inside a JSON string. This
    // works because a row has exactly one column n.
    for (auto at = lines[0].find(R"(\"n\": )"); at != std::string::npos;
         at = lines[0].find(R"(\"n\": )", at + 1)) {
      ++rows;
    }
    EXPECT_EQ(rows, c.rows) << c.max_rows;
  }
  // The first passes the estimate (long keys, short values) though the driver returns it; the
  // second passes only once written, its NUL characters escaped six bytes each.
  const std::string too_large = error_reply(
      "1", -32000,
      "MCP query response exceeds 2097152 byte safety limit; narrow your SELECT or lower max_rows");
  std::string wide = "SELECT ";
  // Ten aliases of 251 characters over 1000 rows make about 2.5 million bytes of keys, above
  // 2097152, while the values have at most four digits. The trailing digit keeps the aliases
  // distinct.
  for (int i = 0; i < 10; ++i)
    wide += (i ? ", n AS " : "n AS ") + std::string(250, 'k') + std::to_string(i);
  for (const std::string& select :
       {wide + " FROM r", std::string("SELECT CAST(zeroblob(400) AS TEXT) AS s FROM r")}) {
    // The explicit limit of 1000 is needed: at the default of 100 rows both replies would fit. For
    // the second query, 400 characters at six bytes over 1000 rows is 2.4 million bytes, though
    // unescaped it would be 400,000.
    const auto lines = reply_lines(
        call(1, "run_read_query", R"({"sql":")" + counting + select + R"(","max_rows":1000})"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], too_large) << select.substr(0, 40);
  }
}

TEST_F(McpTest, WritesAreRefusedAndTouchNothing) {
  const std::string before = db_bytes();
  // Both targets lie inside the fixture directory, so the checks below can look for them and
  // TearDown() removes them if they ever appear.
  const std::string attach = (dir_ / "attached.db").string();
  const std::string vacuum = (dir_ / "vacuumed.db").string();
  const std::string statements[] = {
      "WITH x AS (SELECT 1) DELETE FROM b",
      "SELECT 1; DROP TABLE b",
      "PRAGMA query_only=OFF",
      "ATTACH '" + attach + "' AS x",
      "VACUUM INTO '" + vacuum + "'",
      "SELECT load_extension('x')",
      "SELECT fts3_tokenizer('simple', x'0000000000000000')",
      "DELETE FROM b",
      "CREATE TABLE c(x)",
  };
  std::string input;
  int id = 1;
  for (const auto& sql : statements) {
    std::string escaped;
    for (char c : sql) {
      // Quotes and backslashes are the only characters escaped, which is enough for the statements
      // above. A statement containing a line break would need more, as a raw line feed ends the
      // frame.
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    input += call(id++, "run_read_query", R"({"sql":")" + escaped + R"("})");
  }
  // Asking for a tokenizer exposes no pointer: the engine is built without that switch.
  input += call(id++, "run_read_query", R"({"sql":"SELECT fts3_tokenizer('simple') AS p"})");
  // The id is not advanced here, so it stays that of the last call. With nine statements under 1
  // to 9, the tokenizer query has id 10 and this count 11, which is why the checks below use id -
  // 1 and id.
  input += call(id, "run_read_query", R"({"sql":"SELECT count(*) AS n FROM b"})");
  const auto lines = reply_lines(input);
  ASSERT_EQ(lines.size(), std::size(statements) + 2);
  for (std::size_t i = 0; i < std::size(statements); ++i) {
    // Any code or wording passes as long as it is an error. A successful result cannot match by
    // accident, since quotes within its text are escaped.
    EXPECT_NE(lines[i].find("\"error\""), std::string::npos) << statements[i] << lines[i];
  }
  EXPECT_EQ(lines[std::size(statements)],
            text_result(id - 1, R"([\n  {\n    \"p\": null\n  }\n])"));
  // Both fixture rows are still there, as seen by the same server that received the writes.
  EXPECT_EQ(lines.back(), text_result(id, R"([\n  {\n    \"n\": \"2\"\n  }\n])"));
  EXPECT_FALSE(fs::exists(attach));
  EXPECT_FALSE(fs::exists(vacuum));
  EXPECT_EQ(db_bytes(), before);
  // Comparing the database bytes would miss side files such as a journal, so nothing but the
  // database may be left in the directory once the server has exited.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename(), "fixture.db") << "unexpected file " << entry.path();
  }
}

TEST_F(McpTest, FrameLimitsAndEncoding) {
  // A frame of exactly 2,097,152 bytes is read; one byte more is refused, and the next frame
  // is still answered.
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // Trailing spaces are legal JSON whitespace, so the frame can be padded to the limit and remain
  // a valid ping. The limit does not count the line feed that ends the frame.
  std::string exact = ping + std::string(2097152 - ping.size(), ' ');
  std::string over = exact + " ";
  const auto lines = reply_lines(exact + "\n" + over + "\n" + ping + "\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
  // The id is null although the oversized frame contains id 1.
  EXPECT_EQ(lines[1], error_reply("null", -32600, "request exceeds 2097152 byte stdio frame limit"));
  EXPECT_EQ(lines[2], R"({"id":1,"jsonrpc":"2.0","result":{}})");

  // The opening {"a":" takes bytes 0 to 5, hence index 6. 0xFF can never start a sequence, so one
  // byte is bad; 0xE2 0x82 begins a three-byte sequence that the closing quote breaks off, so two
  // are.
  const auto bad = reply_lines("{\"a\":\"\xff\"}\n{\"a\":\"\xe2\x82\"}\n" + ping);
  ASSERT_EQ(bad.size(), 3u);
  EXPECT_EQ(bad[0], error_reply("null", -32700,
                                "parse error: invalid UTF-8 frame: invalid utf-8 sequence of 1 "
                                "bytes from index 6"));
  EXPECT_EQ(bad[1], error_reply("null", -32700,
                                "parse error: invalid UTF-8 frame: invalid utf-8 sequence of 2 "
                                "bytes from index 6"));
  // The last line has no line feed and is still answered.
  EXPECT_EQ(bad[2], R"({"id":1,"jsonrpc":"2.0","result":{}})");
  // The same two bytes, but now the input ends right after them, which is reported as incomplete
  // rather than invalid. Adding a line feed or a quote here would test the other case again.
  const auto incomplete = reply_lines("{\"a\":\"\xe2\x82");
  ASSERT_EQ(incomplete.size(), 1u);
  EXPECT_EQ(incomplete[0], error_reply("null", -32700,
                                       "parse error: invalid UTF-8 frame: incomplete utf-8 byte "
                                       "sequence from index 6"));
}

TEST_F(McpTest, NestingAndBatchLimits) {
  // The two strings sit on either side of the nesting limit; the error column 128 is the position
  // of the first bracket too many.
  const std::string deep127 = std::string(127, '[') + std::string(127, ']');
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  auto lines = reply_lines(deep127 + "\n" + deep128 + "\n");
  ASSERT_EQ(lines.size(), 2u);
  // 127 levels parse: the batch's first element is an array, not an object.
  EXPECT_EQ(lines[0], "[" + error_reply("null", -32600, "invalid request: expected JSON object") + "]");
  EXPECT_EQ(lines[1],
            error_reply("null", -32700, "parse error: recursion limit exceeded at line 1 column 128"));

  // Builds one frame of n pings with ids 0 to n - 1, including the final line feed, so batches can
  // be concatenated.
  auto batch = [](int n) {
    std::string b = "[";
    for (int i = 0; i < n; ++i) {
      if (i) b += ',';
      b += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})";
    }
    return b + "]\n";
  };
  lines = reply_lines(batch(64) + batch(65));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].front(), '[');
  // The closing bracket is part of the searched text, so this shows that item 63, the 64th, is
  // answered and comes last.
  EXPECT_NE(lines[0].find(R"({"id":63,"jsonrpc":"2.0","result":{}}])"), std::string::npos);
  // One item too many refuses the batch as a whole: a single error object, not an array with 64
  // answers.
  EXPECT_EQ(lines[1],
            error_reply("null", -32600, "invalid request: JSON-RPC batch exceeds 64 item limit"));

  // Each reply carries about 100,000 bytes of rows; 64 of them pass the batch reply limit.
  std::string big = "[";
  // 30 calls of 100 rows with 1000 characters make about 3 million bytes, above 2097152. One call
  // alone stays far below the limit for a single query, and 30 items stay below the batch limit of
  // 64, so the total size is what gets refused.
  for (int i = 0; i < 30; ++i) {
    if (i) big += ',';
    big += call(i, "run_read_query",
                R"j({"sql":"SELECT printf('%.1000c', 'x') AS c FROM (WITH RECURSIVE r(n) AS )j"
                R"j((SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n < 100) SELECT n FROM r)","max_rows":1000})j");
    // Left in place, it would end the frame in the middle of the array.
    big.pop_back();  // the line feed of call()
  }
  big += "]\n";
  lines = reply_lines(big);
  ASSERT_EQ(lines.size(), 1u);
  // The answers already computed are not sent in part; one error with a null id stands for the
  // batch.
  EXPECT_EQ(lines[0],
            error_reply("null", -32000, "MCP batch response exceeds 2097152 byte safety limit"));
}

TEST_F(McpTest, EndOfInputAndClosedOutput) {
  // End of input before the first frame is a normal end, not an error.
  const auto r = serve("");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // A reply to a closed standard output ends the server with status 1 and nothing on stderr.
  const auto closed = run_process(
      "/bin/sh",
      {"-c", std::string("printf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}' | ") +
                 TARNWICK_BIN + " mcp :memory: >&-; echo \"status=$?\""});
  EXPECT_EQ(closed.out, "status=1\n");
  EXPECT_EQ(closed.err, "");
}

TEST_F(McpTest, OpenErrors) {
  const auto missing = run_process(TARNWICK_BIN, {"mcp", (dir_ / "missing.db").string()});
  EXPECT_EQ(missing.exit_code, 1);
  // Only the prefix is compared, leaving the rest of the message free to vary.
  EXPECT_TRUE(missing.err.starts_with("open error: TransportFailed: open sqlite ro: ")) << missing.err;
  // A failed open must not leave a new, empty database behind.
  EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
  // Only the exact text :memory: is the in-memory database; with a space it names a file.
  const auto spaced = run_process(TARNWICK_BIN, {"mcp", " :memory:"});
  EXPECT_EQ(spaced.exit_code, 1);
}

TEST_F(McpTest, LongQueryIsInterruptedAndTheNextAnswered) {
  // The steady clock is unaffected by changes to the system time. The measured span covers the
  // whole process, including its start and the ping.
  const auto start = std::chrono::steady_clock::now();
  const auto lines = reply_lines(
      call(1, "run_read_query",
           R"j({"sql":"WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r) SELECT count(*) FROM r"})j") +
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(lines.size(), 2u);
  // The recursion has no end condition, so the query can finish only by being interrupted. The
  // ping in the same input shows that the interrupt ends that one query and leaves the server
  // working.
  EXPECT_EQ(lines[0], error_reply("1", -32000, "Internal: interrupted"));
  EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");
  // There is a lower bound only, which catches an interrupt that comes too early; a slow machine
  // does not fail the test.
  EXPECT_GE(seconds, 4.9);
}

}  // namespace
