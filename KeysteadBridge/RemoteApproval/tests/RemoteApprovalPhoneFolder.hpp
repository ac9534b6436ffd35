#pragma once

#include "RemoteApprovalTestSupport.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudTransport.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalService.hpp"

#include "Platform/CloudKit/RecordStore.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quorvel::remote_approval_testing {

// Where this computer's service and the test phone meet in one test: a
// record store file and a keychain of the test's own, emptied first.
struct PhoneFolder {
    explicit PhoneFolder(const std::string& prefix)
        : folder(platform::paths::temporaryDirectory() /
                 (prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name())) {}

    std::filesystem::path folder;
    std::uintmax_t cleared = std::filesystem::remove_all(folder);
    std::filesystem::path storeFile = folder / "CloudKit" / "iCloud.app.quorvel.sqlite";
    std::shared_ptr<platform::cloudkit::RecordStore> store =
        std::make_shared<platform::cloudkit::RecordStore>(storeFile);
    std::shared_ptr<RemoteApprovalCloudTransport> transport =
        std::make_shared<RemoteApprovalCloudTransport>(store);
    platform::Keychain keychain{std::make_shared<platform::EmbeddedKeychainBackend>(folder / "keychain"),
                                platform::systemClock(),
                                {std::string(RemoteApprovalIdentityStore::accessGroup)}};
    std::shared_ptr<RemoteApprovalIdentityStore> identity = std::make_shared<RemoteApprovalIdentityStore>(
        std::make_shared<SystemRemoteApprovalKeychain>(keychain), keychain);
    std::atomic<std::int64_t> wallClock{issuedAt};
    // How often the service told other processes, and dropped its pairing.
    std::atomic<int> posted{0};
    std::atomic<int> invalidated{0};

    std::unique_ptr<RemoteApprovalService> makeService() {
        RemoteApprovalService::Collaborators c;
        c.transport = transport;
        c.identityStore = identity;
        c.nowMilliseconds = [this] { return wallClock.load(); };
        c.localLabel = "workstation";
        c.postPairingChanged = [this] { ++posted; };
        c.pairingInvalidationHandler = [this] { ++invalidated; };
        return std::make_unique<RemoteApprovalService>(std::move(c));
    }

    // Pairs `service` with the test phone over this folder's store, as the
    // person would, SSH approvals included; gives what the phone keeps of
    // the pairing (its keys among it).
    Json pairWithTestPhone(RemoteApprovalService& service) {
        service.beginPairing();
        const auto status = service.snapshot().pairing;
        const auto payload = std::get<RemoteApprovalPairingStatus::MacChallenge>(status.state).qrPayload;
        Json paired = phone(Json{{"command", "answerPairing"},
                                 {"file", storeFile.string()},
                                 {"payloadText", payload},
                                 {"capabilityFlags", 0x03}});
        service.pollPairing();
        service.confirmPairing();
        phone(Json{{"command", "commitPairing"},
                   {"file", storeFile.string()},
                   {"recordID", paired["recordID"]},
                   {"exchange", paired["exchange"]},
                   {"expiresAtMilliseconds", paired["expiresAtMilliseconds"]},
                   {"keys", paired["keys"]}});
        service.pollPairing();
        return paired;
    }
};

} // namespace quorvel::remote_approval_testing
