/*
 * Checks AuditVerifyRequest, which runs the verification callable it was given and wraps the
 * outcome in an encoded reply. The fixture joins it to a real logger on a temporary file, and
 * tests append records or edit that file by hand before asking. A broken chain comes back as valid
 * false, whereas a check that could not run comes back as an error without a payload.
 */
#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/Handler/AuditVerifyRequest.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/AccountExportPayloads.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace quorvel::audit_verify_request_tests {
namespace {

namespace fs = std::filesystem;

const auto kRequestID = *platform::Uuid::parse("7A0D1E52-3C41-4B8E-9F60-2D5B8C7A1E34");

BridgeRequest verifyRequest(BridgeContext context = {}) {
    BridgeRequest request;
    request.id = kRequestID;
    request.type = BridgeRequestType::auditVerify;
    request.context = std::move(context);
    return request;
}

BridgeResponse<Json> decodedReply(const BridgeRequestOutcome& outcome) {
    EXPECT_FALSE(outcome.transportError);
    EXPECT_TRUE(outcome.data);
    // A failed check also travels in data, not as a transportError. EXPECT does not stop here, so
    // value() is what ends the test if data is absent.
    return BridgeCoder::decode<BridgeResponse<Json>>(outcome.data.value().span());
}

class AuditVerifyRequestTest : public ::testing::Test {
protected:
    // Must stay above logger, whose initialiser reads it.
    fs::path logFile = platform::paths::temporaryDirectory() / "audit-verify" / "bridge_audit.log";
    BridgeAuditLogger logger{
        logFile, [] { return platform::SecretBytes(std::string_view("0123456789abcdef0123456789abcdef")); },
        nullptr, nullptr};
    AuditVerifyRequest handler{[this] { return BridgeAuditLoggerRecording(logger).verification(); }};
};

TEST_F(AuditVerifyRequestTest, AnswersWhetherTheChainHoldsWhoeverAsks) {
    auto reply = decodedReply(handler.handle(verifyRequest()));
    EXPECT_EQ(reply.id, kRequestID);
    EXPECT_EQ(reply.payload, Json({{"valid", true}})) << "a missing log is valid";
    // Asking must not create the log's folder as a side effect.
    EXPECT_FALSE(fs::exists(logFile.parent_path()));

    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = "item";
    record.approvedBy = "biometric";
    logger.append(record);
    logger.append(record);

    // An automation credential over SSH gets the same answer as an empty context.
    BridgeContext automation;
    automation.automationCredentialID = "F0E1D2C3-B4A5-4968-8776-655443322110";
    automation.isSSH = true;
    reply = decodedReply(handler.handle(verifyRequest(automation)));
    EXPECT_EQ(reply.payload, Json({{"valid", true}}));

    std::string text;
    {
        std::ifstream in(logFile);
        std::getline(in, text);
    }
    // Each temporary stream closes at the end of its statement, so the first write is on file
    // before the second opens, and both before the handler reads. The second record is gone and
    // line one stands twice: each copy is intact, but the second does not continue the chain.
    std::ofstream(logFile, std::ios::trunc) << text << "\n";
    std::ofstream(logFile, std::ios::app) << text << "\n";
    reply = decodedReply(handler.handle(verifyRequest()));
    EXPECT_EQ(reply.payload, Json({{"valid", false}})) << "a repeated first line breaks the chain";
    EXPECT_FALSE(reply.error);
    EXPECT_FALSE(reply.sessionToken);
}

TEST_F(AuditVerifyRequestTest, ACheckThatCannotBeMadeIsAnErrorReplyNeverFalse) {
    const AuditVerifyRequest locked(
        []() -> AuditVerifyPayload { throw BridgeAuditLoggerError::lockTimeout(); });
    const auto reply = decodedReply(locked.handle(verifyRequest()));
    EXPECT_EQ(reply.id, kRequestID);
    EXPECT_FALSE(reply.payload);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, BridgeErrorCode::appUnavailable);
    EXPECT_EQ(reply.error->message,
              "Audit verification failed: " + BridgeAuditLoggerError::lockTimeout().description());

    // The text of a BridgeAuditLoggerError is passed on, but that of this other exception gives
    // way to a fixed phrase, so "internal detail" stays out of the reply.
    const AuditVerifyRequest faulty(
        []() -> AuditVerifyPayload { throw std::logic_error("internal detail"); });
    EXPECT_EQ(decodedReply(faulty.handle(verifyRequest())).error->message,
              "Audit verification failed: The audit log failed");
}

TEST_F(AuditVerifyRequestTest, AnEntryCutOffByACrashIsSetAsideAndReported) {
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = "item";
    record.approvedBy = "biometric";
    logger.append(record);
    // Stops inside a key and without a newline, like a write that broke off halfway. The whole
    // record before it still verifies, so valid stays true and setAside names the file for the
    // fragment.
    std::ofstream(logFile, std::ios::app) << R"({"version":10,"record":{"comm)";

    const auto reply = decodedReply(handler.handle(verifyRequest()));
    EXPECT_EQ(reply.payload, Json({{"valid", true}, {"setAside", logger.setAsideFileURL().string()}}));
}

} // namespace
} // namespace quorvel::audit_verify_request_tests
