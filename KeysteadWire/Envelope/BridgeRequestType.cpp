/*
 * Answers questions about a request type from one table expanded from the contract's rows. The
 * table and the enum share their order, so entryOf uses a type's value as its index; finding a
 * type by its text is a linear search instead. Both need declared enumerators and unchanged row
 * order.
 */
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

namespace quorvel {

namespace {

struct Entry {
    BridgeRequestType type;
    std::string_view text;
    bool requiresCurrentSecurityProtocol;
    bool usesSecretMaterial;
};

using namespace bridge_request_columns;

constexpr std::array<Entry, bridgeRequestCaseCount> entries{{
#define QUORVEL_BRIDGE_REQUEST_ENTRY(name, body, reply, protocol, secret, method, executor)                  \
    {BridgeRequestType::name, #name, protocol, secret},
    QUORVEL_BRIDGE_REQUEST_CASES(QUORVEL_BRIDGE_REQUEST_ENTRY)
#undef QUORVEL_BRIDGE_REQUEST_ENTRY
}};

constexpr std::array<BridgeRequestType, bridgeRequestTypeCount> makeAllTypes() {
    std::array<BridgeRequestType, bridgeRequestTypeCount> out{};
    // Stops at the real types: in a test build entries has 54 rows and this array 53, and the test
    // row comes last.
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = entries[i].type;
    }
    return out;
}

const Entry& entryOf(BridgeRequestType type) noexcept {
    return entries[static_cast<std::size_t>(type)];
}

} // namespace

const std::array<BridgeRequestType, bridgeRequestTypeCount> allBridgeRequestTypes = makeAllTypes();

std::string_view rawValue(BridgeRequestType type) noexcept {
    return entryOf(type).text;
}

std::optional<BridgeRequestType> bridgeRequestTypeFromRawValue(std::string_view text) noexcept {
    // Searches every row, so a test build also recognises testEcho here.
    for (const Entry& entry : entries) {
        if (entry.text == text) {
            return entry.type;
        }
    }
    return std::nullopt;
}

bool usesSecretMaterial(BridgeRequestType type) noexcept {
    return entryOf(type).usesSecretMaterial;
}

bool requiresCurrentSecurityProtocol(BridgeRequestType type) noexcept {
    return entryOf(type).requiresCurrentSecurityProtocol;
}

} // namespace quorvel
