#!/usr/bin/env python3
"""Reads an agent activity export of a directly calling agent's grant the way
an outside reviewer would.

Checks the document against its published form: sorted keys, pretty-printed,
every list present with its type, whole-second UTC dates, the lists in their
orders (time, then id text), files named only relative to their workspace
when that path is known, coverage records without their records, and the
finding summary matching the findings. Prints what it found as one JSON
object; exits 1 with a message on the first fault.
"""
import json
import re
import sys

REQUIRED = {
    "commands": list, "files": list, "processTrees": list, "network": list,
    "networkCoverage": list, "findings": list, "summary": dict, "sessions": list,
}
OPTIONAL = {"networkDomains": list}
DATE = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
UUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
COVERAGE_REQUIRED = ("runID", "grantIDs", "coverage", "updatedAt", "survivingDescendantIdentityKeys")
SEVERITIES = ("info", "review", "warning")


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def ordered_pairs(pairs):
    keys = [key for key, _ in pairs]
    if keys != sorted(keys):
        fail("keys are not sorted: %s" % keys)
    return dict(pairs)


def date(value, where):
    if not isinstance(value, str) or not DATE.match(value):
        fail("%s: %r is no whole-second UTC date" % (where, value))
    return value


def uuid(value, where):
    if not isinstance(value, str) or not UUID.match(value):
        fail("%s: %r is no upper-case UUID" % (where, value))
    return value


def check_order(items, time_key, id_key, where):
    keys = [(date(item.get(time_key), "%s[%d].%s" % (where, index, time_key)),
             uuid(item.get(id_key), "%s[%d].%s" % (where, index, id_key)))
            for index, item in enumerate(items)]
    if keys != sorted(keys):
        fail("%s is not in time then id order" % where)


def main(path):
    with open(path, encoding="utf-8") as handle:
        raw = handle.read()
    if "\n  " not in raw:
        fail("the document is not pretty-printed")
    document = json.loads(raw, object_pairs_hook=ordered_pairs)
    if not isinstance(document, dict):
        fail("the document is no object")
    for key, kind in REQUIRED.items():
        if not isinstance(document.get(key), kind):
            fail("document: %s is missing or not a %s" % (key, kind.__name__))
    for key, kind in OPTIONAL.items():
        if key in document and not isinstance(document[key], kind):
            fail("document: %s is not a %s" % (key, kind.__name__))
    extra = set(document) - set(REQUIRED) - set(OPTIONAL)
    if extra:
        fail("document: unexpected keys %s" % sorted(extra))

    check_order(document["commands"], "recordedAt", "id", "commands")
    check_order(document["files"], "recordedAt", "id", "files")
    check_order(document["processTrees"], "startedAt", "id", "processTrees")
    check_order(document["network"], "lastSeenAt", "id", "network")
    check_order(document.get("networkDomains", []), "lastSeenAt", "id", "networkDomains")
    for index, entry in enumerate(document["files"]):
        if "workspaceRelativePath" in entry:
            for absolute in ("path", "workingDirectory", "workspaceRoot"):
                if absolute in entry:
                    fail("files[%d] names its %s beside a workspace-relative path" % (index, absolute))
    for index, coverage in enumerate(document["networkCoverage"]):
        where = "networkCoverage[%d]" % index
        for key in COVERAGE_REQUIRED:
            if key not in coverage:
                fail("%s: missing %s" % (where, key))
        if coverage["coverage"] not in ("observed", "partial", "unavailable"):
            fail("%s: coverage %r" % (where, coverage["coverage"]))
        if "records" in coverage or "domainEvidence" in coverage:
            fail("%s carries its records" % where)
        if "endedAt" in coverage:
            date(coverage["endedAt"], where + ".endedAt")

    counts = {severity: 0 for severity in SEVERITIES}
    for index, finding in enumerate(document["findings"]):
        if finding.get("severity") not in SEVERITIES:
            fail("findings[%d]: severity %r" % (index, finding.get("severity")))
        counts[finding["severity"]] += 1
    summary = document["summary"]
    wanted = {"infoCount": counts["info"], "reviewCount": counts["review"],
              "warningCount": counts["warning"], "totalCount": len(document["findings"])}
    if summary != wanted:
        fail("summary %r does not count the findings %r" % (summary, wanted))
    for index, session in enumerate(document["sessions"]):
        if not isinstance(session.get("sessionID"), str) or not isinstance(session.get("grantCount"), int):
            fail("sessions[%d] is no session summary" % index)
        if not isinstance(session.get("subAgentTypes"), list):
            fail("sessions[%d].subAgentTypes is no list" % index)

    print(json.dumps({
        "keys": list(document.keys()),
        "commands": [entry["id"] for entry in document["commands"]],
        "findings": [entry["id"] for entry in document["findings"]],
        "files": [entry.get("workspaceRelativePath", entry.get("path")) for entry in document["files"]],
        "network": len(document["network"]),
        "networkDomains": len(document.get("networkDomains", [])),
        "coverage": [entry["coverage"] for entry in document["networkCoverage"]],
        "sessions": len(document["sessions"]),
    }))


if __name__ == "__main__":
    main(sys.argv[1])
