// A stock MCP client on the stdio transport: starts `quorvel mcp proxy`,
// lists the tools and makes the calls given as JSON, then prints what it
// got as one JSON document.
//   node mcp-stdio-client.mjs SDK_FOLDER QUORVEL '[["echo", {"message": "hi"}], ...]' [hold]
// With "hold" it keeps the session open after its report and prints
// "closed" when the proxy ends it.
import { pathToFileURL } from "node:url";

const [sdk, quorvel, calls, hold] = process.argv.slice(2);
const load = (path) => import(pathToFileURL(`${sdk}/dist/esm/${path}`).href);
const { Client } = await load("client/index.js");
const { StdioClientTransport } = await load("client/stdio.js");

const transport = new StdioClientTransport({
  command: quorvel,
  args: ["mcp", "proxy"],
  env: { ...process.env },
  stderr: "inherit",
});
const client = new Client({ name: "quorvel-test-client", version: "1.0.0" });
await client.connect(transport);
const result = { tools: (await client.listTools()).tools.map((tool) => tool.name), calls: [] };
for (const [name, args] of JSON.parse(calls)) {
  try {
    const answer = await client.callTool({ name, arguments: args });
    result.calls.push({ name, text: answer.content.map((part) => part.text ?? "").join("") });
  } catch (error) {
    result.calls.push({ name, error: error.code ?? String(error) });
  }
}
console.log(JSON.stringify(result));
if (hold === "hold") {
  client.onclose = () => {
    console.log("closed");
    process.exit(0);
  };
  setInterval(() => {}, 1000);
} else {
  await client.close();
}
