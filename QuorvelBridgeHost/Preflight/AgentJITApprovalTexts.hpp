#pragma once

#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

// The texts a person reads before approving a preflight, including why the
// caller's active grants do not already cover what it asks for.
namespace quorvel {

// Normalised, without duplicates, sorted by path with the top level first.
std::vector<AgentJITFolderScope> canonicalFolderScopes(const std::vector<AgentJITFolderScope>& scopes);
// "Root only" and "<path> and its descendants", joined with ", ".
std::string folderScopeListText(const std::vector<AgentJITFolderScope>& scopes);

struct AgentJITScopeConflict {
    enum class Kind { outside, broader, missingCapability };
    Kind kind = Kind::outside;
    // outside and broader.
    std::vector<AgentJITFolderScope> scopes;
    // missingCapability.
    std::set<AgentJITCapability> capabilities;
};

// None when the request needs no explanation.
std::optional<AgentJITScopeConflict> scopeConflict(const std::optional<std::string>& requestedFolderPath,
                                                   bool isListRequest,
                                                   const std::vector<AgentJITGrant>& activeGrants);

// The prompt of a request that resolved to one folder scope; the
// environment and MCP sentences come ready made, in that order. A request
// that names `requestedItemCount` items gets a grant of exactly those items
// (another item of the folder asks again), and its prompt says so; one that
// names none gets the folder with its descendants.
std::string folderScopeApprovalMessage(const AgentJITCallerFingerprint& caller,
                                       const std::optional<std::string>& requestedFolderPath,
                                       const std::string& duration, const std::string& requestedCommand,
                                       const std::vector<AgentJITGrant>& activeGrants,
                                       const std::string& environmentSentence, const std::string& mcpSentence,
                                       std::size_t requestedItemCount = 0);

// The prompt of a list across every resolved folder.
std::string allFoldersApprovalMessage(const AgentJITCallerFingerprint& caller, const std::string& duration,
                                      const std::vector<AgentJITFolderScope>& requestedScopes,
                                      const std::vector<AgentJITFolderScope>& activeScopes,
                                      const std::string& environmentSentence, const std::string& mcpSentence);

} // namespace quorvel
