/*
 * Decides whether a connected process is one of the product's own programs: the app, the
 * command-line tool or the browser's native host. The central test compares signing team and
 * identifier when both sides have a team, and otherwise compares executable paths with the
 * installed ones. The other two tests build on it by applying it to a caller's parent or host
 * process, for the app's import helper and for native host requests.
 */
#include "QuorvelBridgeHost/Listener/BridgeClientRecognition.hpp"

#include <filesystem>
#include <string_view>
#include <utility>

namespace quorvel {

namespace {

// Matches are exact and case-sensitive. The identifier proves nothing alone; the caller must have
// compared the signing team first.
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

// An absent caller is never recognised. The identities argument is optional and only adds a second
// source for the executable's path.
bool BridgeClientRecognition::is(Program program, const std::optional<CallerIdentity>& caller,
                                 const CallerIdentityExtractor* identities) const {
    if (!caller) {
        return false;
    }
    const auto ownTeam = codeSigning_.currentTeamIdentifier();
    // Once both teams are known this answer is final: a wrong team or identifier is not given a
    // second chance by its path.
    if (ownTeam && caller->signingTeamId) {
        return *caller->signingTeamId == *ownTeam && caller->bundleIdentifier &&
               hasIdentifier(program, *caller->bundleIdentifier);
    }
    const std::string& installed = program == Program::app               ? paths_.app
                                   : program == Program::commandLineTool ? paths_.commandLineTool
                                                                         : paths_.nativeHost;
    auto executable = processes_.executablePath(caller->pid);
    // The process table is asked first; the path noted at connection is used only when the table
    // yields none.
    if (!executable && identities != nullptr) {
        executable = identities->connectedExecutablePath(caller->pid);
    }
    if (!executable || installed.empty()) {
        return false;
    }
    const std::string running = resolvedPaths_.resolved(*executable);
    // Both sides are resolved before comparing, so a link to the program matches. For the tool a
    // second place counts: installed as /usr/local/bin/quorvel, it may also run as
    // /usr/local/libexec/quorvel/quorvel.
    if (running == resolvedPaths_.resolved(installed)) {
        return true;
    }
    // The tool becomes the program of its name in the install's helper
    // folder for its workspace and MCP commands, as the listener knows.
    return program == Program::commandLineTool &&
           running == resolvedPaths_.resolved((std::filesystem::path(installed).parent_path().parent_path() /
                                               "libexec/quorvel/quorvel")
                                                  .string());
}

// True only if the caller is the tool and its parent is the app. The parent must still be the one
// noted in the caller's identity, and both identities are then read anew by process id.
bool BridgeClientRecognition::isAppImportHelper(const CallerIdentity& caller,
                                                const CallerIdentityExtractor& identities) const {
    const auto& parent = caller.parentProcess;
    if (!parent || processes_.parentProcessID(caller.pid) != parent->pid) {
        return false;
    }
    // An app that has exited since, its identifier taken by another
    // process, vouches for nothing.
    if (parent->startTimeSeconds && processes_.startTime(parent->pid) != parent->startTimeSeconds) {
        // Compared only when a start time was noted; without one, the parent's process id alone
        // has to agree.
        return false;
    }
    // The tool has closed itself to the user's programs by now, the bridge
    // included: a development build, which knows it by its path, takes the
    // path read as it connected.
    return is(Program::commandLineTool, identities.identity(caller.pid), &identities) &&
           isApp(identities.identity(parent->pid));
}

// The command name is merely the request's claim, so it is necessary but not enough: the caller's
// parent or host process must also be recognised as the native host. The caller's own identity is
// not tested.
bool BridgeClientRecognition::isNativeHostRequest(const BridgeRequest& request,
                                                  const std::optional<CallerIdentity>& caller) const {
    if (!caller || request.context.requestedCommand != BridgeContext::chromeNativeHostCommand) {
        return false;
    }
    const auto recognised = [this](const std::optional<ParentProcessInfo>& process) {
        if (!process) {
            return false;
        }
        // Copies the signing fields into a caller identity so that a parent or host process passes
        // through the same test as a direct caller.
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
