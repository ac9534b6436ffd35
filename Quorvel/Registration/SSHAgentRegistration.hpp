#pragma once

#include "Platform/ServiceManagement/UserServiceManager.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Installs, keeps current, repairs and removes the SSH agent's user units:
// the service manager owns the socket ~/.quorvel/agent.sock and starts the
// background helper in the SSH-agent role when a client connects. Behind the
// protection boundary the agent binds its socket in the install's socket
// folder itself, where the user's service manager cannot: its service then
// starts with the user's session. It also remembers whether the user wants
// the agent.
//
// The socket is never removed here, not even on unregistering: only the
// agent itself removes the socket it bound, so starting the app never takes
// a running agent's socket away.
//
// Nothing here reports a failure: a unit that cannot be written or enabled
// leaves the stored identity as it was, so the next start tries again.
class SSHAgentRegistration {
public:
    static constexpr std::string_view registeredPathKey = "SSHAgentRegistration.RegisteredAppPath";
    static constexpr std::string_view enabledKey = "SSHAgentRegistration.Enabled";
    static constexpr std::string_view helperFileIdentityKey = "SSHAgentRegistration.HelperFileIdentity";

    struct Collaborators {
        platform::UserServiceManager& serviceManager;
        // The app's standard defaults.
        platform::UserDefaults& standardDefaults;
        // The background helper of the install that runs now.
        std::filesystem::path helperPath;
        std::filesystem::path homeDirectory;
        // Behind the boundary: the socket the agent binds itself.
        std::optional<std::filesystem::path> protectedSocket{};
    };

    explicit SSHAgentRegistration(Collaborators collaborators);

    std::filesystem::path socketPath() const;
    // The unit that starts the agent (the socket; behind the boundary the
    // service): it stands for the whole registration.
    std::filesystem::path unitPath() const;
    std::string identity() const;

    // The stored wish; on first use, whether the units exist, which is then
    // stored.
    bool isEnabled();
    // True when the registration is current or was installed now.
    bool ensureRegistered();
    // A forced reinstall.
    bool repair();
    // Keeps the enabled flag and the helper's file identity.
    void unregister();
    bool bootstrap();
    bool bootout();
    void restartIfHelperChanged();

private:
    // The helper when it is an executable file.
    std::optional<std::filesystem::path> helper() const;
    void ensureAgentSocketDirectory() const;
    const std::string& activatedUnit() const;
    bool writeUnits();
    void storeRegistration();

    Collaborators collaborators_;
};

} // namespace quorvel
