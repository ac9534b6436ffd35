/*
 * Decides whether data handed to an SSH agent for signing is a login to a server that has proved
 * its host key, and otherwise gives the reason it stays local-only. resolve drives the work: it
 * parses the session-bind frames and the authentication request through SSHWireReader, then checks
 * the host's signature and matches the fields the two messages share. The readers return nullopt
 * for malformed input, which resolve turns into a reason. Nothing is kept between calls; the only
 * state is each reader's cursor.
 */
#include "QuorvelBridgeHost/SSHAgent/SSHAuthenticationContext.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Crypto/SignatureVerification.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace crypto = platform::crypto;

constexpr std::string_view sessionBindName = "session-bind@openssh.com";
constexpr std::string_view hostboundMethod = "publickey-hostbound-v00@openssh.com";
constexpr std::size_t maximumHostLabelLength = SSHJITPolicyLimits::hostLabelBytes;

// Owned copies of one session-bind frame's fields, so a binding does not depend on the frame's
// buffer.
struct SessionBinding {
    Bytes hostKey;
    Bytes sessionIdentifier;
    Bytes signature;
    bool isForwarding = false;
};

struct AuthenticationRequest {
    Bytes sessionIdentifier;
    std::string username;
    Bytes keyBlob;
    // The host key the client names inside the signed data; resolve compares it with the one in
    // the session bind.
    Bytes hostKey;
};

// Accepts a frame only when its prefix counts exactly the bytes that follow: a 100-byte message
// must begin with 96. Type 27 is the agent protocol's extension request, and the extension name
// comes next.
std::optional<SessionBinding> readSessionBinding(std::span<const std::uint8_t> message) {
    SSHWireReader reader(message);
    const auto length = reader.uint32();
    if (!length || message.size() < 4 || *length != message.size() - 4 || reader.byte() != std::uint8_t{27} ||
        reader.text() != std::string(sessionBindName)) {
        return std::nullopt;
    }
    SessionBinding binding;
    auto hostKey = reader.string();
    auto session = reader.string();
    auto signature = reader.string();
    const auto forwarding = reader.byte();
    // The four reads are checked together. A failed read does not move the cursor, so later ones
    // may read the wrong field, but the whole frame is then refused anyway. The flag must be 0 or
    // 1, and trailing bytes are refused.
    if (!hostKey || !session || !signature || !forwarding || *forwarding > 1 || !reader.atEnd()) {
        return std::nullopt;
    }
    return SessionBinding{std::move(*hostKey), std::move(*session), std::move(*signature), *forwarding == 1};
}

// Parses the blob a client signs for public key login: the session identifier, then message type
// 50, the user authentication request. Other signing data, including the plain publickey method,
// gives nullopt.
std::optional<AuthenticationRequest> readAuthenticationRequest(std::span<const std::uint8_t> data) {
    SSHWireReader reader(data);
    auto session = reader.string();
    if (!session || reader.byte() != std::uint8_t{50}) {
        return std::nullopt;
    }
    auto username = reader.text();
    // The operands run left to right and each consumes one field, so their order is the wire order
    // and must not be rearranged.
    if (!username || reader.text() != std::string("ssh-connection") ||
        reader.text() != std::string(hostboundMethod) || reader.byte() != std::uint8_t{1} || !reader.text()) {
        return std::nullopt;
    }
    auto keyBlob = reader.string();
    auto hostKey = reader.string();
    if (!keyBlob || !hostKey || !reader.atEnd()) {
        return std::nullopt;
    }
    return AuthenticationRequest{std::move(*session), std::move(*username), std::move(*keyBlob),
                                 std::move(*hostKey)};
}

// An ECDSA signature integer as a fixed-width coordinate: leading zeros
// dropped (one byte always kept), then left-padded.
std::optional<Bytes> coordinate(const Bytes& integer, std::size_t size) {
    if (integer.empty()) {
        return std::nullopt;
    }
    std::size_t start = 0;
    // Stopping one byte short of the end leaves a single zero for an all-zero integer. With size
    // 32, a 33-byte integer starting with 00 becomes 32 bytes, and a 31-byte one gains one zero in
    // front.
    while (start + 1 < integer.size() && integer[start] == 0) {
        ++start;
    }
    const std::size_t length = integer.size() - start;
    // Also keeps size - length below from wrapping around.
    if (length > size) {
        return std::nullopt;
    }
    Bytes out(size - length, 0);
    out.insert(out.end(), integer.begin() + static_cast<std::ptrdiff_t>(start), integer.end());
    return out;
}

// The magnitude of a non-negative SSH mpint, as a DER INTEGER would hold it:
// empty and negative values are refused.
std::optional<Bytes> positiveInteger(const Bytes& integer) {
    // In an mpint a set top bit means a negative number, so 80 is refused while 00 80, which is
    // 128, passes and becomes 80.
    if (integer.empty() || (integer.front() & 0x80) != 0) {
        return std::nullopt;
    }
    const auto first = std::find_if(integer.begin(), integer.end(), [](std::uint8_t b) { return b != 0; });
    // Only zeros were found, so the value is zero, which is no usable modulus or exponent.
    if (first == integer.end()) {
        return std::nullopt;
    }
    return Bytes(first, integer.end());
}

// curveName is written only on a match, so read it only when a curve is returned. It views a
// string literal and stays valid.
std::optional<crypto::EllipticCurve> curveOf(std::string_view keyType, std::string_view& curveName) {
    if (keyType == "ecdsa-sha2-nistp256") {
        curveName = "nistp256";
        return crypto::EllipticCurve::p256;
    }
    if (keyType == "ecdsa-sha2-nistp384") {
        curveName = "nistp384";
        return crypto::EllipticCurve::p384;
    }
    if (keyType == "ecdsa-sha2-nistp521") {
        curveName = "nistp521";
        return crypto::EllipticCurve::p521;
    }
    return std::nullopt;
}

// Trimmed of white space, not empty, not too long and free of control and
// format characters; in precomposed form.
} // namespace

std::optional<std::uint32_t> SSHWireReader::uint32() {
    // offset_ never passes the end of the data, so this subtraction cannot wrap.
    if (data_.size() - offset_ < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // Big-endian: the bytes 00 00 01 02 give 258.
        value = (value << 8) | data_[offset_ + static_cast<std::size_t>(i)];
    }
    offset_ += 4;
    return value;
}

std::optional<std::uint8_t> SSHWireReader::byte() {
    if (offset_ >= data_.size()) {
        return std::nullopt;
    }
    return data_[offset_++];
}

std::optional<std::vector<std::uint8_t>> SSHWireReader::string() {
    const std::size_t start = offset_;
    const auto length = uint32();
    // The length is checked against the cap and the remaining bytes before anything is copied. On
    // failure the cursor also goes back over the four length bytes that uint32 consumed.
    if (!length || *length > maximumStringLength || data_.size() - offset_ < *length) {
        offset_ = start;
        return std::nullopt;
    }
    const auto begin = data_.begin() + static_cast<std::ptrdiff_t>(offset_);
    offset_ += *length;
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(*length));
}

std::optional<std::string> SSHWireReader::text() {
    const std::size_t start = offset_;
    const auto bytes = string();
    if (!bytes) {
        return std::nullopt;
    }
    std::string value(bytes->begin(), bytes->end());
    if (!platform::text::isValidUTF8(value)) {
        // string() has already moved past the bytes, so the cursor is put back to keep the
        // failed-read rule.
        offset_ = start;
        return std::nullopt;
    }
    return value;
}

namespace SSHAuthenticationContextParser {

// The key type inside the host key blob picks the branch, and the algorithm named in the signature
// blob must fit it. Each branch also requires the key blob to end after its last field.
bool verifiesHostSignature(std::span<const std::uint8_t> hostKey, std::span<const std::uint8_t> signature,
                           std::span<const std::uint8_t> sessionIdentifier) {
    SSHWireReader key(hostKey);
    SSHWireReader blob(signature);
    const auto keyType = key.text();
    const auto algorithm = blob.text();
    const auto bytes = blob.string();
    if (!keyType || !algorithm || !bytes || !blob.atEnd()) {
        return false;
    }
    if (*keyType == "ssh-ed25519") {
        const auto publicKey = key.string();
        return *algorithm == *keyType && publicKey && key.atEnd() &&
               crypto::verifyEd25519(*publicKey, sessionIdentifier, *bytes);
    }
    std::string_view expectedCurve;
    if (const auto curve = curveOf(*keyType, expectedCurve)) {
        const auto curveName = key.text();
        const auto point = key.string();
        // The curve is named twice in the key blob, in the type and in a field of its own, and
        // both must agree.
        if (*algorithm != *keyType || curveName != std::string(expectedCurve) || !point || !key.atEnd()) {
            return false;
        }
        // An ECDSA signature wraps two further strings, r and s. They are joined as two
        // fixed-width halves, so a coordinate size of 32 gives 64 bytes.
        SSHWireReader integers(*bytes);
        const auto r = integers.string();
        const auto s = integers.string();
        if (!r || !s || !integers.atEnd()) {
            return false;
        }
        const std::size_t size = crypto::coordinateSize(*curve);
        const auto rawR = coordinate(*r, size);
        const auto rawS = coordinate(*s, size);
        if (!rawR || !rawS) {
            return false;
        }
        Bytes raw = *rawR;
        raw.insert(raw.end(), rawS->begin(), rawS->end());
        return crypto::verifyECDSA(*curve, *point, sessionIdentifier, raw);
    }
    if (*keyType == "ssh-rsa") {
        crypto::HashAlgorithm hash;
        // For RSA the key type does not name the hash, so the signature's algorithm does. A
        // signature labelled ssh-rsa ends in the refusal below.
        if (*algorithm == "rsa-sha2-256") {
            hash = crypto::HashAlgorithm::sha256;
        } else if (*algorithm == "rsa-sha2-512") {
            hash = crypto::HashAlgorithm::sha512;
        } else {
            return false;
        }
        // The exponent comes before the modulus on the wire, while the verifier takes the modulus
        // first.
        const auto e = key.string();
        const auto n = key.string();
        if (!e || !n || !key.atEnd()) {
            return false;
        }
        const auto exponent = positiveInteger(*e);
        const auto modulus = positiveInteger(*n);
        return exponent && modulus &&
               crypto::verifyRSAPKCS1v15(*modulus, *exponent, hash, sessionIdentifier, *bytes);
    }
    return false;
}

// The checks run from forwarding to request to host, and the first to fail sets the reason.
SSHAuthenticationContextResolution resolve(std::span<const std::uint8_t> dataToSign,
                                           std::span<const std::uint8_t> keyBlob,
                                           const std::vector<std::vector<std::uint8_t>>& sessionBinds,
                                           const std::optional<std::string>& targetHost,
                                           const SSHHostTrustCheck& isTrusted) {
    const auto localOnly = [](SSHJITLocalOnlyReason reason) {
        return SSHAuthenticationContextResolution{std::nullopt, reason};
    };
    std::vector<SessionBinding> bindings;
    for (const auto& message : sessionBinds) {
        // Unreadable frames are dropped here but still count in sessionBinds.size() below.
        if (auto binding = readSessionBinding(message)) {
            bindings.push_back(std::move(*binding));
        }
    }
    // Checked before the request is parsed, so a forwarded connection is reported as such even
    // when the signing data is unreadable.
    if (std::any_of(bindings.begin(), bindings.end(),
                    [](const SessionBinding& b) { return b.isForwarding; })) {
        return localOnly(SSHJITLocalOnlyReason::forwardedConnection);
    }
    const auto request = readAuthenticationRequest(dataToSign);
    if (!request) {
        return localOnly(SSHJITLocalOnlyReason::unrecognizedSigningData);
    }
    const auto unverified = localOnly(SSHJITLocalOnlyReason::unverifiedHost);
    // Both counts are needed: with two frames of which one is unreadable, bindings holds one but
    // sessionBinds two, and the host stays unverified.
    if (sessionBinds.size() != 1 || bindings.size() != 1) {
        return unverified;
    }
    const SessionBinding& binding = bindings.front();
    // The signature proves the server holds the host key for this session. The other comparisons
    // tie that proof to this request: same signing key, same session identifier, same host key.
    if (!verifiesHostSignature(binding.hostKey, binding.signature, binding.sessionIdentifier) ||
        !std::equal(request->keyBlob.begin(), request->keyBlob.end(), keyBlob.begin(), keyBlob.end()) ||
        binding.sessionIdentifier != request->sessionIdentifier || binding.hostKey != request->hostKey) {
        return unverified;
    }
    if (!targetHost) {
        return unverified;
    }
    const std::string label = platform::text::trimWhitespace(*targetHost);
    // The limit counts bytes, not characters. The trust check comes last, so it sees only a
    // trimmed, well-formed label and a host key whose signature was verified.
    if (label.empty() || label.size() > maximumHostLabelLength ||
        platform::text::containsControlOrFormatCharacter(label) || !isTrusted(label, binding.hostKey)) {
        return unverified;
    }
    std::optional<SSHJITDestination> destination;
    try {
        // A destination the validator refuses becomes unverifiedHost instead of an exception for
        // the caller.
        destination = validateSSHJITRecordField(crypto::sha256(binding.hostKey), label, request->username);
    } catch (const SSHJITValidationError&) {
        return unverified;
    }
    return {SSHAuthenticationContext{
                .destination = std::move(*destination),
                .authenticationPayloadDigest = crypto::sha256(dataToSign),
                .sessionIdentifierDigest = crypto::sha256(request->sessionIdentifier),
            },
            std::nullopt};
}

} // namespace SSHAuthenticationContextParser

} // namespace quorvel
