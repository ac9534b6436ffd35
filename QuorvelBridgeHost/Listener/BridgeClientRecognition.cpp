#include "QuorvelBridgeHost/Listener/BridgeClientRecognition.hpp"

#include <string_view>
#include <utility>

namespace quorvel {

namespace {

bool hasIdentifier(BridgeClientRecognition::Program program, std::string_view identifier) {
    using Program = BridgeClientRecognition::Program;
    switch (program) {
    case Program::app:
        return identifier == "app.quorvel";
    case Program::commandLineTool:
        return identifier == "quorvel" || identifier == "com.quorvel.cli";
    case Program::nativeHost:
        return identifier == "QuorvelNativeHost";
    }
    return false;
}

} // namespace

BridgeClientRecognition::BridgeClientRecognition(const platform::CodeSigningProviding& codeSigning,
                                                 const platform::ProcessTable& processes,
                                                 InstalledPaths paths)
    : codeSigning_(codeSigning), processes_(processes), paths_(std::move(paths)) {}

bool BridgeClientRecognition::is(Program program, const std::optional<CallerIdentity>& caller) const {
    if (!caller) {
        return false;
    }
    const auto ownTeam = codeSigning_.currentTeamIdentifier();
    if (ownTeam && caller->signingTeamId) {
        return *caller->signingTeamId == *ownTeam && caller->bundleIdentifier &&
               hasIdentifier(program, *caller->bundleIdentifier);
    }
    const std::string& installed = program == Program::app               ? paths_.app
                                   : program == Program::commandLineTool ? paths_.commandLineTool
                                                                         : paths_.nativeHost;
    const auto executable = processes_.executablePath(caller->pid);
    return executable && !installed.empty() &&
           resolvedPaths_.resolved(*executable) == resolvedPaths_.resolved(installed);
}

bool BridgeClientRecognition::isAppImportHelper(const CallerIdentity& caller,
                                                const CallerIdentityExtractor& identities) const {
    const auto& parent = caller.parentProcess;
    if (!parent || processes_.parentProcessID(caller.pid) != parent->pid) {
        return false;
    }
    // An app that has exited since, its identifier taken by another
    // process, vouches for nothing.
    if (parent->startTimeSeconds && processes_.startTime(parent->pid) != parent->startTimeSeconds) {
        return false;
    }
    return isCommandLineTool(identities.identity(caller.pid)) && isApp(identities.identity(parent->pid));
}

bool BridgeClientRecognition::isNativeHostRequest(const BridgeRequest& request,
                                                  const std::optional<CallerIdentity>& caller) const {
    if (!caller || request.context.requestedCommand != BridgeContext::chromeNativeHostCommand) {
        return false;
    }
    const auto recognised = [this](const std::optional<ParentProcessInfo>& process) {
        if (!process) {
            return false;
        }
        CallerIdentity identity;
        identity.pid = process->pid;
        identity.processName = process->processName;
        identity.bundleIdentifier = process->bundleIdentifier;
        identity.signingTeamId = process->signingTeamId;
        identity.signingIdentity = process->signingIdentity;
        return isNativeHost(identity);
    };
    return recognised(caller->parentProcess) || recognised(caller->hostProcess);
}

} // namespace quorvel
