#!/usr/bin/env python3
"""A browser's side of native messaging, for the host's tests.

    native-messaging-client.py PLAN HOST [ARGUMENT...]

Starts HOST with the arguments, makes each write of PLAN (a JSON list) on
its standard input, closes it, reads everything the host writes and waits
for it to end. Each write is a list of parts, sent in one write() call:
    {"json": VALUE}          a frame of VALUE as compact JSON
    {"text": "..."}          a frame of the text's UTF-8 bytes
    {"length": N, "hex": H}  a length prefix of N, then the bytes H (hex)
    {"repeat": C, "count": N} a frame of N times the character C
    {"bytes": H}             the bytes H (hex) alone
Prints one JSON object: "status" (the exit status), "replies" (each reply
frame's payload, parsed), "prefixes" (each frame's length prefix, with
"sizes" the byte count of its payload as received), "trailing" (bytes after
the last whole frame, hex) and "stderr".
"""
import json
import struct
import subprocess
import sys


def frame(payload):
    return struct.pack("<I", len(payload)) + payload


def part_bytes(part):
    if "json" in part:
        return frame(json.dumps(part["json"], separators=(",", ":")).encode())
    if "text" in part:
        return frame(part["text"].encode())
    if "repeat" in part:
        return frame((part["repeat"] * part["count"]).encode())
    if "bytes" in part:
        return bytes.fromhex(part["bytes"])
    return struct.pack("<I", part["length"]) + bytes.fromhex(part["hex"])


def main():
    plan = json.loads(sys.argv[1])
    host = subprocess.Popen(sys.argv[2:], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        for write in plan:
            host.stdin.write(b"".join(part_bytes(part) for part in write))
            host.stdin.flush()
        host.stdin.close()
    except BrokenPipeError:
        pass
    output = host.stdout.read()
    errors = host.stderr.read()
    status = host.wait()
    replies, prefixes, sizes = [], [], []
    at = 0
    while at + 4 <= len(output):
        (length,) = struct.unpack_from("<I", output, at)
        if at + 4 + length > len(output):
            break
        payload = output[at + 4:at + 4 + length]
        prefixes.append(length)
        sizes.append(len(payload))
        replies.append(json.loads(payload))
        at += 4 + length
    print(json.dumps({"status": status, "replies": replies, "prefixes": prefixes, "sizes": sizes,
                      "trailing": output[at:].hex(), "stderr": errors.decode(errors="replace")}))


if __name__ == "__main__":
    main()
