/*
 * Decides which command events, process tree runs and network snapshots belong to a grant, and
 * returns them oldest first. A recorded grant id is enough on its own; command events can also
 * match through the agent's runtime context, and process captures and tree runs through the
 * platform, terminal scope and folder that were observed. Network snapshots match by id alone. A
 * separate query drops process events that are already recorded. Nothing here keeps state, so
 * every result depends only on the arguments.
 */
#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentObservedContextMatching.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"
#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

namespace quorvel {

namespace {

// Turns a missing value and a blank one into the same empty string, so callers need just one
// empty() test for "unknown".
std::string trimmed(const std::optional<std::string>& value) {
    return value ? platform::text::trimWhitespace(*value) : std::string();
}

// Works on the text alone and never asks the disk, so symbolic links are not resolved.
// lexically_normal keeps a trailing slash, hence the loop: "/w/app/../lib/" becomes "/w/lib/" and
// then "/w/lib". The size check keeps the root "/" from shrinking to nothing.
std::string standardized(const std::string& path) {
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

// The grant's agent context compared pair by pair; an MCP proxy context
// needs one pair present on both sides and none that differs.
bool contextMatches(const std::optional<std::string>& platform, const std::optional<std::string>& sessionID,
                    const std::optional<std::string>& turnID, const std::optional<std::string>& agentID,
                    const std::optional<std::string>& toolUseID, const AgentRuntimeContext& context) {
    const std::optional<std::string> mine = normalizedAgentPlatform(platform);
    const std::optional<std::string> theirs = normalizedAgentPlatform(context.platform());
    // An unknown platform on either side counts as a mismatch, not as a wildcard.
    if (!mine || !theirs || *mine != *theirs) {
        return false;
    }
    if (isMCPProxyContext(context.agentType(), context.sessionID())) {
        const std::pair<const std::optional<std::string>*, const std::optional<std::string>*> pairs[] = {
            {&sessionID, &context.sessionID()},
            {&turnID, &context.turnID()},
            {&agentID, &context.agentID()},
            {&toolUseID, &context.toolUseID()},
        };
        // Records that at least one pair was really compared. Without it a context whose ids are
        // all blank would match every event of the same platform. For example, a blank turn is
        // skipped and equal tool ids "t9" give true, but turns "a" and "b" give false even if the
        // tool ids agree.
        bool compared = false;
        for (const auto& [left, right] : pairs) {
            const std::string a = trimmed(*left);
            const std::string b = trimmed(*right);
            if (a.empty() || b.empty()) {
                continue;
            }
            if (a != b) {
                return false;
            }
            compared = true;
        }
        return compared;
    }
    // Outside the MCP proxy the session id alone decides; turn, agent and tool ids are ignored.
    // Two missing sessions do not match each other.
    const std::optional<std::string> a = nonEmptyTrimmed(sessionID);
    const std::optional<std::string> b = nonEmptyTrimmed(context.sessionID());
    return a && b && *a == *b;
}

} // namespace

bool AgentCommandEvent::matchesGrantRuntimeContext(const AgentJITGrant& grant) const {
    // The test for a context comes first because the right-hand side dereferences it.
    return grant.agentRuntimeContext &&
           contextMatches(agentPlatform, sessionID, turnID, agentID, toolUseID, *grant.agentRuntimeContext);
}

// Compares the observed platform with up to three sources in the grant: its runtime context, the
// platform detected from the parent process, and its agent name. One agreeing source is enough,
// even if the others differ.
bool agentPlatformMatchesGrant(const std::optional<std::string>& platform, const AgentJITGrant& grant) {
    const std::optional<std::string> observed = normalizedObservedAgentPlatform(platform);
    if (!observed) {
        return false;
    }
    std::vector<std::optional<std::string>> candidates;
    if (grant.agentRuntimeContext) {
        candidates.push_back(grant.agentRuntimeContext->platform());
    }
    const auto& fingerprint = grant.callerFingerprint;
    // The views point into the grant's fingerprint, which outlives this call, so no text is copied
    // for the detection.
    candidates.push_back(AgenticProcessDetector::agentPlatform(
        fingerprint.parentProcessName ? std::optional<std::string_view>(*fingerprint.parentProcessName)
                                      : std::nullopt,
        fingerprint.parentBundleIdentifier
            ? std::optional<std::string_view>(*fingerprint.parentBundleIdentifier)
            : std::nullopt,
        {}));
    candidates.push_back(grant.agentName);
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const std::optional<std::string>& candidate) {
                           // A candidate that does not normalize is an empty optional and cannot
                           // equal observed, which was checked to hold a value.
                           return normalizedObservedAgentPlatform(candidate) == observed;
                       });
}

// The weaker match, for records that carry no usable grant id. Platform and terminal scope must
// both be known and agree; the folder can only rule a match out.
bool observedContextMatchesGrant(const std::optional<std::string>& platform,
                                 const std::optional<std::string>& terminalSessionScope,
                                 const std::optional<std::string>& workingDirectory,
                                 const AgentJITGrant& grant) {
    if (!agentPlatformMatchesGrant(platform, grant)) {
        return false;
    }
    const std::string scope = trimmed(terminalSessionScope);
    // Only the observed scope needs the empty test: once it is known to hold text, a blank scope
    // in the grant fails the comparison.
    if (scope.empty() || scope != trimmed(grant.callerFingerprint.sessionScope)) {
        return false;
    }
    const std::string directory = trimmed(workingDirectory);
    const std::string grantDirectory = trimmed(grant.callerFingerprint.workingDirectory);
    // A folder missing on either side passes. When both are known they are normalized first, so
    // that spellings such as "/w/app/" and "/w/app" reach the root check as the same text.
    return directory.empty() || grantDirectory.empty() ||
           WorkspaceAuthority::isAuthorizedRoot(standardized(directory), standardized(grantDirectory));
}

// The result points into the events argument, so the caller must keep that vector alive and
// unchanged while using it. A temporary vector would leave the pointers dangling.
std::vector<const AgentCommandEvent*>
AgentCommandHistoryStore::eventPointersMatchingGrant(const AgentJITGrant& grant,
                                                     const std::vector<AgentCommandEvent>& events) {
    std::vector<const AgentCommandEvent*> matched;
    for (const AgentCommandEvent& event : events) {
        // The tests run from exact to loose, and each later one is skipped once the event is
        // taken. An event without a grant id fails this first test, because an empty optional
        // never equals an id.
        bool taken = event.agentJITGrantID == grant.id;
        taken = taken || (event.mcpProxyGrantIDs &&
                          std::find(event.mcpProxyGrantIDs->begin(), event.mcpProxyGrantIDs->end(),
                                    grant.id) != event.mcpProxyGrantIDs->end());
        taken = taken || event.matchesGrantRuntimeContext(grant);
        // Only process captures may match through terminal and folder. An event from another
        // source in the same terminal needs an id or a matching context.
        taken = taken || (event.captureSource == AgentCommandCaptureSource::process &&
                          observedContextMatchesGrant(event.agentPlatform, event.terminalSessionScope,
                                                      event.workingDirectory, grant));
        if (taken) {
            matched.push_back(&event);
        }
    }
    // The stable sort keeps events with equal times in the order they had in the input.
    std::stable_sort(matched.begin(), matched.end(), [](const auto* left, const auto* right) {
        return left->recordedAt < right->recordedAt;
    });
    return matched;
}

namespace AgentCommandHistoryQuery {

// Only process events are compared, by identityKey. Candidates from other sources pass through,
// and so do process events too incomplete to have a key. Two equal candidates are both kept if
// neither is recorded, because the key set is filled from recorded alone.
std::vector<AgentCommandEvent> unrecordedEvents(const std::vector<AgentCommandEvent>& candidates,
                                                const std::vector<AgentCommandEvent>& recorded) {
    std::unordered_set<std::string> keys;
    for (const AgentCommandEvent& event : recorded) {
        if (event.captureSource == AgentCommandCaptureSource::process) {
            if (std::optional<std::string> key = event.identityKey()) {
                keys.insert(std::move(*key));
            }
        }
    }
    std::vector<AgentCommandEvent> kept;
    for (const AgentCommandEvent& candidate : candidates) {
        if (candidate.captureSource == AgentCommandCaptureSource::process) {
            const std::optional<std::string> key = candidate.identityKey();
            if (key && keys.contains(*key)) {
                continue;
            }
        }
        kept.push_back(candidate);
    }
    return kept;
}

} // namespace AgentCommandHistoryQuery

// The process trees and network runs of a grant: here beside the command
// events' matching, in the records the screens link without the stores.
std::vector<InjectedProcessTreeRun>
InjectedProcessTreeQuery::runsMatchingGrant(const AgentJITGrant& grant,
                                            const std::vector<InjectedProcessTreeRun>& runs) {
    std::vector<InjectedProcessTreeRun> matched;
    for (const InjectedProcessTreeRun& run : runs) {
        // A run that carries another grant's id can still match through its observed context, so
        // the same run may be listed under more than one grant. The result holds copies, unlike
        // the pointers returned for command events.
        if (run.agentJITGrantID == grant.id ||
            observedContextMatchesGrant(run.agentPlatform, run.terminalSessionScope, run.workingDirectory,
                                        grant)) {
            matched.push_back(run);
        }
    }
    std::stable_sort(matched.begin(), matched.end(),
                     [](const auto& left, const auto& right) { return left.startedAt < right.startedAt; });
    return matched;
}

// Takes just the grant's id, as a snapshot lists the grants it belongs to and no context is
// compared. The order follows the last update, not a start time.
std::vector<AgentNetworkActivityRunSnapshot> AgentNetworkActivityStore::snapshotsMatchingGrant(
    const platform::Uuid& grant, const std::vector<AgentNetworkActivityRunSnapshot>& snapshots) {
    std::vector<AgentNetworkActivityRunSnapshot> matched;
    for (const AgentNetworkActivityRunSnapshot& snapshot : snapshots) {
        if (std::find(snapshot.grantIDs.begin(), snapshot.grantIDs.end(), grant) != snapshot.grantIDs.end()) {
            matched.push_back(snapshot);
        }
    }
    std::stable_sort(matched.begin(), matched.end(),
                     [](const auto& left, const auto& right) { return left.updatedAt < right.updatedAt; });
    return matched;
}

} // namespace quorvel
