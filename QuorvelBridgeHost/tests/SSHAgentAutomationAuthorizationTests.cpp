/*
 * Checks how an SSH agent request is judged as automation from its environment, the key's folder,
 * the session and the machine. A token in the environment is validated and alone decides; without
 * one, lease candidates are looked up in turn and the first one found is judged by the same
 * credential rules. The outcome is an approval-free allowance, a denial with a message, or the
 * answer that this is no automation request. Decider supplies the callbacks with prepared answers
 * and records their use, so tests can check the decision and also which providers were asked.
 */
#include "QuorvelBridgeHost/SSHAgent/SSHAgentAutomationAuthorization.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using AuthorizationDecision = SSHAgentAutomationAuthorizationDecision;
using Lookup = AutomationCredentialLookup::Result;
using Record = AutomationCredentialLookup::CredentialRecord;
using Scope = AutomationCredentialScope::Normalized;
namespace Authorization = SSHAgentAutomationAuthorization;

// A fixed instant handed to every decision, so expiry can be tested exactly at its boundary
// without reading the clock.
const platform::Date now = platform::Date{} + 1000000h;
const std::string machineName = "machine-1";

// A credential that passes every check by default: SSH as its only command, this machine, an hour
// left, not revoked. No scope means global. Tests change the one field they are about.
Record credential(std::optional<std::string> scope = std::nullopt,
                  std::set<CapabilityCommand> commands = {CapabilityCommand::ssh}) {
    return {.id = platform::Uuid::random(),
            .scope = std::move(scope),
            .expiresAt = now + 1h,
            .revokedAt = std::nullopt,
            .machineId = machineName,
            .allowedCommands = std::move(commands),
            .environmentScope = std::nullopt};
}

TEST(SSHAgentAutomationAuthorizationTests, TheSSHVariableComesFirstAndBlanksCountAsAbsent) {
    // Values are trimmed before use, so " general\n" yields "general". An SSH variable holding
    // only whitespace does not block the general one: " \t\n" next to "general" yields "general".
    // If both are blank, there is no token.
    const struct {
        platform::ProcessEnvironment environment;
        std::optional<std::string> token;
    } cases[] = {
        {{}, std::nullopt},
        {{{"QUORVEL_ACCESS_CREDENTIAL", " general\n"}}, "general"},
        {{{"QUORVEL_SSH_ACCESS_CREDENTIAL", "ssh"}, {"QUORVEL_ACCESS_CREDENTIAL", "general"}}, "ssh"},
        {{{"QUORVEL_SSH_ACCESS_CREDENTIAL", " \t\n"}, {"QUORVEL_ACCESS_CREDENTIAL", "general"}}, "general"},
        {{{"QUORVEL_SSH_ACCESS_CREDENTIAL", "  "}, {"QUORVEL_ACCESS_CREDENTIAL", ""}}, std::nullopt},
        {{{"OTHER", "x"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Authorization::credentialMarker(c.environment), c.token);
    }
}

// One decision over a token (or none) and a set of lease candidates, each
// answered by the lookup table.
struct Decider {
    std::optional<std::string> token;
    // Answer given for any token; a test that sets a token normally replaces it.
    Lookup validated = Lookup::credentialNotFound();
    // Order matters: candidates are offered in this order, and each id is looked up in the same
    // table.
    std::vector<std::pair<platform::Uuid, Lookup>> leases;
    std::optional<std::string> folder;
    std::optional<std::string> machineID = machineName;

    std::vector<std::string> tokensValidated;
    int candidateCalls = 0;

    // Wires the fields above into one authorize call. The callbacks refer to locals of this
    // function and to the Decider itself, so they are valid only during the call.
    AuthorizationDecision decide() {
        platform::ProcessEnvironment environment;
        if (token) {
            environment["QUORVEL_ACCESS_CREDENTIAL"] = *token;
        }
        const std::optional<std::string> scope = "tty:/dev/pts/3";
        const std::vector<std::int32_t> ancestry = {40, 30, 1};
        const Authorization::CredentialValidation validation =
            [this](std::string_view presented, CapabilityCommand command, bool consume) {
                EXPECT_EQ(command, CapabilityCommand::ssh);
                // Deciding must not use up the credential: validation is asked for without
                // consuming it.
                EXPECT_FALSE(consume);
                tokensValidated.emplace_back(presented);
                return validated;
            };
        const Authorization::LeaseCandidates candidates = [&](const auto& givenScope,
                                                              const auto& givenAncestry, platform::Date at) {
            ++candidateCalls;
            // The session scope and process ancestry must reach the provider unchanged, together
            // with the caller's time.
            EXPECT_EQ(givenScope, scope);
            EXPECT_EQ(givenAncestry, ancestry);
            EXPECT_EQ(at, now);
            std::vector<platform::Uuid> ids;
            for (const auto& lease : leases) {
                ids.push_back(lease.first);
            }
            return ids;
        };
        const Authorization::LeaseLookup lookup = [&](const platform::Uuid& id, const auto&, const auto&,
                                                      platform::Date) {
            for (const auto& lease : leases) {
                if (lease.first == id) {
                    return lease.second;
                }
            }
            // An id outside the table counts as not found.
            return Lookup::credentialNotFound();
        };
        return Authorization::authorize({.environment = environment,
                                         .keyFolder = folder,
                                         .sessionScope = scope,
                                         .ancestry = ancestry,
                                         .now = now,
                                         .machineID = machineID,
                                         .validation = validation,
                                         .leaseCandidates = candidates,
                                         .leaseLookup = lookup});
    }
};

TEST(SSHAgentAutomationAuthorizationTests, ATokensCredentialIsCheckedInOrder) {
    // Breaks two rules at once, to show which is reported: revocation is checked before expiry.
    auto revokedAndExpired = credential();
    revokedAndExpired.revokedAt = now - 2h;
    revokedAndExpired.expiresAt = now - 1h;
    auto expired = credential();
    // Expiry equal to now already counts as expired; the credential is good only while expiresAt
    // lies later.
    expired.expiresAt = now;
    auto otherMachine = credential();
    otherMachine.machineId = "machine-2";
    // Failed lookups come first, then credentials that were found but break one rule, then the two
    // that are allowed. An unknown machine ID is refused like a different one. SSH together with
    // exec is refused, as SSH must be the only command. A scope of " " is invalid, whereas no
    // scope is global. A folder covers its subfolders, so "Work" admits "Work/Deploy", while
    // "Work/CI" does not admit "Personal".
    const struct {
        std::string name;
        Lookup validated;
        std::optional<std::string> folder;
        std::optional<std::string> machineID;
        AuthorizationDecision decision;
    } cases[] = {
        {"store missing", Lookup::fileMissing(), std::nullopt, machineName,
         AuthorizationDecision::deny(
             "Automation credential store is missing or unreadable. Recreate the credential.")},
        {"unknown", Lookup::credentialNotFound(), std::nullopt, machineName,
         AuthorizationDecision::deny("Automation credential not found in local store.")},
        {"corrupted", Lookup::corruptedStore(), std::nullopt, machineName,
         AuthorizationDecision::deny("Automation credential store is corrupted. Recreate the credential.")},
        {"expired", Lookup::found(expired), std::nullopt, machineName,
         AuthorizationDecision::deny("Automation credential is expired.")},
        {"revoked first", Lookup::found(revokedAndExpired), std::nullopt, machineName,
         AuthorizationDecision::deny("Automation credential is revoked.")},
        {"other machine", Lookup::found(otherMachine), std::nullopt, machineName,
         AuthorizationDecision::deny("Automation credential is not valid for this machine.")},
        {"no machine file", Lookup::found(credential()), std::nullopt, std::nullopt,
         AuthorizationDecision::deny("Automation credential is not valid for this machine.")},
        {"not only ssh",
         Lookup::found(credential(std::nullopt, {CapabilityCommand::ssh, CapabilityCommand::exec})),
         std::nullopt, machineName,
         AuthorizationDecision::deny("SSH automation requires a separate SSH-only credential.")},
        {"blank scope", Lookup::found(credential(" ")), std::nullopt, machineName,
         AuthorizationDecision::deny("Automation credential scope is invalid.")},
        {"folder not covered", Lookup::found(credential("Work/CI")), "Personal", machineName,
         AuthorizationDecision::deny(
             "Automation credential scope 'Work/CI' does not allow access to this SSH key.")},
        {"folders not covered", Lookup::found(credential(Scope::folders({"Work/CI", "Ops"}).storedValue())),
         "Personal", machineName,
         AuthorizationDecision::deny(
             "Automation credential scope 'Work/CI, Ops' does not allow access to this SSH key.")},
        {"subfolder covered", Lookup::found(credential("Work")), "Work/Deploy", machineName,
         AuthorizationDecision::allowWithoutApproval(Scope::folder("Work"))},
        {"global covers all", Lookup::found(credential()), "Anything", machineName,
         AuthorizationDecision::allowWithoutApproval(Scope::global())},
    };
    for (const auto& c : cases) {
        // A new Decider for each case, so the recorded tokens and the candidate count start empty.
        Decider run;
        run.token = "quorvel_ac1_token";
        run.validated = c.validated;
        run.folder = c.folder;
        run.machineID = c.machineID;
        // This lease would be allowed if it were consulted, so a denied token that fell through to
        // the leases would change the decision.
        run.leases = {{platform::Uuid::random(), Lookup::found(credential())}};
        EXPECT_EQ(run.decide(), c.decision) << c.name;
        // Validated exactly once, with the token as it stood in the environment.
        EXPECT_EQ(run.tokensValidated, std::vector<std::string>{"quorvel_ac1_token"}) << c.name;
        // A token decides alone: leases are never consulted.
        EXPECT_EQ(run.candidateCalls, 0) << c.name;
    }
}

TEST(SSHAgentAutomationAuthorizationTests, WithoutATokenTheFirstLeaseThatIsFoundDecides) {
    const auto skipped = platform::Uuid::random();
    const auto used = platform::Uuid::random();
    const auto later = platform::Uuid::random();
    Decider run;
    // The first candidate is passed over because its lookup finds nothing. Both others would admit
    // folder "Work", so only the order picks the second, and the decision names its id and its
    // scope "Work" instead of the global one.
    run.leases = {{skipped, Lookup::credentialNotFound()},
                  {used, Lookup::found(credential("Work"))},
                  {later, Lookup::found(credential())}};
    run.folder = "Work";
    EXPECT_EQ(run.decide(),
              AuthorizationDecision::allowWithoutApprovalUsingLease(Scope::folder("Work"), used));
    EXPECT_TRUE(run.tokensValidated.empty());

    // The lease's credential is judged like a token's.
    run.leases = {{used, Lookup::found(credential("Ops"))}};
    EXPECT_EQ(run.decide(), AuthorizationDecision::deny(
                                "Automation credential scope 'Ops' does not allow access to this SSH key."));

    // No candidate found, or none at all: no automation request.
    run.leases = {{skipped, Lookup::corruptedStore()}};
    EXPECT_EQ(run.decide(), AuthorizationDecision::notAutomation());
    run.leases.clear();
    EXPECT_EQ(run.decide(), AuthorizationDecision::notAutomation());
}

TEST(SSHAgentAutomationAuthorizationTests, MissingProvidersRefuseATokenAndFindNoLease) {
    platform::ProcessEnvironment environment{{"QUORVEL_SSH_ACCESS_CREDENTIAL", "token"}};
    const std::optional<std::string> none;
    const std::vector<std::int32_t> ancestry;
    // Default-constructed, so none of the three providers holds anything to call; authorize has to
    // cope with that.
    const Authorization::CredentialValidation validation;
    const Authorization::LeaseCandidates candidates;
    const Authorization::LeaseLookup lookup;
    // Captures by reference, so the second call sees the environment after it has been cleared.
    const auto decide = [&] {
        return Authorization::authorize(
            {environment, none, none, ancestry, now, machineName, validation, candidates, lookup});
    };
    // With a token present, a missing validation gives the same denial as an unknown credential.
    // It does not fall back to treating the request as ordinary.
    EXPECT_EQ(decide(), AuthorizationDecision::deny("Automation credential not found in local store."));
    environment.clear();
    // Without a token and without lease providers nothing marks the request as automation, so it
    // is neither allowed nor denied here.
    EXPECT_EQ(decide(), AuthorizationDecision::notAutomation());
}

} // namespace
} // namespace quorvel
