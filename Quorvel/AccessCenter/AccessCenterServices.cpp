#include "Quorvel/AccessCenter/AccessCenterServices.hpp"

#include "Quorvel/AccessCenter/AccessCenterLiveSources.hpp"
#include "Quorvel/AccessCenter/AgentLeakNotifications.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"

#include <chrono>

namespace quorvel {

AccessCenterServices::AccessCenterServices(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), agents_(JITGrantBridgeTransport(collaborators_.xpcRuntime)),
      ssh_(JITGrantBridgeTransport(collaborators_.xpcRuntime)),
      loader_(std::make_unique<AccessCenterSnapshotLoader>(
          accessCenterLiveDependencies({agents_,
                                        ssh_,
                                        AccessCenterJournalFiles::standard(),
                                        collaborators_.knownVaultItems,
                                        collaborators_.mcpAdmissionFindings,
                                        {}}))),
      http_(collaborators_.xpcRuntime) {}

AccessCenterGrantModel::Sources AccessCenterServices::grantModelSources() {
    return {*loader_,
            agents_,
            ssh_,
            last_,
            collaborators_.mainExecutor,
            [] { return std::chrono::system_clock::now(); },
            [this] {
                MCPHTTPAuthorityCommand command;
                command.value = MCPHTTPAuthorityCommand::Snapshot{};
                const auto reply = http_.request(command);
                auto grants = reply.grants.value_or(std::vector<MCPHTTPGrantSummary>{});
                const auto history = reply.history.value_or(std::vector<MCPHTTPGrantSummary>{});
                grants.insert(grants.end(), history.begin(), history.end());
                return grants;
            },
            [this](const platform::Uuid& id) {
                MCPHTTPAuthorityCommand command;
                command.value = MCPHTTPAuthorityCommand::Revoke{id};
                http_.request(command);
            },
            {},
            [journal = AgentCommandHistoryStore::defaultFileURL()](platform::Date now) {
                return latestAgentLeakEventID(journal, now);
            },
            [this] { postAgentLeakNotification(notifications_); }};
}

} // namespace quorvel
