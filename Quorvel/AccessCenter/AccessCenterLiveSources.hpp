#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterSnapshotLoader.hpp"
#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

// Where the Access Center's journals and logs are; `standard` names the
// files the bridge, the runner and the agent's observers write.
struct AccessCenterJournalFiles {
    std::filesystem::path commandEvents;
    std::filesystem::path fileActivity;
    std::filesystem::path processTrees;
    std::filesystem::path networkHistory;
    std::filesystem::path networkActive;
    std::filesystem::path lineage;
    std::filesystem::path auditLog;
    std::filesystem::path sshSessionStatus;

    // Throws when there is no home folder.
    static AccessCenterJournalFiles standard();
};

struct AccessCenterLiveCollaborators {
    AgentJITGrantControlling& grantControl;
    SSHJITGrantControlling& sshGrantControl;
    AccessCenterJournalFiles files;
    // The vault's items as grants name them; throws what the vault throws.
    // None: the vault has no items to show.
    std::function<std::vector<AgentJITGrantItemReference>()> knownVaultItems;
    // The MCP client entries to show; none: no scan.
    std::function<std::vector<MCPClientServerFinding>(const std::vector<AgentJITGrant>&)>
        mcpAdmissionFindings;
    // The running processes the command observer looks at; none: the
    // machine's table.
    std::function<std::vector<AgentCommandEvent>(const std::vector<AgentJITGrant>&, platform::Date)>
        processEvents;
};

// The loader's sources bound to the bridge's clients and to one store per
// journal, made once per record so every pass shares them.
AccessCenterSnapshotLoader::Dependencies
accessCenterLiveDependencies(AccessCenterLiveCollaborators collaborators);

} // namespace quorvel
