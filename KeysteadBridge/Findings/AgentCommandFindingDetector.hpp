#pragma once

#include "KeysteadBridge/Findings/AgentCommandFinding.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

struct AgentJITGrant;
struct AgentCommandEvent;
struct AgentFileActivityEvent;
struct BridgeAuditRecord;
struct AgentNetworkActivityRunSnapshot;

// Whether a file is of a kind that usually holds secrets, from its name
// alone.
namespace AgentSecretPathPolicy {
// ".env" or ".env.<more>", but no shared template (".example", ".sample",
// ".template", ".dist"); the name is already lower-cased.
bool isEnvironmentFileName(std::string_view lowercasedName);
// An env file, .envrc, .netrc, a .pem/.p12/.pfx file or an SSH private key.
bool isSecretPath(std::string_view path);
} // namespace AgentSecretPathPolicy

// Turns what was recorded of agent JIT grants into findings. Reads the file
// system only to compare working directories; holds no state.
namespace AgentCommandFindingDetector {

inline constexpr double lookbackInterval = 2'592'000;
inline constexpr double hookCorroborationWindow = 10;

// The classifiers of one recorded command, on its text alone.
std::optional<std::string> quoteTrimmed(const std::optional<std::string>& text);
std::vector<std::string> trimmedCommandTokens(std::string_view text);
std::vector<std::string> eventCommandTokens(const AgentCommandEvent& event);
std::optional<std::string> commandName(const std::optional<std::string>& text);
// quorvel get|read|load|inject …
bool isDirectSecretReadCommand(const AgentCommandEvent& event);
// env, printenv, or a file reader (cat, source, ".", …) given an env file.
bool isEnvironmentExposureCommand(const AgentCommandEvent& event);
bool isDirectSecretReadAudit(const BridgeAuditRecord& record);

// What of a grant decides which recorded commands belong to it.
struct GrantMatchKey {
    platform::Uuid id;
    std::optional<std::string> contextPlatform;
    std::optional<std::string> contextSessionID;
    std::optional<std::string> contextTurnID;
    std::optional<std::string> contextAgentID;
    std::optional<std::string> contextToolUseID;
    bool isMCPContext = false;
    std::optional<std::string> sessionScope;
    std::optional<std::string> workingDirectory;

    explicit GrantMatchKey(const AgentJITGrant& grant);
};

std::optional<std::string> normalizedClientPlatform(const std::optional<std::string>& value);
std::optional<std::string> normalizedWorkingDirectory(const std::optional<std::string>& value);
// By the grant's id; else by the agent context (session, or in an MCP
// context every id both sides carry); else by terminal session and folder.
// Test hook: the detector judges with facts it works out once per event.
bool eventBelongsToGrant(const AgentCommandEvent& event, const GrantMatchKey& key);
// Whether the client is one that reports a hook event beside the command
// process monitoring saw (claude-code, copilot, antigravity).
bool hasHookCapableClient(const AgentCommandEvent& event, const AgentJITGrant& grant);
std::string commandIdentityKey(const AgentCommandEvent& event);

// The hook-captured events by command text and by identity, built once per
// detector call; each list oldest first, so that a corroboration looks only
// at the hook events within its window.
struct HookEventIndex {
    std::unordered_map<std::string, std::vector<const AgentCommandEvent*>> byCommand;
    std::unordered_map<std::string, std::vector<const AgentCommandEvent*>> byIdentity;
    // Points into `events`, which must outlive it.
    explicit HookEventIndex(const std::vector<AgentCommandEvent>& events);
};
// Test hook: as eventBelongsToGrant.
bool hasCorroboratingHookEvent(const AgentCommandEvent& event, const GrantMatchKey& key,
                               const HookEventIndex& index);

// The grants still active, or ended within the look-back before `now`,
// pointing into `grants`.
std::vector<const AgentJITGrant*> grantsToInspect(const std::vector<AgentJITGrant>& grants,
                                                  platform::Date now);

// Ports whose services speak without encryption: 20, 21, 23, 80, 110, 143
// and 389, TCP and UDP alike.
bool isCleartextServicePort(std::uint16_t port) noexcept;

// The findings of any grants over these lists, with what all grants share
// worked out now, before the grants are known: the call it gives may be
// made later and more than once, with the grants to inspect and the date.
// It points into the lists, which must outlive it.
using GrantsFindings = std::function<std::vector<AgentCommandFinding>(
    const std::vector<AgentJITGrant>& grants, platform::Date now)>;
GrantsFindings findingsOver(const std::vector<AgentCommandEvent>& commandEvents,
                            const std::vector<AgentFileActivityEvent>& fileActivityEvents,
                            const std::vector<AgentNetworkActivityRunSnapshot>& networkSnapshots,
                            const std::vector<BridgeAuditRecord>& auditRecords);

// The findings of every grant to inspect, oldest first.
std::vector<AgentCommandFinding>
findings(const std::vector<AgentJITGrant>& grants, const std::vector<AgentCommandEvent>& commandEvents,
         const std::vector<AgentFileActivityEvent>& fileActivityEvents,
         const std::vector<AgentNetworkActivityRunSnapshot>& networkSnapshots,
         const std::vector<BridgeAuditRecord>& auditRecords, platform::Date now);
std::vector<AgentCommandFinding> findings(const std::vector<AgentJITGrant>& grants,
                                          const std::vector<AgentCommandEvent>& commandEvents,
                                          const std::vector<AgentFileActivityEvent>& fileActivityEvents,
                                          const std::vector<BridgeAuditRecord>& auditRecords,
                                          platform::Date now);
std::vector<AgentCommandFinding> findings(const std::vector<AgentJITGrant>& grants,
                                          const std::vector<AgentCommandEvent>& commandEvents,
                                          const std::vector<BridgeAuditRecord>& auditRecords,
                                          platform::Date now);
// One grant's findings, whatever its age.
std::vector<AgentCommandFinding>
findings(const AgentJITGrant& grant, const std::vector<AgentCommandEvent>& commandEvents,
         const std::vector<AgentFileActivityEvent>& fileActivityEvents,
         const std::vector<AgentNetworkActivityRunSnapshot>& networkSnapshots,
         const std::vector<BridgeAuditRecord>& auditRecords);
std::vector<AgentCommandFinding> findings(const AgentJITGrant& grant,
                                          const std::vector<AgentCommandEvent>& commandEvents,
                                          const std::vector<AgentFileActivityEvent>& fileActivityEvents,
                                          const std::vector<BridgeAuditRecord>& auditRecords);

} // namespace AgentCommandFindingDetector

} // namespace quorvel
