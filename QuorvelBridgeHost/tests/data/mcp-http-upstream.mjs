// An upstream MCP server of the tests on the SDK's streamable HTTP
// transport, on 127.0.0.1 and a port of the system's choice, which it
// prints as its first line. Every "Authorization" value it receives is
// appended, one a line, to LOG.
//   node mcp-http-upstream.mjs SDK_FOLDER json|sse LOG
// Tools: echo {message}, sum {a, b}, slow {steps} (a progress notification
// every 300 ms, then "done"), whoami (the "Authorization" it was called
// with); a call of "moved" is answered with a redirect, calls of "raw-..."
// with the fixed answers of rawAnswer.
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

// Answers the SDK would never give, for the proxy's relay to judge.
function rawAnswer(request, response, authorization) {
  const id = request.id;
  const answer = (result) => ({ jsonrpc: "2.0", id, result });
  const sse = (messages) => {
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    response.end(messages.map((message) => `event: message\ndata: ${JSON.stringify(message)}\n\n`).join(""));
  };
  const json = (text, type = "application/json; charset=utf-8") => {
    response.writeHead(200, { "Content-Type": type });
    response.end(text);
  };
  // A JSON answer of exactly `size` bytes.
  const sized = (size) => {
    const empty = JSON.stringify(answer({ text: "" }));
    return JSON.stringify(answer({ text: "x".repeat(size - empty.length) }));
  };
  switch (request.params.name) {
    case "raw-error":
      return json(JSON.stringify({ jsonrpc: "2.0", id, error: { code: -1, message: "upstream says no" } }));
    case "raw-is-error":
      return json(JSON.stringify(answer({ content: [], isError: true })));
    case "raw-secret":
      // The length tells what arrived; the header is what the proxy added.
      const key = request.params.arguments.key;
      return json(JSON.stringify(answer({ content: [{ type: "text", text: `${key.length}:${key} ${authorization}` }] })));
    case "raw-other-id":
      return json(JSON.stringify({ jsonrpc: "2.0", id: 8, result: {} }));
    case "raw-batch":
      return json(JSON.stringify([answer({})]));
    case "raw-scalar":
      return json("3");
    case "raw-empty":
      return json("");
    case "raw-text":
      return json("hello", "text/plain");
    case "raw-sampling":
      return sse([{ jsonrpc: "2.0", id: "s1", method: "sampling/createMessage", params: {} }, answer({})]);
    case "raw-log":
      return sse([{ jsonrpc: "2.0", method: "notifications/message", params: { level: "info", data: "x" } }]);
    case "raw-unanswered":
      return sse([{ jsonrpc: "2.0", method: "notifications/progress", params: { progressToken: 1, progress: 1 } }]);
    // Several messages in one write, which the proxy reads at once.
    case "raw-burst":
    case "raw-burst-refused": {
      const progress = [1, 2, 3].map((n) => ({
        jsonrpc: "2.0",
        method: "notifications/progress",
        params: { progressToken: 1, progress: n },
      }));
      const refused = { jsonrpc: "2.0", id: "s1", method: "sampling/createMessage", params: {} };
      return sse(request.params.name === "raw-burst" ? [...progress, answer({})] : [...progress, refused, answer({})]);
    }
    case "raw-four-mebibytes":
      return json(sized(4 * 1024 * 1024));
    case "raw-four-mebibytes-and-one":
      return json(sized(4 * 1024 * 1024 + 1));
    default:
      response.writeHead(500);
      response.end();
  }
}

// An upstream of its own under /quirk/<kind>: its initialize answer follows
// the kind; a tool call is answered with the headers the call came with.
function quirkAnswer(kind, request, body, response) {
  if (body?.method === "notifications/initialized") {
    response.writeHead(202);
    response.end();
    return;
  }
  if (body?.method === "initialize") {
    const headers = { "Content-Type": "application/json" };
    const ids = { "id-256": "i".repeat(256), "id-257": "i".repeat(257), "spaced-id": "a b" };
    if (kind !== "no-id") {
      headers["Mcp-Session-Id"] = ids[kind] ?? "upstream-session";
    }
    const version = kind === "old-version" ? "2024-11-05" : "2025-03-26";
    const answer = { jsonrpc: "2.0", id: body.id, result: { protocolVersion: version, capabilities: {} } };
    if (kind === "sse-init") {
      response.writeHead(200, { ...headers, "Content-Type": "text/event-stream" });
      response.end(`data: ${JSON.stringify(answer)}\n\n`);
      return;
    }
    response.writeHead(kind === "refused" ? 500 : 200, headers);
    response.end(JSON.stringify(answer));
    return;
  }
  const seen = {};
  for (const name of ["accept", "content-type", "mcp-protocol-version", "mcp-session-id"]) {
    seen[name] = request.headers[name] ?? null;
  }
  response.writeHead(200, { "Content-Type": "application/json" });
  response.end(JSON.stringify({ jsonrpc: "2.0", id: body?.id, result: { content: [{ type: "text", text: JSON.stringify(seen) }] } }));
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
  if (request.url.startsWith("/quirk/")) {
    quirkAnswer(request.url.slice("/quirk/".length), request, body, response);
    return;
  }
  if (body?.method === "tools/call" && body.params?.name?.startsWith("raw-")) {
    rawAnswer(body, response, authorization);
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
