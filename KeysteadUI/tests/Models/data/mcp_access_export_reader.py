#!/usr/bin/env python3
"""Reads an MCP access activity export the way an outside reviewer would.

Checks the document against its published form and prints what it found as
one JSON object: the key order of the document and of "mcp", the invocation
ids, and the timeline's kinds and ids in file order. Exits 1 with a message
on the first fault.
"""
import datetime
import json
import sys

TOP_REQUIRED = {
    "mcp": dict, "timeline": list, "commands": list, "files": list, "processTrees": list,
    "network": list, "networkCoverage": list, "findings": list, "summary": dict,
}
TOP_OPTIONAL = {"networkDomains": list}
MCP_REQUIRED = {"source": str, "clientLabel": str, "sessionID": str, "invocationIDs": list}
MCP_OPTIONAL = {"upstreamName": str, "invocationID": str}
SUMMARY = ("infoCount", "reviewCount", "warningCount", "totalCount")
KINDS = ["approved", "executionObserved", "executionOutcome", "authorizedAccess", "fileEvidence",
         "networkEvidence", "processEvidence", "unavailable", "revoked", "expired"]
DESTINATIONS = ["authorization", "commands", "files", "network", "processTree"]
ENTRY_REQUIRED = {"id": str, "timestamp": str, "kind": str, "title": str}
ENTRY_OPTIONAL = {"detail": str, "invocationID": str, "destination": str}


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def ordered_pairs(pairs):
    keys = [key for key, _ in pairs]
    if keys != sorted(keys):
        fail("keys are not sorted: %s" % keys)
    return dict(pairs)


def check_members(obj, required, optional, where):
    for key, kind in required.items():
        if key not in obj:
            fail("%s: missing %s" % (where, key))
        if not isinstance(obj[key], kind):
            fail("%s: %s is not a %s" % (where, key, kind.__name__))
    for key, kind in optional.items():
        if key in obj and not isinstance(obj[key], kind):
            fail("%s: %s is %r, not a %s (absent values are left out)" % (where, key, obj[key], kind.__name__))


def iso8601(text, where):
    try:
        return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError:
        fail("%s: %r is no ISO-8601 date" % (where, text))


def main(path):
    with open(path, encoding="utf-8") as handle:
        raw = handle.read()
    if "\n  " not in raw:
        fail("the document is not pretty-printed")
    document = json.loads(raw, object_pairs_hook=ordered_pairs)
    check_members(document, TOP_REQUIRED, TOP_OPTIONAL, "document")
    mcp = document["mcp"]
    check_members(mcp, MCP_REQUIRED, MCP_OPTIONAL, "mcp")
    if mcp["source"] != "quorvel-mcp":
        fail("mcp.source is %r" % mcp["source"])
    if not mcp["sessionID"].startswith("mcp:") or mcp["sessionID"][4:] != mcp["sessionID"][4:].upper():
        fail("mcp.sessionID is %r" % mcp["sessionID"])
    ids = mcp["invocationIDs"]
    if any(not isinstance(value, str) for value in ids) or ids != sorted(set(ids)):
        fail("mcp.invocationIDs are not unique sorted texts: %r" % ids)
    for key in SUMMARY:
        if not isinstance(document["summary"].get(key), int):
            fail("summary.%s is not an integer" % key)
    wanted = set(ids)
    if "invocationID" in mcp and mcp["invocationID"] not in wanted:
        fail("mcp.invocationID is not among invocationIDs")
    previous = None
    for index, entry in enumerate(document["timeline"]):
        where = "timeline[%d]" % index
        check_members(entry, ENTRY_REQUIRED, ENTRY_OPTIONAL, where)
        if entry["kind"] not in KINDS:
            fail("%s: unknown kind %r" % (where, entry["kind"]))
        if "destination" in entry and entry["destination"] not in DESTINATIONS:
            fail("%s: unknown destination %r" % (where, entry["destination"]))
        if "invocationID" in entry and entry["invocationID"] not in wanted:
            fail("%s: invocation %r is not among mcp.invocationIDs" % (where, entry["invocationID"]))
        key = (iso8601(entry["timestamp"], where), entry["id"])
        if previous is not None and key <= previous:
            fail("%s: out of order after %r" % (where, previous[1]))
        previous = key
    print(json.dumps({
        "keys": list(document.keys()),
        "mcpKeys": list(mcp.keys()),
        "invocationIDs": ids,
        "timeline": [[entry["kind"], entry["id"]] for entry in document["timeline"]],
    }))


if __name__ == "__main__":
    main(sys.argv[1])
