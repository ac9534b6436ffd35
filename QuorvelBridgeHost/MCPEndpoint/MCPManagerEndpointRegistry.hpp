#pragma once

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagerEndpoint.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvel {

// Where the app's MCP manager can be reached: at most one registration, made
// by the app over one bridge connection and dropped with that connection.
// The last registration wins. Safe from any thread.
class MCPManagerEndpointRegistry {
public:
    enum class Error { unauthorized, unavailable };

    using Recognition = std::function<bool(const std::optional<CallerIdentity>&)>;
    // Who the app and the command-line tool are. By default by the
    // identifier their code identity carries; a bridge without a code
    // identity of its own (a development install) knows them by the
    // executables its install placed, as it knows its other clients.
    struct Clients {
        Recognition isApp = &MCPManagerEndpointRegistry::isApp;
        Recognition isCommandLineTool = &MCPManagerEndpointRegistry::isCommandLineTool;
    };

    MCPManagerEndpointRegistry() = default;
    explicit MCPManagerEndpointRegistry(Clients clients) : clients_(std::move(clients)) {}

    struct Registration {
        MCPManagerEndpoint endpoint;
        std::int32_t ownerProcessID = 0;
        std::uint64_t connectionID = 0;
    };

    static constexpr std::string_view appIdentifier = "app.quorvel";

    // Stores the endpoint when the caller is the app; unauthorized otherwise.
    std::optional<Error> registerEndpoint(const MCPManagerEndpoint& endpoint,
                                          const std::optional<CallerIdentity>& caller,
                                          std::uint64_t connectionID);
    // The app always; the command-line tool while CLI access is on.
    std::optional<MCPManagerEndpoint> endpoint(const std::optional<CallerIdentity>& caller,
                                               bool cliAccessAllowed, Error& error) const;
    // Forgets the registration only when it was made over this connection.
    void clear(std::uint64_t connectionID);

    // By identifier alone.
    static bool isApp(const std::optional<CallerIdentity>& caller);
    static bool isCommandLineTool(const std::optional<CallerIdentity>& caller);
    // As this registry's clients are recognised.
    bool recognisesApp(const std::optional<CallerIdentity>& caller) const { return clients_.isApp(caller); }

private:
    Clients clients_;
    mutable std::mutex mutex_;
    std::optional<Registration> registration_;
};

} // namespace quorvel
