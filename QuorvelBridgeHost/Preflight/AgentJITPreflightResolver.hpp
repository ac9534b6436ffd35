#pragma once

#include "QuorvelBridgeHost/Grants/AgentJITScopeResolution.hpp"

#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Turns the references of a preflight into vault items, grouped by the
// folder scope a grant would cover, before anything is approved. A pure
// function of the payload and the vault's metadata: it reads no storage.
namespace quorvel {

struct AgentJITPreflightFailure : std::runtime_error {
    BridgeErrorCode code;
    std::string message;

    AgentJITPreflightFailure(BridgeErrorCode code, std::string message)
        : std::runtime_error(message), code(code), message(std::move(message)) {}
};

namespace AgentJITPreflightResolver {

// None, the top level only, or a normalised folder with its descendants.
struct FolderFilter {
    enum class Kind { none, root, folder };
    Kind kind = Kind::none;
    std::string path;
};

// Throws AgentJITPreflightFailure; the first failing reference ends it.
std::vector<AgentJITScopeResolution> resolve(const AgentJITPreflightPayload& payload,
                                             const BridgeListPayload& list);
// The same over the repository's own records, on the thread that owns it:
// nothing is copied, whatever the vault's size.
std::vector<AgentJITScopeResolution> resolve(const AgentJITPreflightPayload& payload,
                                             const VaultRepositoryProviding& repository);

// Folds nested scopes into their ancestors and sorts by label.
std::vector<AgentJITScopeResolution> consolidate(std::vector<AgentJITScopeResolution> groups);

} // namespace AgentJITPreflightResolver

} // namespace quorvel
