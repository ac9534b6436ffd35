/*
 * Gives tests a vault repository over the stores of their own home, together with scripted
 * collaborators and ready-made items. Calls go through the repository into the shared keychain,
 * metadata and snapshot members, and the names it posts come back through an observer on the local
 * notification center. A second repository made from the same fixture works on the same stores,
 * which lets a test read back what the first one wrote. The item builders derive the id and the
 * secret from one number, so expected values can be rebuilt from it.
 */
#pragma once

#include "KeysteadData/CLI/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Legacy/LegacyReconciliationGuarding.hpp"
#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include "VaultMetadataTestSupport.hpp"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing_support {

// Collects the notifications an observer receives on another thread.
class NotificationInbox {
public:
    // The closure holds a plain pointer to this inbox, so the inbox has to outlive the observer
    // that was given the callback.
    platform::NotificationCallback callback() {
        return [this](const platform::Notification& notification) {
            const std::lock_guard lock(mutex_);
            received_.push_back(notification);
            changed_.notify_all();
        };
    }

    // Waits for `count` notifications, then a moment longer to catch any
    // that should not come, and returns and forgets everything received.
    std::vector<platform::Notification> take(std::size_t count) {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex_);
        // Returns as soon as enough have arrived, or after five seconds with fewer. A timeout is
        // not reported here; the caller sees it as a vector shorter than `count`.
        changed_.wait_for(lock, 5s, [&] { return received_.size() >= count; });
        // The lock must be free during the pause, or a late callback would block in its own lock
        // and its notification would be missing from the result.
        lock.unlock();
        std::this_thread::sleep_for(150ms);
        lock.lock();
        return std::exchange(received_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::Notification> received_;
};

// A legacy move whose state the test sets.
class ScriptedLegacyReconciliation final : public LegacyReconciliationGuarding {
public:
    bool reconcileIfNeeded() override {
        ++reconcileCalls;
        return false;
    }
    bool needsReconciliation() const override { return deferred; }
    std::set<std::string> unresolvedKeys() const override { return unresolved; }
    // Throws under the same flag that needsReconciliation() reports, so a test can check that a
    // change is refused while the move is pending. `unresolved` is set separately and has no
    // effect here.
    void guardMutation() override {
        if (deferred) {
            throw std::runtime_error("deferred");
        }
    }

    bool deferred = false;
    std::set<std::string> unresolved;
    int reconcileCalls = 0;
};

inline std::string secretText(const platform::SecretBytes& bytes) {
    return std::string(bytes.view());
}

// The number ties the item together: 3 gives uuid(3) and the secret "pw-secret-3". The creation
// date stays at kT0 while modifiedAt can vary, for tests that compare versions of one item.
inline PasswordItem passwordItem(int n, std::string name, platform::Date modifiedAt = kT0,
                                 std::optional<std::string> folderPath = std::nullopt) {
    return PasswordItem(uuid(n), std::move(name), "user",
                        platform::SecretBytes("pw-secret-" + std::to_string(n)), std::nullopt, std::nullopt,
                        std::move(folderPath), kT0, modifiedAt, false, true, false, std::nullopt,
                        std::nullopt, std::nullopt, false, {});
}

inline APIKeyItem apiKeyItem(int n, std::string name, platform::Date modifiedAt = kT0) {
    return APIKeyItem(uuid(n), std::move(name), platform::SecretBytes("key-secret-" + std::to_string(n)),
                      std::nullopt, std::nullopt, std::nullopt, kT0, modifiedAt, false, true, false,
                      std::nullopt, std::nullopt, std::nullopt, false, {});
}

inline CertificateItem certificateItem(int n, std::string name, bool withPrivateKey = true,
                                       platform::Date modifiedAt = kT0) {
    std::optional<platform::SecretBytes> privateKey;
    if (withPrivateKey) {
        // The prefix differs from the certificate's own "cert-secret-", so a mix-up of the two
        // secrets shows in the value.
        privateKey = platform::SecretBytes("certkey-secret-" + std::to_string(n));
    }
    return CertificateItem(uuid(n), std::move(name),
                           platform::SecretBytes("cert-secret-" + std::to_string(n)), std::move(privateKey),
                           std::nullopt, "CA", "CN=x", std::nullopt, std::nullopt, kT0, modifiedAt, false,
                           true, false, std::nullopt, std::nullopt, {});
}

inline SecureNoteItem noteItem(int n, std::string title, platform::Date modifiedAt = kT0) {
    return SecureNoteItem(uuid(n), std::move(title),
                          platform::SecretBytes("note-secret-" + std::to_string(n)), std::nullopt, kT0,
                          modifiedAt, false, true, false, std::nullopt, std::nullopt, {});
}

inline SSHKeyItem sshKeyItem(int n, std::string name, platform::Date modifiedAt = kT0) {
    const std::string publicKey = "ssh-ed25519 AAAAC3Nz" + std::to_string(n);
    return SSHKeyItem(uuid(n), std::move(name), std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
                      platform::SecretBytes("sshpriv-secret-" + std::to_string(n)), "me@host", "SHA256:x",
                      SSHKeyType::ed25519, SSHKeyApprovalPolicy::sessionBased, {}, std::nullopt, kT0,
                      modifiedAt, false, true, false, std::nullopt, std::nullopt, {});
}

// A vault repository over the real keychain layer, metadata store and
// snapshot file of the test's own home, recording what it posts in the
// process.
class VaultRepositoryFixture : public VaultStoreFixture {
protected:
    // The observer is added after all members are initialised, so anything posted while
    // repository_ was being constructed is not in posted_.
    VaultRepositoryFixture() {
        local_.addObserver(std::nullopt, std::nullopt, {},
                           [this](const platform::Notification& n) { posted_.push_back(n.name); });
    }

    std::unique_ptr<VaultRepository> makeRepository(LegacyReconciliationGuarding* legacy = nullptr,
                                                    VaultImportExportServing* service = nullptr,
                                                    bool withSnapshots = true) {
        return std::make_unique<VaultRepository>(secrets_, store_, withSnapshots ? &snapshots_ : nullptr,
                                                 VaultExternalChangeNotifier(local_, distributed_), clock_,
                                                 legacy, service);
    }

    // What was posted in the process since the last call.
    std::vector<std::string> takePosted() { return std::exchange(posted_, {}); }

    SecretExistence existence(std::string_view prefix, int n) {
        return secrets_.secretExistence(VaultKeychainStore::secretKey(prefix, uuid(n)));
    }

    // Yields an empty string when the file cannot be opened, so a missing snapshot shows up as a
    // mismatch in the caller's comparison.
    std::string snapshotText() const {
        std::ifstream in(snapshots_.fileURL());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    VaultKeychainStore secrets_{keychain_, reconciler_};
    VaultCLIMetadataSnapshotStore snapshots_{platform::paths::applicationSupportDirectory()};
    platform::NotificationCenter local_;
    platform::DistributedNotificationCenter distributed_{
        platform::DistributedNotificationCenter::defaultFolder()};
    std::vector<std::string> posted_;
    // Must stay the last member. Its initialiser calls makeRepository(), which uses the stores,
    // the snapshot store and both notification centers declared above, and members are initialised
    // in declaration order. Destruction runs the other way, so the repository goes before what it
    // refers to.
    std::unique_ptr<VaultRepository> repository_ = makeRepository();
};

} // namespace quorvel::testing_support
