# A stdio MCP server that, asked to call "crash", starts a process of its
# own group that would outlive it (it holds the server's output too), writes
# that process's id to the file named by its argument and dies without an
# answer; asked to call "fork", it starts that process the same way and
# answers.
import json
import os
import subprocess
import sys

def answer(request_id, result):
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": request_id, "result": result}) + "\n")
    sys.stdout.flush()

for line in sys.stdin:
    message = json.loads(line)
    method = message.get("method")
    if method == "initialize":
        answer(message["id"], {"protocolVersion": message["params"]["protocolVersion"],
                               "capabilities": {"tools": {}},
                               "serverInfo": {"name": "crashing", "version": "1.0"}})
    elif method == "tools/list":
        answer(message["id"], {"tools": [{"name": "crash", "inputSchema": {"type": "object"}},
                                         {"name": "fork", "inputSchema": {"type": "object"}},
                                         {"name": "echo", "inputSchema": {"type": "object"}}]})
    elif method == "tools/call" and message["params"]["name"] in ("crash", "fork"):
        left = subprocess.Popen(["sleep", "300"], stdin=subprocess.DEVNULL)
        with open(sys.argv[1] + ".partial", "w") as record:
            record.write(str(left.pid))
        os.rename(sys.argv[1] + ".partial", sys.argv[1])
        if message["params"]["name"] == "crash":
            os._exit(1)
        answer(message["id"], {"content": [{"type": "text", "text": "forked"}]})
    elif method == "tools/call":
        answer(message["id"], {"content": [{"type": "text", "text": "echoed"}]})
