// An upstream MCP server of the tests on the SDK's streamable HTTP
// transport, on 127.0.0.1 and a port of the system's choice, which it
// prints as its first line. Every "Authorization" value it receives is
// appended, one a line, to LOG.
//   node mcp-http-upstream.mjs SDK_FOLDER json|sse LOG
// Tools: echo {message}, sum {a, b}, slow {steps} (a progress notification
// every 300 ms, then "done"), whoami (the "Authorization" it was called
// with); a call of "moved" is answered with a redirect.
import { appendFileSync } from "node:fs";
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { pathToFileURL } from "node:url";

const [sdk, mode, log] = process.argv.slice(2);
const load = (path) => import(pathToFileURL(`${sdk}/dist/esm/${path}`).href);
const { Server } = await load("server/index.js");
const { StreamableHTTPServerTransport } = await load("server/streamableHttp.js");
const { ListToolsRequestSchema, CallToolRequestSchema } = await load("types.js");

const text = (value) => ({ content: [{ type: "text", text: String(value) }] });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const object = (properties) => ({ type: "object", properties });

function makeServer(authorizationOf) {
  const server = new Server({ name: "test-upstream", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: [
      { name: "echo", inputSchema: object({ message: { type: "string" } }) },
      { name: "sum", inputSchema: object({ a: { type: "number" }, b: { type: "number" } }) },
      { name: "slow", inputSchema: object({ steps: { type: "number" } }) },
      { name: "whoami", inputSchema: object({}) },
    ],
  }));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const args = request.params.arguments ?? {};
    switch (request.params.name) {
      case "echo":
        return text(`Echo: ${args.message}`);
      case "sum":
        return text(Number(args.a) + Number(args.b));
      case "slow": {
        const token = request.params._meta?.progressToken;
        const steps = Number(args.steps ?? 3);
        for (let step = 1; step <= steps; ++step) {
          await sleep(300);
          if (extra.signal.aborted) {
            throw new Error("aborted");
          }
          if (token !== undefined) {
            await extra.sendNotification({
              method: "notifications/progress",
              params: { progressToken: token, progress: step, total: steps },
            });
          }
        }
        return text("done");
      }
      case "whoami":
        return text(authorizationOf());
      default:
        return { content: [], isError: true };
    }
  });
  return server;
}

const sessions = new Map();
let lastAuthorization = "";

const http = createServer(async (request, response) => {
  const chunks = [];
  for await (const chunk of request) {
    chunks.push(chunk);
  }
  const raw = Buffer.concat(chunks).toString("utf8");
  const body = raw.length > 0 ? JSON.parse(raw) : undefined;
  const authorization = request.headers.authorization ?? "";
  appendFileSync(log, `${authorization}\n`);
  lastAuthorization = authorization;
  if (body?.method === "tools/call" && body.params?.name === "moved") {
    response.writeHead(307, { Location: "http://127.0.0.1:1/elsewhere" });
    response.end();
    return;
  }
  let transport = sessions.get(request.headers["mcp-session-id"]);
  if (!transport && body?.method === "initialize") {
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: mode === "json",
      onsessioninitialized: (id) => sessions.set(id, transport),
    });
    await makeServer(() => lastAuthorization).connect(transport);
  }
  if (!transport) {
    response.writeHead(404, { "Content-Type": "application/json" });
    response.end(JSON.stringify({ jsonrpc: "2.0", id: null, error: { code: -32001, message: "no session" } }));
    return;
  }
  await transport.handleRequest(request, response, body);
});

http.listen(0, "127.0.0.1", () => {
  console.log(String(http.address().port));
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
