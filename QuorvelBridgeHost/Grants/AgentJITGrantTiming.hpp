#pragma once

#include "QuorvelBridgeHost/Grants/AgentJITScopeResolution.hpp"

#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What is frozen when an approval is asked for, and the comparisons made
// after it, so that grants are made only for exactly what was approved.
namespace quorvel {

// How long a request may wait for approval.
inline constexpr std::int64_t agentJITRequestApprovalWindowMilliseconds = 90'000;
inline constexpr std::int64_t agentJITLongestGrantMilliseconds = 86'400'000;
// 9999-12-31T23:59:59.999Z; every time of a request stays at or below it.
inline constexpr std::int64_t agentJITLatestMilliseconds = 253'402'300'799'999;

// One pending item, reduced to what authorises it.
struct AgentJITLocalItemAuthority {
    std::string type;
    std::string id;
    std::optional<std::string> folderPath;

    friend bool operator==(const AgentJITLocalItemAuthority&, const AgentJITLocalItemAuthority&) = default;
};

struct AgentJITLocalResolutionAuthority {
    AgentJITFolderScope scope;
    std::vector<AgentJITLocalItemAuthority> requestedItems;

    friend bool operator==(const AgentJITLocalResolutionAuthority&,
                           const AgentJITLocalResolutionAuthority&) = default;
};

// The request facts frozen for the check after approval. Names and
// environment tags are not part of them.
struct AgentJITLocalAuthoritySnapshot {
    platform::Uuid bridgeRequestID;
    std::int64_t requestIssuedAtMilliseconds = 0;
    AgentJITCallerFingerprint callerFingerprint;
    std::vector<AgentJITCapability> capabilities;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::int64_t grantExpiresAtMilliseconds = 0;
    std::vector<AgentJITLocalResolutionAuthority> pendingResolutions;

    static AgentJITLocalAuthoritySnapshot
    make(platform::Uuid bridgeRequestID, std::int64_t requestIssuedAtMilliseconds,
         AgentJITCallerFingerprint callerFingerprint, std::vector<AgentJITCapability> capabilities,
         std::optional<EnvironmentAccessScope> environmentScope, std::int64_t grantExpiresAtMilliseconds,
         const std::vector<AgentJITScopeResolution>& pendingResolutions);

    // Everything but the caller, which is compared after approval with the
    // looser AgentJITCallerFingerprint::isConsistent.
    static bool hasSameAuthority(const AgentJITLocalAuthoritySnapshot& a,
                                 const AgentJITLocalAuthoritySnapshot& b);

    friend bool operator==(const AgentJITLocalAuthoritySnapshot&,
                           const AgentJITLocalAuthoritySnapshot&) = default;
};

// One resolved scope after approval, and who approved it.
struct AgentJITApprovedResolution {
    AgentJITScopeResolution resolution;
    RemoteJITApprovalSource source;
    // Becomes the grant's approvedBy.
    std::string attribution;
    // The signed request sent to the paired phone for this scope, if any.
    std::optional<RemoteJITApprovalRequest> remoteRequest;
};

// Whether every approval the phone gave still describes the current state
// exactly; approvals made on this computer pass as they are.
bool agentJITRemoteApprovalsMatch(const std::vector<AgentJITApprovedResolution>& approved,
                                  const platform::Uuid& bridgeRequestID,
                                  std::int64_t requestIssuedAtMilliseconds,
                                  std::int64_t grantExpiresAtMilliseconds,
                                  const AgentJITCallerFingerprint& callerFingerprint,
                                  const std::vector<AgentJITCapability>& capabilities,
                                  const std::optional<EnvironmentAccessScope>& environmentScope,
                                  const std::vector<AgentJITScopeResolution>& current);

// The request the paired phone is sent for one resolution; throws
// RemoteJITApprovalValidationError for an item or field the phone's form
// refuses.
RemoteJITApprovalDescriptorInput remoteJITApprovalDescriptorInput(
    const platform::Uuid& bridgeRequestID, std::int64_t requestIssuedAtMilliseconds,
    std::int64_t grantExpiresAtMilliseconds, const AgentJITCallerFingerprint& callerFingerprint,
    const std::vector<AgentJITCapability>& capabilities,
    const std::optional<EnvironmentAccessScope>& environmentScope, const AgentJITScopeResolution& resolution);

struct AgentJITGrantTiming {
    std::int64_t requestIssuedAtMilliseconds = 0;
    std::int64_t requestExpiresAtMilliseconds = 0;
    std::int64_t grantExpiresAtMilliseconds = 0;

    friend bool operator==(const AgentJITGrantTiming&, const AgentJITGrantTiming&) = default;
};

// Whole milliseconds since 1970, truncated; none before 1970 or past the
// latest time.
std::optional<std::int64_t> agentJITMilliseconds(platform::Date date);
// None unless the lifetime is 1 ms to 24 hours once truncated and every time
// stays below the latest one.
std::optional<AgentJITGrantTiming> agentJITGrantTiming(platform::Date now, double lifetimeSeconds);
// The same from an issue time already in milliseconds. (The system clock
// ends in 2262, long before the latest time, which only this form reaches.)
std::optional<AgentJITGrantTiming> agentJITGrantTiming(std::int64_t issuedAtMilliseconds,
                                                       double lifetimeSeconds);

// When a grant approved at `approvedAtMilliseconds` ends: its whole lifetime
// from the approval, however long the person took to read the panel within
// the request's window. None for an approval outside that window, or an end
// past the latest time.
std::optional<std::int64_t> agentJITGrantEnd(const AgentJITGrantTiming& timing,
                                             std::int64_t approvedAtMilliseconds);

} // namespace quorvel
