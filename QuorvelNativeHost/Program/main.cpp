// QuorvelNativeHost: the browser's native-messaging host. The browser
// starts it for the extension and speaks frames with it over its standard
// input and output; each request is answered through the command-line tool.

#include "DebugLog.hpp"

#include "QuorvelNativeHostCore/CallerOrigin.hpp"
#include "QuorvelNativeHostCore/CodeIdentity.hpp"
#include "QuorvelNativeHostCore/NativeHostHandler.hpp"
#include "QuorvelNativeHostCore/NativeMessaging.hpp"

#include <string>
#include <string_view>
#include <unistd.h>

int main(int argc, char** argv) {
    using namespace quorvel;
    // The browser names the connecting extension's origin first, always: a
    // start without one is no browser's, and like an origin this host's
    // manifests do not allow it gets nothing, not even a frame read.
    if (argc < 2) {
        constexpr std::string_view refusal = "QuorvelNativeHost: no caller's origin was named; only a "
                                             "browser starts this host, naming the extension's origin.\n";
        (void)!::write(STDERR_FILENO, refusal.data(), refusal.size());
        return 1;
    }
    if (!CallerOrigin::isAllowed(argv[1], CallerOrigin::manifestPaths(CallerOrigin::configurationHome()),
                                 HostInstallation::current().executable())) {
        constexpr std::string_view refusal =
            "QuorvelNativeHost: the caller's origin is not allowed by this host's manifest.\n";
        (void)!::write(STDERR_FILENO, refusal.data(), refusal.size());
        return 1;
    }
    const auto log = DebugLog::fromEnvironment();
    // The origin goes with each read to the approval panel, which names the
    // extension that asks.
    const NativeHostHandler handler(
        CredentialResolver(CLIClient(&CLIClient::processRunner, std::string(argv[1]))));
    log.log("Host process started");
    while (auto message = NativeMessaging::readMessage(STDIN_FILENO)) {
        log.log("Received request");
        std::string reply = message->payload ? handler.handleRequestData(*message->payload)
                                             : handler.oversizedRequestReply(message->length);
        if (message->payload) {
            wipeText(*message->payload);
        }
        log.log("Sending response");
        const bool written = NativeMessaging::writeMessage(reply, STDOUT_FILENO);
        wipeText(reply);
        if (!written) {
            break;
        }
    }
    log.log("Stdin closed, exiting.");
    // The browser reads the channel to its end and then waits for the
    // process: closed here, the end reaches it while the kernel still takes
    // the host's memory apart, which comes before the descriptors' close.
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    return 0;
}
