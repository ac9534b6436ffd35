/*
 * Reads and writes the bridge's settings in user defaults, and decides whether a recorded SSH
 * runtime is still the live process it claims to be. Time limits pass through one reader that
 * replaces unusable values and caps large ones, while the CLI switch reads loosely typed values
 * and falls back to off. The approval setters write, synchronize and then post a notification, in
 * that order, so that a listener reading on the notification finds the new values. The runtime
 * marker is stored as JSON and yields its generation only after the process's start time, code
 * identity, role and team have been checked.
 */
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quorvel {

namespace json = platform::json;

namespace {

const platform::Log& settingsLog() {
    static const platform::Log instance("BridgeSettings");
    return instance;
}

// A failed save is only logged. Callers get no result, so they go on to synchronize and notify
// even when the old value is still stored.
void write(platform::UserDefaults& defaults, std::string_view key, platform::DefaultsValue value) {
    if (const auto error = defaults.set(key, std::move(value))) {
        settingsLog().error("Could not save the setting " + std::string(key) + ": " + error.message());
    }
}

// A stored value as a number, the way the platform's settings read one: a
// Boolean is 1 or 0, text holding a number is that number, and anything
// else is 0.
double numberValue(const platform::DefaultsValue& value) {
    if (const auto flag = value.as<bool>()) {
        return *flag ? 1 : 0;
    }
    if (const auto integer = value.as<std::int64_t>()) {
        return static_cast<double>(*integer);
    }
    if (const auto number = value.as<double>()) {
        return *number;
    }
    if (const auto text = value.as<std::string>()) {
        const std::string trimmed = platform::text::trimWhitespace(*text);
        char* end = nullptr;
        const double parsed = std::strtod(trimmed.c_str(), &end);
        // The whole text must be consumed: " 900 " is trimmed and reads as 900, while "30m" stops
        // at the "m" and falls through to 0.
        if (!trimmed.empty() && end == trimmed.c_str() + trimmed.size()) {
            return parsed;
        }
    }
    return 0;
}

// A stored value as a Boolean, the way the platform's settings read one: a
// number is true unless it is 0, text is "YES" or "true" against "NO" or
// "false" in any letter case, or a number; none when it is none of these.
std::optional<bool> booleanValue(const platform::DefaultsValue& value) {
    if (const auto flag = value.as<bool>()) {
        return *flag;
    }
    if (const auto integer = value.as<std::int64_t>()) {
        return *integer != 0;
    }
    if (const auto number = value.as<double>()) {
        // NaN compares unequal to 0 and would otherwise read as true; returning none leaves the
        // choice to the caller.
        return std::isnan(*number) ? std::nullopt : std::optional(*number != 0);
    }
    if (const auto text = value.as<std::string>()) {
        std::string word = platform::text::trimWhitespace(*text);
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (word == "yes" || word == "true") {
            return true;
        }
        if (word == "no" || word == "false") {
            return false;
        }
        // Reached when the text is none of the four words: "1" and "0.5" read as true, "0" as
        // false, and "2 days" as none because text is left over.
        char* end = nullptr;
        const double parsed = std::strtod(word.c_str(), &end);
        if (!word.empty() && end == word.c_str() + word.size() && !std::isnan(parsed)) {
            return parsed != 0;
        }
    }
    return std::nullopt;
}

bool boolValue(platform::UserDefaults& defaults, std::string_view key) {
    return defaults.value<bool>(key).value_or(false);
}

void postSettingsChanged(platform::DistributedNotificationCenter& notifications) {
    notifications.post(std::string(sshJITSettingsChangedNotificationName),
                       std::string(BridgeSettings::settingsChangedNotificationObject));
}

// The identifier and start time together name one process, since the system reuses identifiers.
// The start time is signed here but unsigned in the probes, so both writing and checking guard the
// conversion.
struct SSHRuntimeMarker {
    platform::Uuid generation;
    std::int32_t processID = 0;
    std::int64_t processStartTimeSeconds = 0;

    json::Json toJson() const {
        json::Json out = json::Json::object();
        out["generation"] = json::uuidValue(generation);
        out["processID"] = processID;
        out["processStartTimeSeconds"] = processStartTimeSeconds;
        return out;
    }

    static std::optional<SSHRuntimeMarker> decode(const platform::DefaultsData& bytes) {
        const auto value =
            json::tryParse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!value || !value->is_object()) {
            return std::nullopt;
        }
        try {
            const std::int64_t pid = json::requireInt64(*value, "processID");
            // Checked before narrowing: 4294967297 would otherwise wrap to 1 and point at an
            // unrelated process.
            if (pid < std::numeric_limits<std::int32_t>::min() ||
                pid > std::numeric_limits<std::int32_t>::max()) {
                return std::nullopt;
            }
            return SSHRuntimeMarker{json::requireUuid(*value, "generation"), static_cast<std::int32_t>(pid),
                                    json::requireInt64(*value, "processStartTimeSeconds")};
        } catch (const json::JsonError&) {
            return std::nullopt;
        }
    }
};

} // namespace

// The app itself uses its standard defaults. Other callers, including those with no bundle
// identifier, open the named suite in the same directory as the standard file, and fall back to
// the standard defaults when the suite is rejected as an invalid argument.
BridgeSettings::Defaults BridgeSettings::defaults(std::optional<std::string_view> bundleIdentifier,
                                                  platform::UserDefaults& standard) {
    if (bundleIdentifier == appBundleIdentifier) {
        return Defaults(standard);
    }
    try {
        return Defaults(std::make_unique<platform::UserDefaults>(std::string(suiteName),
                                                                 standard.filePath().parent_path()));
    } catch (const std::invalid_argument&) {
        return Defaults(standard);
    }
}

void BridgeSettings::synchronizeSharedDefaults(platform::UserDefaults& defaults) {
    defaults.synchronize();
}

// Unreadable text arrives from numberValue as 0, so it gives the default just as a missing value,
// 0 or NaN does. A negative value gives maximumTTL, and anything larger than maximumTTL, infinity
// included, is cut to it. The default is returned as passed, without the cap.
double BridgeSettings::ttl(std::string_view key, platform::UserDefaults& defaults, double defaultSeconds) {
    const auto stored = defaults.object(key);
    if (!stored) {
        return defaultSeconds;
    }
    const double seconds = numberValue(*stored);
    if (std::isnan(seconds) || seconds == 0) {
        return defaultSeconds;
    }
    if (seconds < 0) {
        return maximumTTL;
    }
    return std::min(seconds, maximumTTL);
}

double BridgeSettings::cliSessionTTL(platform::UserDefaults& defaults) {
    return ttl(cliSessionTTLKey, defaults, defaultCLISessionTTL);
}

double BridgeSettings::sshSessionTTL(platform::UserDefaults& defaults) {
    return ttl(sshSessionTTLKey, defaults, defaultSSHSessionTTL);
}

// The smaller of two settings wins: an admission time of 600 under a ceiling of 300 gives 300, if
// maximumTTL is no lower. A ceiling that is missing or 0 becomes maximumTTL and so does not
// shorten the admission time.
double BridgeSettings::mcpAdmissionTTL(platform::UserDefaults& defaults) {
    return std::min(ttl(mcpAdmissionTTLKey, defaults, defaultMCPAdmissionTTL),
                    ttl(mcpAdmissionMaximumTTLKey, defaults, maximumTTL));
}

bool BridgeSettings::isCLIAccessEnabled(platform::UserDefaults& defaults) {
    const auto stored = defaults.object(cliAccessEnabledKey);
    // A value that reads as no Boolean leaves the switch off, not on.
    return stored ? booleanValue(*stored).value_or(false) : true;
}

// Pending consent overrides everything else. Once the migration is marked done, the answer is yes
// without looking at the legacy key, which counts only before that.
bool BridgeSettings::isRemoteApprovalEnabled(platform::UserDefaults& defaults) {
    if (boolValue(defaults, remoteApprovalPendingLegacyConsentKey)) {
        return false;
    }
    if (boolValue(defaults, remoteApprovalLegacyMigrationDoneKey)) {
        return true;
    }
    return boolValue(defaults, legacyRemoteApprovalKey);
}

void BridgeSettings::setRemoteApprovalLegacyConsent(bool pending, platform::UserDefaults& defaults,
                                                    platform::DistributedNotificationCenter& notifications) {
    // Written before the migration flag: in the other order, a reader between the two writes could
    // see the migration done with no consent pending, and take remote approval as enabled.
    write(defaults, remoteApprovalPendingLegacyConsentKey, pending);
    write(defaults, remoteApprovalLegacyMigrationDoneKey, true);
    defaults.synchronize();
    postSettingsChanged(notifications);
}

void BridgeSettings::disableRemoteSSHApproval(platform::UserDefaults& defaults,
                                              platform::DistributedNotificationCenter& notifications) {
    write(defaults, remoteSSHApprovalEnabledKey, false);
    defaults.synchronize();
    postSettingsChanged(notifications);
}

// The probes capture both arguments by reference, so the process table and the code signing
// provider must outlive the returned value.
BridgeSettings::RuntimeProbes
BridgeSettings::systemProbes(const platform::ProcessTable& processes,
                             const platform::CodeSigningProviding& codeSigning) {
    return {
        [&processes](platform::ProcessID pid) { return processes.startTime(pid); },
        [&codeSigning](platform::ProcessID pid) { return codeSigning.validatedCodeIdentity(pid); },
        [&processes](platform::ProcessID pid) { return processRole(pid, processes); },
        [&codeSigning] { return codeSigning.currentTeamIdentifier(); },
    };
}

// A start time passed in is stored as given; otherwise it is measured. When it can't be measured
// or doesn't fit a signed 64-bit number, nothing is written and an earlier marker stays in place.
void BridgeSettings::sshRuntimeMarker(const platform::Uuid& generation, platform::ProcessID pid,
                                      std::optional<std::int64_t> processStartTimeSeconds,
                                      platform::UserDefaults& defaults, const StartTimeProbe& startTime) {
    if (!processStartTimeSeconds) {
        const auto measured = startTime ? startTime(pid) : std::nullopt;
        if (!measured || *measured > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return;
        }
        processStartTimeSeconds = static_cast<std::int64_t>(*measured);
    }
    const std::string encoded =
        json::dump(SSHRuntimeMarker{generation, pid, *processStartTimeSeconds}.toJson());
    write(defaults, sshRuntimeMarkerKey, platform::DefaultsData(encoded.begin(), encoded.end()));
    defaults.synchronize();
}

// A missing probe counts as a failed check, so an empty function can only lead to no generation,
// never to a skipped test.
std::optional<platform::Uuid> BridgeSettings::currentSSHRuntimeGeneration(platform::UserDefaults& defaults,
                                                                          const RuntimeProbes& probes) {
    const auto stored = defaults.value<platform::DefaultsData>(sshRuntimeMarkerKey);
    if (!stored) {
        return std::nullopt;
    }
    const auto marker = SSHRuntimeMarker::decode(*stored);
    if (!marker) {
        return std::nullopt;
    }
    // The identifier may since belong to another process.
    const auto started = probes.startTime ? probes.startTime(marker->processID) : std::nullopt;
    // The sign is tested before the cast, because a stored -1 would turn into the largest unsigned
    // value instead of being refused.
    if (!started || marker->processStartTimeSeconds < 0 ||
        *started != static_cast<std::uint64_t>(marker->processStartTimeSeconds)) {
        return std::nullopt;
    }
    const auto identity = probes.codeIdentity ? probes.codeIdentity(marker->processID) : std::nullopt;
    if (!identity || identity->identifier != sshRuntimeCodeIdentifier) {
        return std::nullopt;
    }
    const auto role = probes.role ? probes.role(marker->processID) : std::nullopt;
    if (role != sshAgentRole) {
        return std::nullopt;
    }
    // With no team of its own the caller gets no generation, so two absent teams can't pass as a
    // match.
    const auto ownTeam = probes.ownTeam ? probes.ownTeam() : std::nullopt;
    if (!ownTeam || *ownTeam != identity->teamIdentifier) {
        return std::nullopt;
    }
    return marker->generation;
}

std::optional<std::string> BridgeSettings::processRole(platform::ProcessID pid,
                                                       const platform::ProcessTable& processes) {
    // An unreadable environment and an unset role variable both give none, which
    // currentSSHRuntimeGeneration treats as a wrong role.
    const auto environment = processes.environment(pid);
    if (!environment) {
        return std::nullopt;
    }
    const auto found = environment->find(roleVariable);
    return found == environment->end() ? std::nullopt : std::optional(found->second);
}

} // namespace quorvel
