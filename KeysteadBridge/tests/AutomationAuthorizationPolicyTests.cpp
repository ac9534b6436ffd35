#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadBridge/Automation/AutomationAuthorizationPolicy.hpp"
#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvel::automation_authorization_policy_tests {
namespace {

using namespace std::chrono_literals;
using testing::date;
using Decision = AutomationAuthorizationDecision;
using Lookup = AutomationCredentialLookup::Result;
using Record = AutomationCredentialLookup::CredentialRecord;
using Scope = AutomationCredentialScope::Normalized;

const platform::Date now = date("2026-03-01T10:00:00Z");
const std::string token = "quorvel_ac1_token";

Record credential() {
    Record record;
    record.id = testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    record.scope = "Work";
    record.expiresAt = now + 1h;
    record.machineId = "machine-1";
    record.allowedCommands = {CapabilityCommand::read, CapabilityCommand::list};
    return record;
}

BridgeRequest automationRequest(BridgeRequestType type = BridgeRequestType::getPassword,
                                std::optional<std::string> command = "read") {
    BridgeRequest request;
    request.type = type;
    request.context = testing::plainContext();
    request.context.automationCredentialToken = platform::SecretBytes(token);
    request.context.requestedCommand = std::move(command);
    return request;
}

// A token lookup that answers one result and records what it was asked.
struct FakeLookup {
    Lookup answer = Lookup::found(credential());
    std::optional<Lookup> consumingAnswer;
    std::vector<std::pair<CapabilityCommand, bool>> calls;

    AutomationAuthorizationPolicy::TokenLookup function() {
        return [this](std::string_view presented, CapabilityCommand command, bool consume) {
            EXPECT_EQ(presented, token);
            calls.emplace_back(command, consume);
            return consume && consumingAnswer ? *consumingAnswer : answer;
        };
    }
    int uses() const {
        return static_cast<int>(std::ranges::count_if(calls, [](const auto& call) { return call.second; }));
    }
};

const AutomationAuthorizationPolicy::Item password{"Work/Deploy", {"production"}, "password"};

TEST(AutomationAuthorizationPolicyTests, RefusalsComeInOrderAndNeverUseTheCredential) {
    const auto withRecord = [](const std::function<void(Record&)>& change) {
        Record record = credential();
        change(record);
        return Lookup::found(record);
    };
    const struct {
        std::string name;
        BridgeRequest request;
        Lookup answer;
        std::string expected;
        AutomationAuthorizationPolicy::Item item = password;
    } cases[] = {
        {"OTP, even without a command", automationRequest(BridgeRequestType::getOTP, std::nullopt),
         Lookup::found(credential()), "Automation credentials do not permit OTP access."},
        {"no command", automationRequest(BridgeRequestType::getPassword, std::nullopt),
         Lookup::found(credential()), "Automation request is missing 'requestedCommand'. Upgrade the CLI."},
        {"completion outside a list", automationRequest(BridgeRequestType::getPassword, "completion"),
         Lookup::found(credential()), "Automation request has unknown 'requestedCommand' 'completion'."},
        {"not found", automationRequest(), Lookup::credentialNotFound(),
         "Automation credential not found in local store."},
        {"corrupted", automationRequest(), Lookup::corruptedStore(),
         "Automation credential store is corrupted. Recreate the credential."},
        {"store unreadable", automationRequest(), Lookup::fileMissing(),
         "Automation credential store is missing or unreadable. Recreate the credential."},
        {"expired at its instant", automationRequest(), withRecord([](Record& r) { r.expiresAt = now; }),
         "Automation credential is expired."},
        {"revoked in the future", automationRequest(), withRecord([](Record& r) { r.revokedAt = now + 1h; }),
         "Automation credential is revoked."},
        {"other machine", automationRequest(), withRecord([](Record& r) { r.machineId = "machine-1 "; }),
         "Automation credential is not valid for this machine."},
        {"command not allowed", automationRequest(BridgeRequestType::getPassword, "exec"),
         Lookup::found(credential()), "Automation credential does not permit 'exec'."},
        {"completion list not allowed", automationRequest(BridgeRequestType::list, "completion"),
         withRecord([](Record& r) { r.allowedCommands = {CapabilityCommand::read}; }),
         "Automation credential does not permit 'list'."},
        {"blank scope", automationRequest(), withRecord([](Record& r) { r.scope = " "; }),
         "Automation credential scope is invalid."},
        {"outside the folder",
         automationRequest(),
         Lookup::found(credential()),
         "Automation credential scope 'Work' does not allow access to this api-key.",
         {"Personal", {}, "api-key"}},
        {"outside several folders",
         automationRequest(),
         withRecord([](Record& r) {
             r.scope = Scope::folders({"Work", "Ops"}).storedValue();
         }),
         "Automation credential scope 'Work, Ops' does not allow access to this password.",
         {"Personal", {}, "password"}},
        {"untagged item, named environment",
         automationRequest(),
         withRecord([](Record& r) { r.environmentScope = EnvironmentAccessScope::named("production"); }),
         "Automation credential environment scope does not allow access to this password.",
         {"Work", {}, "password"}},
        {"other environment", automationRequest(),
         withRecord([](Record& r) { r.environmentScope = EnvironmentAccessScope::defaultOnly(); }),
         "Automation credential environment scope does not allow access to this password."},
    };
    for (const auto& c : cases) {
        FakeLookup lookup;
        lookup.answer = c.answer;
        EXPECT_EQ(
            AutomationAuthorizationPolicy::evaluate(c.request, c.item, lookup.function(), now, "machine-1"),
            Decision::deny(c.expected))
            << c.name;
        EXPECT_EQ(lookup.uses(), 0) << c.name;
    }
    FakeLookup lookup;
    EXPECT_EQ(AutomationAuthorizationPolicy::evaluate(automationRequest(), password, lookup.function(), now,
                                                      std::nullopt),
              Decision::deny("Automation credential is not valid for this machine."));
    // The machine is judged after the lookup, not before.
    EXPECT_FALSE(lookup.calls.empty());
}

TEST(AutomationAuthorizationPolicyTests,
     AnIdentifierAloneIsRefusedAndARequestWithoutCredentialIsNotAutomation) {
    FakeLookup lookup;
    BridgeRequest legacy = automationRequest();
    legacy.context.automationCredentialToken.reset();
    legacy.context.automationCredentialID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    EXPECT_EQ(AutomationAuthorizationPolicy::evaluate(legacy, password, lookup.function(), now, "machine-1"),
              Decision::deny("Legacy UUID automation credentials are disabled. Create a new credential."));
    EXPECT_TRUE(lookup.calls.empty());

    BridgeRequest both = automationRequest();
    both.context.automationCredentialID = "anything";
    EXPECT_EQ(
        AutomationAuthorizationPolicy::evaluate(both, password, lookup.function(), now, "machine-1").kind,
        Decision::Kind::allowWithoutApproval);

    BridgeRequest person = automationRequest();
    person.context.automationCredentialToken.reset();
    EXPECT_EQ(AutomationAuthorizationPolicy::evaluate(person, password, lookup.function(), now, "machine-1"),
              Decision::notAutomation());
}

TEST(AutomationAuthorizationPolicyTests, AnAllowedRequestUsesExactlyOneUseLast) {
    FakeLookup read;
    EXPECT_EQ(AutomationAuthorizationPolicy::evaluate(automationRequest(), password, read.function(), now,
                                                      "machine-1"),
              Decision::allowWithoutApproval(Scope::folder("Work")));
    EXPECT_EQ(read.calls, (std::vector<std::pair<CapabilityCommand, bool>>{{CapabilityCommand::read, false},
                                                                           {CapabilityCommand::read, true}}));

    // A list skips the folder and environment checks: the caller filters.
    FakeLookup list;
    Record tagged = credential();
    tagged.environmentScope = EnvironmentAccessScope::named("staging");
    list.answer = Lookup::found(tagged);
    EXPECT_EQ(AutomationAuthorizationPolicy::evaluate(
                  automationRequest(BridgeRequestType::list, "completion"), {std::nullopt, {}, "list"},
                  list.function(), now, "machine-1"),
              Decision::allowWithoutApproval(Scope::folder("Work")));
    EXPECT_EQ(list.uses(), 1);

    // A record without a scope allows every folder.
    FakeLookup global;
    Record everywhere = credential();
    everywhere.scope.reset();
    global.answer = Lookup::found(everywhere);
    EXPECT_EQ(AutomationAuthorizationPolicy::evaluate(automationRequest(), {"Personal/Deep", {}, "note"},
                                                      global.function(), now, "machine-1"),
              Decision::allowWithoutApproval(Scope::global()));

    // The last use taken by someone else between the checks and the use.
    FakeLookup raced;
    raced.consumingAnswer = Lookup::credentialNotFound();
    EXPECT_EQ(AutomationAuthorizationPolicy::evaluate(automationRequest(), password, raced.function(), now,
                                                      "machine-1"),
              Decision::deny("Automation credential could not be consumed."));
}

TEST(AutomationAuthorizationPolicyTests, ALookupThatThrowsIsRefusedAndTheEnvironmentScopeIsReadWithoutUse) {
    const AutomationAuthorizationPolicy::TokenLookup throwing =
        [](std::string_view, CapabilityCommand, bool) -> Lookup { throw std::runtime_error("x"); };
    EXPECT_EQ(
        AutomationAuthorizationPolicy::evaluate(automationRequest(), password, throwing, now, "machine-1"),
        Decision::deny("Automation credential could not be validated."));
    EXPECT_EQ(AutomationAuthorizationPolicy::credentialEnvironmentScope(automationRequest(), throwing),
              std::nullopt);

    FakeLookup lookup;
    Record tagged = credential();
    tagged.environmentScope = EnvironmentAccessScope::defaultOnly();
    lookup.answer = Lookup::found(tagged);
    EXPECT_EQ(
        AutomationAuthorizationPolicy::credentialEnvironmentScope(automationRequest(), lookup.function()),
        EnvironmentAccessScope::defaultOnly());
    EXPECT_EQ(AutomationAuthorizationPolicy::credentialEnvironmentScope(
                  automationRequest(BridgeRequestType::getPassword, "bogus"), lookup.function()),
              std::nullopt);
    EXPECT_EQ(lookup.uses(), 0);
}

TEST(AutomationCredentialLookupTests, TheMachineIdentifierIsReadExactlyAsWritten) {
    const auto file = AutomationCredentialLookup::machineIdentityFile(platform::paths::homeDirectory());
    EXPECT_EQ(file, platform::paths::homeDirectory() / ".quorvel" / "machine.json");
    std::filesystem::create_directories(file.parent_path());
    const struct {
        std::optional<std::string> contents;
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {R"({"machineId":"m-1","hostname":"box"})", "m-1"},
        {R"({"machineId":"  m-1 "})", "  m-1 "},
        {R"({"machineId":7})", std::nullopt},
        {R"({"hostname":"box"})", std::nullopt},
        {R"(["m-1"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        if (c.contents) {
            std::ofstream(file) << *c.contents;
        }
        EXPECT_EQ(AutomationCredentialLookup::readMachineID(file), c.expected)
            << c.contents.value_or("(none)");
    }
}

TEST(AutomationCredentialLookupTests, RecordsCarryWhatThePolicyJudges) {
    AutomationCredentialMetadata metadata;
    metadata.id = credential().id;
    metadata.name = "deploy";
    metadata.scope = "Work";
    metadata.expiresAt = now + 1h;
    metadata.machineId = "machine-1";
    metadata.allowedCommands = {CapabilityCommand::read, CapabilityCommand::list};
    metadata.maximumUses = 5;
    EXPECT_EQ(Record::fromMetadata(metadata), credential());
    EXPECT_EQ(credential().status(now + 1h), Record::Status::expired);
    EXPECT_EQ(credential().status(now), Record::Status::active);
}

} // namespace
} // namespace quorvel::automation_authorization_policy_tests
