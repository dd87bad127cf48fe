// Drives `tarnwick mcp` with the official MCP TypeScript SDK client over stdio:
// initialize, list the tools, call each tool and check the answers.
// Usage: node client.mjs <sdk-dir> <tarnwick> <database>
import assert from "node:assert/strict";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [sdkDir, tarnwick, database] = process.argv.slice(2);
const esm = path.join(sdkDir, "node_modules/@modelcontextprotocol/sdk/dist/esm");
const { Client } = await import(pathToFileURL(path.join(esm, "client/index.js")));
const { StdioClientTransport } = await import(pathToFileURL(path.join(esm, "client/stdio.js")));

const transport = new StdioClientTransport({ command: tarnwick, args: ["mcp", database] });
const client = new Client({ name: "tarnwick-e2e", version: "1.0.0" });
await client.connect(transport);

assert.deepEqual(client.getServerVersion(), { name: "tarnwick-mcp", version: "0.1.0" });
assert.deepEqual(client.getServerCapabilities(), { tools: {} });

const { tools } = await client.listTools();
assert.deepEqual(tools.map((t) => t.name), ["list_tables", "describe_table", "run_read_query"]);
assert.deepEqual(tools[2].inputSchema.required, ["sql"]);

const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return JSON.parse(result.content[0].text);
};

assert.deepEqual(text(await client.callTool({ name: "list_tables", arguments: {} })), [
  "items",
  "item_names (view)",
]);

const described = text(
  await client.callTool({ name: "describe_table", arguments: { table: "items" } }),
);
assert.equal(described.name, "items");
assert.deepEqual(described.columns.map((c) => c.name), ["id", "name"]);
assert.equal(described.columns[0].is_primary_key, true);

const rows = text(
  await client.callTool({
    name: "run_read_query",
    arguments: { sql: "SELECT id, name FROM items ORDER BY id", max_rows: 5 },
  }),
);
assert.deepEqual(rows, [
  { id: "1", name: "alpha" },
  { id: "2", name: "beta" },
]);

// A write is refused as a JSON-RPC error, which the SDK raises.
await assert.rejects(
  client.callTool({ name: "run_read_query", arguments: { sql: "DELETE FROM items" } }),
  (err) => err.code === -32003 && /Safe Mode blocked mutating MCP query/.test(err.message),
);

await client.close();
console.log("mcp sdk client: ok");
