#include "TestSupport/Authority/AuthorityTestSupport.hpp"

#include "KeysteadBridge/Automation/AutomationCredentialAuthority.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialLimiters.hpp"
#include "KeysteadBridge/Automation/SSHAutomationExecutionLeaseAuthority.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Case = SSHAutomationExecutionLeaseError::Case;
using Lookup = AutomationCredentialLookup::Result;
using testing::issueTime;

const platform::Date now = issueTime + 1min;

std::optional<Case> leaseFailureOf(const std::function<void()>& call) {
    return testing::kindThrownBy<SSHAutomationExecutionLeaseError>(call);
}

class SSHAutomationExecutionLeaseAuthorityTest : public ::testing::Test {
protected:
    // An SSH-only credential in the store, with an optional use limit.
    AutomationCredentialIssuedPayload credential(std::optional<std::int64_t> maximumUses = std::nullopt) {
        AccessCreateApprovalPayload payload;
        payload.name = "ci";
        payload.ttlSeconds = 3600;
        payload.expiresAt = issueTime + 3600s;
        payload.machineId = "machine-1";
        payload.machineName = "build box";
        payload.allowedCommands = {CapabilityCommand::ssh};
        payload.maximumUses = maximumUses;
        return credentials_.issue(payload, issueTime);
    }

    std::size_t leaseRecords() {
        std::size_t count = 0;
        for (const auto& record : store_->allRecords()) {
            count += record.type == AuthorityRecordType::executionLease ? 1 : 0;
        }
        return count;
    }

    testing::ProcessKeychain process_;
    std::unique_ptr<KeychainAuthorityStore> store_ =
        KeychainAuthorityStore::makeDefault(process_.keychain, testing::lockFolder());
    AutomationCredentialInvalidAttemptLimiter invalid_{8, 60s};
    AutomationCredentialDeniedUseLimiter denied_{3, 60s};
    AutomationCredentialAuthority credentials_{*store_, platform::SecretBytes(std::string(32, 'k')), invalid_,
                                               denied_, platform::crypto::systemRandom()};
    // The processes running now, by identifier, with their start times.
    std::map<std::int32_t, std::uint64_t> running_;
    SSHAutomationExecutionLeaseAuthority leases_{
        *store_, [this](std::int32_t pid) -> std::optional<std::uint64_t> {
            const auto found = running_.find(pid);
            return found == running_.end() ? std::nullopt : std::optional(found->second);
        }};
};

TEST_F(SSHAutomationExecutionLeaseAuthorityTest, IssueNeedsOneLiveBindingAndAnActiveSSHOnlyCredential) {
    const auto issued = credential();
    running_[1] = 100;
    running_[4242] = 200;
    auto exec = issued.credential;
    exec.allowedCommands = {CapabilityCommand::ssh, CapabilityCommand::exec};
    auto expired = issued.credential;
    expired.expiresAt = now;
    auto revoked = issued.credential;
    revoked.revokedAt = now - 1s;
    auto usedUp = issued.credential;
    usedUp.maximumUses = 1;
    usedUp.consumedUses = 1;
    const struct {
        std::string name;
        AutomationCredentialMetadata credential;
        std::optional<std::string> scope;
        std::optional<std::int32_t> root;
        Case failure;
    } cases[] = {
        {"both", issued.credential, "tty:/dev/pts/1", 4242, Case::invalidBinding},
        {"neither", issued.credential, std::nullopt, std::nullopt, Case::invalidBinding},
        {"blank scope", issued.credential, "  \n", std::nullopt, Case::invalidBinding},
        {"process 1", issued.credential, std::nullopt, 1, Case::invalidBinding},
        {"process not running", issued.credential, std::nullopt, 777, Case::invalidBinding},
        {"not only ssh", exec, "tty:/dev/pts/1", std::nullopt, Case::invalidCredential},
        {"expired", expired, "tty:/dev/pts/1", std::nullopt, Case::invalidCredential},
        {"revoked", revoked, "tty:/dev/pts/1", std::nullopt, Case::invalidCredential},
        {"used up", usedUp, "tty:/dev/pts/1", std::nullopt, Case::invalidCredential},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(leaseFailureOf([&] { leases_.issue(c.credential, c.scope, c.root, now); }), c.failure)
            << c.name;
    }
    EXPECT_EQ(leaseRecords(), 0U);
}

TEST_F(SSHAutomationExecutionLeaseAuthorityTest, TheSameBindingGetsTheSameLeaseAndEachCredentialHasAtMost64) {
    const auto issued = credential();
    const auto other = credential();
    for (std::int32_t pid = 2; pid < 2 + 70; ++pid) {
        running_[pid] = 1000 + static_cast<std::uint64_t>(pid);
    }
    const auto first = leases_.issue(issued.credential, " tty:/dev/pts/1 ", std::nullopt, now);
    EXPECT_EQ(leases_.issue(issued.credential, "tty:/dev/pts/1", std::nullopt, now), first);
    EXPECT_EQ(leaseRecords(), 1U);

    std::vector<platform::Uuid> issuedIDs{first};
    for (std::int32_t pid = 2; pid < 2 + 63; ++pid) {
        issuedIDs.push_back(leases_.issue(issued.credential, std::nullopt, pid, now));
    }
    EXPECT_EQ(leaseRecords(), 64U);
    EXPECT_EQ(leaseFailureOf([&] { leases_.issue(issued.credential, std::nullopt, 70, now); }),
              Case::tooManyActiveLeases);
    // Another credential's leases are counted apart.
    EXPECT_NO_THROW(leases_.issue(other.credential, std::nullopt, 70, now));
    leases_.retire(issuedIDs.back(), issued.credential);
    EXPECT_NO_THROW(leases_.issue(issued.credential, std::nullopt, 70, now));
    EXPECT_EQ(leases_.activeLeaseCount(now), 65U);
}

TEST_F(SSHAutomationExecutionLeaseAuthorityTest, ALeaseBindsItsSessionOrItsRootProcessAndNoReusedIdentifier) {
    const auto issued = credential();
    running_[4242] = 5000;
    const auto session = leases_.issue(issued.credential, "tty:/dev/pts/1", std::nullopt, now);
    const auto root = leases_.issue(issued.credential, std::nullopt, 4242, now);
    const struct {
        std::string name;
        platform::Uuid lease;
        std::optional<std::string> scope;
        std::vector<std::int32_t> ancestry;
        std::optional<std::uint64_t> rootStartTime;
        bool found;
    } cases[] = {
        {"scope with blanks", session, "\ttty:/dev/pts/1 ", {}, 5000, true},
        {"no scope", session, std::nullopt, {4242}, 5000, false},
        {"other scope", session, "tty:/dev/pts/2", {}, 5000, false},
        {"root is an ancestor", root, std::nullopt, {9001, 9000, 4242, 1}, 5000, true},
        {"root not an ancestor", root, "tty:/dev/pts/1", {9001, 9000, 1}, 5000, false},
        {"root ended", root, std::nullopt, {9001, 4242}, std::nullopt, false},
        {"identifier reused", root, std::nullopt, {9001, 4242}, 6000, false},
        {"unknown lease", platform::Uuid::random(), "tty:/dev/pts/1", {4242}, 5000, false},
    };
    for (const auto& c : cases) {
        if (c.rootStartTime) {
            running_[4242] = *c.rootStartTime;
        } else {
            running_.erase(4242);
        }
        const auto result = leases_.lookUp(c.lease, c.scope, c.ancestry, now);
        EXPECT_EQ(result.kind, c.found ? Lookup::Kind::found : Lookup::Kind::credentialNotFound) << c.name;
        if (c.found) {
            ASSERT_TRUE(result.record) << c.name;
            EXPECT_EQ(result.record->id, issued.credential.id) << c.name;
            EXPECT_EQ(result.record->allowedCommands, std::set<CapabilityCommand>{CapabilityCommand::ssh});
        }
    }

    credentials_.revoke(issued.credential.id, now);
    EXPECT_EQ(leases_.lookUp(session, "tty:/dev/pts/1", {}, now).kind, Lookup::Kind::credentialNotFound);
    EXPECT_FALSE(leases_.consume(session, now));
}

TEST_F(SSHAutomationExecutionLeaseAuthorityTest, EachSignatureUsesTheCredentialUntilItRunsOut) {
    const auto issued = credential(2);
    const auto lease = leases_.issue(issued.credential, "tty:/dev/pts/1", std::nullopt, now);
    EXPECT_TRUE(leases_.consume(lease, now));
    EXPECT_TRUE(leases_.consume(lease, now));
    EXPECT_FALSE(leases_.consume(lease, now));
    EXPECT_EQ(leases_.lookUp(lease, "tty:/dev/pts/1", {}, now).kind, Lookup::Kind::credentialNotFound);
    EXPECT_EQ(store_->fetch(lease, now)->consumedUses, 0);
}

TEST_F(SSHAutomationExecutionLeaseAuthorityTest, RetireAndRevokeAllEndOnlyWhatTheyMay) {
    const auto issued = credential();
    const auto other = credential();
    running_[300] = 1;
    const auto first = leases_.issue(issued.credential, "tty:/dev/pts/1", std::nullopt, now);
    const auto second = leases_.issue(issued.credential, std::nullopt, 300, now);

    EXPECT_NO_THROW(leases_.retire(platform::Uuid::random(), issued.credential));
    EXPECT_EQ(leaseFailureOf([&] { leases_.retire(first, other.credential); }), Case::invalidCredential);
    EXPECT_EQ(leaseFailureOf([&] { leases_.retire(issued.credential.id, issued.credential); }),
              Case::invalidCredential);
    EXPECT_EQ(leaseRecords(), 2U);

    EXPECT_EQ(leases_.revokeAll(now), (std::vector<platform::Uuid>{first, second}));
    EXPECT_TRUE(leases_.revokeAll(now).empty());
    EXPECT_EQ(leases_.activeLeaseCount(now), 0U);
    EXPECT_EQ(leases_.lookUp(first, "tty:/dev/pts/1", {}, now).kind, Lookup::Kind::credentialNotFound);
}

} // namespace
} // namespace quorvel
