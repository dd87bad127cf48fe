#pragma once

// JSON-RPC 2.0 records of the MCP server (request, response, error), their JSON forms, the
// protocol's error codes and frame limits. Records are values the caller owns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tw/core/json.hpp"

namespace tw::mcp {

inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kSafeModeRefused = -32003;
inline constexpr std::int32_t kNotFound = -32004;
inline constexpr std::int32_t kServerError = -32000;

inline constexpr std::size_t kFrameLimit = 2097152;
inline constexpr std::size_t kBatchLimit = 64;
inline constexpr std::size_t kBatchReplyLimit = 2097152;

struct JsonRpcRequest {
  std::string jsonrpc;
  std::optional<json::Value> id;  // absent: a notification; a present null is kept
  std::string method;
  std::optional<json::Value> params;
};

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
};

struct JsonRpcResponse {
  std::string jsonrpc = "2.0";
  json::Value id;
  std::optional<json::Value> result;
  std::optional<JsonRpcError> error;

  static JsonRpcResponse ok(json::Value id, json::Value result);
  static JsonRpcResponse fail(json::Value id, std::int32_t code, std::string message);
  // The reply as a JSON object (members in key order).
  json::Value to_value() const;
};

// Reads a request record from a JSON object; the error is the reader's message
// ("missing field `method`", "invalid type: integer `5`, expected a string").
std::optional<JsonRpcRequest> read_request(const json::Value& object, std::string& error);

}  // namespace tw::mcp
