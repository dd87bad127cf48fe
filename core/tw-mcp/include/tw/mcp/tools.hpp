#pragma once

// The MCP server's tools (list_tables, describe_table, run_read_query) over a borrowed SQLite
// driver; replies are values the caller owns.

#include <span>
#include <string>
#include <vector>

#include "tw/core/cell.hpp"
#include "tw/mcp/protocol.hpp"

namespace tw::sqlite {
class SqliteDriver;
}

namespace tw::mcp {

inline constexpr std::uint64_t kDefaultMaxRows = 100;
inline constexpr std::uint64_t kLargestMaxRows = 1000;
inline constexpr std::uint64_t kQueryByteBudget = 2097152;
inline constexpr std::size_t kQueryOutputLimit = 2097152;

// Answers "tools/call": params is the request's params, or null when it had none.
JsonRpcResponse handle_tool_call(sqlite::SqliteDriver& driver, const json::Value& id,
                                 const json::Value& params);

// Row-object keys: one distinct key per column (the same rule as the JSON export).
std::vector<std::string> unique_mcp_column_keys(std::span<const ColumnMeta> columns);

}  // namespace tw::mcp
