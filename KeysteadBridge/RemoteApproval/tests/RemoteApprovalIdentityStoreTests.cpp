/*
 * Exercises the store that keeps the Mac identity and the pairings in the keychain, including
 * creation, replacement, error reporting and the move from the legacy location. KeychainFolder
 * stacks a store on a keychain, a fault-injecting layer and a folder on disk, so a test can plant
 * items, read raw bytes or make a chosen operation fail. Opening the same folder in another
 * process gives a second view of the same items. The last test uses this to let two children race
 * to create the identity, with pipes holding both at the point of adding.
 */
#include "RemoteApprovalTestSupport.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/FaultInjectingKeychainBackend.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace quorvel {
namespace {

using namespace remote_approval_testing;
using Store = RemoteApprovalIdentityStore;
using StoreError = RemoteApprovalIdentityStoreError;
namespace fs = std::filesystem;

const std::string group(RemoteApprovalIdentityStore::accessGroup);

// Neighbouring seeds share some identifiers, since a pairing uses seed to seed + 2, but the
// pairings as a whole still differ. The keys and fingerprints are filler and are not derived from
// one another.
RemoteApprovalStoredPairing samplePairing(std::uint8_t seed) {
    RemoteApprovalStoredPairing p;
    p.generationID = uuid(seed);
    p.macDeviceID = uuid(seed + 1);
    p.iphoneDeviceID = uuid(seed + 2);
    p.macSigningKeyFingerprint = Bytes(32, seed);
    p.iphoneSigningKeyFingerprint = Bytes(32, seed + 1);
    p.localLabel = "laptop";
    p.peerLabel = "phone";
    p.macSigningPublicKeyX963 = Bytes(65, 4);
    p.iphoneSigningPublicKeyX963 = Bytes(65, 4);
    p.transcriptDigest = Bytes(32, 7);
    p.routingTag = Bytes(16, 8);
    p.macToIPhoneRoot = platform::SecretBytes(Bytes(32, 9));
    p.iphoneToMacRoot = platform::SecretBytes(Bytes(32, 10));
    return p;
}

// One process's view of the shared keychain folder.
struct KeychainFolder {
    // Faults are injected between the keychain and the folder, so the store runs its normal code
    // and sees an injected status as if the system had returned it.
    explicit KeychainFolder(const fs::path& folder)
        : faults(std::make_shared<platform::FaultInjectingKeychainBackend>(
              std::make_shared<platform::EmbeddedKeychainBackend>(folder))),
          keychain(faults, platform::systemClock(), {group}),
          store(std::make_shared<SystemRemoteApprovalKeychain>(keychain), keychain) {}

    // A missing item also counts as success and leaves the result empty. An empty return therefore
    // means "not there", while any other status fails the test.
    std::optional<platform::SecretBytes> data(const platform::KeychainQuery& query) {
        std::optional<platform::SecretBytes> out;
        EXPECT_EQ(platform::copyDataIfPresent(keychain, query, out), platform::errSecSuccess);
        return out;
    }
    // Adds through the keychain directly, because the store itself writes to the current location.
    void plantLegacy(std::string_view account, const platform::SecretBytes& value) {
        ASSERT_EQ(keychain.add(Store::legacyQuery(account), value.span()), platform::errSecSuccess);
    }

    // The order of these members matters: the keychain is built from faults, and the store from
    // the keychain.
    std::shared_ptr<platform::FaultInjectingKeychainBackend> faults;
    platform::Keychain keychain;
    Store store;
};

class RemoteApprovalIdentityStoreTest : public ::testing::Test {
protected:
    // A keychain of the test's own.
    fs::path folder_ = platform::paths::temporaryDirectory() /
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    KeychainFolder own_{folder_};
};

TEST_F(RemoteApprovalIdentityStoreTest, TheIdentityIsCreatedOnceAndReadBackTheSame) {
    const auto created = own_.store.loadOrCreateMacIdentity();
    const auto again = own_.store.loadOrCreateMacIdentity();
    // The second call has to find the stored record, since a newly generated identity would have a
    // different key.
    EXPECT_EQ(again.deviceID, created.deviceID);
    EXPECT_EQ(again.signingKey.publicKeyX963(), created.signingKey.publicKeyX963());

    // Looks at the raw record, because its format has to stay readable for identities that are
    // already stored.
    const auto stored = own_.data(Store::baseQuery("mac-identity"));
    ASSERT_TRUE(stored);
    const Json record = platform::json::parse(stored->view());
    EXPECT_EQ(record.size(), 2U);
    EXPECT_EQ(record.at("deviceID"), created.deviceID.uppercaseString());
    EXPECT_EQ(platform::base64::decode(record.at("privateKey").get<std::string>())->size(), 32U);
    EXPECT_FALSE(own_.data(Store::legacyQuery("mac-identity"))) << "only the current location is written";

    // An unreadable identity fails its loads and is never replaced.
    own_.store.storeItem(
        platform::SecretBytes(std::string_view(R"({"deviceID":"x","privateKey":""})")).span(),
        "mac-identity");
    // The device identifier "x" is malformed, and the load reports that instead of treating the
    // identity as absent and creating a new one.
    EXPECT_THROW(own_.store.loadOrCreateMacIdentity(), platform::json::JsonError);
    // This record has a well-formed device identifier and an extra field, so loading gets as far
    // as the key and fails there, with a different error type.
    const std::string zeroKey = R"({"deviceID":")" + created.deviceID.uppercaseString() +
                                R"(","privateKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","other":1})";
    own_.store.storeItem(platform::SecretBytes(std::string_view(zeroKey)).span(), "mac-identity");
    EXPECT_THROW(own_.store.loadOrCreateMacIdentity(), crypto::CryptoError);
    // Comparing the stored text shows that the failed load left the record exactly as it was.
    EXPECT_EQ(own_.data(Store::baseQuery("mac-identity"))->view(), zeroKey);
}

TEST_F(RemoteApprovalIdentityStoreTest, PairingsLoadFromTheirOwnAccountsAndReplaceOnStore) {
    // An absent pairing gives an empty result and no error.
    EXPECT_FALSE(own_.store.loadActivePairing());
    EXPECT_FALSE(own_.store.loadPendingRevocation());

    own_.store.storeItem(samplePairing(1).encoded().span(), "active-pairing");
    // Storing to an account that is already filled replaces its contents, so pairing 20 is loaded
    // below and pairing 1 is gone.
    own_.store.storeItem(samplePairing(20).encoded().span(), "active-pairing");
    own_.store.storeItem(samplePairing(40).encoded().span(), "pending-revocation");
    EXPECT_EQ(own_.store.loadActivePairing(), samplePairing(20));
    EXPECT_EQ(own_.store.loadPendingRevocation(), samplePairing(40));

    own_.store.storeItem(platform::SecretBytes(std::string_view("not json")).span(), "active-pairing");
    // Damaged contents raise an error, so a caller can tell them from having no pairing.
    EXPECT_THROW(own_.store.loadActivePairing(), platform::json::JsonError);

    // Each row names an operation, the status it is made to return and a call that reaches it. The
    // add row depends on there being no identity yet, because the load only goes on to add when it
    // finds none. A failed lookup must likewise surface as an error and not lead to a new
    // identity.
    const struct {
        platform::KeychainOperation operation;
        platform::OSStatus status;
        std::function<void()> call;
    } failures[] = {
        {platform::KeychainOperation::copyMatching, platform::errSecInteractionNotAllowed,
         [&] { own_.store.loadPendingRevocation(); }},
        {platform::KeychainOperation::copyMatching, platform::errSecMissingEntitlement,
         [&] { own_.store.loadOrCreateMacIdentity(); }},
        {platform::KeychainOperation::add, platform::errSecIO, [&] { own_.store.loadOrCreateMacIdentity(); }},
        {platform::KeychainOperation::update, platform::errSecIO,
         [&] { own_.store.storeItem(samplePairing(1).encoded().span(), "active-pairing"); }},
    };
    for (const auto& failure : failures) {
        // The fault has to be used up by its own row. A lookup fault left waiting would make the
        // next row's read fail with the wrong status.
        own_.faults->inject({failure.operation, failure.status, std::nullopt, std::nullopt, std::nullopt, 1});
        try {
            failure.call();
            // Reached only when the call returned without throwing.
            ADD_FAILURE() << "no error for status " << failure.status;
        } catch (const StoreError& error) {
            EXPECT_EQ(error, StoreError::keychain(failure.status));
        }
    }
    EXPECT_FALSE(own_.data(Store::baseQuery("mac-identity"))) << "a failed add stores no identity";
}

TEST_F(RemoteApprovalIdentityStoreTest, MigrationMovesLegacyItemsOnceAndRollsBackAFailedDelete) {
    const platform::SecretBytes identity =
        encodeMacIdentityRecord({uuid(3), crypto::P256SigningKey::generate()});
    const platform::SecretBytes pairing = samplePairing(5).encoded();
    // Used below as the current identity although it is a pairing record. That works because the
    // migration leaves an existing current item alone and the test compares only bytes.
    const platform::SecretBytes newer = samplePairing(6).encoded();

    const struct {
        const char* name;
        bool legacyIdentity, legacyPairing, currentIdentity;
    } cases[] = {
        {"both at the legacy location", true, true, false},
        {"the identity already current", true, true, true},
        {"nothing anywhere", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one keychain, so both accounts are emptied at both locations first. The
        // results are ignored because an item may well be missing.
        for (const auto query : {Store::baseQuery, Store::legacyQuery}) {
            for (const char* account : {"mac-identity", "active-pairing"}) {
                own_.keychain.remove(query(account));
            }
        }
        if (c.legacyIdentity) {
            own_.plantLegacy("mac-identity", identity);
        }
        if (c.legacyPairing) {
            own_.plantLegacy("active-pairing", pairing);
        }
        if (c.currentIdentity) {
            own_.store.storeItem(newer.span(), "mac-identity");
        }
        // The second run must change nothing and raise no error, including when a legacy identity
        // is still present beside the current one.
        own_.store.migrateLegacyKeychainItems();
        own_.store.migrateLegacyKeychainItems();

        const auto currentIdentity = own_.data(Store::baseQuery("mac-identity"));
        const auto currentPairing = own_.data(Store::baseQuery("active-pairing"));
        // An existing current item wins: it is not overwritten, and the legacy copy is not deleted
        // either. The pairing is still moved in the same run, so one skipped account does not hold
        // up the other.
        if (c.currentIdentity) {
            EXPECT_EQ(currentIdentity, newer);
            EXPECT_EQ(own_.data(Store::legacyQuery("mac-identity")), identity) << "a legacy copy stays";
        } else {
            EXPECT_EQ(currentIdentity.has_value(), c.legacyIdentity);
            EXPECT_FALSE(own_.data(Store::legacyQuery("mac-identity")));
        }
        EXPECT_EQ(currentPairing.has_value(), c.legacyPairing);
        EXPECT_FALSE(own_.data(Store::legacyQuery("active-pairing")));
    }

    // A legacy copy that cannot be deleted stays the only copy.
    own_.keychain.remove(Store::baseQuery("active-pairing"));
    own_.plantLegacy("active-pairing", pairing);
    // The fault is limited to the file-based partition, where the legacy copy lives. Deleting that
    // copy fails, while the rollback can still delete the new copy from the current location.
    own_.faults->inject({platform::KeychainOperation::remove, platform::errSecInteractionNotAllowed,
                         platform::KeychainPartition::fileBased, std::nullopt, std::nullopt, 1});
    try {
        own_.store.migrateLegacyKeychainItems();
        ADD_FAILURE() << "the failed delete passed";
    } catch (const StoreError& error) {
        EXPECT_EQ(error, StoreError::keychain(platform::errSecInteractionNotAllowed));
    }
    // Without the rollback the pairing would now exist at both locations.
    EXPECT_FALSE(own_.data(Store::baseQuery("active-pairing")));
    EXPECT_EQ(own_.data(Store::legacyQuery("active-pairing")), pairing);
}

// Holds every add until both processes have read that there is no identity.
class AddAfterBothRead final : public RemoteApprovalKeychainAccess {
public:
    AddAfterBothRead(platform::Keychain& keychain, int arrived, int go)
        : inner_(keychain), arrived_(arrived), go_(go) {}

    // Reached once the store has looked for an identity and found none. It reports that with one
    // byte, then blocks until the parent sends a byte back, and only then performs the real add.
    platform::OSStatus addItem(const platform::KeychainQuery& query,
                               std::span<const std::uint8_t> data) override {
        char byte = 1;
        (void)!::write(arrived_, &byte, 1);
        (void)!::read(go_, &byte, 1);
        return inner_.addItem(query, data);
    }
    platform::OSStatus updateItem(const platform::KeychainQuery& query,
                                  std::span<const std::uint8_t> data) override {
        return inner_.updateItem(query, data);
    }
    platform::OSStatus deleteItem(const platform::KeychainQuery& query) override {
        return inner_.deleteItem(query);
    }

private:
    SystemRemoteApprovalKeychain inner_;
    // The write end of one pipe and the read end of another. Both are borrowed, and this class
    // does not close them.
    int arrived_;
    int go_;
};

using RemoteApprovalIdentityStoreProcesses = RemoteApprovalIdentityStoreTest;

TEST_F(RemoteApprovalIdentityStoreProcesses, TwoProcessesCreatingTheIdentityAtOnceEndWithOneBothUse) {
    // These two pipes are created before the forks so that both children inherit them, whereas
    // each child gets an answer pipe of its own.
    int arrived[2];
    int go[2];
    ASSERT_EQ(::pipe(arrived), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<std::pair<pid_t, int>> children;
    for (int index = 0; index < 2; ++index) {
        int answer[2];
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(answer[0]);
            // Stays in place if anything throws, and can never equal the identity text expected at
            // the end.
            std::string said = "failed";
            try {
                // Opened after the fork, so each child builds its own keychain objects and shares
                // only the folder with the other.
                KeychainFolder mine(folder_);
                const Store racing(std::make_shared<AddAfterBothRead>(mine.keychain, arrived[1], go[0]),
                                   mine.keychain);
                // Both children try to add, but one identity can be stored. The child that comes
                // second has to return the stored one and drop the one it generated.
                const auto identity = racing.loadOrCreateMacIdentity();
                said = identity.deviceID.uppercaseString() + " " + hex(identity.signingKey.publicKeyX963());
            } catch (const std::exception& error) {
                said += std::string(": ") + error.what();
            }
            (void)!::write(answer[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(answer[1]);
        children.emplace_back(child, answer[0]);
    }
    // Both have found no identity and are about to add their own.
    char byte = 0;
    // Each child sends a single byte, so two one-byte reads wait for both of them.
    for (int index = 0; index < 2; ++index) {
        ASSERT_EQ(::read(arrived[0], &byte, 1), 1);
    }
    // Two bytes release both children, since each reads exactly one.
    ASSERT_EQ(::write(go[1], "xx", 2), 2);

    std::vector<std::string> used;
    for (const auto& [child, answer] : children) {
        std::string said;
        char buffer[512];
        // Reads until end of file. That arrives when the child exits, because the parent closed
        // its own write end before it forked the next child.
        for (ssize_t n; (n = ::read(answer, buffer, sizeof buffer)) > 0;) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(answer);
        int status = 0;
        ::waitpid(child, &status, 0);
        used.push_back(said);
    }
    // Loaded through the parent's own store, so the comparison covers what the keychain holds and
    // not merely that the children agree.
    const auto stored = own_.store.loadOrCreateMacIdentity();
    const std::string storedText =
        stored.deviceID.uppercaseString() + " " + hex(stored.signingKey.publicKeyX963());
    EXPECT_EQ(used, (std::vector<std::string>{storedText, storedText}));
}

} // namespace
} // namespace quorvel
