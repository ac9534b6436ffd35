/*
 * Checks that the tables describing the bridge's remote calls agree with one another and with the
 * interfaces built on them. Each row ties a method to its name, selector, argument kind and policy
 * flag, and lookups by selector or by method must lead back to that same row. Two smaller
 * interfaces cover approval callbacks and manager control. The last test turns error codes into
 * transport errors and back, and checks that foreign or damaged errors are not read.
 */
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvel {
namespace {

TEST(BridgeXPCProtocolTests, TheTableNamesEveryMethodOnceWithItsArgument) {
    const auto& interface = BridgeXPCProtocol::interface();
    EXPECT_EQ(interface.name(), "QuorvelBridgeXPCProtocol");
    // Adding or removing a method means changing this count as well as the table.
    ASSERT_EQ(interface.methods().size(), 30U);

    std::set<std::string> names;
    for (const auto& entry : BridgeXPCProtocol::methods()) {
        SCOPED_TRACE(std::string(entry.selector));
        // insert() reports false in its second member when the name is already in the set, which
        // is how a duplicate shows.
        EXPECT_TRUE(names.insert(std::string(entry.name)).second);
        EXPECT_EQ(BridgeXPCProtocol::methodForSelector(entry.selector), entry.method);
        // Comparing addresses shows that describe() hands out the table row itself, not a copy.
        EXPECT_EQ(&BridgeXPCProtocol::describe(entry.method), &entry);
        // The selector is the name with one colon per argument and reply.
        const auto colons = entry.selector.substr(entry.name.size());
        EXPECT_TRUE(entry.selector.starts_with(entry.name));
        // A method without an argument keeps just the reply's colon, as in "ping:"; one that takes
        // data has two, as in "status::".
        EXPECT_EQ(colons, entry.argument == BridgeXPCArgument::none ? ":" : "::");
        const auto* method = interface.method(entry.selector);
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(method->takesData, entry.argument != BridgeXPCArgument::none);
    }
    // The first and last rows are fixed, so new methods belong between them.
    EXPECT_EQ(BridgeXPCProtocol::methods().front().selector, "ping:");
    EXPECT_EQ(BridgeXPCProtocol::methods().back().selector, "clearMCPManagerEndpoint:");
    // Lookup takes the whole selector, colon included, and minds upper and lower case.
    EXPECT_FALSE(BridgeXPCProtocol::methodForSelector("ping"));
    EXPECT_FALSE(BridgeXPCProtocol::methodForSelector("Status::"));
}

TEST(BridgeXPCProtocolTests, OnlyTheRequestsOfCallersThatReadOrChangeItemsPassThePolicy) {
    using enum BridgeXPCMethod;
    // The comparison works both ways: a listed method must carry the policy flag, and an unlisted
    // one must not. A new method that passes the policy has to be added here too.
    const std::set<BridgeXPCMethod> checked = {unlock,
                                               getOTP,
                                               getPassword,
                                               getAPIKey,
                                               getCertificate,
                                               getNote,
                                               getSSH,
                                               list,
                                               exportAccounts,
                                               addItem,
                                               updateItem,
                                               deleteItem,
                                               listAccessCredentials,
                                               revokeAccessCredential,
                                               validateAccessCredential,
                                               completeTerminalPairing};
    for (const auto& entry : BridgeXPCProtocol::methods()) {
        EXPECT_EQ(entry.appliesRequestPolicy, checked.contains(entry.method)) << entry.name;
        if (entry.appliesRequestPolicy) {
            // The policy goes with the request argument kind, so a method taking other data or
            // none can't carry the flag.
            EXPECT_EQ(entry.argument, BridgeXPCArgument::request) << entry.name;
        }
    }
}

TEST(BridgeXPCProtocolTests, TheOtherDirectionsHaveTablesOfTheirOwn) {
    const auto& callback = BridgeApprovalCallbackProtocol::interface();
    EXPECT_EQ(callback.name(), "QuorvelBridgeApprovalCallbackProtocol");
    ASSERT_EQ(callback.methods().size(), 1U);
    EXPECT_EQ(callback.methods()[0].name, "requestApprovalWithPrompt:command:itemLabel:field:reply:");

    const auto& control = MCPManagerControlProtocol::interface();
    EXPECT_EQ(control.methods().size(), 4U);
    for (const char* selector : {"start::", "status::", "stop::", "restart::"}) {
        // Stops on a missing selector before the next line dereferences the pointer.
        ASSERT_NE(control.method(selector), nullptr) << selector;
        EXPECT_TRUE(control.method(selector)->takesData);
    }
}

TEST(BridgeXPCProtocolTests, TransportErrorsCarryOnlyTheirCodeTextAndMessage) {
    const auto error =
        BridgeTransportError::make(BridgeErrorCode::invalidRequest, "Failed to decode status request");
    EXPECT_EQ(error.domain, "com.quorvel.bridge.xpc");
    // The number doesn't tell errors apart here; the code travels as text in userInfo, beside the
    // message, which makes the two entries.
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.userInfo.size(), 2U);
    EXPECT_EQ(error.localizedDescription(), "Failed to decode status request");
    EXPECT_EQ(error.userInfo.at("BridgeErrorCode"), "invalidRequest");

    // Going through the full list means a code added there must also survive being written and
    // read.
    for (const auto code : allBridgeErrorCodes) {
        const auto read = BridgeTransportError::read(BridgeTransportError::make(code, "message"));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->code, code);
        EXPECT_EQ(read->message, "message");
    }

    // Each copy spoils one thing: the domain, the number, the spelling of the code or its
    // presence. Any of them makes read() return nothing instead of falling back to some general
    // code.
    auto otherDomain = error;
    otherDomain.domain = "app.quorvel.xpc";
    auto otherCode = error;
    otherCode.code = 2;
    auto unknownText = error;
    // Differs from a valid code just in its capital I, so the text is matched exactly.
    unknownText.userInfo["BridgeErrorCode"] = "InvalidRequest";
    auto noText = error;
    noText.userInfo.erase("BridgeErrorCode");
    for (const auto& other : {otherDomain, otherCode, unknownText, noText}) {
        EXPECT_FALSE(BridgeTransportError::read(other));
    }
}

} // namespace
} // namespace quorvel
