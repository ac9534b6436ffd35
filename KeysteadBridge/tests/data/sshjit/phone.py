# Plays the paired phone of SSH remote approvals with python3-cryptography:
# it keeps its own signing key, checks the request the computer signed,
# answers with a signed decision and checks the acknowledgement.
#
#   phone.py key                 -> {"privateKey": PEM, "publicKey": base64 X9.63}
#   phone.py decide   < {...}    -> {"decision": base64 transport bytes}
#   phone.py check-ack < {...}   -> {"valid": true|false}
import base64
import hashlib
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature


def label(text):
    return text.encode() + b"\0"


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def read_message(data, text):
    prefix = label(text)
    if not data.startswith(prefix):
        raise ValueError("label")
    value = json.loads(data[len(prefix):])
    if prefix + canonical(value) != data:
        raise ValueError("not canonical")
    return value


def public_key(raw):
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), raw)


def verify(raw_key, signature, message):
    if len(signature) != 64:
        return False
    der = encode_dss_signature(int.from_bytes(signature[:32], "big"), int.from_bytes(signature[32:], "big"))
    try:
        public_key(raw_key).verify(der, message, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def check_request(request, mac_key):
    descriptor = request["descriptor"]
    digest = hashlib.sha256(canonical(descriptor)).digest()
    fingerprint = base64.b64encode(hashlib.sha256(mac_key).digest()).decode()
    return (base64.b64decode(request["requestDigest"]) == digest
            and descriptor["macSigningKeyFingerprint"] == fingerprint
            and verify(mac_key, base64.b64decode(request["requestSignature"]),
                       label("Quorvel.SSHJIT.RequestSignature.V1") + digest))


def main():
    command = sys.argv[1]
    if command == "key":
        key = ec.generate_private_key(ec.SECP256R1())
        raw = key.public_key().public_bytes(serialization.Encoding.X962,
                                            serialization.PublicFormat.UncompressedPoint)
        pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()).decode()
        print(json.dumps({"privateKey": pem, "publicKey": base64.b64encode(raw).decode()}))
        return
    given = json.loads(sys.stdin.read())
    mac_key = base64.b64decode(given["macPublicKey"])
    if command == "decide":
        request = read_message(base64.b64decode(given["request"]), "Quorvel.SSHJIT.Request.V1")
        if not check_request(request, mac_key):
            raise SystemExit("request does not verify")
        descriptor = request["descriptor"]
        payload = {
            "approvalID": descriptor["approvalID"],
            "approvalNonce": descriptor["approvalNonce"],
            "requestDigest": request["requestDigest"],
            "pairingGenerationID": descriptor["pairingGenerationID"],
            "macDeviceID": descriptor["macDeviceID"],
            "iphoneDeviceID": descriptor["iphoneDeviceID"],
            "value": "approve",
            "mode": "session",
            "durationSeconds": descriptor["offeredDurationSeconds"],
            "requestExpiresAtMilliseconds": descriptor["expiresAtMilliseconds"],
        }
        key = serialization.load_pem_private_key(given["privateKey"].encode(), None)
        der = key.sign(label("Quorvel.SSHJIT.DecisionSignature.V1") + canonical(payload), ec.ECDSA(hashes.SHA256()))
        r, s = decode_dss_signature(der)
        signature = r.to_bytes(32, "big") + s.to_bytes(32, "big")
        decision = {"payload": payload, "signature": base64.b64encode(signature).decode()}
        data = label("Quorvel.SSHJIT.Decision.V1") + canonical(decision)
        print(json.dumps({"decision": base64.b64encode(data).decode()}))
    elif command == "check-ack":
        ack = read_message(base64.b64decode(given["acknowledgement"]), "Quorvel.SSHJIT.Acknowledgement.V1")
        valid = (check_request(ack["request"], mac_key)
                 and ack["payload"]["requestDigest"] == ack["request"]["requestDigest"]
                 and verify(mac_key, base64.b64decode(ack["signature"]),
                            label("Quorvel.SSHJIT.AcknowledgementSignature.V1") + canonical(ack["payload"])))
        print(json.dumps({"valid": valid}))


main()
