#include "KeysteadWire/Envelope/BridgeRequestDescription.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(BridgeRequestDescriptionTest, EveryRequestTypeHasItsOwnWordsAndSymbol) {
    for (const BridgeRequestType type : allBridgeRequestTypes) {
        SCOPED_TRACE(std::string(rawValue(type)));
        const BridgeRequestDescription& description = bridgeRequestDescription(type);
        EXPECT_EQ(description.type, type);
        EXPECT_FALSE(description.title.empty());
        EXPECT_FALSE(description.auditLabel.empty());
        EXPECT_FALSE(description.symbol.empty());
        EXPECT_EQ(isSecretRead(type), usesSecretMaterial(type));
    }
}

} // namespace
} // namespace quorvel
