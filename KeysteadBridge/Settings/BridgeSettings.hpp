#pragma once

#include "Platform/CodeSigning/CodeSigningProviding.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/ProcessInfo/ProcessTable.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Posted when the SSH grants' settings or the remote approval switches change.
inline constexpr std::string_view sshJITSettingsChangedNotificationName =
    "app.quorvel.ssh-jit-settings.changed";

// The settings that the bridge, the SSH agent and the app share across
// processes, all kept in the user-defaults suite "app.quorvel": time-to-live
// values, the CLI-access switch, the remote approval switches and the marker
// of the running SSH agent. Stateless: every call reads the suite again, and
// no call reports an error (a missing or unreadable value gives its
// default; a failed write is logged).
class BridgeSettings {
public:
    static constexpr std::string_view suiteName = "app.quorvel";
    static constexpr std::string_view appBundleIdentifier = "app.quorvel";

    static constexpr std::string_view cliSessionTTLKey = "cliSessionTTL";
    static constexpr std::string_view sshSessionTTLKey = "sshSessionTTL";
    static constexpr std::string_view mcpAdmissionTTLKey = "mcpAdmissionTTL";
    static constexpr std::string_view mcpAdmissionMaximumTTLKey = "mcpAdmissionMaximumTTL";
    static constexpr std::string_view cliAccessEnabledKey = "cliAccessEnabled";
    static constexpr std::string_view remoteApprovalPendingLegacyConsentKey =
        "remoteApprovalPendingLegacyConsent";
    static constexpr std::string_view remoteApprovalLegacyMigrationDoneKey =
        "remoteApprovalLegacyMigrationDone";
    static constexpr std::string_view legacyRemoteApprovalKey = "iCloudKeychainSyncEnabled";
    static constexpr std::string_view remoteSSHApprovalEnabledKey = "remoteSSHApprovalEnabled";
    static constexpr std::string_view sshRuntimeMarkerKey = "sshJITRuntimeMarker";

    // Seconds.
    static constexpr double defaultCLISessionTTL = 15;
    static constexpr double defaultSSHSessionTTL = 1800;
    static constexpr double defaultMCPAdmissionTTL = 1800;
    static constexpr double maximumTTL = 86400;

    // The object of the settings-changed notification these switches post.
    static constexpr std::string_view settingsChangedNotificationObject = "app.quorvel.remote-pairing";
    // The role variable of the background roles.
    static constexpr std::string_view roleVariable = "QUORVEL_ROLE";
    // The only code that may have written a live SSH runtime marker: the
    // background helper, in the SSH-agent role.
    static constexpr std::string_view sshRuntimeCodeIdentifier = "app.quorvel.headless";
    static constexpr std::string_view sshAgentRole = "ssh-agent";

    // The settings store of a process: its standard defaults in the app,
    // whose standard domain is the shared suite, and the suite itself,
    // opened beside them, everywhere else.
    class Defaults {
    public:
        platform::UserDefaults& get() const noexcept { return *defaults_; }
        platform::UserDefaults* operator->() const noexcept { return defaults_; }
        bool isStandard() const noexcept { return owned_ == nullptr; }

    private:
        friend class BridgeSettings;
        explicit Defaults(platform::UserDefaults& standard) : defaults_(&standard) {}
        explicit Defaults(std::unique_ptr<platform::UserDefaults> suite)
            : owned_(std::move(suite)), defaults_(owned_.get()) {}

        std::unique_ptr<platform::UserDefaults> owned_;
        platform::UserDefaults* defaults_;
    };

    static Defaults defaults(std::optional<std::string_view> bundleIdentifier,
                             platform::UserDefaults& standard);
    // Picks up what another process wrote.
    static void synchronizeSharedDefaults(platform::UserDefaults& defaults);

    // The default when the key is absent, zero or not a number; 86400 for a
    // negative value; otherwise the value, at most 86400.
    static double ttl(std::string_view key, platform::UserDefaults& defaults, double defaultSeconds);
    static double cliSessionTTL(platform::UserDefaults& defaults);
    static double sshSessionTTL(platform::UserDefaults& defaults);
    // The admission time-to-live, at most the admission maximum.
    static double mcpAdmissionTTL(platform::UserDefaults& defaults);
    static bool isCLIAccessEnabled(platform::UserDefaults& defaults);

    // Off while an upgraded installation waits for the user's consent; on
    // once the legacy migration is done; else the legacy switch.
    static bool isRemoteApprovalEnabled(platform::UserDefaults& defaults);
    static void setRemoteApprovalLegacyConsent(bool pending, platform::UserDefaults& defaults,
                                               platform::DistributedNotificationCenter& notifications);
    static void disableRemoteSSHApproval(platform::UserDefaults& defaults,
                                         platform::DistributedNotificationCenter& notifications);

    using StartTimeProbe = std::function<std::optional<std::uint64_t>(platform::ProcessID)>;
    using CodeIdentityProbe = std::function<std::optional<platform::CodeIdentity>(platform::ProcessID)>;
    using RoleProbe = std::function<std::optional<std::string>(platform::ProcessID)>;
    using TeamProbe = std::function<std::optional<std::string>()>;

    // What the SSH runtime check asks of processes; tests hand in substitutes.
    struct RuntimeProbes {
        StartTimeProbe startTime;
        CodeIdentityProbe codeIdentity;
        RoleProbe role;
        TeamProbe ownTeam;
    };
    static RuntimeProbes systemProbes(const platform::ProcessTable& processes,
                                      const platform::CodeSigningProviding& codeSigning);

    // Records that the SSH agent of this runtime generation runs as `pid`.
    // Without a start time the process's own is read; when that cannot be
    // read nothing is written.
    static void sshRuntimeMarker(const platform::Uuid& generation, platform::ProcessID pid,
                                 std::optional<std::int64_t> processStartTimeSeconds,
                                 platform::UserDefaults& defaults, const StartTimeProbe& startTime);
    // The generation of the SSH agent that runs now: the marker's, when its
    // process still runs with the recorded start time, is the background
    // helper of our own team and runs in the SSH-agent role.
    static std::optional<platform::Uuid> currentSSHRuntimeGeneration(platform::UserDefaults& defaults,
                                                                     const RuntimeProbes& probes);

    // The "QUORVEL_ROLE" of another process's environment.
    static std::optional<std::string> processRole(platform::ProcessID pid,
                                                  const platform::ProcessTable& processes);

    BridgeSettings() = delete;
};

} // namespace quorvel
