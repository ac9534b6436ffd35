#include "KeysteadBridge/Audit/BridgeAuditKeyStore.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"

#include "AuditTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace testing;
using platform::KeychainOperation;
using platform::SecretBytes;

class BridgeAuditKeyStoreTest : public ::testing::Test {
protected:
    std::optional<SecretBytes> stored() {
        platform::KeychainItem item;
        platform::KeychainQuery query;
        query.service = std::string(BridgeAuditKeyStore::service);
        query.account = std::string(BridgeAuditKeyStore::account);
        query.useDataProtectionKeychain = true;
        if (stack.keychain.copyMatching(query, item) != platform::errSecSuccess) {
            return std::nullopt;
        }
        return item.data;
    }

    AuditStack stack;
};

TEST_F(BridgeAuditKeyStoreTest, MakesOneRandomKeyOnFirstUseAndKeepsIt) {
    EXPECT_FALSE(stack.keys.loadKey());
    const SecretBytes key = stack.keys.loadOrCreateKey();
    EXPECT_EQ(key.size(), BridgeAuditKeyStore::keyByteCount);
    EXPECT_EQ(stored(), key);
    EXPECT_EQ(stack.keys.loadOrCreateKey(), key);
    EXPECT_EQ(stack.keys.loadKey(), key);
}

TEST_F(BridgeAuditKeyStoreTest, AKeyStoredFirstByAnotherProcessWinsOverOurs) {
    const SecretBytes theirs(std::string(32, 'T'));
    const SecretBytes ours(std::string(32, 'O'));
    ASSERT_EQ(stack.keys.storeKey(theirs), theirs);
    EXPECT_EQ(stack.keys.storeKey(ours), theirs) << "the stored key is used, not overwritten";
    EXPECT_EQ(stored(), theirs);

    // The race itself: we find no key, the other process adds its key before
    // we add ours.
    stack.fail(KeychainOperation::copyMatching, platform::errSecItemNotFound, 1);
    EXPECT_EQ(stack.keys.loadOrCreateKey(), theirs);
    EXPECT_EQ(stored(), theirs);
}

TEST_F(BridgeAuditKeyStoreTest, OtherKeychainStatusesAreKeychainErrors) {
    struct Case {
        KeychainOperation operation;
        platform::OSStatus status;
    };
    for (const Case testCase : {Case{KeychainOperation::copyMatching, platform::errSecInteractionNotAllowed},
                                Case{KeychainOperation::copyMatching, platform::errSecDecode},
                                Case{KeychainOperation::add, platform::errSecMissingEntitlement},
                                Case{KeychainOperation::add, platform::errSecIO}}) {
        stack.faults->clearFaults();
        stack.fail(testCase.operation, testCase.status);
        try {
            stack.keys.loadOrCreateKey();
            ADD_FAILURE() << testCase.status;
        } catch (const BridgeAuditLoggerError& error) {
            EXPECT_EQ(error, BridgeAuditLoggerError::keychainError(testCase.status));
            EXPECT_NE(error.description().find(std::to_string(testCase.status)), std::string::npos);
        }
    }
    stack.faults->clearFaults();
    EXPECT_FALSE(stored()) << "no key was left behind by the failed attempts";
}

} // namespace
} // namespace quorvel
