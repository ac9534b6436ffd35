/*
 * Checks that terminal pairing records survive a trip through JSON and that decoding throws when a
 * required field is gone. One constant pairing serves as the base for both tests, and each
 * alteration is made on a copy of its JSON.
 */
#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Records/TerminalPairing.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::date;
using testing::uuid;

// Expires fifteen seconds after it was created. Being const, it cannot be changed by one test and
// so upset the other.
const TerminalPairing pairing{uuid("0F1E2D3C-4B5A-4968-8776-655443322110"),
                              "pts/4",
                              5100,
                              1772350000,
                              "/home/dev/project",
                              date("2026-03-01T09:30:00Z"),
                              date("2026-03-01T09:30:15Z")};

TEST(TerminalPairingTest, APairingReadsBackFromItsJsonAndNeedsEveryField) {
    const Json written = pairing.toJson();
    EXPECT_EQ(TerminalPairing::fromJson(written), pairing);
    EXPECT_EQ(written.at("id"), "0F1E2D3C-4B5A-4968-8776-655443322110");
    EXPECT_EQ(written.at("expiresAt"), "2026-03-01T09:30:15Z");
    for (const auto* key : {"id", "controllingTerminal", "anchorShellPID", "anchorShellStartTime",
                            "workspaceRoot", "createdAt", "expiresAt"}) {
        // A fresh copy for each key, so exactly one field is missing and the others cannot cause
        // the throw.
        Json missing = written;
        missing.erase(key);
        EXPECT_THROW(TerminalPairing::fromJson(missing), platform::json::JsonError) << key;
    }
    // Unknown keys are ignored: the result equals the original pairing.
    Json extra = written;
    extra["unknown"] = 1;
    EXPECT_EQ(TerminalPairing::fromJson(extra), pairing);

    const auto renewed = pairing.withExpiry(pairing.expiresAt + 1h);
    EXPECT_EQ(renewed.expiresAt, pairing.expiresAt + 1h);
    // Putting the old expiry back must restore equality, which shows that renewal changed no other
    // compared field.
    EXPECT_EQ(renewed.withExpiry(pairing.expiresAt), pairing);
}

TEST(TerminalPairingTest, TheCompletionAndItsReplyReadBack) {
    const TerminalPairingCompletionRequest completion{pairing.id, "k7qx"};
    EXPECT_EQ(TerminalPairingCompletionRequest::fromJson(completion.toJson()), completion);
    Json noCode = completion.toJson();
    noCode.erase("code");
    EXPECT_THROW(TerminalPairingCompletionRequest::fromJson(noCode), platform::json::JsonError);

    const TerminalPairingSessionPayload reply{pairing.id, pairing.expiresAt, 15,
                                              platform::SecretBytes(std::string(44, 'T'))};
    EXPECT_EQ(TerminalPairingSessionPayload::fromJson(reply.toJson()), reply);
}

} // namespace
} // namespace quorvel
