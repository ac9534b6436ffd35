#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

using testing::date;
using testing::plainContext;
using testing::uuid;

const platform::Uuid requestID = uuid("0E5D43A1-6B0C-4B8F-9F55-2C1D7A0B9E11");

BridgeRequest baseRequest() {
    BridgeRequest request;
    request.id = requestID;
    request.query = "github";
    request.context = plainContext();
    return request;
}

// What the service sees: the request after it crossed the wire.
BridgeRequest received(const BridgeRequest& sent) {
    return BridgeCoder::decode<BridgeRequest>(BridgeCoder::encode(sent));
}

template <BridgeRequestType Type>
void expectBodyCrossesTheWire(const typename BridgeRequestContract<Type>::Body& body) {
    using Contract = BridgeRequestContract<Type>;
    SCOPED_TRACE(std::string(rawValue(Type)));
    const BridgeRequest request = received(Contract::withBody(baseRequest(), body));
    EXPECT_EQ(request.type, Type);
    const auto decoded = Contract::decodeBody(request);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value(), body);
}

TEST(BridgeRequestContractTest, BodiesCrossTheWireAsTheirTypesRecord) {
    using enum BridgeRequestType;
    expectBodyCrossesTheWire<addPassword>(PasswordWritePayload(
        {.name = "GitHub", .username = "octo", .password = platform::SecretBytes("hunter2")}));
    expectBodyCrossesTheWire<updateSSH>(
        SSHKeyWritePayload({.passphrase = platform::SecretBytes("new passphrase")}));
    expectBodyCrossesTheWire<convertPasswordToAPIKey>(PasswordConversionPayload{"api-key"});
    expectBodyCrossesTheWire<ensureVaultFolder>(VaultFolderWritePayload{"Work/API"});
    expectBodyCrossesTheWire<workspaceMetadata>(WorkspaceMetadataRequestPayload{
        "Workspaces/Project",
        WorkspaceMetadataMode::validate,
        {{WorkspaceMetadataItemType::apiKey, "Stripe", "Workspaces/Project"}}});
    expectBodyCrossesTheWire<exportAccounts>(
        ExportAccountsRequestPayload{platform::SecretBytes("correct horse")});
    expectBodyCrossesTheWire<listAccess>(AutomationCredentialListRequestPayload{});
    // Records not modelled yet pass through as their JSON.
    expectBodyCrossesTheWire<mcpProxyActivity>(RawJSONRecord{Json{{"event", "toolCall"}, {"count", 2}}});
}

TEST(BridgeRequestContractTest, TellsAMissingBodyFromOneThatDoesNotDecode) {
    using Contract = BridgeRequestContract<BridgeRequestType::addPassword>;

    const auto missing = Contract::decodeBody(received(Contract::withoutBody(baseRequest())));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), BridgeBodyError::Kind::missing);
    EXPECT_EQ(missing.error().description(), "Missing request body");

    BridgeRequest wrongType = Contract::withoutBody(baseRequest());
    const std::string text = R"({"name":7})";
    wrongType.body = platform::SecretBytes(text);
    const auto invalid = Contract::decodeBody(received(wrongType));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind(), BridgeBodyError::Kind::invalid);
    ASSERT_TRUE(invalid.error().cause());
    EXPECT_EQ(invalid.error().cause()->path(), "name");
    EXPECT_THROW((void)invalid.value(), BridgeBodyError);
}

TEST(BridgeRequestContractTest, ABodyOverItsTypesLimitIsRefusedUnread) {
    // A well-formed document of exactly `size` bytes.
    const auto document = [](std::size_t size) {
        return platform::SecretBytes(R"({"a":")" + std::string(size - 8, 'x') + R"("})");
    };
    const auto bodyOf = [&](BridgeRequestType type, std::size_t size) {
        BridgeRequest request = baseRequest();
        request.type = type;
        request.body = document(size);
        return received(request);
    };
    using Password = BridgeRequestContract<BridgeRequestType::addPassword>;
    using Import = BridgeRequestContract<BridgeRequestType::vaultImport>;
    static_assert(Password::maximumBodySize < Import::maximumBodySize);

    EXPECT_TRUE(Password::decodeBody(bodyOf(BridgeRequestType::addPassword, Password::maximumBodySize)));

    const auto over =
        Password::decodeBody(bodyOf(BridgeRequestType::addPassword, Password::maximumBodySize + 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), BridgeBodyError::Kind::invalid);
    ASSERT_TRUE(over.error().cause());
    EXPECT_EQ(over.error().cause()->path(), "document");

    // An import body of exactly `size` bytes.
    const auto importOf = [](std::size_t size) {
        const std::string head = R"({"machineName":")";
        const std::string tail =
            R"(","machineID":"m","hostname":"h","items":[],"replaceOriginals":false,"backups":[]})";
        BridgeRequest request = Import::withoutBody(baseRequest());
        request.body =
            platform::SecretBytes(head + std::string(size - head.size() - tail.size(), 'x') + tail);
        return received(request);
    };
    EXPECT_TRUE(Import::decodeBody(importOf(Password::maximumBodySize + 1)));
    EXPECT_FALSE(Import::decodeBody(importOf(Import::maximumBodySize + 1)));
}

TEST(BridgeRequestContractTest, ABodyWithinItsLimitIsReadWithinASmallMultipleOfItInMemory) {
    using Contract = BridgeRequestContract<BridgeRequestType::agentJITSnapshot>;
    const auto bodyOf = [](std::string_view element, std::size_t size) {
        std::string text = "[";
        while (text.size() + element.size() + 2 < size) {
            text.append(text.size() == 1 ? "" : ",").append(element);
        }
        BridgeRequest request = Contract::withoutBody(baseRequest());
        request.body = platform::SecretBytes(text + "]");
        return received(request);
    };

    const auto hostile = Contract::decodeBody(bodyOf("[]", Contract::maximumBodySize));
    ASSERT_FALSE(hostile);
    EXPECT_EQ(hostile.error().kind(), BridgeBodyError::Kind::invalid);
    ASSERT_TRUE(hostile.error().cause());
    EXPECT_EQ(hostile.error().cause()->path(), "document");

    // Records of the size an import item has, filling half the limit.
    const std::string item =
        BridgeCoder::encodeValue(Json{{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                                      {"kind", "apiKey"},
                                      {"name", "STRIPE_SECRET_KEY"},
                                      {"value", "sk_live_51H8xYzAbCdEfGhIjKlMnOpQrStUvWxYz"},
                                      {"notes", ""},
                                      {"source", "/home/dev/projects/shop/.env"},
                                      {"privateKey", ""},
                                      {"environments", Json::array({"dev", "prod"})}});
    const auto list = Contract::decodeBody(bodyOf(item, Contract::maximumBodySize / 2));
    ASSERT_TRUE(list) << list.error().cause()->what();
    EXPECT_GT(list.value().value.size(), 2000U);
}

TEST(BridgeRequestContractTest, ReadingTheBodyOfAnotherTypeIsTheCallersFault) {
    const BridgeRequest request = BridgeRequestContract<BridgeRequestType::addNote>::withBody(
        baseRequest(), NoteWritePayload({.title = "Recovery", .content = platform::SecretBytes("codes")}));
    EXPECT_THROW((void)BridgeRequestContract<BridgeRequestType::addPassword>::decodeBody(request),
                 std::logic_error);
}

TEST(BridgeRequestContractTest, WithoutBodyDropsAnEarlierBody) {
    BridgeRequest request = baseRequest();
    request.body = platform::SecretBytes("{}");
    const BridgeRequest lock = BridgeRequestContract<BridgeRequestType::lock>::withoutBody(request);
    EXPECT_EQ(lock.type, BridgeRequestType::lock);
    EXPECT_FALSE(lock.body);
}

TEST(BridgeRequestContractTest, RepliesCrossTheWireAsTheirTypesPayload) {
    using Ping = BridgeRequestContract<BridgeRequestType::ping>;
    const auto success = BridgeResponseBuilder::success(
        requestID, BridgePingPayload{"4", "1.2.0", {}, true, {}, true, {}, false},
        platform::SecretBytes("token"), date("2026-03-01T09:45:00Z"));
    const auto read = Ping::decodeReply(Ping::encodeReply(success));
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), success);

    using Revoke = BridgeRequestContract<BridgeRequestType::revokeAccess>;
    const auto failure = BridgeResponseBuilder::failure<Revoke::Reply>(requestID, BridgeErrorCode::notFound,
                                                                       "No matching credential found");
    const auto readFailure = Revoke::decodeReply(Revoke::encodeReply(failure));
    ASSERT_TRUE(readFailure);
    EXPECT_EQ(readFailure.value(), failure);
}

TEST(BridgeRequestContractTest, AReplyWithAnotherTypesPayloadDoesNotDecode) {
    const auto listReply =
        BridgeResponseBuilder::success(requestID, WriteResultPayload{"ID", "Vault locked"});
    const auto read = BridgeRequestContract<BridgeRequestType::ping>::decodeReply(
        BridgeRequestContract<BridgeRequestType::lock>::encodeReply(listReply));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().path(), "payload.protocolVersion");
}

} // namespace
} // namespace quorvel
