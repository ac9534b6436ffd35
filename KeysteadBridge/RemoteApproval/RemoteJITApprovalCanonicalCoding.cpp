/*
 * Turns descriptors, request envelopes and decision envelopes into one exact byte form and back.
 * Writer appends fixed-width big-endian numbers and length-prefixed texts, and Reader takes them
 * off in the same order, throwing a validation error at the first breach. Each decoder checks
 * size, label and version before the fields, builds the value through its validating factory, then
 * encodes it again and requires the very bytes it was given. One value therefore has one accepted
 * encoding, which the digest relies on. A change to the order or width of a field must be made in
 * writer and reader alike.
 */
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalCanonicalCoding.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalLabel.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace quorvel {

namespace {

using Coding = RemoteJITApprovalCanonicalCoding;
using Bytes = Coding::Bytes;
using ByteView = Coding::ByteView;
using Case = RemoteJITApprovalValidationError::Case;

[[noreturn]] void reject(Case kind) {
    throw RemoteJITApprovalValidationError(kind);
}

class Writer {
public:
    Bytes out;

    void bytes(ByteView data) { out.insert(out.end(), data.begin(), data.end()); }
    void u8(std::uint8_t value) { out.push_back(value); }
    void u16(std::uint16_t value) {
        u8(static_cast<std::uint8_t>(value >> 8));
        u8(static_cast<std::uint8_t>(value));
    }
    void u32(std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            u8(static_cast<std::uint8_t>(value >> shift));
        }
    }
    // Shifting the unsigned copy keeps the two's complement bits, so -1 is written as eight 0xFF
    // bytes and Reader::i64 restores it.
    void i64(std::int64_t value) {
        const auto bits = static_cast<std::uint64_t>(value);
        for (int shift = 56; shift >= 0; shift -= 8) {
            u8(static_cast<std::uint8_t>(bits >> shift));
        }
    }
    void uuid(const platform::Uuid& id) { bytes(id.bytes); }
    // The length counts bytes, not characters, and takes four bytes: "ab" becomes 00 00 00 02 61
    // 62. Sizes beyond 32 bits are rejected, as the cast would cut them.
    void text(std::string_view value) {
        if (value.size() > 0xFFFF'FFFFu) {
            reject(Case::oversized);
        }
        u32(static_cast<std::uint32_t>(value.size()));
        bytes({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
    }
    // Absence is a single 0 byte; a present text has a 1 before its length.
    void optionalText(const std::optional<std::string>& value) {
        if (!value) {
            u8(0);
            return;
        }
        u8(1);
        text(*value);
    }
};

class Reader {
public:
    explicit Reader(ByteView input) : input_(input) {}

    // Returns a view into the input, not a copy, so the input must outlive it; owned copies what
    // has to be kept.
    ByteView bytes(std::size_t count) {
        // position_ never passes the end, so this subtraction cannot wrap, whereas position_ +
        // count could for a huge count.
        if (input_.size() - position_ < count) {
            reject(Case::invalidLength);
        }
        const ByteView out = input_.subspan(position_, count);
        position_ += count;
        return out;
    }
    Bytes owned(std::size_t count) {
        const ByteView view = bytes(count);
        return {view.begin(), view.end()};
    }
    std::uint8_t u8() { return bytes(1)[0]; }
    std::uint16_t u16() {
        const ByteView b = bytes(2);
        return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    }
    std::uint32_t u32() {
        const ByteView b = bytes(4);
        // Each byte is widened to an unsigned 32-bit value first; a plain byte promotes to int,
        // where a shift by 24 can reach the sign bit.
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    }
    std::int64_t i64() {
        std::uint64_t bits = 0;
        for (const auto byte : bytes(8)) {
            bits = (bits << 8) | byte;
        }
        return static_cast<std::int64_t>(bits);
    }
    platform::Uuid uuid() {
        platform::Uuid id;
        const ByteView b = bytes(16);
        std::copy(b.begin(), b.end(), id.bytes.begin());
        return id;
    }
    // The limit is in bytes and inclusive, and is tested before any of the text is read or copied.
    // An empty text is rejected, so an optional text has just one way to be absent: its 0 marker.
    std::string text(std::size_t limit) {
        const std::uint32_t length = u32();
        if (length > limit) {
            reject(Case::oversized);
        }
        if (length == 0) {
            reject(Case::invalidString);
        }
        const ByteView b = bytes(length);
        std::string value(b.begin(), b.end());
        if (!platform::text::isValidUTF8(value) || platform::text::containsControlOrFormatCharacter(value)) {
            reject(Case::invalidString);
        }
        return value;
    }
    std::optional<std::string> optionalText(std::size_t limit) {
        const std::uint8_t presence = u8();
        // Other non-zero markers would also read as present, giving one value several encodings.
        if (presence > 1) {
            reject(Case::nonCanonical);
        }
        return presence ? std::optional(text(limit)) : std::nullopt;
    }
    // Bytes left over after the last field are refused, so nothing can trail a valid value
    // unnoticed.
    void requireEnd() const {
        if (position_ != input_.size()) {
            reject(Case::nonCanonical);
        }
    }

private:
    ByteView input_;
    std::size_t position_ = 0;
};

void requireLabel(Reader& reader, const Bytes& expected) {
    const ByteView read = reader.bytes(expected.size());
    if (!std::equal(read.begin(), read.end(), expected.begin(), expected.end())) {
        reject(Case::nonCanonical);
    }
}

// Session scope and working directory are optional in the struct but required here, and are
// written without a presence marker. The order is the one readCaller expects.
void writeCaller(Writer& w, const AgentJITCallerFingerprint& caller) {
    if (!caller.sessionScope || !caller.workingDirectory) {
        reject(Case::inconsistentBinding);
    }
    w.text(caller.processName);
    w.optionalText(caller.bundleIdentifier);
    w.optionalText(caller.signingTeamId);
    w.optionalText(caller.signingIdentity);
    w.optionalText(caller.parentProcessName);
    w.optionalText(caller.parentBundleIdentifier);
    w.optionalText(caller.hostProcessName);
    w.optionalText(caller.hostBundleIdentifier);
    w.text(*caller.sessionScope);
    w.text(*caller.workingDirectory);
}

AgentJITCallerFingerprint readCaller(Reader& r) {
    AgentJITCallerFingerprint caller;
    caller.processName = r.text(255);
    caller.bundleIdentifier = r.optionalText(255);
    caller.signingTeamId = r.optionalText(255);
    caller.signingIdentity = r.optionalText(1024);
    caller.parentProcessName = r.optionalText(255);
    caller.parentBundleIdentifier = r.optionalText(255);
    caller.hostProcessName = r.optionalText(255);
    caller.hostBundleIdentifier = r.optionalText(255);
    caller.sessionScope = r.text(1024);
    caller.workingDirectory = r.text(4096);
    return caller;
}

// Two lists pass: list alone (count 1, byte 2) and exec then list (count 2, bytes 1, 2). Bytes 2,
// 1, a lone exec, a repeated value and an empty list all match neither and are rejected.
std::vector<AgentJITCapability> readCapabilities(Reader& r) {
    const std::uint32_t count = r.u32();
    if (count > 2) {
        reject(Case::oversized);
    }
    std::vector<AgentJITCapability> capabilities;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t byte = r.u8();
        if (byte != 1 && byte != 2) {
            reject(Case::nonCanonical);
        }
        capabilities.push_back(byte == 1 ? AgentJITCapability::exec : AgentJITCapability::list);
    }
    const std::vector<AgentJITCapability> listOnly{AgentJITCapability::list};
    const std::vector<AgentJITCapability> execAndList{AgentJITCapability::exec, AgentJITCapability::list};
    if (capabilities != listOnly && capabilities != execAndList) {
        reject(Case::nonCanonical);
    }
    return capabilities;
}

// Items must come in strictly ascending order of a key made of kind, identifier, path marker and
// path, so a given set has a single encoding. The count is bounded before the loop starts.
std::vector<RemoteJITApprovalItemReference> readItems(Reader& r) {
    const std::uint32_t count = r.u32();
    if (count > 1024) {
        reject(Case::oversized);
    }
    if (count == 0) {
        reject(Case::invalidItems);
    }
    std::vector<RemoteJITApprovalItemReference> items;
    std::set<platform::Uuid> seen;
    Bytes previousKey;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t kind = r.u8();
        if (kind < 1 || kind > 5) {
            reject(Case::nonCanonical);
        }
        const platform::Uuid id = r.uuid();
        std::string name = r.text(1024);
        const std::uint8_t presence = r.u8();
        if (presence > 1) {
            reject(Case::nonCanonical);
        }
        std::optional<std::string> path;
        if (presence) {
            path = r.text(4096);
        }
        // The order test alone would miss an identifier used under two kinds, as kind 1 and then
        // kind 3 still ascends. Testing here first also makes an exact repeat report duplicateItem
        // rather than nonCanonical.
        if (!seen.insert(id).second) {
            reject(Case::duplicateItem);
        }
        // The name is left out of the key, so it has no influence on the order.
        Bytes key{kind};
        key.insert(key.end(), id.bytes.begin(), id.bytes.end());
        key.push_back(presence);
        if (path) {
            key.insert(key.end(), path->begin(), path->end());
        }
        // Vectors compare byte by byte, unsigned: an item of kind 1 whose identifier starts with
        // FF comes before one of kind 2 starting with 00. The first item has no predecessor to
        // compare with.
        if (i > 0 && !(previousKey < key)) {
            reject(Case::nonCanonical);
        }
        previousKey = std::move(key);
        // The range test above keeps this cast within 1 to 5.
        items.push_back(RemoteJITApprovalItemReference::make(id, static_cast<RemoteJITApprovalItemKind>(kind),
                                                             name, path));
    }
    return items;
}

// Each text is read in its own statement because C++ does not fix the order in which function
// arguments are evaluated; reading inside the constructor call could swap fields.
AgentRuntimeContext readContext(Reader& r) {
    auto platformName = r.optionalText(128);
    auto session = r.optionalText(128);
    auto turn = r.optionalText(128);
    auto agent = r.optionalText(128);
    auto agentType = r.optionalText(128);
    auto toolUse = r.optionalText(128);
    const std::uint8_t flag = r.u8();
    if (flag > 1) {
        reject(Case::nonCanonical);
    }
    return AgentRuntimeContext(
        std::move(platformName), std::move(session), std::move(turn), std::move(agent), std::move(agentType),
        std::move(toolUse), flag ? AgentAttributionConfidence::ambiguous : AgentAttributionConfidence::high);
}

// Catches input that was readable but not in normal form: if a factory normalised anything, the
// second encoding differs from what arrived. The four-iterator equal also fails on different
// lengths.
void requireSameBytes(const Bytes& encoded, ByteView input) {
    if (!std::equal(encoded.begin(), encoded.end(), input.begin(), input.end())) {
        reject(Case::nonCanonical);
    }
}

} // namespace

// The three labels differ, so bytes of one kind fail at the label when given to the decoder of
// another. Each is built once, on first use.
const Bytes& Coding::descriptorLabel() {
    static const Bytes bytes = remoteApprovalLabel("Quorvel.RemoteJITApproval.Descriptor.V1");
    return bytes;
}

const Bytes& Coding::requestEnvelopeLabel() {
    static const Bytes bytes = remoteApprovalLabel("Quorvel.RemoteJITApproval.RequestEnvelope.V1");
    return bytes;
}

const Bytes& Coding::decisionEnvelopeLabel() {
    static const Bytes bytes = remoteApprovalLabel("Quorvel.RemoteJITApproval.DecisionEnvelope.V1");
    return bytes;
}

// Produces the bytes that the request digest covers, so any change here changes the digest of
// every descriptor.
Bytes Coding::descriptorBytes(const RemoteJITApprovalDescriptor& d) {
    // A context with nothing to encode is treated as none, so both cases give identical bytes. The
    // layout version written below is the only sign to the decoder that a context follows the
    // grant times.
    const bool withContext =
        d.agentRuntimeContext && RemoteJITApprovalDescriptor::hasEncodableValue(*d.agentRuntimeContext);
    Writer w;
    w.out.reserve(512);
    w.bytes(descriptorLabel());
    w.u16(withContext ? descriptorLayoutVersionWithAgentContext : descriptorLayoutVersion);
    w.u16(codingVersion);
    w.uuid(d.approvalID);
    // The nonce and the two fingerprints carry no length; the decoder takes exactly 32 bytes for
    // each, so another size would shift every later field.
    w.bytes(d.approvalNonce);
    w.uuid(d.bridgeRequestID);
    w.uuid(d.pairingGenerationID);
    w.uuid(d.macDeviceID);
    w.uuid(d.iphoneDeviceID);
    w.bytes(d.macSigningKeyFingerprint);
    w.bytes(d.iphoneSigningKeyFingerprint);
    w.i64(d.requestIssuedAtMilliseconds);
    w.i64(d.requestExpiresAtMilliseconds);
    writeCaller(w, d.callerFingerprint);
    w.u32(static_cast<std::uint32_t>(d.capabilities.size()));
    for (const auto capability : d.capabilities) {
        w.u8(capability == AgentJITCapability::exec ? 1 : 2);
    }
    if (d.folderScope.path) {
        w.u8(1);
        w.text(*d.folderScope.path);
    } else {
        w.u8(0);
    }
    // Three states share one marker: 0 for no scope, 1 for the default only, 2 for a named
    // environment, whose name follows.
    if (!d.environmentScope) {
        w.u8(0);
    } else if (d.environmentScope->isDefaultOnly()) {
        w.u8(1);
    } else {
        w.u8(2);
        w.text(*d.environmentScope->requestedEnvironment());
    }
    w.u32(static_cast<std::uint32_t>(d.requestedItems.size()));
    for (const auto& item : d.requestedItems) {
        w.u8(static_cast<std::uint8_t>(item.kind));
        w.uuid(item.id);
        w.text(item.name);
        w.optionalText(item.folderPath);
    }
    w.i64(d.grantIssuedAtMilliseconds);
    w.i64(d.grantExpiresAtMilliseconds);
    if (withContext) {
        const auto& c = *d.agentRuntimeContext;
        // The order of these pointers is the order readContext reads in.
        for (const auto* text :
             {&c.platform(), &c.sessionID(), &c.turnID(), &c.agentID(), &c.agentType(), &c.toolUseID()}) {
            w.optionalText(*text);
        }
        w.u8(c.attributionConfidence() == AgentAttributionConfidence::ambiguous ? 1 : 0);
    }
    if (w.out.size() > descriptorSizeLimit) {
        reject(Case::oversized);
    }
    // The move is needed because out is a member of a local, which a return statement would
    // otherwise copy.
    return std::move(w.out);
}

// The digest is computed afresh and must equal the stored one, so a descriptor altered after its
// digest was taken cannot be sent.
Bytes Coding::requestEnvelope(const RemoteJITApprovalRequest& request) {
    const Bytes descriptor = descriptorBytes(request.descriptor);
    const Bytes digest = platform::crypto::sha256(descriptor);
    if (digest != request.requestDigest) {
        reject(Case::inconsistentBinding);
    }
    Writer w;
    // Beyond the descriptor come 4 bytes of length, 32 of digest and 64 of signature, which leaves
    // 45 for the label. This sets capacity only, so a wrong figure would cost a reallocation, not
    // correctness.
    w.out.reserve(descriptor.size() + 145);
    w.bytes(requestEnvelopeLabel());
    w.u32(static_cast<std::uint32_t>(descriptor.size()));
    w.bytes(descriptor);
    w.bytes(digest);
    w.bytes(request.requestSignature);
    if (w.out.size() > envelopeSizeLimit) {
        reject(Case::oversized);
    }
    return std::move(w.out);
}

// Throws on the first breach and never returns a partly read descriptor. Reads follow
// descriptorBytes field by field.
RemoteJITApprovalDescriptor Coding::decodeDescriptor(ByteView bytes) {
    if (bytes.size() > descriptorSizeLimit) {
        reject(Case::oversized);
    }
    Reader r(bytes);
    requireLabel(r, descriptorLabel());
    const std::uint16_t layout = r.u16();
    if (layout != descriptorLayoutVersion && layout != descriptorLayoutVersionWithAgentContext) {
        reject(Case::unsupportedVersion);
    }
    if (r.u16() != codingVersion) {
        reject(Case::unsupportedVersion);
    }
    RemoteJITApprovalDescriptor::Fields f;
    f.approvalID = r.uuid();
    f.approvalNonce = r.owned(32);
    f.bridgeRequestID = r.uuid();
    f.pairingGenerationID = r.uuid();
    f.macDeviceID = r.uuid();
    f.iphoneDeviceID = r.uuid();
    f.macSigningKeyFingerprint = r.owned(32);
    f.iphoneSigningKeyFingerprint = r.owned(32);
    f.requestIssuedAtMilliseconds = r.i64();
    f.requestExpiresAtMilliseconds = r.i64();
    f.callerFingerprint = readCaller(r);
    f.capabilities = readCapabilities(r);
    const std::uint8_t folderMarker = r.u8();
    if (folderMarker > 1) {
        reject(Case::nonCanonical);
    }
    // With marker 0 the scope keeps its default value and no path is read.
    if (folderMarker == 1) {
        f.folderScope = AgentJITFolderScope::folder(r.text(4096));
    }
    const std::uint8_t environmentMarker = r.u8();
    if (environmentMarker > 2) {
        reject(Case::nonCanonical);
    }
    if (environmentMarker == 1) {
        f.environmentScope = EnvironmentAccessScope::defaultOnly();
    } else if (environmentMarker == 2) {
        f.environmentScope = EnvironmentAccessScope::named(r.text(255));
    }
    f.requestedItems = readItems(r);
    f.grantIssuedAtMilliseconds = r.i64();
    f.grantExpiresAtMilliseconds = r.i64();
    // If hasEncodableValue finds nothing in the context read here, the descriptor encodes in the
    // other layout and the final comparison rejects it.
    if (layout == descriptorLayoutVersionWithAgentContext) {
        f.agentRuntimeContext = readContext(r);
    }
    r.requireEnd();
    RemoteJITApprovalDescriptor descriptor = RemoteJITApprovalDescriptor::fromFields(std::move(f));
    requireSameBytes(descriptorBytes(descriptor), bytes);
    return descriptor;
}

// No key is passed in, so a decoded request is well formed and matches its digest, but its
// signature is still unverified. The same holds for decodeDecision.
RemoteJITApprovalRequest Coding::decodeRequest(ByteView bytes) {
    if (bytes.size() > envelopeSizeLimit) {
        reject(Case::oversized);
    }
    Reader r(bytes);
    requireLabel(r, requestEnvelopeLabel());
    const std::uint32_t length = r.u32();
    if (length > descriptorSizeLimit) {
        reject(Case::oversized);
    }
    // The descriptor is decoded from its own slice, so it must fill the stated length exactly and
    // cannot run into the digest.
    const ByteView descriptorBytes = r.bytes(length);
    RemoteJITApprovalDescriptor descriptor = decodeDescriptor(descriptorBytes);
    Bytes digest = r.owned(32);
    Bytes signature = r.owned(64);
    r.requireEnd();
    // The hash is taken over the received bytes, which decodeDescriptor has already shown to equal
    // the descriptor's own encoding.
    if (platform::crypto::sha256(descriptorBytes) != digest) {
        reject(Case::inconsistentBinding);
    }
    RemoteJITApprovalRequest request =
        RemoteJITApprovalRequest::make(std::move(descriptor), std::move(digest), std::move(signature));
    requireSameBytes(requestEnvelope(request), bytes);
    return request;
}

// With a 32-byte nonce and digest the payload is 141 bytes: 4 for the two version numbers, 64 for
// the four identifiers, 64 for nonce and digest, 1 for the answer and 8 for the expiry. No lengths
// are written, and the label is added only by the envelope.
Bytes Coding::decisionPayloadBytes(const RemoteJITApprovalDecisionPayload& p) {
    Writer w;
    w.out.reserve(decisionPayloadSize);
    w.u16(2);
    w.u16(codingVersion);
    w.uuid(p.approvalID);
    w.bytes(p.approvalNonce);
    w.bytes(p.requestDigest);
    w.uuid(p.pairingGenerationID);
    w.uuid(p.macDeviceID);
    w.uuid(p.iphoneDeviceID);
    w.u8(static_cast<std::uint8_t>(p.value));
    w.i64(p.requestExpiresAtMilliseconds);
    return std::move(w.out);
}

Bytes Coding::decisionEnvelope(const RemoteJITApprovalDecision& decision) {
    Writer w;
    w.out.reserve(decisionEnvelopeSize);
    w.bytes(decisionEnvelopeLabel());
    w.bytes(decisionPayloadBytes(decision.payload));
    w.bytes(decision.decisionSignature);
    if (w.out.size() > envelopeSizeLimit) {
        reject(Case::oversized);
    }
    return std::move(w.out);
}

RemoteJITApprovalDecision Coding::decodeDecision(ByteView bytes) {
    if (bytes.size() > envelopeSizeLimit) {
        reject(Case::oversized);
    }
    Reader r(bytes);
    requireLabel(r, decisionEnvelopeLabel());
    // The operands of || run from left to right, so the two numbers are read in the order they
    // were written.
    if (r.u16() != 2 || r.u16() != codingVersion) {
        reject(Case::unsupportedVersion);
    }
    // Fields are read into locals first, in payload order, for they could be read out of turn as
    // arguments of make.
    const platform::Uuid approvalID = r.uuid();
    Bytes nonce = r.owned(32);
    Bytes digest = r.owned(32);
    const platform::Uuid generation = r.uuid();
    const platform::Uuid mac = r.uuid();
    const platform::Uuid phone = r.uuid();
    // An answer byte with no matching value is rejected instead of being taken as a denial.
    const auto value = remoteJITApprovalDecisionValue(r.u8());
    if (!value) {
        reject(Case::nonCanonical);
    }
    const std::int64_t expires = r.i64();
    Bytes signature = r.owned(64);
    r.requireEnd();
    RemoteJITApprovalDecision decision = RemoteJITApprovalDecision::make(
        RemoteJITApprovalDecisionPayload::make(approvalID, std::move(nonce), std::move(digest), generation,
                                               mac, phone, *value, expires),
        std::move(signature));
    requireSameBytes(decisionEnvelope(decision), bytes);
    return decision;
}

} // namespace quorvel
