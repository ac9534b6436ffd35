#pragma once

#include "KeysteadBridge/Authority/AuthorityBlobStoring.hpp"
#include "KeysteadBridge/Authority/AuthorityStoring.hpp"

#include "Platform/Keychain/Keychain.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The authority store over one keychain item. Any number of store objects,
// in any number of processes, may serve the same item: every operation takes
// one lock shared by every store of the process, then an exclusive lock on
// the store's lock file, reads the whole envelope, and writes it back at
// most once. The process lock is not recursive: nothing that runs inside an
// operation may call any store of the process.
//
// A store with a lock file keeps the envelope it last read or wrote with
// the keychain item's version at that moment, and decodes the item again
// only once its version has changed; its writes encode only the records
// that changed since. sharedRecords hands out that envelope's records
// without a copy, the same list for as long as the version stays. A grant lookup of every SSH signature would
// otherwise decode and encode every stored record several times over.
// The keychain changes an item's bytes and version in one write, so a
// listing that finds the version it remembers answers without the lock
// file: whoever holds it has written either all of a change or none yet.
class KeychainAuthorityStore final : public AuthorityStoring {
public:
    static constexpr std::string_view defaultAccount = "authority-store-v1";
    static constexpr std::string_view defaultLockFileName = "authority-store.lock";
    static constexpr std::string_view sshJITAccount = "ssh-jit-authority-store-v1";
    static constexpr std::string_view sshJITLockFileName = "ssh-jit-authority-store.lock";
    // How long an operation waits for another process's lock, and how often
    // it tries.
    static constexpr std::chrono::milliseconds lockTimeout{3000};
    static constexpr std::chrono::milliseconds lockRetryInterval{10};

    // Without a lock file only the process lock is taken.
    KeychainAuthorityStore(std::unique_ptr<AuthorityBlobStoring> blobStore,
                           std::optional<std::filesystem::path> interprocessLockFile);

    // The main store (grants, credentials, leases, pairings) and the SSH
    // just-in-time store, with their lock files in `lockFolder`, which the
    // first operation creates with mode 0700. The folder must be one only
    // this user can change.
    static std::unique_ptr<KeychainAuthorityStore> makeDefault(platform::Keychain& keychain,
                                                               const std::filesystem::path& lockFolder);
    static std::unique_ptr<KeychainAuthorityStore> makeSSHJIT(platform::Keychain& keychain,
                                                              const std::filesystem::path& lockFolder);

    const std::optional<std::filesystem::path>& interprocessLockFile() const noexcept { return lockFile_; }

    void insert(const AuthorityRecord& record) override;
    void upsert(const AuthorityRecord& record) override;
    void upsertAll(std::span<const AuthorityRecord> records) override;
    std::optional<AuthorityRecord> fetch(const platform::Uuid& id, platform::Date now) override;
    AuthorityRecord consume(const platform::Uuid& id, std::span<const std::uint8_t> bindingDigest,
                            platform::Date now) override;
    AuthorityRecord update(const platform::Uuid& id, std::span<const std::uint8_t> bindingDigest,
                           platform::Date now, const Transform& transform) override;
    std::optional<AuthorityRecord> revoke(const platform::Uuid& id, platform::Date at) override;
    void remove(const platform::Uuid& id, AuthorityRecordType type) override;
    void removeAll(std::span<const platform::Uuid> ids, AuthorityRecordType type) override;
    void prune(AuthorityRecordType type, platform::Date now) override;
    std::vector<AuthorityRecord> activeRecords(platform::Date now) override;
    std::vector<AuthorityRecord> allRecords() override;
    std::shared_ptr<const std::vector<AuthorityRecord>> sharedRecords() override;

    // Runs `body` holding the lock file (when there is one); the process
    // lock is the caller's.
    void withInterprocessLock(const std::function<void()>& body);

private:
    // One transaction: both locks around `body`.
    template <class Body>
    auto transaction(Body&& body);

    AuthorityEnvelope loadEnvelope();
    // The envelope as read or remembered, not copied.
    std::shared_ptr<const AuthorityEnvelope> loadSharedEnvelope();
    // `untouched` as encodeEnvelope takes it.
    void saveEnvelope(AuthorityEnvelope envelope, const std::vector<bool>* untouched = nullptr);

    // With the lock file held, nothing else writes the item between a
    // write and the reading of its version.
    struct RememberedEnvelope {
        platform::KeychainItemVersion version;
        // Shared with the lists handed out, so a read copies nothing.
        std::shared_ptr<const AuthorityEnvelope> envelope;
        // The canonical JSON of each record, where already made.
        std::vector<std::string> encodedRecords;
        // The blob store's change stamp as it stood before a look found
        // `version` still there: while the stamp stays, nothing has been
        // committed since, and the version needs no second look.
        std::optional<platform::KeychainChangeStamp> confirmedAt;
    };

    struct EncodedRecords {
        std::vector<std::string> texts;
        // Whether the remembered text of the record was reused: the record
        // then reads back as it is.
        std::vector<bool> reused;
    };

    // The canonical JSON of the envelope, reusing the remembered text of
    // every record that has not changed.
    // With `untouched`, the records it marks are known to be the remembered
    // ones at the same place and are not compared. The remembered texts
    // are moved out.
    std::string encodeEnvelope(const AuthorityEnvelope& envelope, EncodedRecords& records,
                               const std::vector<bool>* untouched);

    std::unique_ptr<AuthorityBlobStoring> blobStore_;
    std::optional<std::filesystem::path> lockFile_;
    std::optional<RememberedEnvelope> remembered_;
    // The remembered envelope while the item still has its version; none
    // when the item must be read under the lock file. Holds the process
    // lock.
    std::shared_ptr<const AuthorityEnvelope> unchangedEnvelope();
};

} // namespace quorvel
