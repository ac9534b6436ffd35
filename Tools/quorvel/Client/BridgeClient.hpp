#pragma once

#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::cli {

// The tool's connection to the bridge. It exports nothing: the tool
// answers no approval callback.
//
// When the tool's install draws the protection boundary, the bridge is
// sought only in the install's socket folder, where no other program of the
// user can put a socket, and a server there is accepted only when it runs
// with the boundary's group; anything else gets not a byte. Elsewhere (a
// build tree, an install without root) the bridge is sought in the user's
// runtime folder, where any program of the user could serve in its place.
class BridgeClient : public BridgeCaller {
public:
    using Outcome = BridgeCallOutcome;

    explicit BridgeClient(platform::XPCRuntime& runtime);
    ~BridgeClient() override;
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    Outcome call(BridgeXPCMethod method, std::optional<platform::SecretBytes> data,
                 std::chrono::milliseconds timeout) override;
    // All outstanding at once on the one connection.
    std::vector<Outcome> callAll(BridgeXPCMethod method,
                                 std::vector<std::optional<platform::SecretBytes>> data,
                                 std::chrono::milliseconds timeout) override;

    // Connects and waits until the bridge has taken the connection (its
    // greeting arrived): from then on it knows what this process runs.
    // False when no bridge took it within `timeout`.
    bool waitUntilAccepted(std::chrono::milliseconds timeout);
    // Ends the connection: a call waiting on it returns at once, failed,
    // and so does every later one. The bridge sees its client leave, as
    // when the process ends.
    void abandon();
    // The socket of a server refused because it does not run with the
    // boundary's group; none when none was.
    std::optional<std::filesystem::path> refusedServer() const;

    // Where the bridge is expected; none when the runtime folder is unknown.
    static std::optional<std::filesystem::path> socketPath();
    // How to start the bridge, naming commands this tool's install has (a
    // build tree's tool names `make run`), and its user service only where
    // a user service manager answers.
    static std::string startHint();
    // The same for the program at `executable`.
    static std::string startHint(const std::filesystem::path& executable, bool serviceManagerAnswers);

private:
    struct Greeting;

    platform::XPCRuntime& runtime_;
    std::shared_ptr<platform::XPCConnection> connection_;
    std::shared_ptr<Greeting> greeting_;
};

} // namespace quorvel::cli
