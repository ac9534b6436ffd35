/*
 * Converts the phone's capabilities between enum values, raw names and flag bits, and writes and
 * reads an established pairing as JSON. The names go into the stored pairing, while the flags
 * travel in the ninth byte of a pairing nonce and are read back from a device identifier that
 * starts with the same marker. Both reverse lookups run through the forward mapping, so the two
 * directions cannot drift apart. An absent capability list and an empty one are kept distinct in
 * the nonce, the identifier and the JSON.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalModel.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <array>

namespace quorvel {

namespace json = platform::json;

// These names are written into stored pairings and matched again by decode, so renaming one makes
// pairings already saved with it fail to load.
std::string_view rawValue(RemoteApprovalPeerCapability capability) noexcept {
    switch (capability) {
    case RemoteApprovalPeerCapability::vaultJIT:
        return "vaultJIT";
    case RemoteApprovalPeerCapability::sshJIT:
        return "sshJIT";
    case RemoteApprovalPeerCapability::splitNotificationChannels:
        return "splitNotificationChannels";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

// The match is exact and case-sensitive: "sshjit" gives none. A new capability has to join this
// list as well as rawValue, or its name is written but cannot be read back.
std::optional<RemoteApprovalPeerCapability> remoteApprovalPeerCapability(std::string_view raw) noexcept {
    for (const auto capability :
         {RemoteApprovalPeerCapability::vaultJIT, RemoteApprovalPeerCapability::sshJIT,
          RemoteApprovalPeerCapability::splitNotificationChannels}) {
        if (rawValue(capability) == raw) {
            return capability;
        }
    }
    return std::nullopt;
}

namespace {

constexpr std::array<std::uint8_t, 8> capabilityMarker{'Q', 'u', 'o', 'r', 'v', 'e', 'l', 0x01};

// Each capability needs a bit of its own, since the flags are combined with OR into a single byte.
std::uint8_t flagOf(RemoteApprovalPeerCapability capability) noexcept {
    switch (capability) {
    case RemoteApprovalPeerCapability::vaultJIT:
        return 0x01;
    case RemoteApprovalPeerCapability::sshJIT:
        return 0x02;
    case RemoteApprovalPeerCapability::splitNotificationChannels:
        return 0x04;
    }
    return 0;
}

} // namespace

std::vector<std::uint8_t>
makeRemoteApprovalNonce(const std::optional<std::vector<RemoteApprovalPeerCapability>>& capabilities) {
    // An empty list is not the same as none: it still yields the marker, followed by a flag byte
    // of 0.
    if (!capabilities) {
        return platform::crypto::randomBytes(32);
    }
    std::vector<std::uint8_t> nonce(capabilityMarker.begin(), capabilityMarker.end());
    std::uint8_t flags = 0;
    for (const auto capability : *capabilities) {
        // Order and duplicates make no difference. Vault JIT with split notification channels
        // gives 0x01 | 0x04 = 0x05.
        flags |= flagOf(capability);
    }
    nonce.push_back(flags);
    // 8 marker bytes, 1 flag byte and these 23 make the 32 bytes that validateBootstrap requires
    // of a nonce.
    const auto random = platform::crypto::randomBytes(23);
    nonce.insert(nonce.end(), random.begin(), random.end());
    return nonce;
}

std::optional<std::vector<RemoteApprovalPeerCapability>>
remoteApprovalCapabilities(const platform::Uuid& id) {
    // A UUID has 16 bytes, so comparing the first 8 and then reading index 8 stays in range.
    if (!std::equal(capabilityMarker.begin(), capabilityMarker.end(), id.bytes.begin())) {
        return std::nullopt;
    }
    return remoteApprovalCapabilities(id.bytes[8]);
}

std::vector<RemoteApprovalPeerCapability> remoteApprovalCapabilities(std::uint8_t flags) {
    std::vector<RemoteApprovalPeerCapability> out;
    for (const auto capability :
         {RemoteApprovalPeerCapability::vaultJIT, RemoteApprovalPeerCapability::sshJIT,
          RemoteApprovalPeerCapability::splitNotificationChannels}) {
        // With flags 0x06 the first capability fails this test and the other two pass, giving SSH
        // JIT and split notification channels.
        if ((flags & flagOf(capability)) != 0) {
            out.push_back(capability);
        }
    }
    return out;
}

std::vector<RemoteApprovalPeerCapability>
sortedCapabilities(std::vector<RemoteApprovalPeerCapability> capabilities) {
    // Raw text order is the reverse of the declaration order: splitNotificationChannels, sshJIT,
    // vaultJIT.
    std::sort(capabilities.begin(), capabilities.end(),
              [](auto a, auto b) { return rawValue(a) < rawValue(b); });
    // unique drops only neighbouring equals, so it has to follow the sort.
    capabilities.erase(std::unique(capabilities.begin(), capabilities.end()), capabilities.end());
    return capabilities;
}

// False both when no list was announced and when the list lacks the capability.
bool RemoteApprovalStoredPairing::hasCapability(RemoteApprovalPeerCapability capability) const noexcept {
    return capabilities &&
           std::find(capabilities->begin(), capabilities->end(), capability) != capabilities->end();
}

// peerLabel serves both branches because each device's own copy holds the other's label.
// Identifiers and fingerprints are stored for both sides, so those are chosen by role.
RemoteApprovalPeer RemoteApprovalStoredPairing::peer(RemoteApprovalRole role) const {
    if (role == RemoteApprovalRole::mac) {
        return {iphoneDeviceID, peerLabel, iphoneSigningKeyFingerprint};
    }
    return {macDeviceID, peerLabel, macSigningKeyFingerprint};
}

platform::SecretBytes RemoteApprovalStoredPairing::encoded() const {
    Json object = Json::object();
    const auto bytes = [&](const char* key, std::span<const std::uint8_t> value) {
        object[key] = platform::base64::encode(value);
    };
    object["generationID"] = generationID.uppercaseString();
    object["macDeviceID"] = macDeviceID.uppercaseString();
    object["iphoneDeviceID"] = iphoneDeviceID.uppercaseString();
    bytes("macSigningKeyFingerprint", macSigningKeyFingerprint);
    bytes("iphoneSigningKeyFingerprint", iphoneSigningKeyFingerprint);
    object["localLabel"] = localLabel;
    object["peerLabel"] = peerLabel;
    bytes("macSigningPublicKeyX963", macSigningPublicKeyX963);
    bytes("iphoneSigningPublicKeyX963", iphoneSigningPublicKeyX963);
    bytes("transcriptDigest", transcriptDigest);
    bytes("routingTag", routingTag);
    bytes("macToIPhoneRoot", macToIPhoneRoot.span());
    bytes("iphoneToMacRoot", iphoneToMacRoot.span());
    // An empty list is still written, as [], so that decode can tell it from an absent one.
    if (capabilities) {
        Json list = Json::array();
        for (const auto capability : *capabilities) {
            list.push_back(std::string(rawValue(capability)));
        }
        object["capabilities"] = std::move(list);
    }
    const std::string text = json::dump(object);
    platform::SecretBytes out(text);
    return out;
}

// The first bad field throws, so a caller never receives a partly filled pairing.
RemoteApprovalStoredPairing RemoteApprovalStoredPairing::decode(std::string_view text) {
    const Json document = json::parse(text);
    const Json& object = json::requireObject(document, "stored pairing");
    const auto uuid = [&](const char* key) {
        const auto parsed = platform::Uuid::parse(json::requireString(object, key));
        if (!parsed) {
            throw json::JsonError(key, "not a UUID");
        }
        return *parsed;
    };
    const auto bytes = [&](const char* key) {
        auto decoded =
            platform::base64::decode(json::requireString(object, key), platform::base64::UnusedBits::ignored);
        if (!decoded) {
            throw json::JsonError(key, "not Base64");
        }
        return std::move(*decoded);
    };
    RemoteApprovalStoredPairing p;
    p.generationID = uuid("generationID");
    p.macDeviceID = uuid("macDeviceID");
    p.iphoneDeviceID = uuid("iphoneDeviceID");
    p.macSigningKeyFingerprint = bytes("macSigningKeyFingerprint");
    p.iphoneSigningKeyFingerprint = bytes("iphoneSigningKeyFingerprint");
    p.localLabel = json::requireString(object, "localLabel");
    p.peerLabel = json::requireString(object, "peerLabel");
    p.macSigningPublicKeyX963 = bytes("macSigningPublicKeyX963");
    p.iphoneSigningPublicKeyX963 = bytes("iphoneSigningPublicKeyX963");
    p.transcriptDigest = bytes("transcriptDigest");
    p.routingTag = bytes("routingTag");
    // The roots use the reader that yields SecretBytes, not the lambda above, whose result is an
    // ordinary vector.
    p.macToIPhoneRoot = json::requireSecretBase64(object, "macToIPhoneRoot");
    p.iphoneToMacRoot = json::requireSecretBase64(object, "iphoneToMacRoot");
    if (const auto names = json::optionalStringArray(object, "capabilities")) {
        std::vector<RemoteApprovalPeerCapability> list;
        for (const auto& name : *names) {
            const auto capability = remoteApprovalPeerCapability(name);
            if (!capability) {
                // One unknown name rejects the whole pairing instead of being dropped from the
                // list.
                throw json::JsonError("capabilities", "unknown capability");
            }
            list.push_back(*capability);
        }
        // Order and duplicates stay as read. sortedCapabilities is not applied here, so the list
        // must already be sorted when the pairing is stored.
        p.capabilities = std::move(list);
    }
    return p;
}

} // namespace quorvel
