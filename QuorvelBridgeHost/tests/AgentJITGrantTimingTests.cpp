/*
 * Exercises how JIT grants are timed, compared, validated and described, as GoogleTest cases that
 * need no service or stored state. Small builders produce one fixed caller, folder resolutions and
 * item references, which the tests copy and alter one field at a time, so that a changed result
 * points to that field. Timing, remote input validation and label checks run from tables whose row
 * name is printed on failure. Times are integer milliseconds, while lifetimes are given in
 * seconds. The constants at the top are shared by the tests and never modified.
 */
#include "QuorvelBridgeHost/Grants/AgentJITApprovalUtilities.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantTiming.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using std::nullopt;
using Capability = AgentJITCapability;
using ErrorCase = RemoteJITApprovalValidationError::Case;

// The parse results are dereferenced unchecked during static initialization, so these literals
// must remain valid UUIDs.
const auto requestID = *platform::Uuid::parse("11111111-2222-4333-8444-555555555555");
const auto itemA = *platform::Uuid::parse("8F0C1A52-6B3E-4D7A-9C21-5E4B3A2D1F00");
// Differs from itemA in the last digit only and therefore sorts after it, which the ordering check
// in RemoteInputValidation relies on.
const auto itemB = *platform::Uuid::parse("8F0C1A52-6B3E-4D7A-9C21-5E4B3A2D1F01");

platform::Date atMilliseconds(std::int64_t milliseconds) {
    return platform::Date(std::chrono::milliseconds(milliseconds));
}

// Each call returns a fresh fingerprint, so a test can change one field without affecting the
// baseline. The fields not set here keep their defaults; tests set bundleIdentifier and
// signingIdentity themselves where they matter.
AgentJITCallerFingerprint timingCaller() {
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = "quorvel";
    fingerprint.sessionScope = "agent:codex:pid:300";
    fingerprint.workingDirectory = "/work/project";
    return fingerprint;
}

AgentJITScopeResolution resolution(std::string scope, std::vector<AgentJITGrantItemReference> items) {
    return AgentJITScopeResolution::make(AgentJITFolderScope::folder(std::move(scope)), std::move(items), {});
}

// A local reference carries its id as uppercase text, whereas the remote references take a Uuid.
// The name is always "item", the same as in the remote references built below, so a mismatch
// between the two sides comes from id, type or folder.
AgentJITGrantItemReference reference(const platform::Uuid& id, std::string type,
                                     std::optional<std::string> folder) {
    return {std::move(type), id.uppercaseString(), "item", std::move(folder)};
}

TEST(AgentJITGrantTimingTests, Timing) {
    // Expected values are issue time, issue time plus 90,000 ms, and issue time plus lifetime. For
    // 900 seconds from 1'700'000'000'000 that gives 1'700'000'090'000 and 1'700'000'900'000. The
    // second value does not depend on the lifetime, so a one-millisecond grant ends at 1 while the
    // second value is 90'000. A lifetime must come to at least 1 ms and at most 86'400 seconds.
    // Issue time plus 90,000 must stay below 253'402'300'800'000: 253'402'300'710'000 lands
    // exactly on it and yields nullopt.
    const struct {
        const char* name;
        std::int64_t issuedAt;
        double lifetime;
        std::optional<AgentJITGrantTiming> expected;
    } cases[] = {
        {"fifteen minutes", 1'700'000'000'000, 900,
         AgentJITGrantTiming{1'700'000'000'000, 1'700'000'090'000, 1'700'000'900'000}},
        {"under a millisecond", 1'700'000'000'000, 0.0009, nullopt},
        {"a day and a millisecond", 1'700'000'000'000, 86'400.001, nullopt},
        {"a day", 1'700'000'000'000, 86'400,
         AgentJITGrantTiming{1'700'000'000'000, 1'700'000'090'000, 1'700'086'400'000}},
        {"a millisecond", 0, 0.001, AgentJITGrantTiming{0, 90'000, 1}},
        {"not a number", 1'700'000'000'000, std::nan(""), nullopt},
        {"infinite", 1'700'000'000'000, std::numeric_limits<double>::infinity(), nullopt},
        {"negative", 1'700'000'000'000, -1, nullopt},
        {"huge", 1'700'000'000'000, std::numeric_limits<double>::max(), nullopt},
        {"request expiry reaching the limit", 253'402'300'710'000, 1, nullopt},
        {"request expiry just below the limit", 253'402'300'709'999, 0.001,
         AgentJITGrantTiming{253'402'300'709'999, 253'402'300'799'999, 253'402'300'710'000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agentJITGrantTiming(c.issuedAt, c.lifetime), c.expected) << c.name;
        // The two rows near the upper limit run through the integer overload only. A signed 64-bit
        // count of nanoseconds ends near 9.22e12 ms, so issue times that large may not fit a
        // clock-based date.
        if (c.issuedAt < 9'000'000'000'000) {
            EXPECT_EQ(agentJITGrantTiming(atMilliseconds(c.issuedAt), c.lifetime), c.expected) << c.name;
        }
    }
    // Times before the epoch give nullopt through both overloads and through the plain conversion.
    // Fractions of a millisecond are dropped, so 1500 microseconds become 1.
    EXPECT_EQ(agentJITGrantTiming(platform::Date(-1s), 60), nullopt);
    EXPECT_EQ(agentJITMilliseconds(platform::Date(1500us)), 1);
    EXPECT_EQ(agentJITMilliseconds(platform::Date(-1ms)), nullopt);
    EXPECT_EQ(agentJITGrantTiming(-1, 60), nullopt);
}

TEST(AgentJITGrantTimingTests, SnapshotsAndCallers) {
    // Request id, times, capabilities and environment stay fixed, so snapshots differ only by
    // caller or pending resolutions.
    const auto snapshot = [&](AgentJITCallerFingerprint fingerprint,
                              std::vector<AgentJITScopeResolution> pending) {
        return AgentJITLocalAuthoritySnapshot::make(requestID, 1000, std::move(fingerprint),
                                                    {Capability::exec, Capability::list},
                                                    EnvironmentAccessScope::named("prod"), 2000, pending);
    };
    const std::vector pending{resolution("team", {reference(itemA, "password", "team")}),
                              resolution("other", {reference(itemB, "note", "other")})};
    const auto base = snapshot(timingCaller(), pending);

    auto otherBundle = timingCaller();
    otherBundle.bundleIdentifier = "quorvel";
    // The bundle identifier counts for equality but not for authority: the two snapshots are
    // unequal, yet hasSameAuthority accepts them.
    EXPECT_NE(base, snapshot(otherBundle, pending));
    EXPECT_TRUE(AgentJITLocalAuthoritySnapshot::hasSameAuthority(base, snapshot(otherBundle, pending)));

    auto renamed = pending;
    // Item names and item environments take no part in snapshot equality, so renaming an item
    // leaves the snapshot equal to the base.
    renamed[0].requestedItems[0].name = "renamed";
    renamed[0].itemEnvironments = {"staging"};
    EXPECT_EQ(base, snapshot(timingCaller(), renamed));
    auto trailing = pending;
    // A trailing slash on the scope makes no difference, but the same slash on an item's folder
    // path does: "team/" and "team" are different values there.
    trailing[0].scope = AgentJITFolderScope::folder("team/");
    EXPECT_EQ(base, snapshot(timingCaller(), trailing));
    auto itemFolder = pending;
    itemFolder[0].requestedItems[0].folderPath = "team/";
    EXPECT_NE(base, snapshot(timingCaller(), itemFolder));
    // Authority depends on the order of the pending resolutions as well as their content: swapping
    // the two breaks it, and so does dropping one.
    EXPECT_FALSE(AgentJITLocalAuthoritySnapshot::hasSameAuthority(
        base, snapshot(timingCaller(), {pending[1], pending[0]})));
    EXPECT_FALSE(
        AgentJITLocalAuthoritySnapshot::hasSameAuthority(base, snapshot(timingCaller(), {pending[0]})));

    auto noSigning = timingCaller();
    auto signing = timingCaller();
    signing.signingIdentity = "quorvel";
    // A signing identity present on one side and absent on the other is tolerated. The working
    // directory is stricter: a subdirectory of the first caller's directory is already
    // inconsistent.
    EXPECT_TRUE(AgentJITCallerFingerprint::isConsistent(signing, noSigning));
    auto sub = timingCaller();
    sub.workingDirectory = "/work/project/src";
    EXPECT_FALSE(AgentJITCallerFingerprint::isConsistent(timingCaller(), sub));
}

TEST(AgentJITGrantTimingTests, RemoteApprovalsAreCheckedAgainstTheirRequest) {
    const std::vector current{resolution("team", {reference(itemA, "password", "team/db")})};
    // The request deliberately spells things differently from the current state, with capabilities
    // in reverse order and the scope as " team/". The match below still succeeds because both are
    // normalized.
    const auto input = RemoteJITApprovalDescriptorInput::make(
        requestID, 1000, timingCaller(), {Capability::list, Capability::exec},
        AgentJITFolderScope::folder(" team/"), nullopt,
        {RemoteJITApprovalItemReference::make(itemA, RemoteJITApprovalItemKind::password, "item", "team/db")},
        2000);
    RemoteJITApprovalRequest request;
    request.descriptor.normalizedInput = input;
    const RemoteJITApprovalSource phone = RemoteJITApprovalSource::phone({});
    // Approvals are compared with what the request resolves to now; the ids, times, caller and
    // capabilities stay those used to build the input.
    const auto match = [&](std::vector<AgentJITApprovedResolution> approved,
                           std::vector<AgentJITScopeResolution> now) {
        return agentJITRemoteApprovalsMatch(approved, requestID, 1000, 2000, timingCaller(),
                                            {Capability::exec, Capability::list}, nullopt, now);
    };
    EXPECT_TRUE(match({{current[0], phone, "ios-remote:0123456789ab", request}}, current));
    // A phone approval must carry the request it answered, while a Mac panel approval matches
    // without one.
    EXPECT_FALSE(match({{current[0], phone, "ios-remote:0123456789ab", nullopt}}, current));
    EXPECT_TRUE(match({{current[0], RemoteJITApprovalSource::macPanel(), "mac-panel", nullopt}}, current));
    // An empty approval list matches only when nothing is pending.
    EXPECT_FALSE(match({}, current));
    EXPECT_TRUE(match({}, {}));
    auto otp = current;
    // The approval and its request still say password while the current resolution says otp, so
    // the old approval no longer covers it.
    otp[0].requestedItems[0].type = "otp";
    EXPECT_FALSE(match({{current[0], phone, "ios-remote:0123456789ab", request}}, otp));
    auto grown = current;
    // An item added after approval also breaks the match, even though the approved item is still
    // there.
    grown[0].requestedItems.push_back(reference(itemB, "note", "team"));
    EXPECT_FALSE(match({{current[0], phone, "ios-remote:0123456789ab", request}}, grown));
}

TEST(AgentJITGrantTimingTests, RemoteInputValidation) {
    const auto item = [](const platform::Uuid& id, RemoteJITApprovalItemKind kind,
                         std::optional<std::string> folder) {
        return RemoteJITApprovalItemReference::make(id, kind, "item", std::move(folder));
    };
    // Returns the error case, or nullopt when building succeeds. Only the validation error is
    // caught; another exception type would escape and fail the test.
    const auto errorOf = [](const std::function<void()>& build) -> std::optional<ErrorCase> {
        try {
            build();
        } catch (const RemoteJITApprovalValidationError& error) {
            return error.kind();
        }
        return nullopt;
    };
    const auto make = [&](std::vector<Capability> capabilities, AgentJITFolderScope scope,
                          std::vector<RemoteJITApprovalItemReference> items, std::int64_t issued = 1000,
                          std::int64_t expires = 2000,
                          AgentJITCallerFingerprint fingerprint = timingCaller()) {
        return RemoteJITApprovalDescriptorInput::make(requestID, issued, fingerprint, capabilities, scope,
                                                      EnvironmentAccessScope::named("  prod\t"),
                                                      std::move(items), expires);
    };
    using Kind = RemoteJITApprovalItemKind;
    const auto team = AgentJITFolderScope::folder(" Work//API/ ");
    // Items are passed as note B, note A, password and come back as password, A, B. Kind is
    // compared before id. itemA sits in the deeper folder, so sorting by folder would have put
    // itemB ahead of it.
    const auto built = make({Capability::list, Capability::exec}, team,
                            {item(itemB, Kind::note, "Work/API"), item(itemA, Kind::note, "Work/API/x"),
                             item(platform::Uuid::random(), Kind::password, "Work/API")});
    EXPECT_EQ(built.folderScope.path, "Work/API");
    EXPECT_EQ(built.capabilities, (std::vector{Capability::exec, Capability::list}));
    EXPECT_EQ(built.environmentScope, EnvironmentAccessScope::named("prod"));
    EXPECT_EQ(built.requestedItems[0].kind, Kind::password);
    EXPECT_EQ(built.requestedItems[1].id, itemA);

    auto noSession = timingCaller();
    noSession.sessionScope.reset();
    auto climbing = timingCaller();
    climbing.workingDirectory = "/..";
    const auto inWork = [&] { return std::vector{item(itemA, Kind::password, "Work")}; };
    // Builders are stored as functions so that a throw happens inside errorOf and not while the
    // table is being set up. This matters for rows where the item reference itself throws, such as
    // the folder of slashes. A nullopt error means the build must succeed. The lifetime rows
    // bracket the one-day limit: 1000 to 86'401'000 is exactly 86'400'000 ms and passes, one more
    // millisecond fails.
    const struct {
        const char* name;
        std::function<void()> build;
        std::optional<ErrorCase> error;
    } cases[] = {
        {"exec alone", [&] { make({Capability::exec}, AgentJITFolderScope::folder("Work"), inWork()); },
         ErrorCase::invalidCapabilities},
        {"list twice",
         [&] {
             // A repeated capability is refused, not collapsed into one.
             make({Capability::list, Capability::list}, AgentJITFolderScope::folder("Work"), inWork());
         },
         ErrorCase::invalidCapabilities},
        {"admission",
         [&] {
             make({Capability::list, Capability::mcpAdmission}, AgentJITFolderScope::folder("Work"),
                  inWork());
         },
         ErrorCase::invalidCapabilities},
        {"scope of slashes",
         [&] { make({Capability::list}, AgentJITFolderScope::folder(" / / "), inWork()); },
         ErrorCase::invalidScope},
        {"item folder of slashes", [&] { item(itemA, Kind::note, " // "); }, ErrorCase::invalidPath},
        {"no items", [&] { make({Capability::list}, AgentJITFolderScope::folder("Work"), {}); },
         ErrorCase::invalidItems},
        {"item outside",
         [&] {
             // Containment goes by whole path components: "Workshop" begins with "Work" but is not
             // inside it.
             make({Capability::list}, AgentJITFolderScope::folder("Work"),
                  {item(itemA, Kind::note, "Workshop")});
         },
         ErrorCase::invalidItems},
        {"root with a folder", [&] { make({Capability::list}, AgentJITFolderScope::root(), inWork()); },
         ErrorCase::invalidItems},
        {"ssh with exec",
         [&] {
             // The same ssh item under the root scope is accepted with list alone, so adding exec
             // is what rejects it.
             make({Capability::exec, Capability::list}, AgentJITFolderScope::root(),
                  {item(itemA, Kind::ssh, nullopt)});
         },
         ErrorCase::invalidItems},
        {"ssh listed",
         [&] { make({Capability::list}, AgentJITFolderScope::root(), {item(itemA, Kind::ssh, nullopt)}); },
         nullopt},
        {"one id twice",
         [&] {
             // Uniqueness goes by id alone; a different kind does not make the second reference
             // distinct.
             make({Capability::list}, AgentJITFolderScope::root(),
                  {item(itemA, Kind::ssh, nullopt), item(itemA, Kind::note, nullopt)});
         },
         ErrorCase::duplicateItem},
        {"expiry at issue",
         [&] { make({Capability::list}, AgentJITFolderScope::folder("Work"), inWork(), 1000, 1000); },
         ErrorCase::invalidTime},
        {"a whole day",
         [&] { make({Capability::list}, AgentJITFolderScope::folder("Work"), inWork(), 1000, 86'401'000); },
         nullopt},
        {"a day and a millisecond",
         [&] { make({Capability::list}, AgentJITFolderScope::folder("Work"), inWork(), 1000, 86'401'001); },
         ErrorCase::invalidTime},
        {"negative issue",
         [&] { make({Capability::list}, AgentJITFolderScope::folder("Work"), inWork(), -1, 1000); },
         ErrorCase::invalidTime},
        {"no session scope",
         [&] {
             // The fingerprint type allows a missing session scope, but remote input does not.
             make({Capability::list}, AgentJITFolderScope::folder("Work"), inWork(), 1000, 2000, noSession);
         },
         ErrorCase::invalidString},
        {"climbing directory",
         [&] {
             make({Capability::list}, AgentJITFolderScope::folder("Work"), inWork(), 1000, 2000, climbing);
         },
         ErrorCase::invalidPath},
        {"name with a tab", [&] { RemoteJITApprovalItemReference::make(itemA, Kind::note, "a\tb", nullopt); },
         ErrorCase::invalidString},
        {"name of 1,025 bytes",
         [&] { RemoteJITApprovalItemReference::make(itemA, Kind::note, std::string(1025, 'x'), nullopt); },
         ErrorCase::oversized},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(c.build), c.error) << c.name;
    }
}

TEST(AgentJITApprovalUtilitiesTests, DescriptorsSuffixesAndUpstreamLabels) {
    AgentJITApprovalRequestFacts facts;
    facts.callerFingerprint = timingCaller();
    facts.capabilities = {Capability::list};
    // The reference whose id does not parse as a UUID is left out, so three references give two
    // items. The type "APIKey" appears as "api-key" in the resource scope.
    const auto descriptors =
        agentJITApprovalDescriptors(facts, {resolution("team", {reference(itemA, "APIKey", "team"),
                                                                reference(itemB, "note", "team"),
                                                                {"note", "no-uuid", "x", nullopt}})});
    // Stops the test on a wrong size, since the following lines index the first descriptor.
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0].resourceScope,
              (AgentJITResourceScope{AgentJITResourceScope::Items{{"api-key", itemA}, {"note", itemB}}}));
    EXPECT_EQ(descriptors[0].requestedItems.size(), 2u);
    EXPECT_TRUE(agentJITApprovalDescriptors(facts, {}).empty());

    // Suffixes start with a space so they can be appended to a sentence, and are empty when there
    // is nothing to add.
    EXPECT_EQ(agentJITEnvironmentApprovalSuffix(nullopt), "");
    EXPECT_EQ(agentJITEnvironmentApprovalSuffix(EnvironmentAccessScope::defaultOnly()),
              " Environment: Default environment.");
    EXPECT_EQ(agentJITEnvironmentApprovalSuffix(EnvironmentAccessScope::named("Prod")),
              " Environment: Prod.");

    // Arguments are upstream, tool and workspace, but the text puts the tool first. A blank tool
    // and the workspace "/" are omitted. The tool is trimmed and cut to 256 characters, whereas
    // the workspace keeps its surrounding spaces.
    EXPECT_EQ(agentJITMCPApprovalSuffix(nullopt, "   ", "/"), "");
    EXPECT_EQ(agentJITMCPApprovalSuffix("github", nullopt, " my ws "),
              " Upstream: github. Workspace:  my ws .");
    EXPECT_EQ(agentJITMCPApprovalSuffix("github", " search ", "project"),
              " MCP tool: search. Upstream: github. Workspace: project.");
    EXPECT_EQ(agentJITMCPApprovalSuffix(nullopt, std::string(300, 't'), "w"),
              " MCP tool: " + std::string(256, 't') + ". Workspace: w.");

    const std::string digits(64, 'a');
    // A valid label is a command followed by a closing marker with exactly 64 lowercase hex
    // digits. Outer spaces are trimmed and an earlier malformed marker is tolerated, since the one
    // at the end decides. An empty command or an inner tab is refused. So is the long label: 200
    // characters plus a 79-character suffix make 279.
    const struct {
        std::optional<std::string> label;
        bool valid;
    } labels[] = {
        {"  npx server [argv-sha256:" + digits + "]  ", true},
        {"npx [argv-sha256:x] server [argv-sha256:" + digits + "]", true},
        {"npx server [argv-sha256:" + std::string(64, 'A') + "]", false},
        {"npx server [argv-sha256:" + std::string(63, 'a') + "]", false},
        {"npx server [argv-sha256:" + std::string(65, 'a') + "]", false},
        {"npx server [argv-sha256:" + digits, false},
        {" [argv-sha256:" + digits + "]", false},
        {"npx\tserver [argv-sha256:" + digits + "]", false},
        {std::string(200, 'x') + " [argv-sha256:" + digits + "]", false},
        {nullopt, false},
    };
    for (const auto& l : labels) {
        const auto result = validatedMCPUpstreamCommand(l.label);
        EXPECT_EQ(result.has_value(), l.valid) << l.label.value_or("<none>");
    }
    // The returned text is the trimmed label with its marker still attached, not the bare command.
    EXPECT_EQ(validatedMCPUpstreamCommand(" a [argv-sha256:" + digits + "] "),
              "a [argv-sha256:" + digits + "]");
}

} // namespace
} // namespace quorvel
