#pragma once

#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"
#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/Listener/ResolvedPaths.hpp"

#include "Platform/CodeSigning/CodeSigningProviding.hpp"
#include "Platform/ProcessInfo/ProcessTable.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCListener.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Owns the listener of the bridge's service, decides for each new
// connection whether its process may talk to the bridge at all, and exports
// the request handler to those it accepts.
//
// A peer is trusted when its code carries the bridge's own team, whatever
// its path; when it carries another team it is refused, whatever its path.
// Only when either team is unknown (an unsigned peer, or a bridge that runs
// unsigned) does the peer's executable decide: the app's executable, the
// command-line tool of this install, or a tool named "quorvel" under one of
// the trusted development roots. Paths are compared with every symbolic
// link resolved and "." and ".." removed. The facts come from the peer's
// pid, so they count only when that pid still names the process that
// connected. A refused peer that is a copy of the command-line tool (an
// executable named "quorvel") is told, in one refusal, which tool to use
// instead; any other refused peer gets no answer: the connection just
// closes.
//
// Peers of another user never get here: the XPC layer refuses them first.
//
// The handler is reached only while the manager exists: a call that comes
// after it is gone is answered with appUnavailable. Start and stop from one
// thread.
class XPCListenerManager {
public:
    struct Configuration {
        std::string bundledCLIPath;
        // None: the app-executable rule never matches.
        std::optional<std::string> bundledAppExecutablePath;
        std::vector<std::string> trustedDevelopmentBuildRoots;
        // Behind the protection boundary: the folder of the socket, bound
        // there by this process (see XPCListener::setProtectedFolder).
        std::optional<std::filesystem::path> protectedSocketFolder{};
        // Where each accepted peer's code is pinned for its connection.
        CallerIdentityExtractor* callerIdentities = nullptr;
    };

    static constexpr std::string_view serviceName = "Quorvel.Bridge";
    // The name of the socket the service manager passes.
    static constexpr std::string_view socketActivationName = "Listener";

    XPCListenerManager(platform::XPCRuntime& runtime, XPCRequestHandler& handler,
                       const platform::CodeSigningProviding& codeSigning,
                       const platform::ProcessTable& processes, Configuration configuration);
    // Stops, and lets go of the handler once no call of it runs.
    ~XPCListenerManager();
    XPCListenerManager(const XPCListenerManager&) = delete;
    XPCListenerManager& operator=(const XPCListenerManager&) = delete;

    // Creates and starts the listener; nothing when one exists. A listener
    // that cannot serve the name (the socket cannot be made, or another
    // process serves it) stays, and says so through its state.
    void start();
    // Stops and drops the listener; connections accepted so far go on.
    void stop();
    bool isRunning() const noexcept { return listener_ != nullptr; }
    // The listener's state; stopped without one.
    platform::XPCListenerState state() const;
    std::optional<std::filesystem::path> socketPath() const;

    bool acceptConnection(const std::shared_ptr<platform::XPCConnection>& connection);
    bool isTrustedPeer(const platform::XPCConnection& connection) const;

    const Configuration& configuration() const noexcept { return configuration_; }

    // The path with symbolic links resolved (as far as it exists) and then
    // made lexically normal.
    static std::string canonicalPath(std::string_view path);
    static bool isAllowedCommandLineToolPath(std::string_view peerPath, std::string_view bundledCLIPath,
                                             const std::vector<std::string>& trustedDevelopmentBuildRoots);

private:
    struct Exported;

    // `code`, when given, is what was read of the peer's code already.
    bool isTrustedPeer(const platform::XPCConnection& connection,
                       const CallerIdentityExtractor::PeerCode* code) const;
    bool isTrustedByPath(platform::ProcessID pid) const;
    bool isCopyOfTheTool(platform::ProcessID pid) const;
    // `peer` resolved already; `resolve` resolves the install's paths.
    static bool isAllowedToolPath(const std::string& peer, std::string_view bundledCLIPath,
                                  const std::vector<std::string>& trustedDevelopmentBuildRoots,
                                  const std::function<std::string(std::string_view)>& resolve);

    platform::XPCRuntime& runtime_;
    const platform::CodeSigningProviding& codeSigning_;
    const platform::ProcessTable& processes_;
    const Configuration configuration_;
    std::shared_ptr<Exported> exported_;
    std::unique_ptr<platform::XPCListener> listener_;
    // The peer's and the install's paths, resolved at every connection.
    ResolvedPaths resolvedPaths_;
};

} // namespace quorvel
