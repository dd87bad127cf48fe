// The calls without a session on many threads at once, and the export of a stored result while
// another thread frees it or closes its session. Run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::execute_handle;
using testing::take;

constexpr const char* kRows =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000) "
    "SELECT x, 'row ' || x, x * 0.5 FROM c";

// Starts `a` and `b` on two threads that wait for each other, so that the two calls overlap.
void race(const std::function<void()>& a, const std::function<void()>& b) {
  std::atomic<int> ready{0};
  auto start = [&](const std::function<void()>& body) {
    return std::thread([&ready, &body] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      body();
    });
  };
  std::thread first = start(a);
  std::thread second = start(b);
  first.join();
  second.join();
}

TEST(TextExportConcurrency, FreeAndCloseRaceExportOfTheSameResult) {
  constexpr int kRounds = 200;
  const std::string gone = error_json("not_found", "invalid result handle");
  std::string whole;
  {
    const testing::ScopedSession s(tw_sqlite_open(":memory:"));
    whole = take(tw_export_result(execute_handle(*s, kRows), "csv", "", ""));
  }
  ASSERT_TRUE(whole.ends_with("3000,row 3000,1500\n")) << whole.substr(whole.size() - 100);

  int completed = 0;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::uint64_t s = tw_sqlite_open(":memory:");
    const std::uint64_t r = execute_handle(s, kRows);
    std::string reply;
    race([&] { reply = take(tw_export_result(r, "csv", "", "")); },
         [&] {
           if (round % 2 == 0) {
             tw_cursor_free(r);
           } else {
             tw_session_close(s);
           }
         });
    if (reply == whole) {
      ++completed;
    } else {
      ++refused;
      ASSERT_EQ(reply, gone) << "round " << round << ": neither the whole text nor a refusal";
    }
    EXPECT_EQ(take(tw_export_result(r, "csv", "", "")), gone);
    tw_session_close(s);
  }
  std::printf("exports completed %d, refused %d\n", completed, refused);
}

TEST(TextExportConcurrency, EightThreadsOnTextServicesAndComparison) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  const testing::ScopedSession session(tw_sqlite_open(":memory:"));
  const std::uint64_t stored = execute_handle(*session, kRows);
  const std::string tables =
      R"([{"schema":"public","name":"users","columns":[{"name":"id","data_type":"integer",)"
      R"("nullable":false,"is_primary_key":true}],"indexes":[],"foreign_keys":[]}])";
  const std::string script =
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET x = 1; END;\n"
      "select a, b from users u join orders o on o.user_id = u.id where u.id = 1;\n"
      "DELETE FROM users; -- gone\n";
  const std::vector<std::function<char*()>> calls = {
      [&] { return tw_sql_highlight_tokens_json(script.c_str(), "sqlite"); },
      [&] { return tw_sql_split_statements_json(script.c_str(), "mysql"); },
      [&] { return tw_sql_statement_at_cursor_json(script.c_str(), 80, ""); },
      [&] { return tw_sql_complete_json("SELECT * FROM us", 16, tables.c_str(), ""); },
      [&] { return tw_sql_complete_json("SELECT", 6, "{}", ""); },
      [&] { return tw_sql_beautify(script.c_str(), "mssql"); },
      [&] { return tw_sql_evaluate_safe_mode_json(script.c_str(), "guarded", "sqlite"); },
      [&] { return tw_sql_evaluate_redis_safe_mode_json("FLUSHALL ASYNC", "alert"); },
      [&] { return tw_compare_schemas_json("[]", tables.c_str(), "mysql"); },
      [&] { return tw_compare_schemas_json(tables.c_str(), "[]", "clickhouse"); },
      [&] { return tw_compare_schemas_json("[", "[]", ""); },
      [&] { return tw_import_tableplus_plist_json("<plist><array/></plist>"); },
      [&] { return tw_export_result(stored, "jsonl", "", ""); },
  };
  std::vector<std::string> expected;
  for (const auto& call : calls) expected.push_back(take(call()));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
          const std::size_t k = (i + static_cast<std::size_t>(t)) % calls.size();
          if (take(calls[k]()) != expected[k]) ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tw::ffi
