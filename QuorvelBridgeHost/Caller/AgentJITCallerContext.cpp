#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"

namespace quorvel {

namespace {

bool hasSigningIdentity(const ParentProcessInfo& process) {
    return process.signingIdentity.has_value() && !process.signingIdentity->empty();
}

} // namespace

const std::set<std::string, std::less<>>& AgentJITCallerContext::interactiveShellNames() {
    static const std::set<std::string, std::less<>> names = {"bash", "fish", "nu", "sh", "tcsh", "zsh"};
    return names;
}

bool AgentJITCallerContext::isITermServerSession(const ParentProcessInfo& parent,
                                                 const ParentProcessInfo& host) {
    return parent.bundleIdentifier == "iTermServer" && parent.signingTeamId == iTermTeamIdentifier &&
           hasSigningIdentity(parent) && host.bundleIdentifier == "com.googlecode.iterm2" &&
           host.signingTeamId == iTermTeamIdentifier && hasSigningIdentity(host);
}

} // namespace quorvel
