#pragma once

#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include <optional>
#include <string_view>

namespace quorvel {

// What a request reads and hands out, for the screens that count, group and
// name reads: nothing, or an OTP code, a vault item's secret of one kind, or
// an SSH agent's signature.
enum class BridgeRequestRead {
    none,
    otpCode,
    password,
    apiKey,
    certificate,
    note,
    sshKey,
    sshSignature,
};

// The colour family a screen draws a request's symbol in: that of the item
// kind it acts on, or a plain, destructive or exporting one.
enum class BridgeRequestTone {
    neutral,
    otpCode,
    password,
    apiKey,
    certificate,
    note,
    sshKey,
    destructive,
    exporting,
};

// What the screens show of one request type, kept beside the contract's
// rows so that a new request cannot reach a screen without words of its
// own. A text equal to the type's wire name is what the screen shows of it
// until it gets one of its own.
struct BridgeRequestDescription {
    BridgeRequestType type;
    // The Access Center's title of its latest activity ("Read Password").
    std::string_view title;
    // The audit log's and the menu's label of its records ("Add Password").
    std::string_view auditLabel;
    // The symbol image of its audit records.
    std::string_view symbol;
    BridgeRequestTone tone;
    BridgeRequestRead read;
};

// The description of `type`; every request type has one, the build fails
// otherwise.
const BridgeRequestDescription& bridgeRequestDescription(BridgeRequestType type) noexcept;

// The vault item kind `read` hands out a secret of (an SSH signature is
// its key's); none for a code and for no read.
constexpr std::optional<VaultItemType> vaultItemTypeRead(BridgeRequestRead read) noexcept {
    switch (read) {
    case BridgeRequestRead::password:
        return VaultItemType::password;
    case BridgeRequestRead::apiKey:
        return VaultItemType::apiKey;
    case BridgeRequestRead::certificate:
        return VaultItemType::certificate;
    case BridgeRequestRead::note:
        return VaultItemType::secureNote;
    case BridgeRequestRead::sshKey:
    case BridgeRequestRead::sshSignature:
        return VaultItemType::sshKey;
    case BridgeRequestRead::otpCode:
    case BridgeRequestRead::none:
        break;
    }
    return std::nullopt;
}

// Whether `type` hands out a secret of the kind it names.
inline bool isSecretRead(BridgeRequestType type) noexcept {
    return bridgeRequestDescription(type).read != BridgeRequestRead::none;
}

} // namespace quorvel
