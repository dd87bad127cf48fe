#include "tw/mcp/protocol.hpp"

#include "tw/core/json_parser.hpp"
#include "tw/mcp/server.hpp"
#include "tw/mcp/tools.hpp"

namespace tw::mcp {

namespace {

// How the reader names a value it did not expect.
std::string describe_unexpected(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null:
      return "null";
    case json::Value::Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Value::Kind::Number: {
      const auto& n = v.as_number();
      switch (n.kind()) {
        case json::Number::Kind::U64:
          return "integer `" + std::to_string(n.u64()) + "`";
        case json::Number::Kind::I64:
          return "integer `" + std::to_string(n.i64()) + "`";
        case json::Number::Kind::F64:
          return "floating point `" + json::detail::message_float(n.f64()) + "`";
      }
      return "number";
    }
    case json::Value::Kind::String:
      return "string " + json::detail::debug_quoted(v.as_string());
    case json::Value::Kind::Array:
      return "sequence";
    case json::Value::Kind::Object:
      return "map";
  }
  return "value";
}

bool id_is_usable(const json::Value& id) {
  return id.is_null() || id.is_number() || id.is_string();
}

json::Value id_or_null(const std::optional<json::Value>& id) {
  if (id && (id->is_number() || id->is_string())) return *id;
  return json::Value();
}

constexpr std::string_view kBadId = "invalid request: id must be string, number, or null";

// Checks shared by a message and a request: version, id kind, params kind.
std::optional<JsonRpcResponse> check_envelope(const JsonRpcRequest& request) {
  if (request.jsonrpc != "2.0") {
    return JsonRpcResponse::fail(
        id_or_null(request.id), kInvalidRequest,
        "invalid request: unsupported jsonrpc version '" + request.jsonrpc + "'");
  }
  if (request.id && !id_is_usable(*request.id)) {
    return JsonRpcResponse::fail(json::Value(), kInvalidRequest, std::string(kBadId));
  }
  if (request.params && !request.params->is_object() && !request.params->is_array()) {
    return JsonRpcResponse::fail(request.id ? *request.id : json::Value(), kInvalidRequest,
                                 "invalid request: params must be an object or array");
  }
  return std::nullopt;
}

json::Value tool_descriptor(std::string_view name, std::string_view description,
                            json::Value schema) {
  json::Value d = json::Value::object();
  d["description"] = json::Value(description);
  d["inputSchema"] = std::move(schema);
  d["name"] = json::Value(name);
  return d;
}

json::Value string_property() {
  json::Value p = json::Value::object();
  p["minLength"] = json::Value::from_u64(1);
  p["type"] = json::Value("string");
  return p;
}

json::Value tools_list() {
  json::Value list_schema = json::Value::object();
  list_schema["properties"] = json::Value::object();
  list_schema["type"] = json::Value("object");

  json::Value describe_schema = json::Value::object();
  describe_schema["properties"]["table"] = string_property();
  describe_schema["required"] = json::Value(json::Array{json::Value("table")});
  describe_schema["type"] = json::Value("object");

  json::Value max_rows = json::Value::object();
  max_rows["default"] = json::Value::from_u64(kDefaultMaxRows);
  max_rows["maximum"] = json::Value::from_u64(kLargestMaxRows);
  max_rows["minimum"] = json::Value::from_u64(1);
  max_rows["type"] = json::Value("integer");
  json::Value query_schema = json::Value::object();
  query_schema["properties"]["sql"] = string_property();
  query_schema["properties"]["max_rows"] = std::move(max_rows);
  query_schema["required"] = json::Value(json::Array{json::Value("sql")});
  query_schema["type"] = json::Value("object");

  json::Array tools;
  tools.push_back(tool_descriptor("list_tables",
                                  "List all tables and views in the active Tarnwick session.",
                                  std::move(list_schema)));
  tools.push_back(tool_descriptor(
      "describe_table", "Inspect columns, primary keys, indexes, and foreign keys for a table.",
      std::move(describe_schema)));
  tools.push_back(tool_descriptor(
      "run_read_query",
      "Execute a single read-only SQL query. Mutating/DDL statements are blocked by Safe Mode.",
      std::move(query_schema)));
  json::Value result = json::Value::object();
  result["tools"] = json::Value(std::move(tools));
  return result;
}

json::Value initialize_result() {
  json::Value result = json::Value::object();
  result["capabilities"]["tools"] = json::Value::object();
  result["protocolVersion"] = json::Value("2025-03-26");
  result["serverInfo"]["name"] = json::Value("tarnwick-mcp");
  result["serverInfo"]["version"] = json::Value("0.1.0");
  return result;
}

}  // namespace

JsonRpcResponse JsonRpcResponse::ok(json::Value id, json::Value result) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

JsonRpcResponse JsonRpcResponse::fail(json::Value id, std::int32_t code, std::string message) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.error = JsonRpcError{code, std::move(message)};
  return r;
}

json::Value JsonRpcResponse::to_value() const {
  json::Value v = json::Value::object();
  if (error) {
    json::Value e = json::Value::object();
    e["code"] = json::Value::from_i64(error->code);
    e["message"] = json::Value(error->message);
    v["error"] = std::move(e);
  }
  v["id"] = id;
  v["jsonrpc"] = json::Value(jsonrpc);
  if (result) v["result"] = *result;
  return v;
}

std::optional<JsonRpcRequest> read_request(const json::Value& object, std::string& error) {
  JsonRpcRequest request;
  bool have_jsonrpc = false;
  bool have_method = false;
  // Members are visited in key order, as the reader meets them.
  for (const auto& [key, value] : object.as_object()) {
    if (key == "id") {
      request.id = value;
    } else if (key == "jsonrpc" || key == "method") {
      if (!value.is_string()) {
        error = "invalid type: " + describe_unexpected(value) + ", expected a string";
        return std::nullopt;
      }
      (key == "jsonrpc" ? request.jsonrpc : request.method) = value.as_string();
      (key == "jsonrpc" ? have_jsonrpc : have_method) = true;
    } else if (key == "params") {
      request.params = value;
    }
  }
  if (!have_jsonrpc) {
    error = "missing field `jsonrpc`";
    return std::nullopt;
  }
  if (!have_method) {
    error = "missing field `method`";
    return std::nullopt;
  }
  return request;
}

std::optional<json::Value> McpServer::handle_mcp_json_value(const json::Value& value) {
  if (value.is_object()) {
    auto reply = dispatch_single_value(value);
    if (!reply) return std::nullopt;
    return reply->to_value();
  }
  if (value.is_array()) {
    const auto& items = value.as_array();
    if (items.empty()) {
      return JsonRpcResponse::fail(json::Value(), kInvalidRequest,
                                   "invalid request: empty JSON-RPC batch")
          .to_value();
    }
    if (items.size() > kBatchLimit) {
      return JsonRpcResponse::fail(json::Value(), kInvalidRequest,
                                   "invalid request: JSON-RPC batch exceeds " +
                                       std::to_string(kBatchLimit) + " item limit")
          .to_value();
    }
    std::size_t estimate = 2;
    json::Array replies;
    for (const auto& item : items) {
      auto reply = dispatch_single_value(item);
      if (!reply) continue;
      json::Value reply_value = reply->to_value();
      const std::size_t length = reply_value.dump().size();
      const std::size_t add = length + 1 < length ? SIZE_MAX : length + 1;
      estimate = estimate > SIZE_MAX - add ? SIZE_MAX : estimate + add;
      if (estimate > kBatchReplyLimit) {
        return JsonRpcResponse::fail(json::Value(), kServerError,
                                     "MCP batch response exceeds " +
                                         std::to_string(kBatchReplyLimit) + " byte safety limit")
            .to_value();
      }
      replies.push_back(std::move(reply_value));
    }
    if (replies.empty()) return std::nullopt;
    return json::Value(std::move(replies));
  }
  return JsonRpcResponse::fail(json::Value(), kInvalidRequest,
                               "invalid request: expected JSON object or batch array")
      .to_value();
}

std::optional<JsonRpcResponse> McpServer::dispatch_single_value(const json::Value& value) {
  if (!value.is_object()) {
    return JsonRpcResponse::fail(json::Value(), kInvalidRequest,
                                 "invalid request: expected JSON object");
  }
  json::Value error_id;
  if (const json::Value* id = value.find("id")) {
    if (!id_is_usable(*id)) {
      return JsonRpcResponse::fail(json::Value(), kInvalidRequest, std::string(kBadId));
    }
    error_id = *id;
  }
  std::string error;
  auto request = read_request(value, error);
  if (!request) {
    return JsonRpcResponse::fail(std::move(error_id), kInvalidRequest, "invalid request: " + error);
  }
  return handle_mcp_message(*request);
}

std::optional<JsonRpcResponse> McpServer::handle_mcp_message(const JsonRpcRequest& request) {
  if (auto refused = check_envelope(request)) return refused;
  if (!request.id) return std::nullopt;
  return handle_mcp_request(request);
}

JsonRpcResponse McpServer::handle_mcp_request(const JsonRpcRequest& request) {
  if (auto refused = check_envelope(request)) return *refused;
  const json::Value id = request.id ? *request.id : json::Value();
  if (request.method == "ping") return JsonRpcResponse::ok(id, json::Value::object());
  if (request.method == "initialize") return JsonRpcResponse::ok(id, initialize_result());
  if (request.method == "tools/list") return JsonRpcResponse::ok(id, tools_list());
  if (request.method == "tools/call") {
    return handle_tool_call(driver_, id, request.params ? *request.params : json::Value());
  }
  return JsonRpcResponse::fail(id, kMethodNotFound, "method not found: " + request.method);
}

}  // namespace tw::mcp
