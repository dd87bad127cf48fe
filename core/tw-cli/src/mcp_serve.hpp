#pragma once

#include "tw/sqlite/sqlite_driver.hpp"

namespace tw::cli {

// Serves newline-delimited JSON-RPC frames from standard input until it ends (0), or until
// reading standard input or writing a reply fails (1).
int run_mcp(sqlite::SqliteDriver& driver);

}  // namespace tw::cli
