// The stock SDK's MCP server on streamable HTTP, the upstream of the proxy
// latency benchmark. It prints its port on one line and serves until its
// standard input ends.
//   node mcp-bench-upstream.mjs NODE_MODULES
// With "stdio" after NODE_MODULES the same server speaks on its standard
// input and output instead, for a gateway that runs it as its child; with
// "close" it answers on HTTP as ever but closes each connection after its
// reply, as the proxy must: what that alone costs a client.
// Tools: "echo" answers its text; "events" sends `count` progress
// notifications, each stamped with the monotonic clock (shared by every
// process of the machine) when it was sent, then answers; "take" answers the
// length of its text, for large requests.
import http from "node:http";
import { randomUUID } from "node:crypto";
import { pathToFileURL } from "node:url";

const [modules, mode] = process.argv.slice(2);
const load = (path) => import(pathToFileURL(`${modules}/${path}`).href);
const { McpServer } = await load("@modelcontextprotocol/sdk/dist/esm/server/mcp.js");
const { StreamableHTTPServerTransport } = await load("@modelcontextprotocol/sdk/dist/esm/server/streamableHttp.js");
const { z } = await load("zod/index.js");

function newServer() {
  const server = new McpServer({ name: "bench-upstream", version: "1.0.0" });
  server.registerTool("echo", { inputSchema: { text: z.string() } }, async ({ text }) => ({
    content: [{ type: "text", text }],
  }));
  server.registerTool("events", { inputSchema: { count: z.number() } }, async ({ count }, extra) => {
    const token = extra._meta?.progressToken;
    for (let n = 1; n <= count && token !== undefined; n++) {
      await extra.sendNotification({
        method: "notifications/progress",
        params: { progressToken: token, progress: n, total: count, message: String(process.hrtime.bigint()) },
      });
    }
    return { content: [{ type: "text", text: "done" }] };
  });
  server.registerTool("take", { inputSchema: { text: z.string() } }, async ({ text }) => ({
    content: [{ type: "text", text: String(text.length) }],
  }));
  return server;
}

if (mode === "stdio") {
  const { StdioServerTransport } = await load("@modelcontextprotocol/sdk/dist/esm/server/stdio.js");
  await newServer().connect(new StdioServerTransport());
} else {
  serveHTTP(mode === "close");
}

// The SDK names its own "Connection" header, which would keep the
// connection: the reply says "close" instead, and Node closes it once sent.
function closeAfterReply(res) {
  const writeHead = res.writeHead.bind(res);
  res.writeHead = (status, ...rest) => {
    for (const headers of rest.filter((part) => part && typeof part === "object")) {
      for (const name of Object.keys(headers).filter((key) => key.toLowerCase() === "connection")) {
        delete headers[name];
      }
    }
    res.setHeader("Connection", "close");
    return writeHead(status, ...rest);
  };
}

function serveHTTP(closing) {
  const sessions = new Map();
  const httpServer = http.createServer(async (req, res) => {
    if (closing) {
      closeAfterReply(res);
    }
    const chunks = [];
    for await (const chunk of req) {
      chunks.push(chunk);
    }
    const text = Buffer.concat(chunks).toString("utf8");
    let body;
    try {
      body = text ? JSON.parse(text) : undefined;
    } catch {
      res.writeHead(400).end();
      return;
    }
    const id = req.headers["mcp-session-id"];
    let transport = id ? sessions.get(id) : undefined;
    if (!transport) {
      if (id || body?.method !== "initialize") {
        res.writeHead(404, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ jsonrpc: "2.0", id: null, error: { code: -32001, message: "no such session" } }));
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (session) => sessions.set(session, transport),
      });
      transport.onclose = () => sessions.delete(transport.sessionId);
      await newServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  });
  httpServer.keepAliveTimeout = 60_000;
  httpServer.listen(0, "127.0.0.1", () => console.log(httpServer.address().port));
  process.stdin.resume();
  process.stdin.on("end", () => process.exit(0));
}
