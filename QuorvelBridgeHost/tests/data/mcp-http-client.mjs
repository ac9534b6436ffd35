// A stock MCP client on the streamable HTTP transport with a bearer token
// in its request headers: connects, runs the steps given as JSON and prints
// one JSON document {"steps": [...]} with what each step got.
//   node mcp-http-client.mjs SDK_FOLDER URL TOKEN STEPS
// Steps: {"do": "ping"}, {"do": "list"},
//   {"do": "call", "name": ..., "arguments": {...}, "progress": true, "abortAfter": MS},
//   {"do": "parallel", "calls": [call steps]}, {"do": "wait", "ms": MS},
//   {"do": "waitFor", "path": PATH} (until PATH exists),
//   {"do": "end"} (closes the session with DELETE; reports {"ok", "doneAt"}, "doneAt" in
//   milliseconds since 1970).
// A call reports {"text", "progress": [{"progress", "at"}], "at"} or {"error": code, "message"}; "at" are
// milliseconds since the call started. As the MCP transport asks of a client, an HTTP 404 to a
// request of its session starts a new session, and the step is made again there once; the step
// then also reports "newSession": true.
import { existsSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [sdk, url, token, steps] = process.argv.slice(2);
const load = (path) => import(pathToFileURL(`${sdk}/dist/esm/${path}`).href);
const { Client } = await load("client/index.js");
const { StreamableHTTPClientTransport } = await load("client/streamableHttp.js");

const session = () => {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: "quorvel-test-client", version: "1.0.0" });
  client.onerror = () => {};
  return { transport, client };
};
let { transport, client } = session();
const report = { steps: [] };

async function call(step) {
  const started = Date.now();
  const progress = [];
  const controller = new AbortController();
  if (step.abortAfter !== undefined) {
    setTimeout(() => controller.abort(), step.abortAfter);
  }
  const options = { signal: controller.signal, timeout: 30000 };
  if (step.progress) {
    options.onprogress = (note) => progress.push({ progress: note.progress, at: Date.now() - started });
  }
  try {
    const answer = await client.callTool({ name: step.name, arguments: step.arguments ?? {} }, undefined, options);
    return {
      text: (answer.content ?? []).map((part) => part.text ?? "").join(""),
      isError: answer.isError ?? false,
      progress,
      at: Date.now() - started,
    };
  } catch (error) {
    if (error.code === 404 && !step.again) {
      await client.close().catch(() => {});
      ({ transport, client } = session());
      await client.connect(transport);
      return { ...(await call({ ...step, again: true })), newSession: true };
    }
    return { error: error.code ?? String(error), message: String(error.message ?? ""), progress };
  }
}

try {
  await client.connect(transport);
  report.connected = true;
} catch (error) {
  report.connected = false;
  report.error = error.code ?? String(error);
}
for (const step of report.connected ? JSON.parse(steps) : []) {
  try {
    if (step.do === "ping") {
      await client.ping();
      report.steps.push({ ok: true });
    } else if (step.do === "list") {
      report.steps.push({ tools: (await client.listTools()).tools.map((tool) => tool.name) });
    } else if (step.do === "call") {
      report.steps.push(await call(step));
    } else if (step.do === "wait") {
      await new Promise((resolve) => setTimeout(resolve, step.ms));
      report.steps.push({ ok: true });
    } else if (step.do === "waitFor") {
      while (!existsSync(step.path)) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      report.steps.push({ ok: true });
    } else if (step.do === "end") {
      await transport.terminateSession();
      report.steps.push({ ok: true, doneAt: Date.now() });
    } else if (step.do === "parallel") {
      report.steps.push({ calls: await Promise.all(step.calls.map(call)) });
    }
  } catch (error) {
    report.steps.push({ error: error.code ?? String(error) });
  }
}
console.log(JSON.stringify(report));
await client.close().catch(() => {});
process.exit(0);
