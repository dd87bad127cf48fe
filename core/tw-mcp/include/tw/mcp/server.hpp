#pragma once

// The MCP server over one SQLite database: McpServer answers parsed JSON-RPC frames, run_mcp
// serves newline-delimited frames from standard input to standard output with it. The server
// borrows the driver, which must outlive it; replies are values the caller owns.

#include <atomic>
#include <optional>
#include <string>

#include "tw/core/json.hpp"
#include "tw/mcp/protocol.hpp"

namespace tw::sqlite {
class SqliteDriver;
}

namespace tw::mcp {

class McpServer {
 public:
  explicit McpServer(sqlite::SqliteDriver& driver) : driver_(driver) {}

  // One parsed frame (object, batch array or anything else) -> the reply to write, if any.
  std::optional<json::Value> handle_mcp_json_value(const json::Value& value);
  // One message (a frame or a batch element) -> its reply, or nothing for a notification.
  std::optional<JsonRpcResponse> dispatch_single_value(const json::Value& value);
  std::optional<JsonRpcResponse> handle_mcp_message(const JsonRpcRequest& request);
  JsonRpcResponse handle_mcp_request(const JsonRpcRequest& request);

 private:
  sqlite::SqliteDriver& driver_;
};

// How serving standard input ended.
struct StdioEnd {
  enum class Kind {
    InputEnded,   // end of input: a clean end
    ReadFailed,   // reading standard input failed; `read_error` has the system's text
    WriteFailed,  // a reply could not be written whole
  };
  Kind kind = Kind::InputEnded;
  std::string read_error;
};

// Serves newline-delimited JSON-RPC frames from standard input, one compact reply line each on
// standard output, until input ends or reading or writing fails. A line longer than the frame
// limit, one that is not UTF-8 and one that is not JSON get their error replies; blank lines
// are skipped. When `stop` is given and set, serving ends as at the end of input, before the next
// frame is read or when a signal interrupts the read.
StdioEnd run_mcp(McpServer& server, const std::atomic<bool>* stop = nullptr);

}  // namespace tw::mcp
