// An MCP server on stdio whose tools/list always has another page, for as
// many pages as its first argument says (endless without one). Before it
// answers initialize it sends a notification and a request of its own, and
// it answers only once that request has been answered.
import { createInterface } from "node:readline";

const pages = Number(process.argv[2] ?? Infinity);
const send = (message) => process.stdout.write(JSON.stringify(message) + "\n");
let initialize = null;

createInterface({ input: process.stdin }).on("line", (line) => {
  const message = JSON.parse(line);
  if (message.method === "initialize") {
    initialize = message;
    send({ jsonrpc: "2.0", method: "notifications/message", params: { level: "info", data: "starting" } });
    send({ jsonrpc: "2.0", id: "ask-roots", method: "roots/list" });
  } else if (message.id === "ask-roots" && message.error && initialize) {
    send({
      jsonrpc: "2.0",
      id: initialize.id,
      result: {
        protocolVersion: initialize.params.protocolVersion,
        capabilities: { tools: {} },
        serverInfo: { name: "paging", version: "1.0" },
      },
    });
  } else if (message.method === "tools/list") {
    const page = Number(message.params?.cursor ?? 1);
    const result = { tools: [{ name: `tool-${page}`, inputSchema: { type: "object" } }] };
    if (page < pages) {
      result.nextCursor = String(page + 1);
    }
    send({ jsonrpc: "2.0", id: message.id, result });
  }
});
