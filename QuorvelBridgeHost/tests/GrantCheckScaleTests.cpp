// The grant checks that keep what they decoded between calls: agent grants
// and SSH grants, each over a real keychain and lock file of its own. A
// grant that ended is refused among 10,000 stored grants as among 10, and a
// change made by another process is seen by the next check.
#include "QuorvelBridgeHost/Grants/AgentJITGrantStore.hpp"

#include "TestSupport/Authority/AgentJITTestSupport.hpp"
#include "TestSupport/Authority/AuthorityTestSupport.hpp"
#include "TestSupport/Authority/SSHJITTestSupport.hpp"

#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantRecords.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace grant_check_scale {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Date;
using platform::Uuid;

const Date checkTime = testing::date("2026-03-01T09:30:00Z");

// One process's view of the keychain and lock files kept in `folder`.
struct Foundation {
    explicit Foundation(const fs::path& folder)
        : keychain(std::make_shared<platform::EmbeddedKeychainBackend>(folder / "keychain"), clock,
                   {"Q7RV4TEAM2.app.quorvel"}),
          locks(folder / "locks") {}

    platform::FixedClock clock{checkTime};
    platform::Keychain keychain;
    fs::path locks;
};

// One kind of grant check. The caller holds one grant, stored after
// `others` live grants of other callers; every call builds its stores
// afresh over `folder`, as another process would.
class Grants {
public:
    virtual ~Grants() = default;
    // The caller's check at `at`, through the stores this object keeps.
    virtual bool check(Date at) = 0;
    // Ends the caller's grants through this object's stores.
    virtual void revokeOwn(Date at) = 0;
    // Gives the caller a new grant through this object's stores.
    virtual void grantOwn() = 0;
    // When the caller's grants end by themselves.
    virtual Date ownExpiry() const = 0;
    // In another process: ends the caller's grants, or gives it a new one.
    virtual void revokeOwnElsewhere(Date at) = 0;
    virtual void grantOwnElsewhere() = 0;

protected:
    static void inAnotherProcess(const std::function<void()>& body) {
        const pid_t child = testing::forkRunning([&] {
            body();
            return 0;
        });
        ASSERT_EQ(testing::exitStatusOf(child), 0);
    }
};

AgentJITGrantStore::SessionLiveness unknownLiveness() {
    return [](const std::optional<std::string>&) { return TerminalSessionLiveness::unknown; };
}

class AgentGrants final : public Grants {
public:
    AgentGrants(const fs::path& folder, int others) : folder_(folder), foundation_(folder) {
        std::vector<AuthorityRecord> records;
        for (int n = 0; n < others; ++n) {
            records.push_back(AgentJITGrantStore::record(grantOf(Uuid::random(), Uuid::random())));
        }
        records.push_back(AgentJITGrantStore::record(grantOf(Uuid::random(), item_)));
        authority_->upsertAll(records);
    }

    bool check(Date at) override { return store_.authorizedGrant(useAt(at)).has_value(); }

    void revokeOwn(Date at) override { revokeIn(store_, at); }

    void grantOwn() override { store_.save(grantOf(Uuid::random(), item_)); }

    Date ownExpiry() const override { return checkTime + 1h; }

    void revokeOwnElsewhere(Date at) override {
        inAnotherProcess([&] {
            Foundation foundation(folder_);
            auto authority = KeychainAuthorityStore::makeDefault(foundation.keychain, foundation.locks);
            AgentJITGrantStore store(*authority, folder_ / "legacy.json", unknownLiveness());
            revokeIn(store, at);
        });
    }

    void grantOwnElsewhere() override {
        inAnotherProcess([&] {
            Foundation foundation(folder_);
            auto authority = KeychainAuthorityStore::makeDefault(foundation.keychain, foundation.locks);
            AgentJITGrantStore(*authority, folder_ / "legacy.json", unknownLiveness())
                .save(grantOf(Uuid::random(), item_));
        });
    }

private:
    static AgentJITGrant grantOf(const Uuid& id, const Uuid& item) {
        return testing::agentGrant(id, {AgentJITResourceScope::Items{{"password", item}}}, checkTime);
    }

    AgentJITGrantUse useAt(Date at) const {
        AgentJITGrantUse use;
        use.capability = AgentJITCapability::exec;
        use.items.insert({"password", item_});
        use.callerFingerprint = testing::agentCaller();
        use.at = at;
        return use;
    }

    void revokeIn(AgentJITGrantStore& store, Date at) const {
        for (const auto& grant : store.grants()) {
            if (grant.resourceScope.items() && grant.resourceScope.items()->contains({"password", item_})) {
                store.revoke(grant.id, at);
            }
        }
    }

    fs::path folder_;
    Foundation foundation_;
    std::unique_ptr<KeychainAuthorityStore> authority_ =
        KeychainAuthorityStore::makeDefault(foundation_.keychain, foundation_.locks);
    AgentJITGrantStore store_{*authority_, folder_ / "legacy.json", unknownLiveness()};
    Uuid item_ = Uuid::random();
};

class SSHGrants final : public Grants {
public:
    static constexpr double duration = 3600;
    static constexpr double sessionTTL = 7200;

    SSHGrants(const fs::path& folder, int others) : folder_(folder), foundation_(folder) {
        std::vector<AuthorityRecord> records;
        for (int n = 0; n < others; ++n) {
            records.push_back(otherCallersGrant(testing::sshContext(10'000 + n)));
        }
        store_->upsertAll(records);
        ownID_ = issueIn(authority_).id;
    }

    bool check(Date at) override {
        return authority_.reusableGrant(caller_, true, std::nullopt, at, sessionTTL).has_value();
    }

    void revokeOwn(Date at) override { authority_.revokeGrant(ownID_, at); }

    void grantOwn() override { ownID_ = issueIn(authority_).id; }

    Date ownExpiry() const override { return checkTime + std::chrono::seconds(static_cast<int>(duration)); }

    void revokeOwnElsewhere(Date at) override {
        inAnotherProcess([&] {
            Foundation foundation(folder_);
            auto store = KeychainAuthorityStore::makeSSHJIT(foundation.keychain, foundation.locks);
            authorityOver(*store).revokeGrant(ownID_, at);
        });
    }

    void grantOwnElsewhere() override {
        inAnotherProcess([&] {
            Foundation foundation(folder_);
            auto store = KeychainAuthorityStore::makeSSHJIT(foundation.keychain, foundation.locks);
            auto authority = authorityOver(*store);
            issueIn(authority);
        });
    }

private:
    static constexpr std::int32_t pid = 4242;
    static constexpr const char* scope = "tty:/dev/pts/3";

    SSHJITGrantAuthority authorityOver(AuthorityStoring& store) const {
        return SSHJITGrantAuthority(
            store, generation_, [] { return 1000.0; }, [] {});
    }

    SSHJITGrant issueIn(SSHJITGrantAuthority& authority) const {
        return authority.issueGrant(caller_, Uuid::random(), testing::panelSource(), std::nullopt,
                                    std::nullopt, duration, false, checkTime);
    }

    AuthorityRecord otherCallersGrant(const SSHJITAuthorizationContext& context) const {
        SSHJITGrantPayload payload;
        payload.grant = SSHJITGrant::validated({.id = Uuid::random(),
                                                .approvalID = Uuid::random(),
                                                .keyID = context.keyID,
                                                .keyName = context.keyName,
                                                .publicKeyFingerprint = context.publicKeyFingerprint,
                                                .destination = context.destination,
                                                .caller = context.caller,
                                                .source = {},
                                                .createdAt = checkTime,
                                                .approvedExpiresAt = checkTime + 1h,
                                                .effectiveExpiresAt = checkTime + 1h,
                                                .revokedAt = std::nullopt,
                                                .lastUsedAt = checkTime,
                                                .useCount = 1,
                                                .observedOperation = std::nullopt});
        payload.runtimeGeneration = generation_;
        payload.lastValidatedAt = checkTime;
        payload.activatedAt = checkTime;
        return sshJITGrantRecord(payload, grantBindingDigest(context, generation_));
    }

    fs::path folder_;
    Foundation foundation_;
    Uuid generation_ = Uuid::random();
    SSHJITAuthorizationContext caller_ = testing::sshContext(pid, scope);
    std::unique_ptr<KeychainAuthorityStore> store_ =
        KeychainAuthorityStore::makeSSHJIT(foundation_.keychain, foundation_.locks);
    SSHJITGrantAuthority authority_ = authorityOver(*store_);
    Uuid ownID_;
};

struct Kind {
    const char* name;
    std::function<std::unique_ptr<Grants>(const fs::path& folder, int others)> make;
};

const Kind kinds[] = {
    {"agent",
     [](const fs::path& folder, int others) { return std::make_unique<AgentGrants>(folder, others); }},
    {"ssh", [](const fs::path& folder, int others) { return std::make_unique<SSHGrants>(folder, others); }},
};

fs::path freshFolder(const std::string& name) {
    const fs::path folder = platform::paths::applicationSupportDirectory() / "grant-checks" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(GrantCheckScale, AnEndedGrantIsRefusedAmongManyAsAmongFew) {
    for (const Kind& kind : kinds) {
        for (const int others : {10, 10'000}) {
            SCOPED_TRACE(std::string(kind.name) + " among " + std::to_string(others));
            auto grants = kind.make(freshFolder(kind.name), others);
            EXPECT_TRUE(grants->check(checkTime));
            EXPECT_TRUE(grants->check(checkTime + 1s));
            grants->revokeOwn(checkTime + 2s);
            EXPECT_FALSE(grants->check(checkTime + 2s));
            EXPECT_FALSE(grants->check(checkTime + 3s));

            grants->grantOwn();
            EXPECT_TRUE(grants->check(checkTime + 3s));
            EXPECT_FALSE(grants->check(grants->ownExpiry()));
            EXPECT_FALSE(grants->check(grants->ownExpiry() + 1s));
        }
    }
}

// Each check here comes after one that already read the records, so only a
// change of the stored records can make it answer differently.
TEST(GrantChecksAcrossProcesses, AGrantRevokedOrAddedElsewhereIsSeenByTheNextCheck) {
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        auto grants = kind.make(freshFolder(kind.name), 1'000);
        ASSERT_TRUE(grants->check(checkTime));
        ASSERT_TRUE(grants->check(checkTime));
        grants->revokeOwnElsewhere(checkTime + 1s);
        EXPECT_FALSE(grants->check(checkTime + 1s));
        grants->grantOwnElsewhere();
        EXPECT_TRUE(grants->check(checkTime + 2s));
        EXPECT_TRUE(grants->check(checkTime + 2s));
    }
}

} // namespace grant_check_scale
} // namespace quorvel
