#!/usr/bin/env python3
"""A paired phone for the tests, written apart from the C++ code it checks.

It derives a pairing's keys from the transcript, seals and opens messages,
signs and verifies in the raw low-S form, reads and writes the canonical
request and decision bytes, and plays the phone's part over the record store
file. Nothing here shares code with the C++: the byte layouts are written
again from their description, on top of the `cryptography` package.

One command per run: a JSON object on standard input with "command" and its
arguments (bytes as lower-case hex), a JSON object on standard output.
"""

import base64
import hashlib
import hmac
import json
import os
import sqlite3
import struct
import sys
import unicodedata
import uuid as uuidlib

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import serialization

N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
HALF_N = N >> 1


def label(text):
    return text.encode("utf-8") + b"\x00"


CRYPTO = label("Quorvel.RemoteJITApproval.Crypto.V1")
DESCRIPTOR = label("Quorvel.RemoteJITApproval.Descriptor.V1")
REQUEST_ENVELOPE = label("Quorvel.RemoteJITApproval.RequestEnvelope.V1")
DECISION_ENVELOPE = label("Quorvel.RemoteJITApproval.DecisionEnvelope.V1")
REQUEST_SIGNATURE = label("Quorvel.RemoteJITApproval.RequestSignature.V1")
DECISION_SIGNATURE = label("Quorvel.RemoteJITApproval.DecisionSignature.V1")


# --- keys and signatures ---------------------------------------------------

def private_key(scalar_hex):
    return ec.derive_private_key(int(scalar_hex, 16), ec.SECP256R1())


def public_bytes(key):
    return key.public_key().public_bytes(serialization.Encoding.X962,
                                         serialization.PublicFormat.UncompressedPoint)


def public_key(data):
    # The library would take the compressed and hybrid forms too.
    if len(data) != 65 or data[0] != 4:
        raise ValueError("not an uncompressed point")
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), data)


def sign(key, message):
    r, s = decode_dss_signature(key.sign(message, ec.ECDSA(hashes.SHA256())))
    if s > HALF_N:
        s = N - s
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def verify(key_bytes, message, signature):
    """"valid" or the reason it is not."""
    if len(signature) != 64:
        return "malformedSignature"
    r = int.from_bytes(signature[:32], "big")
    s = int.from_bytes(signature[32:], "big")
    if not (0 < r < N and 0 < s < N):
        return "malformedSignature"
    if s > HALF_N:
        return "nonCanonicalSignature"
    try:
        key = public_key(key_bytes)
    except ValueError:
        return "malformedPublicKey"
    try:
        key.verify(encode_dss_signature(r, s), message, ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        return "invalidSignature"
    return "valid"


# --- pairing keys ----------------------------------------------------------

def transcript_bytes(t):
    out = CRYPTO + b"\x01"
    for key in ("generationID", "challengeID", "macDeviceID", "iphoneDeviceID"):
        out += uuidlib.UUID(t[key]).bytes
    for key in ("macSigningPublicKeyX963", "iphoneSigningPublicKeyX963", "macEphemeralPublicKeyX963",
                "iphoneEphemeralPublicKeyX963", "nonce"):
        out += bytes.fromhex(t[key])
    assert len(out) == 393
    return out


def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)


def derive(role, transcript, scalar_hex):
    encoding = transcript_bytes(transcript)
    own = private_key(scalar_hex)
    peer_key = transcript["iphoneEphemeralPublicKeyX963" if role == "mac" else "macEphemeralPublicKeyX963"]
    own_key = transcript["macEphemeralPublicKeyX963" if role == "mac" else "iphoneEphemeralPublicKeyX963"]
    if public_bytes(own).hex() != own_key:
        raise ValueError("the one-time key is not the transcript's")
    shared = own.exchange(ec.ECDH(), public_key(bytes.fromhex(peer_key)))
    digest = hashlib.sha256(encoding).digest()
    keys = {}
    for name in ("mac-to-iphone-root", "iphone-to-mac-root", "routing", "pairing-confirmation", "pairing-code",
                 "revocation"):
        keys[name] = hkdf(shared, digest, CRYPTO + label(name) + encoding)
    tag = hmac.new(keys["routing"], encoding, hashlib.sha256).digest()[:16]
    counter = 0
    while True:
        mac = hmac.new(keys["pairing-code"], encoding + struct.pack(">I", counter), hashlib.sha256).digest()
        value = struct.unpack(">I", mac[:4])[0]
        if value < 4_294_000_000:
            break
        counter += 1
    return {
        "transcript": encoding.hex(),
        "transcriptDigest": digest.hex(),
        "macToIPhoneRoot": keys["mac-to-iphone-root"].hex(),
        "iphoneToMacRoot": keys["iphone-to-mac-root"].hex(),
        "routingTag": tag.hex(),
        "code": "%06u" % (value % 1_000_000),
    }


ROLES = {"mac": 1, "iPhone": 2}
STATES = {"pairing": 1, "pending": 2, "responded": 3, "closed": 4, "revocationPending": 5}


def associated_data(m):
    return (CRYPTO + bytes([STATES[m["state"]], ROLES[m["sender"]], ROLES[m["recipient"]]]) +
            uuidlib.UUID(m["recordID"]).bytes + bytes.fromhex(m["routingTag"]) +
            struct.pack(">q", m["expiresAtMilliseconds"]))


def message_key(a, m, ad):
    root = a["macToIPhoneRoot"] if m["sender"] == "mac" else a["iphoneToMacRoot"]
    return hkdf(bytes.fromhex(root), CRYPTO + bytes.fromhex(a["transcriptDigest"]), label("message") + ad)


def seal(a):
    m = a["metadata"]
    ad = associated_data(m)
    nonce = os.urandom(12)
    sealed = ChaCha20Poly1305(message_key(a, m, ad)).encrypt(nonce, bytes.fromhex(a["plaintext"]), ad)
    return {"nonce": nonce.hex(), "ciphertextAndTag": sealed.hex()}


def open_payload(a):
    m = a["metadata"]
    ad = associated_data(m)
    try:
        plain = ChaCha20Poly1305(message_key(a, m, ad)).decrypt(bytes.fromhex(a["nonce"]),
                                                                 bytes.fromhex(a["ciphertextAndTag"]), ad)
    except Exception:
        return {"error": "authenticationFailed"}
    return {"plaintext": plain.hex()}


# --- canonical request and decision bytes ----------------------------------

class Refused(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, count):
        if len(self.data) - self.at < count:
            raise Refused("invalidLength")
        out = self.data[self.at:self.at + count]
        self.at += count
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def i64(self):
        return struct.unpack(">q", self.take(8))[0]

    def uuid(self):
        return str(uuidlib.UUID(bytes=self.take(16))).upper()

    def text(self, limit):
        length = self.u32()
        if length > limit:
            raise Refused("oversized")
        if length == 0:
            raise Refused("invalidString")
        raw = self.take(length)
        try:
            value = raw.decode("utf-8")
        except UnicodeDecodeError:
            raise Refused("invalidString")
        if any(unicodedata.category(c) in ("Cc", "Cf") for c in value):
            raise Refused("invalidString")
        return value

    def optional_text(self, limit):
        marker = self.u8()
        if marker > 1:
            raise Refused("nonCanonical")
        return self.text(limit) if marker else None


def put_text(value):
    raw = value.encode("utf-8")
    return struct.pack(">I", len(raw)) + raw


def put_optional(value):
    return b"\x00" if value is None else b"\x01" + put_text(value)


CALLER_OPTIONAL = [("bundleIdentifier", 255), ("signingTeamId", 255), ("signingIdentity", 1024),
                   ("parentProcessName", 255), ("parentBundleIdentifier", 255), ("hostProcessName", 255),
                   ("hostBundleIdentifier", 255)]
CONTEXT_TEXTS = ["platform", "sessionID", "turnID", "agentID", "agentType", "toolUseID"]


def read_descriptor(data):
    """The descriptor's fields as read; the caller re-encodes and compares."""
    r = Reader(data)
    if r.take(40) != DESCRIPTOR:
        raise Refused("nonCanonical")
    layout = r.u16()
    if layout not in (2, 3) or r.u16() != 2:
        raise Refused("unsupportedVersion")
    d = {"layout": layout}
    d["approvalID"] = r.uuid()
    d["approvalNonce"] = r.take(32).hex()
    for key in ("bridgeRequestID", "pairingGenerationID", "macDeviceID", "iphoneDeviceID"):
        d[key] = r.uuid()
    d["macSigningKeyFingerprint"] = r.take(32).hex()
    d["iphoneSigningKeyFingerprint"] = r.take(32).hex()
    d["requestIssuedAtMilliseconds"] = r.i64()
    d["requestExpiresAtMilliseconds"] = r.i64()
    caller = {"processName": r.text(255)}
    for key, limit in CALLER_OPTIONAL:
        caller[key] = r.optional_text(limit)
    caller["sessionScope"] = r.text(1024)
    caller["workingDirectory"] = r.text(4096)
    d["caller"] = caller
    count = r.u32()
    if count > 2:
        raise Refused("oversized")
    caps = [r.u8() for _ in range(count)]
    if caps not in ([2], [1, 2]):
        raise Refused("nonCanonical")
    d["capabilities"] = ["exec" if c == 1 else "list" for c in caps]
    marker = r.u8()
    if marker > 1:
        raise Refused("nonCanonical")
    d["folder"] = r.text(4096) if marker else None
    marker = r.u8()
    if marker > 2:
        raise Refused("nonCanonical")
    d["environment"] = {0: None, 1: {"defaultOnly": True}}.get(marker) if marker < 2 else {"named": r.text(255)}
    count = r.u32()
    if count > 1024:
        raise Refused("oversized")
    if count == 0:
        raise Refused("invalidItems")
    items, seen, previous = [], set(), None
    for _ in range(count):
        kind = r.u8()
        if not 1 <= kind <= 5:
            raise Refused("nonCanonical")
        ident = r.take(16)
        name = r.text(1024)
        marker = r.u8()
        if marker > 1:
            raise Refused("nonCanonical")
        path = r.text(4096) if marker else None
        if ident in seen:
            raise Refused("duplicateItem")
        seen.add(ident)
        key = bytes([kind]) + ident + bytes([marker]) + (path.encode("utf-8") if path else b"")
        if previous is not None and not previous < key:
            raise Refused("nonCanonical")
        previous = key
        items.append({"kind": kind, "id": str(uuidlib.UUID(bytes=ident)).upper(), "name": name, "folderPath": path})
    d["items"] = items
    d["grantIssuedAtMilliseconds"] = r.i64()
    d["grantExpiresAtMilliseconds"] = r.i64()
    if layout == 3:
        context = {key: r.optional_text(128) for key in CONTEXT_TEXTS}
        flag = r.u8()
        if flag > 1:
            raise Refused("nonCanonical")
        context["ambiguous"] = flag == 1
        d["context"] = context
    if r.at != len(data):
        raise Refused("nonCanonical")
    # What the phone checks of the times before it shows a request.
    if d["requestExpiresAtMilliseconds"] != d["requestIssuedAtMilliseconds"] + 90_000:
        raise Refused("invalidTime")
    if d["grantIssuedAtMilliseconds"] != d["requestIssuedAtMilliseconds"]:
        raise Refused("invalidTime")
    return d


def write_descriptor(d):
    out = DESCRIPTOR + struct.pack(">HH", d["layout"], 2)
    out += uuidlib.UUID(d["approvalID"]).bytes + bytes.fromhex(d["approvalNonce"])
    for key in ("bridgeRequestID", "pairingGenerationID", "macDeviceID", "iphoneDeviceID"):
        out += uuidlib.UUID(d[key]).bytes
    out += bytes.fromhex(d["macSigningKeyFingerprint"]) + bytes.fromhex(d["iphoneSigningKeyFingerprint"])
    out += struct.pack(">qq", d["requestIssuedAtMilliseconds"], d["requestExpiresAtMilliseconds"])
    c = d["caller"]
    out += put_text(c["processName"])
    for key, _ in CALLER_OPTIONAL:
        out += put_optional(c[key])
    out += put_text(c["sessionScope"]) + put_text(c["workingDirectory"])
    out += struct.pack(">I", len(d["capabilities"])) + bytes(1 if c == "exec" else 2 for c in d["capabilities"])
    out += b"\x00" if d["folder"] is None else b"\x01" + put_text(d["folder"])
    env = d["environment"]
    out += b"\x00" if env is None else (b"\x01" if "defaultOnly" in env else b"\x02" + put_text(env["named"]))
    out += struct.pack(">I", len(d["items"]))
    for item in d["items"]:
        out += bytes([item["kind"]]) + uuidlib.UUID(item["id"]).bytes + put_text(item["name"])
        out += put_optional(item["folderPath"])
    out += struct.pack(">qq", d["grantIssuedAtMilliseconds"], d["grantExpiresAtMilliseconds"])
    if d["layout"] == 3:
        for key in CONTEXT_TEXTS:
            out += put_optional(d["context"][key])
        out += b"\x01" if d["context"]["ambiguous"] else b"\x00"
    return out


def read_request(data):
    if len(data) > 1_048_576:
        raise Refused("oversized")
    r = Reader(data)
    if r.take(45) != REQUEST_ENVELOPE:
        raise Refused("nonCanonical")
    length = r.u32()
    if length > 1_000_000:
        raise Refused("oversized")
    descriptor_bytes = r.take(length)
    descriptor = read_descriptor(descriptor_bytes)
    if write_descriptor(descriptor) != descriptor_bytes:
        raise Refused("nonCanonical")
    digest = r.take(32)
    signature = r.take(64)
    if r.at != len(data):
        raise Refused("nonCanonical")
    if hashlib.sha256(descriptor_bytes).digest() != digest:
        raise Refused("inconsistentBinding")
    return descriptor, descriptor_bytes, digest, signature


def decision_payload(descriptor, digest, value):
    return (struct.pack(">HH", 2, 2) + uuidlib.UUID(descriptor["approvalID"]).bytes +
            bytes.fromhex(descriptor["approvalNonce"]) + digest +
            uuidlib.UUID(descriptor["pairingGenerationID"]).bytes + uuidlib.UUID(descriptor["macDeviceID"]).bytes +
            uuidlib.UUID(descriptor["iphoneDeviceID"]).bytes + bytes([value]) +
            struct.pack(">q", descriptor["requestExpiresAtMilliseconds"]))


def answer_request(a):
    """Reads and verifies a request as the phone does, then answers it."""
    try:
        descriptor, descriptor_bytes, digest, signature = read_request(bytes.fromhex(a["envelope"]))
    except Refused as refused:
        return {"refused": str(refused)}
    mac_key = bytes.fromhex(a["macPublicKey"])
    if hashlib.sha256(mac_key).hexdigest() != descriptor["macSigningKeyFingerprint"]:
        return {"verification": "keyFingerprintMismatch"}
    now = a["nowMilliseconds"]
    if not descriptor["requestIssuedAtMilliseconds"] <= now < descriptor["requestExpiresAtMilliseconds"]:
        return {"verification": "expired"}
    result = verify(mac_key, REQUEST_SIGNATURE + digest, signature)
    out = {"verification": result, "descriptor": descriptor}
    if result == "valid" and "value" in a:
        payload = decision_payload(descriptor, digest, a["value"])
        signed = sign(private_key(a["phonePrivateKey"]), DECISION_SIGNATURE + payload)
        if a.get("highS"):
            s = N - int.from_bytes(signed[32:], "big")
            signed = signed[:32] + s.to_bytes(32, "big")
        out["decisionEnvelope"] = (DECISION_ENVELOPE + payload + signed).hex()
    return out


# --- the record store's file -----------------------------------------------

def store_fetch(a):
    """One record of the store file as the documented schema holds it."""
    db = sqlite3.connect(a["file"], timeout=10)
    row = db.execute("SELECT seq, record_type, change_tag FROM records WHERE zone_name = ? AND zone_owner = ? "
                     "AND record_name = ?", (a["zone"], "__defaultOwner__", a["name"])).fetchone()
    if row is None:
        return {"missing": True}
    fields = {}
    for key, vtype, width, ivalue, blob in db.execute(
            "SELECT key, value_type, width, int_value, blob_value FROM fields WHERE seq = ?", (row[0],)):
        if vtype in (1, 2, 3):
            value = ivalue if vtype != 2 else ivalue & 0xFFFFFFFFFFFFFFFF
        elif vtype in (4, 7):
            value = struct.unpack(">d", struct.pack(">q", ivalue))[0]
        elif vtype == 5:
            value = bytes(blob).decode("utf-8")
        else:
            value = bytes(blob).hex()
        fields[key] = {"type": vtype, "width": width, "value": value}
    return {"recordType": row[1], "changeTag": row[2], "fields": fields}


def store_pending(a):
    """The names of the records of one type still waiting for the phone, as
    the phone's person sees them come in."""
    db = sqlite3.connect(a["file"], timeout=10)
    rows = db.execute("SELECT r.record_name FROM records r JOIN fields f ON f.seq = r.seq "
                      "WHERE r.zone_name = ? AND r.zone_owner = ? AND r.record_type = ? "
                      "AND f.key = 'transportState' AND CAST(f.blob_value AS TEXT) = 'pending' ORDER BY r.seq",
                      (ZONE, "__defaultOwner__", a["recordType"])).fetchall()
    return {"names": [row[0] for row in rows]}


def store_update(a):
    """Replaces a record's fields if its change tag is still the one read."""
    db = sqlite3.connect(a["file"], timeout=10, isolation_level=None)
    db.execute("BEGIN IMMEDIATE")
    row = db.execute("SELECT seq, change_tag FROM records WHERE zone_name = ? AND zone_owner = ? AND "
                     "record_name = ?", (a["zone"], "__defaultOwner__", a["name"])).fetchone()
    if row is None or row[1] != a["changeTag"]:
        db.execute("ROLLBACK")
        return {"error": 14}
    db.execute("DELETE FROM fields WHERE seq = ?", (row[0],))
    for key, f in a["fields"].items():
        vtype, value = f["type"], f["value"]
        ivalue, blob = None, None
        if vtype in (1, 2, 3):
            ivalue = value if value < 2**63 else value - 2**64
        elif vtype in (4, 7):
            ivalue = struct.unpack(">q", struct.pack(">d", value))[0]
        elif vtype == 5:
            blob = value.encode("utf-8")
        else:
            blob = bytes.fromhex(value)
        db.execute("INSERT INTO fields(seq, key, value_type, width, int_value, blob_value) VALUES (?,?,?,?,?,?)",
                   (row[0], key, vtype, f.get("width", 64 if vtype in (1, 2) else 0), ivalue, blob))
    tag = os.urandom(8).hex()
    db.execute("UPDATE records SET change_tag = ? WHERE seq = ?", (tag, row[0]))
    db.execute("COMMIT")
    return {"changeTag": tag}


# --- pairing over the record store -------------------------------------------

PAIRING_MAC = label("Quorvel.RemoteJITApproval.PairingMac.V1")
PAIRING_PHONE = label("Quorvel.RemoteJITApproval.PairingPhone.V1")
PAYLOAD_PREFIX = "quorvel-remote-jit-v1:"
ZONE = "RemoteJITApprovalsV1"
CAPABILITY_MARKER = b"Quorvel\x01"


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    return base64.b64decode(text, validate=True)


def pairing_keys(bootstrap, response, own_role, own_ephemeral):
    u, r = bootstrap["unsigned"], response["unsigned"]
    transcript = {
        "generationID": u["generationID"], "challengeID": u["challengeID"], "macDeviceID": u["macDeviceID"],
        "iphoneDeviceID": r["iphoneDeviceID"],
        "macSigningPublicKeyX963": unb64(u["macSigningPublicKeyX963"]).hex(),
        "iphoneSigningPublicKeyX963": unb64(r["iphoneSigningPublicKeyX963"]).hex(),
        "macEphemeralPublicKeyX963": unb64(u["macEphemeralPublicKeyX963"]).hex(),
        "iphoneEphemeralPublicKeyX963": unb64(r["iphoneEphemeralPublicKeyX963"]).hex(),
        "nonce": unb64(u["nonce"]).hex(),
    }
    return derive(own_role, transcript, own_ephemeral)


def pairing_metadata(sender, record_id, keys, expires):
    return {"state": "pairing", "sender": sender, "recipient": "mac" if sender == "iPhone" else "iPhone",
            "recordID": record_id, "routingTag": keys["routingTag"], "expiresAtMilliseconds": expires}


def write_pairing_record(a, record, state, exchange_bytes, sealed):
    fields = record["fields"]
    fields["transportState"] = {"type": 5, "width": 0, "value": state}
    fields["bootstrap"] = {"type": 6, "width": 0, "value": exchange_bytes.hex()}
    fields["ciphertext"] = {"type": 6, "width": 0, "value": sealed["ciphertextAndTag"]}
    fields["nonce"] = {"type": 6, "width": 0, "value": sealed["nonce"]}
    return store_update({"file": a["file"], "zone": ZONE, "name": a["recordID"].lower(),
                         "changeTag": record["changeTag"], "fields": fields})


def answer_pairing(a):
    """Reads the offer from the payload text and answers it in its record."""
    text = a["payloadText"]
    if not text.startswith(PAYLOAD_PREFIX):
        return {"refused": "prefix"}
    body = text[len(PAYLOAD_PREFIX):]
    bootstrap_bytes = base64.urlsafe_b64decode(body + "=" * (-len(body) % 4))
    bootstrap = json.loads(bootstrap_bytes)
    if canonical(bootstrap) != bootstrap_bytes:
        return {"refused": "nonCanonical"}
    u = bootstrap["unsigned"]
    checked = verify(unb64(u["macSigningPublicKeyX963"]), PAIRING_MAC + canonical(u), unb64(bootstrap["signature"]))
    if checked != "valid":
        return {"refused": checked}
    signing = ec.generate_private_key(ec.SECP256R1())
    ephemeral = ec.generate_private_key(ec.SECP256R1())
    device = bytearray(os.urandom(16))
    if "capabilityFlags" in a:
        device[:9] = CAPABILITY_MARKER + bytes([a["capabilityFlags"]])
    response_unsigned = {
        "bootstrapDigest": b64(hashlib.sha256(bootstrap_bytes).digest()),
        "iphoneDeviceID": str(uuidlib.UUID(bytes=bytes(device))).upper(),
        "iphoneLabel": a.get("label", "Test Phone"),
        "iphoneSigningPublicKeyX963": b64(public_bytes(signing)),
        "iphoneEphemeralPublicKeyX963": b64(public_bytes(ephemeral)),
    }
    response = {"unsigned": response_unsigned,
                "signature": b64(sign(signing, PAIRING_PHONE + canonical(response_unsigned)))}
    exchange_bytes = canonical({"bootstrap": bootstrap, "phoneResponse": response})
    ephemeral_hex = "%064x" % ephemeral.private_numbers().private_value
    keys = pairing_keys(bootstrap, response, "iPhone", ephemeral_hex)
    record_id = u["recordID"]
    record = store_fetch({"file": a["file"], "zone": ZONE, "name": record_id.lower()})
    if record.get("missing") or record["fields"]["transportState"]["value"] != "pending":
        return {"refused": "recordState"}
    message = canonical({"kind": "phoneReady", "transcriptDigest": b64(bytes.fromhex(keys["transcriptDigest"]))})
    metadata = pairing_metadata("iPhone", record_id, keys, u["expiresAtMilliseconds"])
    sealed = seal(dict(keys, metadata=metadata, plaintext=message.hex()))
    written = write_pairing_record(dict(a, recordID=record_id), record, "phoneReady", exchange_bytes, sealed)
    if "error" in written:
        return written
    return {"code": keys["code"], "recordID": record_id, "exchange": exchange_bytes.hex(),
            "expiresAtMilliseconds": u["expiresAtMilliseconds"], "keys": keys,
            "phonePrivateKey": "%064x" % signing.private_numbers().private_value,
            "phonePublicKey": public_bytes(signing).hex(), "iphoneDeviceID": response_unsigned["iphoneDeviceID"],
            "generationID": u["generationID"], "macDeviceID": u["macDeviceID"],
            "macPublicKey": unb64(u["macSigningPublicKeyX963"]).hex()}


def commit_pairing(a):
    """Completes the pairing once this computer wrote its confirmation."""
    record = store_fetch({"file": a["file"], "zone": ZONE, "name": a["recordID"].lower()})
    if record.get("missing"):
        return {"refused": "missing"}
    fields = record["fields"]
    if fields["transportState"]["value"] != "macConfirmed":
        return {"refused": "state " + fields["transportState"]["value"]}
    if fields["bootstrap"]["value"] != a["exchange"]:
        return {"refused": "exchange"}
    keys = a["keys"]
    incoming = pairing_metadata("mac", a["recordID"], keys, a["expiresAtMilliseconds"])
    opened = open_payload(dict(keys, metadata=incoming, nonce=fields["nonce"]["value"],
                               ciphertextAndTag=fields["ciphertext"]["value"]))
    if "error" in opened:
        return {"refused": opened["error"]}
    message = json.loads(bytes.fromhex(opened["plaintext"]))
    if message != {"kind": "macConfirmed", "transcriptDigest": b64(bytes.fromhex(keys["transcriptDigest"]))}:
        return {"refused": "message"}
    reply = canonical({"kind": "phoneCommitted", "transcriptDigest": message["transcriptDigest"]})
    outgoing = pairing_metadata("iPhone", a["recordID"], keys, a["expiresAtMilliseconds"])
    sealed = seal(dict(keys, metadata=outgoing, plaintext=reply.hex()))
    return write_pairing_record(a, record, "phoneCommitted", bytes.fromhex(a["exchange"]), sealed)


# --- approvals and revocations over the record store ---------------------------

def milliseconds(seconds):
    return int(round(seconds * 1000))


def respond_in_store(a):
    """Opens a pending request record, answers it as the person would and
    writes the sealed, signed decision back as the record's answer."""
    name = a["approvalID"].lower()
    record = store_fetch({"file": a["file"], "zone": ZONE, "name": name})
    if record.get("missing"):
        return {"refused": "missing"}
    fields = record["fields"]
    if fields["transportState"]["value"] != "pending":
        return {"refused": "state " + fields["transportState"]["value"]}
    keys = a["keys"]
    expires = milliseconds(fields["expiresAt"]["value"])
    incoming = {"state": "pending", "sender": "mac", "recipient": "iPhone", "recordID": a["approvalID"],
                "routingTag": fields["routingTag"]["value"], "expiresAtMilliseconds": expires}
    opened = open_payload(dict(keys, metadata=incoming, nonce=fields["nonce"]["value"],
                               ciphertextAndTag=fields["ciphertext"]["value"]))
    if "error" in opened:
        return {"refused": opened["error"]}
    answered = answer_request({"envelope": opened["plaintext"], "macPublicKey": a["macPublicKey"],
                               "nowMilliseconds": a["nowMilliseconds"], "phonePrivateKey": a["phonePrivateKey"],
                               "value": a["value"]})
    if "decisionEnvelope" not in answered:
        return answered
    decision = bytearray(bytes.fromhex(answered["decisionEnvelope"]))
    if a.get("tamper"):
        # One bit of the signed answer, after signing: the value read back.
        decision[len(DECISION_ENVELOPE) + 60] ^= 1
    outgoing = dict(incoming, state="responded", sender="iPhone", recipient="mac")
    sealed = seal(dict(keys, metadata=outgoing, plaintext=bytes(decision).hex()))
    fields["transportState"] = {"type": 5, "width": 0, "value": "responded"}
    fields["ciphertext"] = {"type": 6, "width": 0, "value": sealed["ciphertextAndTag"]}
    fields["nonce"] = {"type": 6, "width": 0, "value": sealed["nonce"]}
    written = store_update({"file": a["file"], "zone": ZONE, "name": name, "changeTag": record["changeTag"],
                            "fields": fields})
    return dict(written, descriptor=answered["descriptor"])


def revoke_in_store(a):
    """Publishes the phone's sealed notice that the pairing has ended."""
    keys = a["keys"]
    expires = a["nowMilliseconds"] + 86_400_000
    notice = canonical({"generationID": a["generationID"], "macDeviceID": a["macDeviceID"],
                        "iphoneDeviceID": a["iphoneDeviceID"]})
    metadata = {"state": "revocationPending", "sender": "iPhone", "recipient": "mac",
                "recordID": a["generationID"], "routingTag": keys["routingTag"], "expiresAtMilliseconds": expires}
    sealed = seal(dict(keys, metadata=metadata, plaintext=notice.hex()))
    name = a["generationID"].lower()
    db = sqlite3.connect(a["file"], timeout=10, isolation_level=None)
    db.execute("BEGIN IMMEDIATE")
    cursor = db.execute("INSERT INTO records(zone_name, zone_owner, record_name, record_type, change_tag) "
                        "VALUES (?,?,?,?,?)", (ZONE, "__defaultOwner__", name, "RemoteJITRevocationV1",
                                               os.urandom(8).hex()))
    seq = cursor.lastrowid
    rows = [("schemaVersion", 1, 64, 1, None), ("revocationID", 5, 0, None, name.encode("utf-8")),
            ("routingTag", 6, 0, None, bytes.fromhex(keys["routingTag"])),
            ("expiresAt", 7, 0, struct.unpack(">q", struct.pack(">d", expires / 1000))[0], None),
            ("transportState", 5, 0, None, b"pending"),
            ("ciphertext", 6, 0, None, bytes.fromhex(sealed["ciphertextAndTag"])),
            ("nonce", 6, 0, None, bytes.fromhex(sealed["nonce"]))]
    for key, vtype, width, ivalue, blob in rows:
        db.execute("INSERT INTO fields(seq, key, value_type, width, int_value, blob_value) VALUES (?,?,?,?,?,?)",
                   (seq, key, vtype, width, ivalue, blob))
    db.execute("COMMIT")
    return {"noticeID": a["generationID"]}


# --- SSH approvals over the record store -------------------------------------

SSH_REQUEST = label("Quorvel.SSHJIT.Request.V1")
SSH_DECISION = label("Quorvel.SSHJIT.Decision.V1")
SSH_ACKNOWLEDGEMENT = label("Quorvel.SSHJIT.Acknowledgement.V1")
SSH_REQUEST_SIGNATURE = label("Quorvel.SSHJIT.RequestSignature.V1")
SSH_DECISION_SIGNATURE = label("Quorvel.SSHJIT.DecisionSignature.V1")
SSH_ACKNOWLEDGEMENT_SIGNATURE = label("Quorvel.SSHJIT.AcknowledgementSignature.V1")


def read_labelled_json(data, prefix):
    if not data.startswith(prefix):
        raise Refused("label")
    value = json.loads(data[len(prefix):].decode("utf-8"))
    if prefix + canonical(value) != data:
        raise Refused("nonCanonical")
    return value


def open_record(a, name, state, sender):
    record = store_fetch({"file": a["file"], "zone": ZONE, "name": name})
    if record.get("missing"):
        raise Refused("missing")
    fields = record["fields"]
    if fields["transportState"]["value"] != state:
        raise Refused("state " + fields["transportState"]["value"])
    expires = milliseconds(fields["expiresAt"]["value"])
    metadata = {"state": state, "sender": sender, "recipient": "iPhone" if sender == "mac" else "mac",
                "recordID": a["approvalID"], "routingTag": fields["routingTag"]["value"],
                "expiresAtMilliseconds": expires}
    opened = open_payload(dict(a["keys"], metadata=metadata, nonce=fields["nonce"]["value"],
                               ciphertextAndTag=fields["ciphertext"]["value"]))
    if "error" in opened:
        raise Refused(opened["error"])
    return record, metadata, bytes.fromhex(opened["plaintext"])


def respond_ssh_in_store(a):
    """Answers a pending SSH request after checking this computer's
    signature, as the person on the phone would: approve once, approve the
    offered session, or deny."""
    name = a["approvalID"].lower()
    try:
        record, metadata, plain = open_record(a, name, "pending", "mac")
        request = read_labelled_json(plain, SSH_REQUEST)
    except Refused as refused:
        return {"refused": str(refused)}
    descriptor = request["descriptor"]
    digest = hashlib.sha256(canonical(descriptor)).digest()
    if b64(digest) != request["requestDigest"]:
        return {"refused": "digest"}
    checked = verify(bytes.fromhex(a["macPublicKey"]), SSH_REQUEST_SIGNATURE + digest,
                     unb64(request["requestSignature"]))
    if checked != "valid":
        return {"refused": checked}
    payload = {key: descriptor[key] for key in ("approvalID", "approvalNonce", "pairingGenerationID",
                                                "macDeviceID", "iphoneDeviceID")}
    payload["requestDigest"] = request["requestDigest"]
    payload["requestExpiresAtMilliseconds"] = descriptor["expiresAtMilliseconds"]
    payload["value"] = a["value"]
    if a.get("mode"):
        payload["mode"] = a["mode"]
        if a["mode"] == "session":
            # The offered length unless the test names another.
            payload["durationSeconds"] = a.get("durationSeconds", descriptor.get("offeredDurationSeconds"))
    signature = bytearray(sign(private_key(a["phonePrivateKey"]), SSH_DECISION_SIGNATURE + canonical(payload)))
    if a.get("tamper"):
        # One bit of the signed answer, after signing.
        signature[40] ^= 1
    decision = SSH_DECISION + canonical({"payload": payload, "signature": b64(bytes(signature))})
    sealed = seal(dict(a["keys"], metadata=dict(metadata, state="responded", sender="iPhone", recipient="mac"),
                       plaintext=decision.hex()))
    fields = record["fields"]
    fields["transportState"] = {"type": 5, "width": 0, "value": "responded"}
    fields["ciphertext"] = {"type": 6, "width": 0, "value": sealed["ciphertextAndTag"]}
    fields["nonce"] = {"type": 6, "width": 0, "value": sealed["nonce"]}
    return store_update({"file": a["file"], "zone": ZONE, "name": name, "changeTag": record["changeTag"],
                         "fields": fields})


def open_ssh_acknowledgement(a):
    """Reads this computer's acknowledgement of an executed approval and
    checks its signature."""
    try:
        record, metadata, plain = open_record(a, a["approvalID"].lower(), "pending", "mac")
        acknowledgement = read_labelled_json(plain, SSH_ACKNOWLEDGEMENT)
    except Refused as refused:
        return {"refused": str(refused)}
    payload = acknowledgement["payload"]
    checked = verify(bytes.fromhex(a["macPublicKey"]), SSH_ACKNOWLEDGEMENT_SIGNATURE + canonical(payload),
                     unb64(acknowledgement["signature"]))
    return {"verification": checked, "payload": payload, "expiresAtMilliseconds": metadata["expiresAtMilliseconds"]}


def main():
    a = json.load(sys.stdin)
    command = a["command"]
    if command == "keypair":
        key = ec.generate_private_key(ec.SECP256R1())
        out = {"private": "%064x" % key.private_numbers().private_value, "public": public_bytes(key).hex()}
    elif command == "derive":
        out = derive(a["role"], a["transcript"], a["privateKey"])
    elif command == "seal":
        out = seal(a)
    elif command == "open":
        out = open_payload(a)
    elif command == "sign":
        out = {"signature": sign(private_key(a["privateKey"]), bytes.fromhex(a["message"])).hex()}
    elif command == "verify":
        out = {"result": verify(bytes.fromhex(a["publicKey"]), bytes.fromhex(a["message"]),
                                bytes.fromhex(a["signature"]))}
    elif command == "answerRequest":
        out = answer_request(a)
    elif command == "storeFetch":
        out = store_fetch(a)
    elif command == "storePending":
        out = store_pending(a)
    elif command == "storeUpdate":
        out = store_update(a)
    elif command == "answerPairing":
        out = answer_pairing(a)
    elif command == "commitPairing":
        out = commit_pairing(a)
    elif command == "respondInStore":
        out = respond_in_store(a)
    elif command == "revokeInStore":
        out = revoke_in_store(a)
    elif command == "respondSSHInStore":
        out = respond_ssh_in_store(a)
    elif command == "openSSHAcknowledgement":
        out = open_ssh_acknowledgement(a)
    else:
        raise SystemExit("unknown command " + command)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
