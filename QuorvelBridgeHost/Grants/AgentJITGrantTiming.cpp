/*
 * Reduces times to whole milliseconds since 1970, derives from them when a request and its grant
 * end, and checks that what a phone approved is still what would be asked for now. Timing starts
 * from an issue time and a lifetime; once an approval arrives, agentJITGrantEnd moves that
 * lifetime to start at the moment of approval. The descriptor input a request carries and the one
 * an approval is compared with come from the same helper, so the two cannot be built by different
 * rules. Bad times come back as an empty optional, while an item that cannot be described to the
 * phone throws.
 */
#include "QuorvelBridgeHost/Grants/AgentJITGrantTiming.hpp"

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

// The match is exact and case-sensitive: "ssh" gives a kind, "SSH" gives none. A type added here
// also becomes acceptable in rebuiltInput, which throws for those without a kind.
std::optional<RemoteJITApprovalItemKind> remoteKind(std::string_view type) {
    if (type == "password") {
        return RemoteJITApprovalItemKind::password;
    }
    if (type == "api-key") {
        return RemoteJITApprovalItemKind::apiKey;
    }
    if (type == "certificate") {
        return RemoteJITApprovalItemKind::certificate;
    }
    if (type == "note") {
        return RemoteJITApprovalItemKind::note;
    }
    if (type == "ssh") {
        return RemoteJITApprovalItemKind::ssh;
    }
    return std::nullopt;
}

// Keeps type, id and folder path of each item but not its name, so a renamed item yields an equal
// authority. The order of resolutions and items is carried over as given.
std::vector<AgentJITLocalResolutionAuthority>
authoritiesOf(const std::vector<AgentJITScopeResolution>& resolutions) {
    std::vector<AgentJITLocalResolutionAuthority> authorities;
    for (const auto& resolution : resolutions) {
        AgentJITLocalResolutionAuthority authority{resolution.scope, {}};
        for (const auto& item : resolution.requestedItems) {
            authority.requestedItems.push_back({item.type, item.id, item.folderPath});
        }
        authorities.push_back(std::move(authority));
    }
    return authorities;
}

// The request the phone would have been sent for `resolution` now.
RemoteJITApprovalDescriptorInput rebuiltInput(const platform::Uuid& bridgeRequestID, std::int64_t issuedAt,
                                              std::int64_t grantExpiresAt,
                                              const AgentJITCallerFingerprint& caller,
                                              const std::vector<AgentJITCapability>& capabilities,
                                              const std::optional<EnvironmentAccessScope>& environmentScope,
                                              const AgentJITScopeResolution& resolution) {
    std::vector<RemoteJITApprovalItemReference> items;
    for (const auto& item : resolution.requestedItems) {
        const auto kind = remoteKind(item.type);
        const auto id = platform::Uuid::parse(item.id);
        // The kind is tested before the id, so an item with both wrong is reported for its kind.
        // One bad item fails the whole request; none is dropped silently, which would have the
        // phone approve less than was asked.
        if (!kind) {
            throw RemoteJITApprovalValidationError(RemoteJITApprovalValidationError::Case::invalidItems,
                                                   "an item of a kind the phone does not know");
        }
        if (!id) {
            throw RemoteJITApprovalValidationError(RemoteJITApprovalValidationError::Case::invalidItems,
                                                   "an item without an identifier");
        }
        items.push_back(RemoteJITApprovalItemReference::make(*id, *kind, item.name, item.folderPath));
    }
    return RemoteJITApprovalDescriptorInput::make(bridgeRequestID, issuedAt, caller, capabilities,
                                                  resolution.scope, environmentScope, std::move(items),
                                                  grantExpiresAt);
}

} // namespace

// Throws RemoteJITApprovalValidationError for an item of unknown kind or with an id that is not a
// UUID.
RemoteJITApprovalDescriptorInput remoteJITApprovalDescriptorInput(
    const platform::Uuid& bridgeRequestID, std::int64_t requestIssuedAtMilliseconds,
    std::int64_t grantExpiresAtMilliseconds, const AgentJITCallerFingerprint& callerFingerprint,
    const std::vector<AgentJITCapability>& capabilities,
    const std::optional<EnvironmentAccessScope>& environmentScope,
    const AgentJITScopeResolution& resolution) {
    return rebuiltInput(bridgeRequestID, requestIssuedAtMilliseconds, grantExpiresAtMilliseconds,
                        callerFingerprint, capabilities, environmentScope, resolution);
}

AgentJITLocalAuthoritySnapshot AgentJITLocalAuthoritySnapshot::make(
    platform::Uuid bridgeRequestID, std::int64_t requestIssuedAtMilliseconds,
    AgentJITCallerFingerprint callerFingerprint, std::vector<AgentJITCapability> capabilities,
    std::optional<EnvironmentAccessScope> environmentScope, std::int64_t grantExpiresAtMilliseconds,
    const std::vector<AgentJITScopeResolution>& pendingResolutions) {
    return {bridgeRequestID,
            requestIssuedAtMilliseconds,
            std::move(callerFingerprint),
            std::move(capabilities),
            std::move(environmentScope),
            grantExpiresAtMilliseconds,
            authoritiesOf(pendingResolutions)};
}

bool AgentJITLocalAuthoritySnapshot::hasSameAuthority(const AgentJITLocalAuthoritySnapshot& a,
                                                      const AgentJITLocalAuthoritySnapshot& b) {
    return a.bridgeRequestID == b.bridgeRequestID &&
           a.requestIssuedAtMilliseconds == b.requestIssuedAtMilliseconds &&
           a.capabilities == b.capabilities && a.environmentScope == b.environmentScope &&
           a.grantExpiresAtMilliseconds == b.grantExpiresAtMilliseconds &&
           a.pendingResolutions == b.pendingResolutions;
}

// Pairs approvals with resolutions by position, so both lists must be in the same order. Approvals
// from any source other than the paired iPhone are passed over here, and two empty lists match.
bool agentJITRemoteApprovalsMatch(const std::vector<AgentJITApprovedResolution>& approved,
                                  const platform::Uuid& bridgeRequestID, std::int64_t issuedAt,
                                  std::int64_t grantExpiresAt, const AgentJITCallerFingerprint& caller,
                                  const std::vector<AgentJITCapability>& capabilities,
                                  const std::optional<EnvironmentAccessScope>& environmentScope,
                                  const std::vector<AgentJITScopeResolution>& current) {
    // Must come first: the loop indexes `current` with positions taken from `approved`.
    if (approved.size() != current.size()) {
        return false;
    }
    for (std::size_t index = 0; index < approved.size(); ++index) {
        const auto& approval = approved[index];
        if (approval.source.kind != RemoteJITApprovalSource::Kind::pairedIPhone) {
            continue;
        }
        if (!approval.remoteRequest) {
            return false;
        }
        try {
            if (approval.remoteRequest->descriptor.normalizedInput !=
                rebuiltInput(bridgeRequestID, issuedAt, grantExpiresAt, caller, capabilities,
                             environmentScope, current[index])) {
                return false;
            }
        } catch (const RemoteJITApprovalValidationError&) {
            return false;
        }
    }
    return true;
}

// Fractions of a millisecond are cut off, not rounded: 12.3456 seconds gives 12345. Dates before
// 1970 give nothing.
std::optional<std::int64_t> agentJITMilliseconds(platform::Date date) {
    const double seconds = platform::secondsSince1970(date);
    if (!std::isfinite(seconds) || seconds < 0) {
        return std::nullopt;
    }
    const double milliseconds = std::trunc(seconds * 1000);
    // A finite number of seconds can still become infinite when multiplied. The upper bound has to
    // be checked before the cast, since converting an out-of-range double to an integer is
    // undefined.
    if (!std::isfinite(milliseconds) || milliseconds > static_cast<double>(agentJITLatestMilliseconds)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(milliseconds);
}

std::optional<AgentJITGrantTiming> agentJITGrantTiming(platform::Date now, double lifetimeSeconds) {
    const auto issuedAt = agentJITMilliseconds(now);
    if (!issuedAt) {
        return std::nullopt;
    }
    return agentJITGrantTiming(*issuedAt, lifetimeSeconds);
}

// Issued at 1,000,000 with a lifetime of 90.5 seconds, the grant expires at 1,090,500; the
// request's own expiry depends on the approval window alone, not on the lifetime.
std::optional<AgentJITGrantTiming> agentJITGrantTiming(std::int64_t issuedAtMilliseconds,
                                                       double lifetimeSeconds) {
    const std::optional<std::int64_t> issuedAt = issuedAtMilliseconds;
    if (issuedAtMilliseconds < 0 || issuedAtMilliseconds > agentJITLatestMilliseconds ||
        !std::isfinite(lifetimeSeconds) || lifetimeSeconds < 0) {
        return std::nullopt;
    }
    const double scaled = lifetimeSeconds * 1000;
    if (!std::isfinite(scaled)) {
        return std::nullopt;
    }
    const double lifetime = std::trunc(scaled);
    // Tested after truncation, so a lifetime of 0.0005 seconds becomes 0 and is refused, while
    // 0.0015 becomes 1 and is accepted.
    if (lifetime < 1 || lifetime > static_cast<double>(agentJITLongestGrantMilliseconds)) {
        return std::nullopt;
    }
    // Both sums are far from overflowing: the issue time is at most the
    // latest millisecond and the additions at most a day.
    const std::int64_t requestExpiresAt = *issuedAt + agentJITRequestApprovalWindowMilliseconds;
    const std::int64_t grantExpiresAt = *issuedAt + static_cast<std::int64_t>(lifetime);
    if (requestExpiresAt > agentJITLatestMilliseconds || grantExpiresAt > agentJITLatestMilliseconds) {
        return std::nullopt;
    }
    return AgentJITGrantTiming{*issuedAt, requestExpiresAt, grantExpiresAt};
}

// The grant keeps its full lifetime however late the approval came. Issued at 1,000,000 and
// expiring at 1,600,000, it ends at 1,630,000 when approved at 1,030,000 with the window still
// open. The window is half-open: approval at the issue time counts, approval at the expiry time
// does not.
std::optional<std::int64_t> agentJITGrantEnd(const AgentJITGrantTiming& timing,
                                             std::int64_t approvedAtMilliseconds) {
    if (approvedAtMilliseconds < timing.requestIssuedAtMilliseconds ||
        approvedAtMilliseconds >= timing.requestExpiresAtMilliseconds) {
        return std::nullopt;
    }
    // Far from overflowing: both times lie within the request's window and
    // the lifetime is at most a day.
    const std::int64_t end =
        approvedAtMilliseconds + (timing.grantExpiresAtMilliseconds - timing.requestIssuedAtMilliseconds);
    // Checked again because the end moves later by the time spent waiting for approval, and so can
    // pass a limit that the original expiry met.
    if (end > agentJITLatestMilliseconds) {
        return std::nullopt;
    }
    return end;
}

} // namespace quorvel
