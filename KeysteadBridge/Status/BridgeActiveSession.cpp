#include "KeysteadBridge/Status/BridgeActiveSession.hpp"

#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include <algorithm>

namespace quorvel {

bool defaultTerminalScopeIsUsable(std::string_view scopeKey) {
    if (scopeKey == BridgeSessionStatusStore::unscopedScope || !TerminalSessionScope::components(scopeKey)) {
        return true;
    }
    return TerminalSessionScope::liveness(scopeKey) != TerminalSessionLiveness::closed;
}

std::vector<BridgeActiveSession> listActiveSessions(const std::filesystem::path& fileURL, platform::Date now,
                                                    const TerminalScopePredicate& terminalScopeIsUsable) {
    std::vector<BridgeActiveSession> out;
    for (auto& record : BridgeSessionStatusStore::sessions(fileURL, now)) {
        if (!terminalScopeIsUsable(record.scope)) {
            continue;
        }
        BridgeActiveSession session;
        if (record.scope != BridgeSessionStatusStore::unscopedScope) {
            session.scope = std::move(record.scope);
        }
        session.createdAt = record.createdAt;
        session.expiresAt = record.expiresAt;
        session.workingDirectory = std::move(record.workingDirectory);
        session.origin = std::move(record.origin);
        session.requestedItems =
            std::move(record.requestedItems).value_or(std::vector<AgentJITGrantItemReference>{});
        session.capabilities = std::move(record.capabilities).value_or(std::vector<AgentJITCapability>{});
        session.environmentScope = std::move(record.environmentScope);
        session.approvedBy = std::move(record.approvedBy);
        out.push_back(std::move(session));
    }
    std::stable_sort(out.begin(), out.end(), [](const BridgeActiveSession& a, const BridgeActiveSession& b) {
        if (a.scope.has_value() != b.scope.has_value()) {
            return a.scope.has_value();
        }
        if (a.scope) {
            return *a.scope < *b.scope;
        }
        return a.expiresAt < b.expiresAt;
    });
    return out;
}

std::vector<BridgeActiveSession> statusForAccessCenter(platform::Date now) {
    return listActiveSessions(BridgeSessionStatusStore::defaultFileURL(), now, defaultTerminalScopeIsUsable);
}

} // namespace quorvel
