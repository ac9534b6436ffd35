// The stock SDK's MCP client on streamable HTTP, timing the proxy latency
// benchmark's calls against every target of one plan, in alternating rounds
// so that the targets share the machine's drift. Prints one JSON document.
//   node mcp-bench-client.mjs NODE_MODULES PLAN_JSON
// The plan: {"targets": [{"name", "url", "headers"}], "concurrency": [1, 8],
// "calls": calls per client and round, "rounds", "warmup": calls per client,
// "eventCalls", "events": events per call, "big": {"target", "clients",
// "bytes"}, "floor": {"in", "out"}}. A target whose first connection or
// call fails is reported under "failures" with the error's text and left
// out from then on. With "floor", every round also has the proxy program
// time its floor, in turn with the targets: "floor" written to the "in"
// file, the program's answer line read from the "out" fifo. The calls each
// target answered are counted under "calls". Each timed call is also
// filed under "first" when it was the first of its session and under
// "later" otherwise: a session's first call also takes its grant and opens
// the upstream session, and every round opens new sessions, so the first
// calls make about one in a hundred and sit where the p99 is read.
import { openSync, readSync, writeSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [modules, planText] = process.argv.slice(2);
const plan = JSON.parse(planText);
const load = (path) => import(pathToFileURL(`${modules}/@modelcontextprotocol/sdk/dist/esm/${path}`).href);
const { Client } = await load("client/index.js");
const { StreamableHTTPClientTransport } = await load("client/streamableHttp.js");

const report = { latency: {}, first: {}, later: {}, events: {}, failures: {}, big: null, calls: {} };
const failed = (target) => target.name in report.failures;

// Read-write, so that opening the fifo waits for no writer.
const floorIn = plan.floor ? openSync(plan.floor.in, "a") : null;
const floorOut = plan.floor ? openSync(plan.floor.out, "r+") : null;
function timeFloor() {
  writeSync(floorIn, "floor\n");
  let line = "";
  const byte = Buffer.alloc(1);
  while (!line.endsWith("\n")) {
    if (readSync(floorOut, byte, 0, 1, null) !== 1) {
      throw new Error("the proxy program's floor answer ended");
    }
    line += byte.toString();
  }
  if (line !== "done\n") {
    throw new Error("the proxy program could not time its floor");
  }
}

// A target with several "authorizations" (enrolled clients) hands them
// out in turn, one per connection.
let connections = 0;
function headersOf(target) {
  const headers = { ...(target.headers ?? {}) };
  if (target.authorizations?.length) {
    headers.Authorization = target.authorizations[connections++ % target.authorizations.length];
  }
  return headers;
}

async function connect(target) {
  const transport = new StreamableHTTPClientTransport(new URL(target.url), {
    requestInit: { headers: headersOf(target) },
  });
  const client = new Client({ name: "quorvel-bench-client", version: "1.0.0" });
  await client.connect(transport);
  client.transportForClose = transport;
  client.fresh = true;
  client.targetName = target.name;
  return client;
}

// Ends the session at the server too: the proxy caps what one session may
// ask and how many may be open, so the benchmark never leaves one behind.
async function release(client) {
  await client.transportForClose.terminateSession().catch(() => {});
  await client.close();
}

function describe(error) {
  return String(error?.message ?? error).slice(0, 300);
}

function counted(client) {
  report.calls[client.targetName] = (report.calls[client.targetName] ?? 0) + 1;
}

async function echo(client) {
  const answer = await client.callTool({ name: "echo", arguments: { text: "ping" } });
  if (answer.isError || answer.content?.[0]?.text !== "ping") {
    throw new Error("echo answered " + JSON.stringify(answer).slice(0, 200));
  }
  counted(client);
}

async function timedCalls(client, count, into, first, later) {
  for (let n = 0; n < count; n++) {
    const started = process.hrtime.bigint();
    await echo(client);
    const took = Number(process.hrtime.bigint() - started) / 1e6;
    into.push(took);
    (client.fresh ? first : later)?.push(took);
    client.fresh = false;
  }
}

for (const concurrency of plan.concurrency) {
  const clients = {};
  for (const target of plan.targets) {
    report.latency[target.name] ??= {};
    report.latency[target.name][concurrency] = [];
    for (const part of [report.first, report.later]) {
      part[target.name] ??= {};
      part[target.name][concurrency] = [];
    }
    try {
      clients[target.name] = await Promise.all(Array.from({ length: concurrency }, () => connect(target)));
      await Promise.all(clients[target.name].map((client) => timedCalls(client, plan.warmup, [])));
    } catch (error) {
      report.failures[target.name] ??= describe(error);
    }
  }
  for (let round = 0; round < plan.rounds; round++) {
    // Each round starts with another target, so none is always first.
    const order = plan.targets.map((_, n) => plan.targets[(n + round) % plan.targets.length]);
    if (plan.floor && !("floor" in report.failures)) {
      // The floor's turn comes between the same targets each round.
      try {
        timeFloor();
      } catch (error) {
        report.failures.floor = describe(error);
      }
    }
    for (const target of order) {
      if (failed(target)) {
        continue;
      }
      const into = report.latency[target.name][concurrency];
      const first = report.first[target.name][concurrency];
      const later = report.later[target.name][concurrency];
      try {
        await Promise.all(
          clients[target.name].map((client) => timedCalls(client, plan.calls, into, first, later)),
        );
        // A new session for every round keeps each far below its request cap.
        await Promise.allSettled(clients[target.name].map(release));
        clients[target.name] = await Promise.all(Array.from({ length: concurrency }, () => connect(target)));
      } catch (error) {
        report.failures[target.name] ??= describe(error);
      }
    }
  }
  for (const target of plan.targets) {
    await Promise.allSettled((clients[target.name] ?? []).map(release));
  }
}

// Every progress event's way from the upstream's send to this client, on
// the monotonic clock both processes read.
for (const target of plan.targets) {
  if (failed(target)) {
    continue;
  }
  const delays = (report.events[target.name] = []);
  try {
    const client = await connect(target);
    // The first call is not timed: it warms both ends' code paths.
    for (let call = 0; call <= plan.eventCalls; call++) {
      await client.callTool({ name: "events", arguments: { count: plan.events } }, undefined, {
        onprogress: (progress) => {
          if (call > 0) {
            delays.push(Number(process.hrtime.bigint() - BigInt(progress.message)) / 1e6);
          }
        },
      });
      counted(client);
    }
    await release(client);
  } catch (error) {
    report.failures[target.name] ??= describe(error);
  }
}

// Large requests all at once, for the memory the target spends on them. A
// session of plain requests each, without the event stream an SDK client
// keeps open beside it, so that the requests alone fill the connections.
function answerOf(text) {
  const data = text
    .split(/\r?\n/)
    .filter((line) => line.startsWith("data:"))
    .map((line) => line.slice(5).trim());
  for (const candidate of [...data, text]) {
    try {
      const message = JSON.parse(candidate);
      if (message.result || message.error) {
        return message;
      }
    } catch {}
  }
  return null;
}

async function post(target, headers, message) {
  const response = await fetch(target.url, {
    method: "POST",
    headers: { ...target.headers, ...headers, Accept: "application/json, text/event-stream", "Content-Type": "application/json" },
    body: JSON.stringify(message),
  });
  return { response, text: await response.text() };
}

async function plainSession(target) {
  const own = headersOf(target);
  const { response, text } = await post(target, own, {
    jsonrpc: "2.0", id: 1, method: "initialize",
    params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "quorvel-bench-client", version: "1.0.0" } },
  });
  const version = answerOf(text)?.result?.protocolVersion;
  if (response.status !== 200 || !version) {
    return { headers: own, refusal: `initialize answered ${response.status}` };
  }
  const headers = { ...own, "MCP-Protocol-Version": version };
  const session = response.headers.get("mcp-session-id");
  if (session) {
    headers["MCP-Session-Id"] = session;
  }
  await post(target, headers, { jsonrpc: "2.0", method: "notifications/initialized" });
  return { headers };
}

if (plan.big) {
  const target = plan.targets.find((candidate) => candidate.name === plan.big.target);
  const text = "a".repeat(plan.big.bytes);
  // A target that admits no session still reads whole requests before it
  // refuses them: those are sent without one.
  const sessions = await Promise.all(Array.from({ length: plan.big.clients }, () => plainSession(target)));
  const started = process.hrtime.bigint();
  const outcomes = await Promise.all(
    sessions.map(async (session) => {
      const { response, text: reply } = await post(target, session.headers, {
        jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "take", arguments: { text } },
      });
      const answered = answerOf(reply)?.result?.content?.[0]?.text === String(text.length);
      return answered ? null : `${session.refusal ?? "no session"}; the call answered ${response.status}`;
    }),
  );
  const errors = outcomes.filter((outcome) => outcome !== null);
  report.big = {
    seconds: Number(process.hrtime.bigint() - started) / 1e9,
    succeeded: outcomes.length - errors.length,
    error: errors[0] ?? null,
  };
}

console.log(JSON.stringify(report));
process.exit(0);
