// The probe library's one exported function. It reaches into every component the C library
// shares, so that their code (and SQLite's) is linked in and could leak out of the library.

#include <string>

#include "tw/core/export_macro.h"
#include "tw/exporter/export.hpp"
#include "tw/exporter/sink.hpp"
#include "tw/foreign_import/url.hpp"
#include "tw/postgres/channel_binding.hpp"
#include "tw/postgres/driver.hpp"
#include "tw/redis/driver.hpp"
#include "tw/redis/resp.hpp"
#include "tw/sql/splitter.hpp"
#include "tw/sqlite/driver.hpp"

extern "C" TW_EXPORT int tw_probe_run(void);

extern "C" int tw_probe_run(void) {
  try {
    // Coroutine frames are built and dropped unstarted: nothing connects.
    (void)tw::postgres::PostgresDriver::connect_tcp_with_tls({.host = "127.0.0.1", .port = 1});
    (void)tw::redis::RedisDriver::connect_tcp_with_options({.host = "127.0.0.1", .port = 1});
    if (tw::redis::encode_resp_command_bytes({"PING"}) != "*1\r\n$4\r\nPING\r\n") return 1;
    if (tw::postgres::compute_tls_server_end_point({}).size() != 32) return 2;
    if (!tw::foreign_import::import_connection_url("postgres://h/db")) return 3;

    const std::string sql = "SELECT 1 AS one, 'x' AS two; SELECT 2";
    const auto statements = tw::sql::split_statements(sql, tw::sql::SqlDialect::Sqlite);
    if (statements.size() != 2) return 4;
    auto driver = tw::sqlite::SqliteDriver::open_in_memory();
    if (!driver) return 5;
    auto rows = driver->execute_query(statements[0].text, std::nullopt);
    if (!rows) return 6;
    std::string csv;
    tw::exporter::StringSink sink(csv);
    if (!tw::exporter::export_result_set(*rows, tw::exporter::ExportFormat::Csv, "probe",
                                         tw::sql::SqlDialect::Sqlite, sink)) {
      return 7;
    }
    return csv == "one,two\n1,x\n" ? 0 : 8;
  } catch (...) {
    return 9;
  }
}
