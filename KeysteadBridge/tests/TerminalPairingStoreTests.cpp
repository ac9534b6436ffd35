/*
 * Exercises a store of terminal pairings that sits on a keychain-backed authority store, checking
 * both what it returns and the raw records it leaves underneath. The fixture wires the store to a
 * process probe that looks in `running_`, so a test decides which anchor shells exist and when
 * they started. Tests save pairings and then list, prune or remove them; some go around the store
 * through `authority_` to damage, add or count records. Expiry is judged against the instant
 * passed to `prune`, with dates placed around `pairingTime`.
 */
#include "TestSupport/Authority/AuthorityTestSupport.hpp"

#include "KeysteadBridge/Terminal/TerminalPairingStore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::date;
namespace fs = std::filesystem;

const platform::Date pairingTime = date("2026-03-01T09:30:00Z");

// Different numbers give pairings that differ in id, terminal, pid and start time: 1 yields
// `pts/1`, pid 5101 and start time 1772350001. At `pairingTime` such a pairing has ten minutes
// left, so it is pruned then only if its shell is gone.
TerminalPairing pairingNumber(int n) {
    return {testing::recordID(n),
            "pts/" + std::to_string(n),
            5100 + n,
            1772350000 + static_cast<std::uint64_t>(n),
            "/home/dev/project",
            pairingTime - 1min,
            pairingTime + 10min};
}

// Turns a thrown store error into a value that can be compared. An empty result means the call did
// not throw; an exception of another type passes through and fails the test.
std::optional<TerminalPairingStoreError> pairingErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const TerminalPairingStoreError& error) {
        return error;
    }
    return std::nullopt;
}

class TerminalPairingStoreTest : public ::testing::Test {
protected:
    TerminalPairingStore makeStore() {
        // The probe captures `this` and reads `running_` when it is called, so shells added after
        // the store was built are seen. A pid missing from the map gives no start time, which
        // stands for a process that does not exist.
        return TerminalPairingStore(
            *authority_, legacy_, [this](std::int32_t pid) -> std::optional<std::uint64_t> {
                const auto found = running_.find(pid);
                return found == running_.end() ? std::nullopt : std::optional(found->second);
            });
    }

    // The anchor shells of pairingNumber(n) are running.
    void run(std::initializer_list<int> numbers) {
        for (const int n : numbers) {
            const auto pairing = pairingNumber(n);
            running_[pairing.anchorShellPID] = pairing.anchorShellStartTime;
        }
    }

    // Members are initialised in the order they are declared. `store_` comes last because
    // `makeStore` uses the authority store, the legacy path and, through the probe, `running_`.
    testing::ProcessKeychain keychain_;
    std::unique_ptr<KeychainAuthorityStore> authority_ =
        KeychainAuthorityStore::makeDefault(keychain_.keychain, testing::lockFolder());
    fs::path legacy_ = platform::paths::applicationSupportDirectory() / "terminal-pairings.json";
    std::map<std::int32_t, std::uint64_t> running_;
    TerminalPairingStore store_ = makeStore();
};

TEST_F(TerminalPairingStoreTest, APairingIsKeptAsARecordThatAgreesWithItsPayload) {
    auto saved = pairingNumber(1);
    // Creation times are kept in whole seconds: 09:29:00.250 is saved and 09:29:00 comes back, in
    // the pairing as well as in its record.
    saved.createdAt += 250ms;
    store_.save(saved);

    const auto listed = store_.allPairings();
    ASSERT_EQ(listed.size(), 1U);
    auto expected = saved;
    expected.createdAt = platform::floorToWholeSeconds(saved.createdAt);
    EXPECT_EQ(listed[0], expected);

    const auto records = authority_->allRecords();
    ASSERT_EQ(records.size(), 1U);
    const auto& record = records[0];
    EXPECT_EQ(record.type, AuthorityRecordType::terminalPairing);
    // This is the largest signed 64-bit number, so the record sets no practical limit on uses.
    EXPECT_EQ(record.maximumUses, 9223372036854775807);
    EXPECT_EQ(record.consumedUses, 0);
    EXPECT_FALSE(record.revokedAt);
    EXPECT_EQ(record.createdAt, expected.createdAt);
    EXPECT_EQ(record.bindingDigest.size(), 32U);
    EXPECT_EQ(record.displayMetadata, (std::map<std::string, std::string>{
                                          {"terminal", "pts/1"}, {"workspaceRoot", "/home/dev/project"}}));
    const std::string payload(record.payload->begin(), record.payload->end());
    // Slashes are escaped as `\/` in the stored JSON. The test looks at the raw text because
    // parsing it would hide this.
    EXPECT_NE(payload.find(R"("workspaceRoot":"\/home\/dev\/project")"), std::string::npos) << payload;
}

TEST_F(TerminalPairingStoreTest, ARecordThatDisagreesWithItselfCorruptsTheStore) {
    store_.save(pairingNumber(1));
    const AuthorityRecord good = authority_->allRecords().front();
    struct Case {
        const char* name;
        std::function<void(AuthorityRecord&)> change;
    };
    const Case cases[] = {
        {"payload byte", [](AuthorityRecord& r) { (*r.payload)[10] ^= 0x01; }},
        {"no payload", [](AuthorityRecord& r) { r.payload.reset(); }},
        {"revoked", [](AuthorityRecord& r) { r.revokedAt = pairingTime; }},
        {"other expiry", [](AuthorityRecord& r) { r.expiresAt += 1s; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        // Every case damages a fresh copy of the good record, so the error comes from one change
        // alone and does not build up from case to case.
        AuthorityRecord damaged = good;
        change(damaged);
        authority_->upsert(damaged);
        EXPECT_EQ(pairingErrorOf([&] { store_.allPairings(); }), TerminalPairingStoreError::corruptedStore());
        // Pruning must report the damage too, rather than count the record as one more pairing to
        // drop.
        EXPECT_EQ(pairingErrorOf([&] { store_.prune(pairingTime); }),
                  TerminalPairingStoreError::corruptedStore());
        authority_->upsert(good);
    }
    EXPECT_EQ(TerminalPairingStoreError::corruptedStore().description(),
              "The terminal pairing store is corrupted.");
}

TEST_F(TerminalPairingStoreTest, PruningDropsExpiredPairingsAndThoseWhoseAnchorShellIsGone) {
    EXPECT_EQ(store_.prune(pairingTime), TerminalPairingPruneResult{});

    // The expiry equals the instant of pruning, so this pins the boundary: a pairing is already
    // expired at its expiry time. Its shell is set running below, leaving expiry as the one reason
    // to drop it.
    auto expired = pairingNumber(1).withExpiry(pairingTime);
    auto exited = pairingNumber(2);
    auto reused = pairingNumber(3);
    auto live = pairingNumber(4);
    store_.saveAll({expired, exited, reused, live});
    // This record was not saved through the pairing store. It is the one still counted at the end,
    // after both pruning and `removeAll`.
    authority_->insert(testing::authorityRecord(9));
    run({1, 4});
    // Pid 5103 is running but started at 1772350063 instead of 1772350003. A matching pid is not
    // enough; a different start time means the number now belongs to another process.
    running_[reused.anchorShellPID] = reused.anchorShellStartTime + 60;

    const auto result = store_.prune(pairingTime);
    EXPECT_EQ(result.valid, (std::vector<TerminalPairing>{live}));
    EXPECT_EQ(result.pruned, (std::vector<TerminalPairing>{expired, exited, reused}));
    EXPECT_EQ(store_.allPairings(), (std::vector<TerminalPairing>{live}));
    EXPECT_EQ(store_.removeAll(), (std::vector<TerminalPairing>{live}));
    EXPECT_EQ(authority_->allRecords().size(), 1U);
}

TEST_F(TerminalPairingStoreTest, SavingReplacesInPlaceAndRemovingNeedsAKnownPairing) {
    store_.saveAll({});
    EXPECT_TRUE(authority_->allRecords().empty());

    store_.saveAll({pairingNumber(1), pairingNumber(2)});
    const auto renewed = pairingNumber(1).withExpiry(pairingTime + 1h);
    store_.save(renewed);
    // The renewed pairing keeps its id and its first place in the list, so saving overwrites
    // instead of appending.
    EXPECT_EQ(store_.allPairings(), (std::vector<TerminalPairing>{renewed, pairingNumber(2)}));

    EXPECT_EQ(store_.remove(renewed.id), renewed);
    const auto error = pairingErrorOf([&] { store_.remove(renewed.id); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, TerminalPairingStoreError::notFound(renewed.id));
    EXPECT_EQ(error->description(), "Terminal pairing '" + renewed.id.uppercaseString() + "' was not found.");
}

TEST_F(TerminalPairingStoreTest, TheFileOfEarlierVersionsIsRetiredNeverRead) {
    fs::path retired = legacy_;
    // `+=` appends text without a separator, giving `terminal-pairings.json.legacy` beside the old
    // file.
    retired += ".legacy";
    const auto write = [](const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    const auto read = [](const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    write(legacy_, "current");
    // Building a store is what moves the file. The fixture's own store was built before the file
    // was written, so a second one is needed here.
    makeStore();
    EXPECT_FALSE(fs::exists(legacy_));
    EXPECT_EQ(read(retired), "current");

    // A retired copy exists by now. The new file still disappears, but the copy retired first is
    // not overwritten.
    write(legacy_, "newer");
    makeStore();
    EXPECT_FALSE(fs::exists(legacy_));
    EXPECT_EQ(read(retired), "current");
    EXPECT_TRUE(makeStore().allPairings().empty());
}

} // namespace
} // namespace quorvel
