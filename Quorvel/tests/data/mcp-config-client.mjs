// A stock MCP client that starts a stdio server as an AI client's file
// tells it to: the entry named KEY ("mcpServers.files", say) of the JSON
// file FILE gives the command, its arguments and its environment. It lists
// the tools, makes the calls given as JSON and prints one JSON document.
//   node mcp-config-client.mjs SDK_FOLDER FILE KEY '[["echo", {"message": "hi"}], ...]' [FOLDER]
// FOLDER is where the server starts, as an editor starts it in its project.
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [sdk, file, key, calls, folder] = process.argv.slice(2);
const load = (path) => import(pathToFileURL(`${sdk}/dist/esm/${path}`).href);
const { Client } = await load("client/index.js");
const { StdioClientTransport } = await load("client/stdio.js");

let entry = JSON.parse(readFileSync(file, "utf8"));
for (const part of key.split(".")) {
  entry = entry[part];
}
const transport = new StdioClientTransport({
  command: entry.command,
  args: entry.args ?? [],
  env: { ...process.env, ...(entry.env ?? {}) },
  cwd: folder,
  stderr: "inherit",
});
const client = new Client({ name: "quorvel-test-client", version: "1.0.0" });
await client.connect(transport);
const result = { tools: (await client.listTools()).tools.map((tool) => tool.name), calls: [] };
for (const [name, args] of JSON.parse(calls)) {
  try {
    const answer = await client.callTool({ name, arguments: args }, undefined, { timeout: 180000 });
    result.calls.push({
      name,
      text: answer.content.map((part) => part.text ?? "").join(""),
      isError: answer.isError ?? false,
    });
  } catch (error) {
    result.calls.push({ name, error: error.code ?? String(error) });
  }
}
console.log(JSON.stringify(result));
await client.close();
