/*
 * Test support that sends calls through a real XPC listener and bridge handler into an audit log
 * on disk. A test derives from the fixture, calls send as a chosen caller, then looks at the
 * result, at records() or at the text from verification(). The caller identity is shared state:
 * the test's thread sets it and the handler's callback reads it on the connection's thread, so it
 * must be in place before the call goes out.
 */
#pragma once

#include "BridgeServiceTestSupport.hpp"

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"

#include "Platform/Files/Paths.hpp"

#include "QuorvelCLI/Commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

inline void expectBridgeRefusal(const platform::XPCResult& result, BridgeErrorCode code,
                                std::string_view message) {
    EXPECT_FALSE(result.data);
    // A failed ASSERT leaves only this helper, and the calling test goes on. It stands before the
    // dereference so that an absent error is reported and not read.
    ASSERT_TRUE(result.error);
    const auto read = BridgeTransportError::read(*result.error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->code, code);
    EXPECT_EQ(read->message, message);
}

// The records the app sends through the real listener and handler, into a
// real audit log in a folder of this test's home, with the caller identity
// a test sets before each call.
class AppRecordsFixture : public BridgeServiceFixture {
protected:
    // With `authority`, the bridge keeps an MCP HTTP authority built from
    // it.
    explicit AppRecordsFixture(std::string_view auditFolderName,
                               std::optional<MCPHTTPAuthoritySources> authority = std::nullopt)
        : auditFolder_(platform::paths::temporaryDirectory() / auditFolderName),
          authoritySources_(std::move(authority)) {}

    void SetUp() override {
        BridgeServiceFixture::SetUp();
        // Clears what an interrupted run may have left, before the listener can take a call. A
        // missing folder is no error for remove_all.
        std::filesystem::remove_all(auditFolder_);
        runtime_ = std::make_unique<platform::XPCRuntime>(2);
        manager_ =
            std::make_unique<XPCListenerManager>(*runtime_, auditBridge_.handler(), signing_, processes_,
                                                 XPCListenerManager::Configuration{ownExecutable(), {}, {}});
        manager_->start();
        // A fatal failure in SetUp keeps GoogleTest from running the test body without a listener.
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }

    void TearDown() override {
        BridgeServiceFixture::TearDown();
        std::filesystem::remove_all(auditFolder_);
    }

    // One call of `selector` from a caller of that code-signing identifier.
    platform::XPCResult send(std::string_view selector, std::optional<std::string> identifier,
                             platform::SecretBytes data) {
        CallerIdentity caller;
        caller.pid = 4321;
        caller.processName = "caller";
        caller.bundleIdentifier = std::move(identifier);
        setCaller(caller);
        auto connection = connect();
        return callAndWait(*connection, selector, std::move(data));
    }

    // What `quorvel audit verify` prints, asked of the running bridge.
    std::string verification() {
        // Drops the identity left by an earlier send, so the check runs with no known caller.
        setCaller(std::nullopt);
        cli::BridgeClient bridge(*runtime_);
        cli::ClientFacts facts;
        facts.now = platform::systemClock().now();
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(cli::runVerb(cli::Verb::auditVerify, cli::OutputFormat::table, bridge, facts, out, err), 0)
            << err.str();
        return out.str();
    }

    std::filesystem::path logFile() const { return BridgeAuditLogger::defaultFileURL(auditFolder_); }
    std::vector<BridgeAuditRecord> records() { return auditLog_.readRecords(std::nullopt, std::nullopt); }

    // Static, so it can be handed to the logger as a plain function. It gives the same key at each
    // call, which earlier entries need in order to verify later.
    static platform::SecretBytes key() {
        return platform::SecretBytes(std::string_view("0123456789abcdef0123456789abcdef"));
    }

    void setCaller(std::optional<CallerIdentity> caller) {
        const std::lock_guard lock(callerMutex_);
        caller_ = std::move(caller);
    }

    // Members are initialised in order of declaration. logFile() reads auditFolder_ while
    // auditLog_ is being built, and auditBridge_ takes auditRecording_ and authoritySources_, so
    // each must stay above its user.
    std::filesystem::path auditFolder_;
    BridgeAuditLogger auditLog_{logFile(), key, nullptr, nullptr};
    BridgeAuditLoggerRecording auditRecording_{auditLog_};
    // Set before each call, read on the connection's thread.
    std::mutex callerMutex_;
    std::optional<CallerIdentity> caller_;
    std::optional<MCPHTTPAuthoritySources> authoritySources_;
    WiredBridge auditBridge_{{.callerIdentity =
                                  [this] {
                                      const std::lock_guard lock(callerMutex_);
                                      // The copy is made while the lock is still held, so a later
                                      // setCaller cannot change it under the reader.
                                      return caller_;
                                  },
                              .status = {sessions_, {}, defaults_, auditRecording_, bundlePath_, "1.2.3"},
                              .mcpHTTPAuthority = authoritySources_}};
};

} // namespace quorvel::testing
