#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"

#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel {
namespace {

using testing::roundTrip;
using Confidence = AgentAttributionConfidence;

std::string repeatedText(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

AgentRuntimeContext context(Confidence confidence = Confidence::high) {
    return AgentRuntimeContext("claude-code", "s-1", "t-9", "a-2", "general-purpose", "tool-5", confidence);
}

TEST(AgentRuntimeContextTests, SanitizingTrimsDropsAndCuts) {
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> expected;
    };
    const std::string flag = "\xF0\x9F\x87\xB8\xF0\x9F\x87\xAA"; // two regional indicators, one character
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"  claude-code\n", "claude-code"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"\u2003codex\u2029", "codex"},
        {"abc\tdef", std::nullopt},
        {"a\u200Db", std::nullopt},
        {"a\x01", std::nullopt},
        {repeatedText("x", 200), repeatedText("x", 128)},
        {repeatedText(flag, 130), repeatedText(flag, 128)},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(AgentRuntimeContext::sanitizedField(testCase.input), testCase.expected)
            << testCase.input.value_or("<none>");
    }
}

TEST(AgentRuntimeContextTests, EmptinessAndAnyValue) {
    const AgentRuntimeContext ambiguousOnly({}, {}, {}, {}, {}, {}, Confidence::ambiguous);
    EXPECT_TRUE(ambiguousOnly.isEmpty());
    EXPECT_TRUE(ambiguousOnly.hasAnyValue());

    const AgentRuntimeContext blankCaller({}, {}, {}, {}, {}, {}, Confidence::high,
                                          AgentCallerIdentity{" ", "\t", "", "  ", Confidence::high});
    ASSERT_TRUE(blankCaller.caller());
    EXPECT_EQ(*blankCaller.caller(), (AgentCallerIdentity{{}, {}, {}, {}, Confidence::high}));
    EXPECT_FALSE(blankCaller.isEmpty());
    EXPECT_TRUE(blankCaller.hasAnyValue());

    const AgentRuntimeContext nothing(" ", {}, {}, {}, {}, {});
    EXPECT_TRUE(nothing.isEmpty());
    EXPECT_FALSE(nothing.hasAnyValue());
}

TEST(AgentRuntimeContextTests, DefaultConfidenceIsWrittenOnlyInsideTheScope) {
    EXPECT_FALSE(context().toJson().contains("attributionConfidence"));
    const Json scoped = AgentRuntimeContext::withDefaultConfidenceEncoded([] { return context().toJson(); });
    EXPECT_EQ(scoped.at("attributionConfidence"), "high");
    EXPECT_FALSE(AgentRuntimeContext::encodesDefaultConfidence()) << "restored afterwards";
    EXPECT_EQ(context(Confidence::ambiguous).toJson().at("attributionConfidence"), "ambiguous");

    // Restored when the operation throws, and never seen by another thread.
    EXPECT_THROW(
        AgentRuntimeContext::withDefaultConfidenceEncoded([]() -> int {
            bool otherThreadSees = true;
            std::thread([&] { otherThreadSees = AgentRuntimeContext::encodesDefaultConfidence(); }).join();
            EXPECT_FALSE(otherThreadSees);
            throw std::runtime_error("stop");
        }),
        std::runtime_error);
    EXPECT_FALSE(AgentRuntimeContext::encodesDefaultConfidence());

    AgentCallerIdentity caller;
    EXPECT_EQ(caller.toJson().at("attributionConfidence"), "high") << "a caller always writes it";
}

TEST(AgentRuntimeContextTests, DecodingCleansAndChecksConfidence) {
    const auto decoded =
        AgentRuntimeContext::fromJson(Json::parse(R"({"platform":" codex ","sessionID":""})"));
    EXPECT_EQ(decoded.platform(), "codex");
    EXPECT_FALSE(decoded.sessionID());
    EXPECT_EQ(decoded.attributionConfidence(), Confidence::high);

    EXPECT_THROW(AgentRuntimeContext::fromJson(Json::parse(R"({"caller":{"agentID":"a"}})")), JsonError);
    EXPECT_THROW(AgentRuntimeContext::fromJson(Json::parse(R"({"attributionConfidence":"High"})")),
                 JsonError);
    EXPECT_THROW(AgentRuntimeContext::fromJson(Json::parse(R"({"platform":7})")), JsonError);

    const AgentRuntimeContext full("claude-code", "s", "t", "a", "k", "u", Confidence::ambiguous,
                                   AgentCallerIdentity{"cs", "ca", "ck", "cu", Confidence::ambiguous});
    EXPECT_EQ(roundTrip(full), full);
    EXPECT_EQ(roundTrip(context()), context());
}

TEST(AgentRuntimeContextTests, EqualityComparesTheCallersConfidence) {
    const auto withCaller = [](Confidence confidence) {
        return AgentRuntimeContext("p", {}, {}, {}, {}, {}, Confidence::high,
                                   AgentCallerIdentity{"s", {}, {}, {}, confidence});
    };
    EXPECT_NE(withCaller(Confidence::high), withCaller(Confidence::ambiguous));
    EXPECT_EQ(withCaller(Confidence::high), withCaller(Confidence::high));
}

} // namespace
} // namespace quorvel
