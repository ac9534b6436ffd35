// quorvel-test-replaying-tool
//
// Stands in for the command-line tool where a test puts it in the tool's
// place: sends one list request with the terminal's CLI session, exactly as
// the tool would, and then the very same request again, id and all, as a
// process replaying what it saw would. Writes one line per answer:
// "answer N: served", or "answer N: CODE: MESSAGE". Built only with the
// tests and never installed.

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/SessionTokenStore.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <exception>
#include <iostream>

int main() {
    using namespace quorvel;
    using namespace quorvel::cli;
    using Call = BridgeClientCall<BridgeRequestType::list>;
    try {
        platform::XPCRuntime runtime(1);
        const auto installation = platform::XPCRuntime::install(runtime);
        BridgeClient bridge(platform::XPCRuntime::shared());
        const platform::ProcessInfo processes;
        BridgeRequest request;
        request.id = platform::Uuid::random();
        request.context = makeContext(ClientFacts::current(processes), "list");
        request = Call::request(std::move(request));
        const SessionTokenStore tokens(SessionTokenStore::defaultFolder());
        request.sessionToken = tokens.load(request.context.sessionScope, platform::systemClock().now());
        if (!request.sessionToken) {
            std::cerr << "no CLI session kept for this terminal\n";
            return 1;
        }
        for (int answer = 1; answer <= 2; ++answer) {
            auto result = Call::send(bridge, request, std::chrono::seconds(120));
            if (!result) {
                (void)reportCallError(result.error(), std::cerr);
                return 1;
            }
            const auto& reply = result.value().response;
            if (reply.id != request.id) {
                std::cerr << "unreadable answer\n";
                return 1;
            }
            std::cout << "answer " << answer << ": ";
            if (const auto& error = reply.error) {
                std::cout << rawValue(error->code) << ": " << error->message << "\n";
            } else {
                std::cout << "served\n";
            }
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
