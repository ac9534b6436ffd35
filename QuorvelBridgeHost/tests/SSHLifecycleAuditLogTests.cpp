/*
 * Checks how ended SSH grants become audit records. One test calls the converting function
 * directly and compares the record it returns; the other hands a list of ended grants to the log,
 * which writes through a logger, and reads the result back. Both take their input from one helper
 * and measure time from one fixed instant, so expected timestamps are exact values and not ranges.
 */
#include "QuorvelBridgeHost/SSHAgent/SSHLifecycleAuditLog.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const platform::Date kNow{std::chrono::seconds(1800000000)};

// The three IDs are random on each call, so a test has to read them from the grant it got back.
// The effective expiry lies one minute before kNow although the approval ran ten minutes past it,
// and revokedAt is left to the caller because the record's timestamp depends on it.
SSHJITGrant endedGrant(std::string keyName, std::optional<platform::Date> revokedAt) {
    SSHJITGrant grant;
    grant.id = platform::Uuid::random();
    grant.approvalID = platform::Uuid::random();
    grant.keyID = platform::Uuid::random();
    grant.keyName = std::move(keyName);
    grant.publicKeyFingerprint = ByteString(32, 7);
    grant.destination = {{1, 2, 3}, "github.com", "git"};
    grant.caller = {"tty:/dev/pts/3", SSHJITCallerScopeKind::terminal, 4242, 1772355000, "zsh", std::nullopt,
                    std::nullopt};
    grant.createdAt = kNow - 20min;
    grant.approvedExpiresAt = kNow + 10min;
    grant.effectiveExpiresAt = kNow - 1min;
    grant.revokedAt = revokedAt;
    grant.observedOperation = "git push";
    return grant;
}

TEST(SSHLifecycleAuditRecord, AnExpiredGrantIsAnExpiredEventAndAnyOtherEndAGrantEndedOne) {
    const auto generation = platform::Uuid::random();
    struct Case {
        SSHJITAuditReasonCode reason;
        std::optional<platform::Date> revokedAt;
        SSHJITAuditEvent event;
        platform::Date timestamp;
    };
    // The expected timestamp is the revocation date where there is one, else the time passed in: a
    // grant revoked at kNow - 5s is recorded at kNow - 5s, one without a date at kNow.
    for (const Case& c :
         {Case{SSHJITAuditReasonCode::expired, kNow - 1min, SSHJITAuditEvent::expired, kNow - 1min},
          Case{SSHJITAuditReasonCode::callerExited, std::nullopt, SSHJITAuditEvent::grantEnded, kNow},
          Case{SSHJITAuditReasonCode::runtimeInvalidated, kNow - 5s, SSHJITAuditEvent::grantEnded,
               kNow - 5s}}) {
        SCOPED_TRACE(std::string(rawValue(c.reason)));
        const SSHJITGrantEnd end{endedGrant("deploy key", c.revokedAt), c.reason};
        const auto record = sshLifecycleAuditRecord(end, generation, kNow, platform::crypto::systemRandom());

        // Only these fields are present.
        BridgeAuditRecord expected;
        expected.command = BridgeRequestType::sshAgentSign;
        expected.itemId = end.grant.keyID.uppercaseString();
        expected.itemName = "deploy key";
        expected.approvedBy = "ssh-lifecycle";
        expected.timestamp = c.timestamp;
        // Taking this part from the record itself limits the whole-record comparison to the outer
        // fields. The grant part is then checked field by field, with eventID tested only for
        // being there, since its value is not known beforehand.
        expected.sshJIT = record.sshJIT;
        EXPECT_EQ(record, expected);

        ASSERT_TRUE(record.sshJIT);
        EXPECT_EQ(record.sshJIT->event, c.event);
        EXPECT_EQ(record.sshJIT->reasonCode, c.reason);
        EXPECT_EQ(record.sshJIT->runtimeGenerationID, generation);
        EXPECT_EQ(record.sshJIT->grantID, end.grant.id);
        EXPECT_EQ(record.sshJIT->keyID, end.grant.keyID);
        EXPECT_EQ(record.sshJIT->caller, end.grant.caller);
        EXPECT_TRUE(record.sshJIT->eventID);
    }
}

// The first append fails (the key cannot be had); the record is dropped and
// the next grant's record is still written.
TEST(SSHLifecycleAuditLog, AFailedAppendIsDroppedAndTheRestAreWritten) {
    // Counts how often the logger asks for its key. The test needs it to ask again after a
    // failure: request 1 throws, request 2 gets the key.
    int keyRequests = 0;
    BridgeAuditLogger logger(
        platform::paths::temporaryDirectory() / "lifecycle" / "bridge_audit.log",
        [&keyRequests] {
            if (++keyRequests == 1) {
                throw std::runtime_error("no key");
            }
            return platform::SecretBytes(std::string_view("0123456789abcdef0123456789abcdef"));
        },
        nullptr, nullptr);
    const platform::FixedClock clock(kNow);
    SSHLifecycleAuditLog audit(logger, clock, platform::crypto::systemRandom());
    // The order matters: "lost" has to come first to meet the failing key request, so that "kept"
    // is the one that shows the loop goes on.
    const std::vector<SSHJITGrantEnd> ended = {
        {endedGrant("lost", kNow - 2s), SSHJITAuditReasonCode::runtimeInvalidated},
        {endedGrant("kept", std::nullopt), SSHJITAuditReasonCode::runtimeInvalidated},
    };
    const auto generation = platform::Uuid::random();
    EXPECT_NO_THROW(audit.recordSSHLifecycleAudit(ended, generation));

    const auto records = logger.readRecords(std::nullopt, std::nullopt);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].itemName, "kept");
    EXPECT_EQ(records[0].timestamp, kNow) << "no revocation date: the clock's now";
    // The chain has to hold with "kept" as its first record, so the dropped append may leave no
    // trace in it.
    EXPECT_TRUE(logger.verifyChain());
}

} // namespace
} // namespace quorvel
