#pragma once

#include "Platform/Crypto/Crypto.hpp"

namespace quorvel::platform::crypto {

// Signature checks over public keys in the encodings SSH carries them in.
// Every check answers false for a malformed key or signature as well as for
// a signature that does not verify; none of them throws for bad input.

// A raw 32-byte Ed25519 public key and a 64-byte signature.
bool verifyEd25519(ByteView publicKey, ByteView message, ByteView signature);

enum class EllipticCurve { p256, p384, p521 };

// Bytes of one coordinate (and of r and s): 32, 48 or 66.
std::size_t coordinateSize(EllipticCurve curve) noexcept;

// ECDSA with the curve's own hash (SHA-256, SHA-384, SHA-512). The key is an
// uncompressed X9.63 point; the signature is r followed by s, each exactly
// coordinateSize bytes.
bool verifyECDSA(EllipticCurve curve, ByteView x963Point, ByteView message, ByteView rawSignature);

// RSASSA-PKCS1-v1_5 with SHA-256 or SHA-512 over a key given by its modulus
// and public exponent (unsigned big-endian). SHA-1 is refused.
bool verifyRSAPKCS1v15(ByteView modulus, ByteView exponent, HashAlgorithm hash, ByteView message,
                       ByteView signature);

} // namespace quorvel::platform::crypto
