#include "KeysteadBridge/Automation/SSHAutomationExecutionLeaseAuthority.hpp"

#include "AuthorityTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Case = SSHAutomationExecutionLeaseError::Case;

class SSHAutomationExecutionLeaseAuthorityTest : public ::testing::Test {
protected:
    static AutomationCredentialMetadata credential() {
        AutomationCredentialMetadata out;
        out.id = platform::Uuid::random();
        out.name = "deploy";
        out.createdAt = testing::issueTime;
        out.expiresAt = testing::issueTime + 1h;
        out.machineId = "machine-1";
        out.allowedCommands = {CapabilityCommand::ssh};
        out.maximumUses = 1;
        return out;
    }

    std::optional<Case> failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const SSHAutomationExecutionLeaseError& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    std::shared_ptr<testing::MemoryBlob::State> blob_ = std::make_shared<testing::MemoryBlob::State>();
    KeychainAuthorityStore store_{std::make_unique<testing::MemoryBlob>(blob_), std::nullopt};
    SSHAutomationExecutionLeaseAuthority leases_{store_};
    const platform::Date now_ = testing::issueTime + 1min;
};

TEST_F(SSHAutomationExecutionLeaseAuthorityTest, AStoredLeaseNamesItsCredentialAndBindingExactly) {
    const auto owner = credential();
    const auto id = leases_.issue(owner, std::nullopt, 4100, now_);
    const auto records = store_.allRecords();
    ASSERT_EQ(records.size(), 1U);
    const std::string expected =
        "{\"credentialID\":\"" + owner.id.uppercaseString() + "\",\"rootProcessID\":4100}";
    EXPECT_EQ(records[0].id, id);
    EXPECT_EQ(records[0].type, AuthorityRecordType::executionLease);
    EXPECT_EQ(std::string(records[0].payload->begin(), records[0].payload->end()), expected);
    EXPECT_EQ(records[0].bindingDigest, platform::crypto::sha256(platform::crypto::bytesOf(expected)));
    EXPECT_EQ(records[0].expiresAt, owner.expiresAt);
    EXPECT_EQ(records[0].maximumUses, std::numeric_limits<std::int64_t>::max());
}

TEST_F(SSHAutomationExecutionLeaseAuthorityTest, IssueRefusesBindingsAndCredentials) {
    auto expired = credential();
    expired.expiresAt = now_;
    auto revoked = credential();
    revoked.revokedAt = now_ - 1s;
    auto usedUp = credential();
    usedUp.consumedUses = 1;
    const struct {
        std::string name;
        AutomationCredentialMetadata credential;
        std::optional<std::string> scope;
        std::optional<std::int32_t> root;
        Case expected;
    } cases[] = {
        {"both", credential(), "tty:/dev/pts/1", 4100, Case::invalidBinding},
        {"neither", credential(), std::nullopt, std::nullopt, Case::invalidBinding},
        {"blank scope", credential(), " \n ", std::nullopt, Case::invalidBinding},
        {"pid 1", credential(), std::nullopt, 1, Case::invalidBinding},
        {"expired", expired, std::nullopt, 4100, Case::invalidCredential},
        {"revoked", revoked, std::nullopt, 4100, Case::invalidCredential},
        {"used up", usedUp, std::nullopt, 4100, Case::invalidCredential},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { leases_.issue(c.credential, c.scope, c.root, now_); }), c.expected);
    }
    EXPECT_TRUE(store_.allRecords().empty());
}

TEST_F(SSHAutomationExecutionLeaseAuthorityTest, SixtyFourActiveLeasesPerCredentialAtMost) {
    const auto owner = credential();
    const auto other = credential();
    std::vector<platform::Uuid> ids;
    for (std::int32_t root = 2; root < 2 + SSHAutomationExecutionLeaseAuthority::maximumActiveLeases;
         ++root) {
        ids.push_back(leases_.issue(owner, std::nullopt, root, now_));
    }
    EXPECT_EQ(failure([&] { leases_.issue(owner, std::nullopt, 9000, now_); }), Case::tooManyActiveLeases);
    // An active lease of the same binding is still handed out, and other
    // credentials do not count.
    EXPECT_EQ(leases_.issue(owner, std::nullopt, 2, now_), ids[0]);
    EXPECT_NO_THROW(leases_.issue(other, std::nullopt, 9000, now_));

    EXPECT_EQ(failure([&] { leases_.retire(ids[0], other); }), Case::invalidCredential);
    leases_.retire(ids[0], owner);
    leases_.retire(ids[0], owner);
    EXPECT_NO_THROW(leases_.issue(owner, std::nullopt, 9000, now_));
}

} // namespace
} // namespace quorvel
