#include "KeysteadUI/Settings/Models/RemoteApprovalViewModel.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudTransport.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalService.hpp"

#include "Platform/CloudKit/RecordStore.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

namespace quorvel::remote_approval_pane_phone_tests {
namespace {

// One run of the independent test phone: a command in, its answer out.
Json testPhone(const Json& command) {
    std::error_code error;
    platform::ProcessLaunch launch;
    launch.executable = "/usr/bin/python3";
    launch.arguments = {QUORVEL_TEST_PHONE};
    platform::ProcessRunOptions options;
    options.input = platform::json::dump(command);
    options.timeout = std::chrono::seconds(60);
    const auto result = platform::runProcess(launch, options, error);
    if (!result || result->termination.reason != platform::ProcessTermination::Reason::exit ||
        result->termination.status != 0) {
        throw std::runtime_error("the test phone failed: " +
                                 (result ? result->standardError : error.message()));
    }
    return platform::json::parse(result->standardOutput);
}

class ServiceSteps final : public RemoteApprovalServicing {
public:
    explicit ServiceSteps(RemoteApprovalService& service) : service_(service) {}
    RemoteApprovalSnapshot snapshot() override { return service_.snapshot(); }
    void beginPairing() override { service_.beginPairing(); }
    void pollPairing() override { service_.pollPairing(); }
    void confirmPairing() override { service_.confirmPairing(); }
    void forgetLocal() override { service_.forgetLocalPairing(); }
    void unpair() override {}

private:
    RemoteApprovalService& service_;
};

class Authorized final : public RemotePairingAuthorizing {
public:
    void authorizePairing(std::function<void(RemotePairingAuthorization)> reply) override {
        reply({true, {}});
    }
};

TEST(RemoteApprovalViewModelWithTheTestPhone, PairsOverTheStoreFileShowingThePhonesCode) {
    const auto folder = platform::paths::temporaryDirectory() / "remote-approval-model-phone";
    std::filesystem::remove_all(folder);
    const auto storeFile = folder / "CloudKit" / "iCloud.app.quorvel.sqlite";
    auto store = std::make_shared<platform::cloudkit::RecordStore>(storeFile);
    platform::Keychain keychain{std::make_shared<platform::EmbeddedKeychainBackend>(folder / "keychain"),
                                platform::systemClock(),
                                {std::string(RemoteApprovalIdentityStore::accessGroup)}};
    auto identity = std::make_shared<RemoteApprovalIdentityStore>(
        std::make_shared<SystemRemoteApprovalKeychain>(keychain), keychain);
    RemoteApprovalService::Collaborators collaborators;
    collaborators.transport = std::make_shared<RemoteApprovalCloudTransport>(store);
    collaborators.identityStore = identity;
    collaborators.localLabel = "workstation";
    RemoteApprovalService service(std::move(collaborators));
    ServiceSteps steps(service);
    Authorized authorizer;
    std::deque<std::function<void()>> timers;
    RemoteApprovalViewModel model({
        .service = steps,
        .pairingAuthorizer = &authorizer,
        .isRemoteApprovalEnabled = [] { return true; },
        .isPendingLegacyConsent = [] { return false; },
        .reconcileLegacyUpgrade = [] {},
        .grantLegacyConsent = [] {},
        .clearLegacyConsent = [] {},
        .nowMilliseconds = [] { return remoteApprovalWallClockMilliseconds(); },
        .schedule = [&timers](std::uint64_t,
                              std::function<void()> work) { timers.push_back(std::move(work)); },
    });
    // The next two seconds pass: every timer set so far fires (a stopped
    // poll's does nothing).
    const auto poll = [&] {
        ASSERT_FALSE(timers.empty());
        auto due = std::move(timers);
        timers.clear();
        for (auto& work : due) {
            work();
        }
    };

    model.load();
    model.beginPairing();
    ASSERT_FALSE(model.errorMessage()) << *model.errorMessage();
    const auto* offer =
        std::get_if<RemoteApprovalPairingStatus::MacChallenge>(&model.snapshot().pairing.state);
    ASSERT_NE(offer, nullptr);
    ASSERT_TRUE(remoteApprovalPairingQRCode(offer->qrPayload));
    const Json answered = testPhone(Json{{"command", "answerPairing"},
                                         {"file", storeFile.string()},
                                         {"payloadText", offer->qrPayload},
                                         {"capabilityFlags", 0x01}});
    poll();
    const auto* code =
        std::get_if<RemoteApprovalPairingStatus::Verification>(&model.snapshot().pairing.state);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->code, answered.at("code").get<std::string>());

    model.confirmPairing();
    EXPECT_TRUE(model.didConfirmPairing());
    testPhone(Json{{"command", "commitPairing"},
                   {"file", storeFile.string()},
                   {"recordID", answered["recordID"]},
                   {"exchange", answered["exchange"]},
                   {"expiresAtMilliseconds", answered["expiresAtMilliseconds"]},
                   {"keys", answered["keys"]}});
    poll();
    ASSERT_TRUE(std::holds_alternative<RemoteApprovalPairingStatus::Paired>(model.snapshot().pairing.state));
    EXPECT_TRUE(timers.empty());
    EXPECT_TRUE(identity->loadActivePairing());

    model.forgetPairedDevice();
    EXPECT_EQ(model.snapshot().pairing, RemoteApprovalPairingStatus{});
    EXPECT_FALSE(identity->loadActivePairing());
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace quorvel::remote_approval_pane_phone_tests
