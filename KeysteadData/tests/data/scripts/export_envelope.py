#!/usr/bin/env python3
"""An independent reader and writer of Quorvel's password-protected export
envelope, written from the file format alone with the `cryptography`
package, so that the tests can check that both sides agree on every byte.

  export_envelope.py decrypt --password-fd FD ENVELOPE OUTPUT
  export_envelope.py encrypt --password-fd FD PAYLOAD OUTPUT

The password is read whole from the descriptor (never from the command
line) and used as its bytes. A refused envelope exits with status 2 and its
reason on standard error.
"""

import argparse
import base64
import binascii
import json
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

FORMAT = "quorvel-encrypted-export"
ITERATIONS = 600000
NONCE_SIZE = 12
TAG_SIZE = 16


class Refused(Exception):
    pass


def read_password(fd):
    chunks = []
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def derive_key(password, salt):
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=ITERATIONS).derive(password)


def b64(text, name):
    try:
        return base64.b64decode(text.encode("ascii"), validate=True)
    except (binascii.Error, UnicodeEncodeError) as error:
        raise Refused(f"{name} is not Base64: {error}")


def decrypt(envelope, password):
    try:
        document = json.loads(envelope)
    except ValueError as error:
        raise Refused(f"not JSON: {error}")
    if not isinstance(document, dict):
        raise Refused("not a JSON object")
    for key, kind in (("version", int), ("format", str), ("kdf", str), ("kdfIterations", int),
                      ("salt", str), ("iv", str), ("ciphertext", str), ("tag", str)):
        value = document.get(key)
        if not isinstance(value, kind) or isinstance(value, bool):
            raise Refused(f"{key} missing or of the wrong type")
    if document["version"] != 1:
        raise Refused(f"unsupported version {document['version']}")
    salt = b64(document["salt"], "salt")
    combined = b64(document["iv"], "iv") + b64(document["ciphertext"], "ciphertext") + b64(document["tag"], "tag")
    if len(combined) < NONCE_SIZE + TAG_SIZE:
        raise Refused("too short")
    try:
        return AESGCM(derive_key(password, salt)).decrypt(combined[:NONCE_SIZE], combined[NONCE_SIZE:], None)
    except InvalidTag:
        raise Refused("authentication failed")


def encrypt(payload, password):
    salt = os.urandom(32)
    nonce = os.urandom(NONCE_SIZE)
    sealed = AESGCM(derive_key(password, salt)).encrypt(nonce, payload, None)
    document = {
        "version": 1,
        "format": FORMAT,
        "kdf": "pbkdf2-sha256",
        "kdfIterations": ITERATIONS,
        "salt": base64.b64encode(salt).decode("ascii"),
        "iv": base64.b64encode(nonce).decode("ascii"),
        "ciphertext": base64.b64encode(sealed[:-TAG_SIZE]).decode("ascii"),
        "tag": base64.b64encode(sealed[-TAG_SIZE:]).decode("ascii"),
    }
    # Another writer's layout: unsorted keys, no indentation, "/" not
    # escaped.
    return json.dumps(document).encode("utf-8")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=("decrypt", "encrypt"))
    parser.add_argument("--password-fd", type=int, required=True)
    parser.add_argument("input")
    parser.add_argument("output")
    arguments = parser.parse_args()
    password = read_password(arguments.password_fd)
    with open(arguments.input, "rb") as source:
        data = source.read()
    try:
        result = decrypt(data, password) if arguments.action == "decrypt" else encrypt(data, password)
    except Refused as refusal:
        print(f"refused: {refusal}", file=sys.stderr)
        return 2
    descriptor = os.open(arguments.output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "wb") as target:
        target.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
