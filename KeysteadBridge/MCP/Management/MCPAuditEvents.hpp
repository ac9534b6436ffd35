#pragma once

#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Json.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The MCP events that audit records carry whole. The tool-call event
// (MCPRegistrySnapshot.hpp) and the ended-grant event
// (MCPHTTPGrantAuditEvent.hpp) have their own fields; audit records only
// store, hash and compare the management event, so it is kept as the JSON
// object of its known keys (null and unknown keys dropped, the required ones
// checked) until the MCP subsystems give it its own fields.
namespace quorvel {

template <class Keys>
class MCPCarriedEvent {
public:
    // Fails when `value` is not an object or lacks a required key.
    static MCPCarriedEvent fromJson(const Json& value) {
        platform::json::requireObject(value, Keys::name);
        MCPCarriedEvent event;
        for (const std::string_view key : Keys::required) {
            if (platform::json::isAbsent(value, key)) {
                throw JsonError(std::string(key), "missing");
            }
        }
        for (const std::string_view key : Keys::known) {
            if (!platform::json::isAbsent(value, key)) {
                event.fields_[key] = value.at(key);
            }
        }
        return event;
    }

    Json toJson() const { return fields_; }
    const Json& fields() const noexcept { return fields_; }

    friend bool operator==(const MCPCarriedEvent&, const MCPCarriedEvent&) = default;

private:
    Json fields_ = Json::object();
};

struct MCPManagementAuditEventKeys {
    static constexpr std::string_view name = "mcpManagementEvent";
    static constexpr std::array<std::string_view, 10> known = {
        "schemaVersion", "id",         "operationID", "kind",   "phase",
        "actorClass",    "recordedAt", "summary",     "result", "context"};
    static constexpr std::array<std::string_view, 9> required = {"schemaVersion", "id",      "operationID",
                                                                 "kind",          "phase",   "actorClass",
                                                                 "recordedAt",    "summary", "result"};
};

// One event of the MCP management journal.
using MCPManagementAuditEvent = MCPCarriedEvent<MCPManagementAuditEventKeys>;

} // namespace quorvel
