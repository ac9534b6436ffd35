#include "Platform/XPC/XPCInterface.hpp"
#include "Platform/XPC/XPCWire.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

using Status = XPCWire::FrameDecoding::Status;

XPCError wireBridgeError() {
    return XPCError{"com.quorvel.bridge.xpc",
                    -1,
                    {{std::string(XPCError::localizedDescriptionKey), "Not allowed"},
                     {"BridgeErrorCode", "policyDenied"}}};
}

std::vector<std::uint8_t> bytes(const SecretBytes& frame) {
    return {frame.span().begin(), frame.span().end()};
}

std::vector<XPCWire::Message> sampleMessages() {
    std::vector<std::uint8_t> binary(256);
    for (std::size_t i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<std::uint8_t>(i);
    }
    return {
        XPCWire::Hello{},
        XPCWire::Hello{"QuorvelBridgeApprovalCallbackProtocol", std::nullopt},
        XPCWire::Hello{std::nullopt, "app.quorvel"},
        XPCWire::Hello{"QuorvelBridgeApprovalCallbackProtocol", "app.quorvel"},
        XPCWire::Hello{std::nullopt, std::nullopt, SecretBytes(std::vector<std::uint8_t>(32, 0))},
        XPCWire::Hello{"MCPManagerControlProtocol", "quorvel",
                       SecretBytes(std::vector<std::uint8_t>(binary.begin(), binary.begin() + 255))},
        XPCWire::Call{1, "ping:", std::nullopt},
        XPCWire::Call{2, "getPassword::", SecretBytes()},
        XPCWire::Call{~std::uint64_t{0}, "list::", SecretBytes(binary)},
        XPCWire::Reply{3, std::nullopt, std::nullopt},
        XPCWire::Reply{4, SecretBytes(), std::nullopt},
        XPCWire::Reply{5, std::nullopt, wireBridgeError()},
        XPCWire::Reply{6, SecretBytes(std::string_view("{}")), XPCError{"", std::int64_t{-9} << 60, {}}},
        XPCWire::Refusal{wireBridgeError()},
    };
}

TEST(XPCWireTests, FramesRoundTripKeepingAbsentAndEmptyDataApart) {
    for (const auto& message : sampleMessages()) {
        const auto frame = bytes(XPCWire::encodeFrame(message));
        const auto decoded = XPCWire::decodeFrame(frame);
        ASSERT_EQ(decoded.status, Status::complete) << message.index();
        EXPECT_EQ(decoded.consumed, frame.size());
        EXPECT_EQ(*decoded.message, message) << message.index();
    }
    const auto absent =
        XPCWire::decodeFrame(bytes(XPCWire::encodeFrame(XPCWire::Call{1, "m", std::nullopt})));
    const auto empty =
        XPCWire::decodeFrame(bytes(XPCWire::encodeFrame(XPCWire::Call{1, "m", SecretBytes()})));
    EXPECT_FALSE(std::get<XPCWire::Call>(*absent.message).data.has_value());
    ASSERT_TRUE(std::get<XPCWire::Call>(*empty.message).data.has_value());
    EXPECT_TRUE(std::get<XPCWire::Call>(*empty.message).data->empty());
}

// A body decoded where it lies in a larger buffer, bytes before and after
// it, reads as the same body decoded from a copy: whole, cut short, or with
// a byte changed.
TEST(XPCWireTests, ABodyDecodedInItsOwnBufferReadsAsACopyOfIt) {
    const std::vector<std::uint8_t> before{0xAA, 0xBB, 0xCC};
    const std::vector<std::uint8_t> after{0xDD, 0xEE};
    const auto inPlace = [&](std::span<const std::uint8_t> body) {
        std::vector<std::uint8_t> buffer(before);
        buffer.insert(buffer.end(), body.begin(), body.end());
        buffer.insert(buffer.end(), after.begin(), after.end());
        return XPCWire::decodeBody(SecretBytes(std::move(buffer)), before.size(), body.size());
    };
    for (const auto& message : sampleMessages()) {
        const auto frame = bytes(XPCWire::encodeFrame(message));
        const auto body = std::span(frame).subspan(XPCWire::frameHeaderSize);
        EXPECT_EQ(inPlace(body), std::optional(message)) << message.index();
        EXPECT_EQ(inPlace(body.first(body.size() - 1)), XPCWire::decodeBody(body.first(body.size() - 1)))
            << message.index();
        auto changed = std::vector<std::uint8_t>(body.begin(), body.end());
        changed[changed.size() / 2] ^= 0x80;
        EXPECT_EQ(inPlace(changed), XPCWire::decodeBody(changed)) << message.index();
    }
    EXPECT_FALSE(XPCWire::decodeBody(SecretBytes(std::vector<std::uint8_t>(4, 3)), 2, 3));
}

TEST(XPCWireTests, AFrameHeadFollowedByItsDataIsTheWholeFrame) {
    for (const auto& message : sampleMessages()) {
        auto pieced = bytes(XPCWire::encodeFrameHead(message));
        const SecretBytes* data = nullptr;
        if (const auto* call = std::get_if<XPCWire::Call>(&message); call && call->data) {
            data = &*call->data;
        } else if (const auto* reply = std::get_if<XPCWire::Reply>(&message); reply && reply->data) {
            data = &*reply->data;
        }
        if (data != nullptr) {
            pieced.insert(pieced.end(), data->span().begin(), data->span().end());
        }
        EXPECT_EQ(pieced, bytes(XPCWire::encodeFrame(message))) << message.index();
    }
}

TEST(XPCWireTests, TellsIncompleteFromInvalidAndTooLarge) {
    const auto frame =
        bytes(XPCWire::encodeFrame(XPCWire::Call{9, "echo", SecretBytes(std::string_view("abc"))}));
    for (std::size_t length = 0; length < frame.size(); ++length) {
        EXPECT_EQ(XPCWire::decodeFrame(std::span(frame).first(length)).status, Status::incomplete) << length;
    }
    auto twoFrames = frame;
    twoFrames.insert(twoFrames.end(), frame.begin(), frame.end());
    EXPECT_EQ(XPCWire::decodeFrame(twoFrames).consumed, frame.size());

    const std::vector<std::uint8_t> overCap = {0x04, 0x10, 0x00, 0x01, 2};
    EXPECT_EQ(XPCWire::decodeFrame(overCap).status, Status::tooLarge);
    const std::vector<std::uint8_t> huge = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(XPCWire::decodeFrame(huge).status, Status::tooLarge);
    ASSERT_GT(0x04100001U, XPCWire::maximumFrameSize);

    const std::vector<std::uint8_t> id = {0, 0, 0, 0, 0, 0, 0, 1};
    const auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> body;
        for (const auto& part : parts) {
            body.insert(body.end(), part.begin(), part.end());
        }
        return body;
    };
    const std::vector<std::vector<std::uint8_t>> invalidBodies = {
        {},                                                             // no kind
        {7},                                                            // unknown kind
        {1, 2, 0},                                                      // hello of another version
        {1, 1, 4},                                                      // unknown hello flag
        {1, 1, 0, 0},                                                   // bytes after a hello
        join({{2}, id, {0, 0}}),                                        // empty method name
        join({{2}, id, {1, ' ', 0}}),                                   // space in a method name
        join({{2}, id, {1, 'm', 2}}),                                   // data flag neither 0 nor 1
        join({{2}, id, {1, 'm', 0, 'x'}}),                              // bytes after absent data
        join({{2}, id, {5, 'm'}}),                                      // method name past the end
        join({{3}, id, {4}}),                                           // unknown reply flag
        join({{3}, id, {2}}),                                           // error flag without an error
        join({{3}, id, {0, 'x'}}),                                      // bytes after an empty reply
        join({{3}, id, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}}), // user info entry with an empty key
        join(
            {{3}, id, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 'k', 0, 0, 0, 0, 0, 1, 'k', 0, 0, 0, 0}}),
    };
    std::vector<std::vector<std::uint8_t>> invalid;
    for (const auto& body : invalidBodies) {
        const auto size = static_cast<std::uint8_t>(body.size());
        invalid.push_back(join({{0, 0, 0, size}, body}));
    }
    for (const auto& bad : invalid) {
        EXPECT_EQ(XPCWire::decodeFrame(bad).status, Status::invalid) << bad.size();
    }
}

TEST(XPCWireTests, RefusesToEncodeWhatThePeerWouldRefuse) {
    XPCError tooManyEntries;
    for (std::size_t i = 0; i <= XPCWire::maximumUserInfoEntries; ++i) {
        tooManyEntries.userInfo.emplace("k" + std::to_string(i), "v");
    }
    const struct {
        XPCWire::Message message;
        std::optional<XPCErrorCode> problem;
    } cases[] = {
        {XPCWire::Call{1, "", std::nullopt}, XPCErrorCode::invalidCall},
        {XPCWire::Call{1, std::string(256, 'm'), std::nullopt}, XPCErrorCode::invalidCall},
        {XPCWire::Call{1, std::string(255, 'm'), std::nullopt}, std::nullopt},
        {XPCWire::Hello{"bad name", std::nullopt}, XPCErrorCode::invalidCall},
        {XPCWire::Hello{std::nullopt, "bad identifier"}, XPCErrorCode::invalidCall},
        {XPCWire::Hello{std::nullopt, std::nullopt, SecretBytes()}, XPCErrorCode::invalidCall},
        {XPCWire::Hello{std::nullopt, std::nullopt, SecretBytes(256)}, XPCErrorCode::invalidCall},
        {XPCWire::Reply{1, std::nullopt, tooManyEntries}, XPCErrorCode::invalidCall},
        {XPCWire::Reply{1, std::nullopt, XPCError{std::string(1025, 'd'), 0, {}}}, XPCErrorCode::invalidCall},
        {XPCWire::Reply{1, std::nullopt, XPCError{"d", 0, {{"", "empty key"}}}}, XPCErrorCode::invalidCall},
        {XPCWire::Reply{1, SecretBytes(XPCWire::maximumFrameSize - 10), std::nullopt}, std::nullopt},
        {XPCWire::Reply{1, SecretBytes(XPCWire::maximumFrameSize - 9), std::nullopt},
         XPCErrorCode::messageTooLarge},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XPCWire::encodingProblem(c.message), c.problem) << c.message.index();
        if (c.problem) {
            EXPECT_THROW(XPCWire::encodeFrame(c.message), std::invalid_argument);
        }
    }
}

TEST(XPCWireTests, ReplacesInvalidUTF8InErrorTexts) {
    auto frame =
        bytes(XPCWire::encodeFrame(XPCWire::Reply{1, std::nullopt, XPCError{"dom", 1, {{"key", "v?"}}}}));
    // The last byte is the "?" of the value.
    frame.back() = 0xff;
    const auto decoded = XPCWire::decodeFrame(frame);
    ASSERT_EQ(decoded.status, Status::complete);
    EXPECT_EQ(std::get<XPCWire::Reply>(*decoded.message).error->userInfo.at("key"), "v\xEF\xBF\xBD");
}

TEST(XPCWireTests, SurvivesTruncatedAndCorruptedFrames) {
    for (const auto& message : sampleMessages()) {
        const auto good = bytes(XPCWire::encodeFrame(message));
        for (std::size_t length = 0; length < good.size(); ++length) {
            EXPECT_NE(XPCWire::decodeFrame(std::span(good).first(length)).status, Status::complete);
        }
        for (std::size_t i = 0; i < good.size(); ++i) {
            for (const std::uint8_t mask : {0x01, 0x20, 0x80, 0xff}) {
                auto corrupted = good;
                corrupted[i] ^= mask;
                const auto decoded = XPCWire::decodeFrame(corrupted);
                if (decoded.status == Status::complete) {
                    // Whatever decodes encodes again.
                    EXPECT_NO_THROW(XPCWire::encodeFrame(*decoded.message));
                }
            }
        }
    }
}

TEST(XPCInterfaceTests, DescribesMethodsAndRefusesBadTables) {
    const XPCInterface bridge("QuorvelBridgeXPCProtocol", {{"ping:", false}, {"status::", true}});
    ASSERT_NE(bridge.method("status::"), nullptr);
    EXPECT_TRUE(bridge.method("status::")->takesData);
    EXPECT_FALSE(bridge.method("ping:")->takesData);
    EXPECT_EQ(bridge.method("lock::"), nullptr);

    EXPECT_THROW(XPCInterface("", {}), std::invalid_argument);
    EXPECT_THROW(XPCInterface("I", {{"a", false}, {"a", true}}), std::invalid_argument);
    EXPECT_THROW(XPCInterface("I", {{"with space", false}}), std::invalid_argument);
    EXPECT_THROW(XPCInterface("I", {{"\xc3\xa9", false}}), std::invalid_argument);
}

} // namespace
} // namespace quorvel::platform
