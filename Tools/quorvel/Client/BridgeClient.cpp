/*
 * Holds the tool's one connection to the bridge and works out where the bridge should be and how
 * to start it. The constructor sets up the connection and resumes it; calls then go through
 * callAndWait or callAllAndWait. A shared Greeting records whether the bridge took the connection,
 * which waitUntilAccepted waits for and a timed-out call looks up.
 */
#include "QuorvelCLI/BridgeClient.hpp"

#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/ServiceManagement/Systemctl.hpp"
#include "Platform/ServiceManagement/UserServiceManager.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"

#include <future>
#include <string>

namespace quorvel::cli {

namespace {

// An unknown path becomes an empty one, for which startHint falls back to "make run".
std::filesystem::path ownExecutable() {
    return platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID()).value_or("");
}

std::optional<platform::BoundaryService> installedService() {
    return platform::boundaryServiceOfInstall(ownExecutable());
}

} // namespace

// Settled once: by the bridge's greeting, or by the connection's end.
struct BridgeClient::Greeting {
    std::promise<bool> promise;
    // Initialized from `promise`, so it has to stay declared after it.
    std::shared_future<bool> future = promise.get_future().share();
    std::once_flag settled;

    // The greeting, interruption and invalidation handlers can each get here, and a second
    // set_value would throw. The first one decides: an interruption after the greeting leaves the
    // answer true.
    void settle(bool accepted) {
        std::call_once(settled, [&] { promise.set_value(accepted); });
    }
};

BridgeClient::BridgeClient(platform::XPCRuntime& runtime)
    : runtime_(runtime),
      connection_(platform::XPCConnection::toService(runtime, std::string(bridgeServiceName))),
      greeting_(std::make_shared<Greeting>()) {
    connection_->setRemoteInterface(BridgeXPCProtocol::interface());
    if (const auto service = installedService()) {
        connection_->setProtectedService(service->socketFolder, service->groupID);
    }
    // The handlers share ownership of the greeting and do not capture `this`, so one that runs
    // late still finds it alive. They are set before resume, so no early event is missed.
    connection_->setGreetingHandler([greeting = greeting_] { greeting->settle(true); });
    connection_->setInterruptionHandler([greeting = greeting_] { greeting->settle(false); });
    connection_->setInvalidationHandler([greeting = greeting_] { greeting->settle(false); });
    connection_->resume();
}

BridgeClient::~BridgeClient() {
    connection_->invalidate();
}

void BridgeClient::abandon() {
    connection_->invalidate();
}

BridgeClient::Outcome BridgeClient::call(BridgeXPCMethod method, std::optional<platform::SecretBytes> data,
                                         std::chrono::milliseconds timeout) {
    auto outcome = callAndWait(runtime_, *connection_, method, std::move(data), timeout);
    if (outcome.timedOut) {
        // Tells a bridge that took the connection but did not answer in time from one that never
        // greeted. The zero wait keeps get() from blocking past the timeout.
        const auto greeted = greeting_->future;
        outcome.bridgeTookConnection =
            greeted.wait_for(std::chrono::seconds(0)) == std::future_status::ready && greeted.get();
    }
    return outcome;
}

std::vector<BridgeClient::Outcome>
BridgeClient::callAll(BridgeXPCMethod method, std::vector<std::optional<platform::SecretBytes>> data,
                      std::chrono::milliseconds timeout) {
    return callAllAndWait(runtime_, *connection_, method, std::move(data), timeout);
}

bool BridgeClient::waitUntilAccepted(std::chrono::milliseconds timeout) {
    auto future = greeting_->future;
    // get() runs once the future is ready, since it would otherwise block without a limit. A
    // connection that ends first gives false before the timeout is up.
    return runtime_.wait(future, timeout) == std::future_status::ready && future.get();
}

std::optional<std::filesystem::path> BridgeClient::refusedServer() const {
    return connection_->refusedService();
}

std::string BridgeClient::startHint() {
    // Asked only on the way out of a failed call.
    platform::UserSystemctl systemctl(std::chrono::seconds(5));
    platform::UserServiceManager manager(systemctl, platform::UserServiceManager::defaultUnitFolder());
    return startHint(ownExecutable(), manager.isAvailable());
}

std::string BridgeClient::startHint(const std::filesystem::path& executable, bool serviceManagerAnswers) {
    const std::string service =
        serviceManagerAnswers
            ? ", or start the Quorvel.Bridge service."
            : ", in a shell of its own: no user service manager answers here, so no service starts it.";
    // For /opt/q/bin/quorvel the helpers are sought in /opt/q/libexec/quorvel; a program in
    // /opt/q/libexec/quorvel looks in its own folder.
    const auto folder = executable.parent_path();
    // The tool in bin/, or the mcp commands' program beside the helpers.
    const auto helpers = folder.filename() == "bin" ? folder.parent_path() / "libexec/quorvel" : folder;
    std::error_code error;
    // Both helpers have to exist before the hint names them. With the error_code overload, a path
    // that cannot be examined counts as missing and does not throw.
    if ((folder.filename() == "bin" || folder.parent_path().filename() == "libexec") &&
        std::filesystem::exists(helpers / "quorvel-foreground", error) &&
        std::filesystem::exists(helpers / "quorvel-headless", error)) {
        return "Start it with QUORVEL_ROLE=bridge " + (helpers / "quorvel-foreground").string() + " " +
               (helpers / "quorvel-headless").string() + service;
    }
    return "Start it with \"make run\" in the Quorvel source folder" + service;
}

std::optional<std::filesystem::path> BridgeClient::socketPath() {
    std::error_code error;
    // The same choice as in the constructor, so the path named is where the connection looks.
    if (const auto service = installedService()) {
        return platform::XPCServiceSocket::protectedPath(bridgeServiceName, service->socketFolder, error);
    }
    return platform::XPCServiceSocket::path(bridgeServiceName, error);
}

} // namespace quorvel::cli
