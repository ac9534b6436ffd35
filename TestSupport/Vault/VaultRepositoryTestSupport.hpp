/*
 * Runs a real VaultRepository under test control, within one process or across several.
 * VaultRepositoryFixture assembles the stack for one process, and makeRepository() can swap in
 * FaultyVaultMetadataStore or ScriptedLegacyReconciliation to force failures at a chosen point.
 * ProcessVault assembles a whole stack of its own, fit for a child started by forkChild() and
 * driven line by line with send() and receive(). Folder deletion reports through a callback, so
 * deleteFolderAndWait() has to keep running the executor until that arrives. The item builders
 * give each item a secret derived from its number, which tests can look for later.
 */
#pragma once

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Keychain/LegacyReconciliationGuarding.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/Vault/VaultMetadataTestSupport.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <unistd.h>

namespace quorvel::testing_support {

// Collects the notifications an observer receives on another thread.
class NotificationInbox {
public:
    // The callback holds a pointer to this inbox, so the inbox has to outlive the observer it is
    // registered with.
    platform::NotificationCallback callback() {
        return [this](const platform::Notification& notification) {
            // Delivery and take() run on different threads; received_ is touched only under this
            // mutex.
            const std::lock_guard lock(mutex_);
            received_.push_back(notification);
            changed_.notify_all();
        };
    }

    // Waits for `count` notifications, then a moment longer to catch any
    // that should not come, and returns and forgets everything received.
    std::vector<platform::Notification> take(std::size_t count) {
        using namespace std::chrono_literals;
        // Waits at most five seconds and then returns whatever came, so the caller has to check
        // the size. take(0) skips the first wait and just listens for the extra 150 ms, which
        // suits a test that expects silence.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return received_.size() >= count; });
        // The lock is released for the pause, since a callback blocked on the mutex could not add
        // the late notifications this pause is meant to catch.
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
    // Only counts the call. It does not clear `deferred`, so a pending move stays pending until
    // the test changes the flag.
    bool reconcileIfNeeded() override {
        ++reconcileCalls;
        return false;
    }
    bool needsReconciliation() const override { return deferred; }
    std::set<std::string> unresolvedKeys() const override { return unresolved; }
    // Reads the same flag as needsReconciliation(), so the two agree: while a move is reported as
    // needed, mutations are refused.
    void guardMutation() override {
        if (deferred) {
            throw std::runtime_error("deferred");
        }
    }

    bool deferred = false;
    // Independent of `deferred`: a test may list unresolved keys while mutations are still let
    // through.
    std::set<std::string> unresolved;
    int reconcileCalls = 0;
};

// A metadata store that passes every call to the real one, logs the name of
// each, and fails the calls a test names with an I/O error, as a keychain
// that stops writing would.
class FaultyVaultMetadataStore final : public VaultMetadataStoring {
public:
    // Keeps only a reference, so the real store must outlive this one.
    explicit FaultyVaultMetadataStore(VaultMetadataStoring& store) : store_(store) {}

    // Fails `operation` after letting `skip` calls of it through, `times`
    // times or from then on.
    void failOn(const std::string& operation, int skip = 0, std::optional<int> times = std::nullopt) {
        faults_[operation] = {skip, times};
    }
    // Drops the faults only; pending actions and the call log stay.
    void heal() { faults_.clear(); }
    // Runs `action` once, right before the next call of `operation`, as
    // another process writing at that moment would.
    void before(const std::string& operation, std::function<void()> action) {
        actions_[operation] = std::move(action);
    }
    // The operations called since the last call, in order.
    std::vector<std::string> takeCalls() { return std::exchange(calls_, {}); }

    std::optional<platform::KeychainChangeStamp> changeStamp() override {
        return call("changeStamp", &S::changeStamp);
    }
    // Goes straight to the real store, so the lock itself is neither logged nor open to failOn()
    // or before(). Calls that `work` makes through this object still pass through call() and are.
    void underWriteLock(const std::function<void()>& work) override { store_.underWriteLock(work); }
    std::vector<PasswordMetadata> loadPasswords() override {
        return call("loadPasswords", &S::loadPasswords);
    }
    std::vector<APIKeyMetadata> loadAPIKeys() override { return call("loadAPIKeys", &S::loadAPIKeys); }
    std::vector<CertificateMetadata> loadCertificates() override {
        return call("loadCertificates", &S::loadCertificates);
    }
    std::vector<SecureNoteMetadata> loadNotes() override { return call("loadNotes", &S::loadNotes); }
    std::vector<SSHKeyMetadata> loadSSHKeys() override { return call("loadSSHKeys", &S::loadSSHKeys); }

    std::vector<PasswordDeletionTombstone> loadPasswordTombstones() override {
        return call("loadPasswordTombstones", &S::loadPasswordTombstones);
    }
    std::vector<APIKeyDeletionTombstone> loadAPIKeyTombstones() override {
        return call("loadAPIKeyTombstones", &S::loadAPIKeyTombstones);
    }
    std::vector<CertificateDeletionTombstone> loadCertificateTombstones() override {
        return call("loadCertificateTombstones", &S::loadCertificateTombstones);
    }
    std::vector<NoteDeletionTombstone> loadNoteTombstones() override {
        return call("loadNoteTombstones", &S::loadNoteTombstones);
    }
    std::vector<SSHKeyDeletionTombstone> loadSSHKeyTombstones() override {
        return call("loadSSHKeyTombstones", &S::loadSSHKeyTombstones);
    }

    void savePasswords(const std::vector<PasswordMetadata>& r) override {
        call("savePasswords", &S::savePasswords, r);
    }
    void saveAPIKeys(const std::vector<APIKeyMetadata>& r) override {
        call("saveAPIKeys", &S::saveAPIKeys, r);
    }
    void saveCertificates(const std::vector<CertificateMetadata>& r) override {
        call("saveCertificates", &S::saveCertificates, r);
    }
    void saveNotes(const std::vector<SecureNoteMetadata>& r) override { call("saveNotes", &S::saveNotes, r); }
    void saveSSHKeys(const std::vector<SSHKeyMetadata>& r) override {
        call("saveSSHKeys", &S::saveSSHKeys, r);
    }

    void mergePasswords(const std::vector<PasswordMetadata>& r) override {
        call("mergePasswords", &S::mergePasswords, r);
    }
    void mergeAPIKeys(const std::vector<APIKeyMetadata>& r) override {
        call("mergeAPIKeys", &S::mergeAPIKeys, r);
    }
    void mergeCertificates(const std::vector<CertificateMetadata>& r) override {
        call("mergeCertificates", &S::mergeCertificates, r);
    }
    void mergeNotes(const std::vector<SecureNoteMetadata>& r) override {
        call("mergeNotes", &S::mergeNotes, r);
    }
    void mergeSSHKeys(const std::vector<SSHKeyMetadata>& r) override {
        call("mergeSSHKeys", &S::mergeSSHKeys, r);
    }

    void removeItems(VaultItemType type, const std::set<platform::Uuid>& ids) override {
        call("removeItems", &S::removeItems, type, ids);
    }

    void recordPasswordTombstones(const std::vector<PasswordDeletionTombstone>& t) override {
        call("recordPasswordTombstones", &S::recordPasswordTombstones, t);
    }
    void saveAPIKeyTombstones(const std::vector<APIKeyDeletionTombstone>& t) override {
        call("saveAPIKeyTombstones", &S::saveAPIKeyTombstones, t);
    }
    void saveCertificateTombstones(const std::vector<CertificateDeletionTombstone>& t) override {
        call("saveCertificateTombstones", &S::saveCertificateTombstones, t);
    }
    void saveNoteTombstones(const std::vector<NoteDeletionTombstone>& t) override {
        call("saveNoteTombstones", &S::saveNoteTombstones, t);
    }
    void saveSSHKeyTombstones(const std::vector<SSHKeyDeletionTombstone>& t) override {
        call("saveSSHKeyTombstones", &S::saveSSHKeyTombstones, t);
    }

    VaultFolderMap loadFolders() override { return call("loadFolders", &S::loadFolders); }
    void saveFolders(const VaultFolderMap& f) override { call("saveFolders", &S::saveFolders, f); }
    void mergeFolders(const VaultFolderMap& f) override { call("mergeFolders", &S::mergeFolders, f); }
    VaultFolderMap changeFolders(const VaultFolderMap& before, const VaultFolderMap& after) override {
        return call("changeFolders", &S::changeFolders, before, after);
    }
    std::vector<VaultFolderState> loadFolderStates() override {
        return call("loadFolderStates", &S::loadFolderStates);
    }
    void saveFolderStates(const std::vector<VaultFolderState>& s) override {
        call("saveFolderStates", &S::saveFolderStates, s);
    }

private:
    using S = VaultMetadataStoring;
    // `skip` is used up first, then `times`; no `times` means the fault lasts until heal() or a
    // new failOn().
    struct Fault {
        int skip = 0;
        std::optional<int> times;
    };

    // The single path for logged operations. The result type is taken from the method, so one
    // template serves loads that return lists and saves that return nothing.
    template <class Method, class... Args>
    std::invoke_result_t<Method, VaultMetadataStoring&, const Args&...>
    call(const std::string& operation, Method method, const Args&... args) {
        // Logged before anything can throw, so takeCalls() also lists the calls that failed.
        calls_.push_back(operation);
        // extract() takes the action out of the map before it runs. That makes it run once, and
        // lets it call the same operation through this object without starting itself again.
        if (const auto action = actions_.extract(operation)) {
            action.mapped()();
        }
        // Looked up after the action has run, so an action may call failOn() or heal() and change
        // the outcome of this very call.
        if (const auto found = faults_.find(operation); found != faults_.end()) {
            auto& fault = found->second;
            if (fault.skip > 0) {
                --fault.skip;
            } else if (!fault.times || *fault.times > 0) {
                // A counted fault stays in the map when it reaches zero, and from then on lets
                // calls pass.
                if (fault.times) {
                    --*fault.times;
                }
                // Thrown before the real store is reached, so a failed save or merge leaves the
                // stored data as it was.
                throw KeychainError::unknown(platform::errSecIO);
            }
        }
        // The pointers name methods of the interface, and calling through one still dispatches
        // virtually to the wrapped store.
        return (store_.*method)(args...);
    }

    VaultMetadataStoring& store_;
    std::map<std::string, Fault> faults_;
    std::map<std::string, std::function<void()>> actions_;
    std::vector<std::string> calls_;
};

// Copies the secret into an ordinary string, for comparison in a test.
inline std::string secretText(const platform::SecretBytes& bytes) {
    return std::string(bytes.view());
}

// The secret follows from n, with a prefix for the item type: 7 gives "pw-secret-7" here and
// "key-secret-7" for an API key. Finding one of these texts somewhere therefore tells which item
// and field it came from.
inline PasswordItem passwordItem(int n, std::string name, platform::Date modifiedAt = kT0,
                                 std::optional<std::string> folderPath = std::nullopt) {
    return PasswordItem(
        uuid(n),
        {.name = std::move(name),
         .username = "user",
         .password = platform::SecretBytes("pw-secret-" + std::to_string(n)),
         .common = {.folderPath = std::move(folderPath), .createdAt = kT0, .modifiedAt = modifiedAt}});
}

inline APIKeyItem apiKeyItem(int n, std::string name, platform::Date modifiedAt = kT0) {
    return APIKeyItem(uuid(n), {.name = std::move(name),
                                .key = platform::SecretBytes("key-secret-" + std::to_string(n)),
                                .common = {.createdAt = kT0, .modifiedAt = modifiedAt}});
}

inline CertificateItem certificateItem(int n, std::string name, bool withPrivateKey = true,
                                       platform::Date modifiedAt = kT0) {
    // Without a key the field is absent rather than an empty secret.
    std::optional<platform::SecretBytes> privateKey;
    if (withPrivateKey) {
        privateKey = platform::SecretBytes("certkey-secret-" + std::to_string(n));
    }
    return CertificateItem(uuid(n),
                           {.name = std::move(name),
                            .certificateData = platform::SecretBytes("cert-secret-" + std::to_string(n)),
                            .privateKeyData = std::move(privateKey),
                            .issuer = "CA",
                            .subject = "CN=x",
                            .common = {.createdAt = kT0, .modifiedAt = modifiedAt}});
}

inline SecureNoteItem noteItem(int n, std::string title, platform::Date modifiedAt = kT0) {
    return SecureNoteItem(uuid(n), {.title = std::move(title),
                                    .content = platform::SecretBytes("note-secret-" + std::to_string(n)),
                                    .common = {.createdAt = kT0, .modifiedAt = modifiedAt}});
}

inline SSHKeyItem sshKeyItem(int n, std::string name, platform::Date modifiedAt = kT0) {
    // Item records take the public key as bytes, so the text is built first and then copied byte
    // by byte.
    const std::string publicKey = "ssh-ed25519 AAAAC3Nz" + std::to_string(n);
    return SSHKeyItem(uuid(n), {.name = std::move(name),
                                .publicKey = std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
                                .privateKey = platform::SecretBytes("sshpriv-secret-" + std::to_string(n)),
                                .comment = "me@host",
                                .fingerprint = "SHA256:x",
                                .common = {.createdAt = kT0, .modifiedAt = modifiedAt}});
}

// Deletes the folder and serves the executor's main thread until the
// deletion has finished: its failure or null, or none when it never finished.
inline std::optional<std::exception_ptr> deleteFolderAndWait(platform::MainExecutor& executor,
                                                             VaultRepository& repository,
                                                             std::string_view path, VaultItemType type) {
    using namespace std::chrono_literals;
    // Two levels: no value means the callback has not run, a null pointer inside means success,
    // and any other pointer is the failure. Assigning even a null pointer gives the optional a
    // value, which is what ends the loop.
    std::optional<std::exception_ptr> outcome;
    repository.deleteFolder(path, type, [&](std::exception_ptr failure) { outcome = failure; });
    // If the callback already ran inside deleteFolder(), the loop is skipped. Otherwise it gives
    // up after 5000 rounds, at least five seconds when each of them finds nothing to run.
    for (int round = 0; !outcome && round < 5000; ++round) {
        // Sleeps only when nothing was run, so queued work goes through without delay and an idle
        // round does not spin.
        if (executor.runPending() == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
    return outcome;
}

// A vault repository over the real keychain layer, metadata store and
// snapshot file of the test's own home, recording what it posts in the
// process.
class VaultRepositoryFixture : public VaultStoreFixture {
protected:
    // The members, repository_ among them, are built before this body runs, so posted_ records
    // from here on and not what was posted during their construction.
    VaultRepositoryFixture() {
        local_.addObserver(std::nullopt, std::nullopt, {},
                           [this](const platform::Notification& n) { posted_.push_back(n.name); });
    }

    // Each repository made here shares the fixture's secrets, notification centres, clock and
    // executor, and by default its metadata store and snapshots. A second one thus works on the
    // same vault as repository_, and what it posts locally also lands in posted_. Whatever is
    // passed by pointer has to outlive the result.
    std::unique_ptr<VaultRepository> makeRepository(LegacyReconciliationGuarding* legacy = nullptr,
                                                    VaultImportExportServing* service = nullptr,
                                                    bool withSnapshots = true,
                                                    VaultMetadataStoring* metadata = nullptr) {
        return std::make_unique<VaultRepository>(
            secrets_, metadata != nullptr ? *metadata : store_, withSnapshots ? &snapshots_ : nullptr,
            VaultExternalChangeNotifier(local_, distributed_), clock_, executor_, legacy, service);
    }

    // Deletes the folder and serves the main thread until the deletion has
    // finished; its failure, or null.
    std::exception_ptr deleteFolder(VaultRepository& repository, std::string_view path, VaultItemType type) {
        const auto outcome = deleteFolderAndWait(executor_, repository, path, type);
        // A deletion that never finishes is recorded as a test failure but does not stop the test;
        // the null returned then must not be read as success on its own.
        EXPECT_TRUE(outcome.has_value()) << "the folder deletion never finished";
        return outcome.value_or(nullptr);
    }

    // What was posted in the process since the last call.
    std::vector<std::string> takePosted() { return std::exchange(posted_, {}); }

    // Uses the same uuid(n) as the item builders, so existence(prefix, 3) asks about the item
    // built with 3.
    SecretExistence existence(std::string_view prefix, int n) {
        return secrets_.secretExistence(VaultKeychainStore::secretKey(prefix, uuid(n)));
    }

    // A missing file gives an empty string, just as an empty file does.
    std::string snapshotText() const {
        std::ifstream in(snapshots_.fileURL());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Members are built in this order. repository_ stays last because its initializer calls
    // makeRepository(), which uses the ones above; it is also destroyed first, while they still
    // exist.
    VaultKeychainStore secrets_{keychain_, reconciler_};
    VaultCLIMetadataSnapshotStore snapshots_{platform::paths::applicationSupportDirectory()};
    platform::NotificationCenter local_;
    platform::DistributedNotificationCenter distributed_{
        platform::DistributedNotificationCenter::defaultFolder()};
    std::vector<std::string> posted_;
    platform::MainExecutor executor_;
    std::unique_ptr<VaultRepository> repository_ = makeRepository();
};

// One line through a pipe between two test processes.
inline void send(int fd, const std::string& text) {
    const std::string line = text + "\n";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// Reads one byte at a time so that nothing of the next line is taken from the pipe and lost. End
// of file or a read error ends the line too, so an empty result can mean either an empty message
// or a closed pipe.
inline std::string receive(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// A forked test process that takes commands on one pipe and answers on
// another. Fork before this process starts any thread of its own; the child
// builds everything it uses itself and never returns from `run`.
struct ForkedChild {
    // The struct has no destructor: whoever receives it closes both descriptors and waits for the
    // child.
    pid_t pid = -1;
    int commands = -1; // write end
    int replies = -1;  // read end
};

// `run` is a plain function pointer, so it can capture nothing; what the child needs to know
// reaches it through the pipe or through global state copied by the fork.
inline ForkedChild forkChild(void (*run)(int commands, int replies)) {
    int commands[2];
    int replies[2];
    if (::pipe(commands) != 0 || ::pipe(replies) != 0) {
        throw std::runtime_error("cannot create the pipes to a child process");
    }
    // Only the calling thread exists in the child. A lock held by another thread at this moment
    // would stay locked there for good, which is why the fork has to come before threads are
    // started.
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("cannot fork a child process");
    }
    // Each side closes the ends it does not use. If the child kept the write end of `commands`,
    // its own reads would not see end of file once the parent closes that pipe. _exit() then ends
    // the child without running the exit handlers and static destructors inherited from the test
    // program.
    if (pid == 0) {
        ::close(commands[1]);
        ::close(replies[0]);
        run(commands[0], replies[1]);
        ::_exit(0);
    }
    ::close(commands[0]);
    ::close(replies[1]);
    return {pid, commands[1], replies[0]};
}

// One process's whole vault stack over the shared home, as the app or the
// bridge builds it, or over a folder of its own (a home elsewhere); the
// constructing thread is its main thread.
struct ProcessVault {
    // The clock and service are borrowed and must outlive the vault. Without a clock the system
    // clock is used, and a null service is handed to the repository as it is.
    struct Place {
        // None: the shared home.
        std::optional<std::filesystem::path> folder;
        const platform::Clock* clock = nullptr;
        VaultImportExportServing* service = nullptr;
    };

    ProcessVault() : ProcessVault(Place{}) {}
    // With a folder, the keychain, defaults, both lock files, snapshots and notifications all go
    // beneath it, so vaults in separate folders do not meet. Without one, each process arrives at
    // the same shared paths and lock files, which is what lets a test set two processes against
    // each other.
    explicit ProcessVault(const Place& place)
        : keychain(std::make_shared<platform::EmbeddedKeychainBackend>(
                       place.folder.value_or(platform::paths::applicationSupportDirectory())),
                   clockOf(place), {kGroup}),
          defaults("reconciliation", place.folder ? *place.folder / "defaults"
                                                  : platform::paths::temporaryDirectory() / "defaults"),
          reconciler(defaults, LegacyICloudSyncReconciler::StoreRole::other,
                     place.folder
                         ? *place.folder / "reconcile.lock"
                         : platform::paths::temporaryDirectory() / "Quorvel" / "legacy-icloud-reconcile.lock",
                     false),
          secrets(keychain, reconciler), metadataKeychain(keychain, reconciler),
          metadata(metadataKeychain, reconciler, std::nullopt,
                   place.folder.value_or(platform::paths::applicationSupportDirectory()) /
                       VaultMetadataStore::kLockFileName),
          snapshots(place.folder ? *place.folder / "support"
                                 : platform::paths::applicationSupportDirectory()),
          distributed(place.folder ? *place.folder / "notifications"
                                   : platform::DistributedNotificationCenter::defaultFolder()),
          repository(secrets, metadata, &snapshots, VaultExternalChangeNotifier(local, distributed),
                     clockOf(place), executor, nullptr, place.service) {
        // Registered by name, so `external` collects only this one notification and a test can
        // count on what take() returns.
        distributed.addObserver(std::string(VaultExternalChangeNotifier::externalDidChange), std::nullopt, {},
                                external.callback());
    }

    // Static because the initializer list calls it while the object is still being built; it reads
    // nothing but `place`.
    static const platform::Clock& clockOf(const Place& place) {
        return place.clock != nullptr ? *place.clock : platform::systemClock();
    }

    // The order matters: each member is built from ones above it, and destruction runs in reverse,
    // so the repository goes before the stores, centres and executor it refers to.
    platform::Keychain keychain;
    platform::UserDefaults defaults;
    LegacyICloudSyncReconciler reconciler;
    VaultKeychainStore secrets;
    SecurityVaultMetadataKeychainStore metadataKeychain;
    VaultMetadataStore metadata;
    VaultCLIMetadataSnapshotStore snapshots;
    platform::NotificationCenter local;
    // Outlives the centre, whose receiving thread may still deliver to it
    // while the centre shuts down.
    NotificationInbox external;
    platform::DistributedNotificationCenter distributed;
    platform::MainExecutor executor;
    VaultRepository repository;
};

} // namespace quorvel::testing_support
