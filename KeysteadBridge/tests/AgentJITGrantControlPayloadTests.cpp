/*
 * Pins the JSON of the grant control payloads and of the MCP proxy activity payloads. A good
 * payload goes through a shared helper that compares what it writes with a literal, then sends it
 * through text and back and compares the result with the original. Bad payloads are decoded one at
 * a time and must throw JsonError rather than give back a partly filled value. Fixed ids and a
 * fixed date let the expected JSON be spelled out by hand, while the large snapshot uses random
 * ids and relies on comparison alone.
 */
#include "KeysteadBridge/Agent/AgentJITGrantControlPayloads.hpp"

#include "TestSupport/Authority/AgentJITTestSupport.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace quorvel {
namespace {

using testing::agentGrant;

// The parse results are dereferenced without a check, before the tests start, so these literals
// must stay well-formed. The two ids differ in their first digit, which is enough to show a
// mix-up.
const platform::Uuid first = *platform::Uuid::parse("1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F");
const platform::Uuid second = *platform::Uuid::parse("2C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F");
const platform::Date issuedAt = *platform::parseISO8601("2026-05-04T10:00:00Z");

template <class Payload>
void expectRoundTrip(const Payload& payload, const Json& expected) {
    // The literal comes first because a round trip alone would still pass if a key were renamed in
    // the writer and the reader together.
    EXPECT_EQ(payload.toJson(), expected);
    // Going through dump and parse, instead of handing the Json value straight over, proves that
    // the text itself carries the whole payload.
    EXPECT_EQ(Payload::fromJson(platform::json::parse(platform::json::dump(payload.toJson()))), payload);
}

TEST(AgentJITGrantControlPayloadTest, EveryPayloadIsWrittenWithItsKeysAndReadBackEqual) {
    // issuedAt lies on a whole second, and it has to: a grant's creation date loses its fraction
    // when written, so a fractional one would not read back equal.
    const auto grant = agentGrant(first, AgentJITResourceScope{AgentJITFolderScope::root()}, issuedAt,
                                  {AgentJITCapability::mcpAdmission});
    const auto id = Json(first.uppercaseString());
    expectRoundTrip(AgentJITGrantSnapshotPayload{},
                    Json{{"active", Json::array()}, {"history", Json::array()}});
    expectRoundTrip(AgentJITGrantSnapshotPayload{{grant}, {grant.revoked(issuedAt)}},
                    Json{{"active", Json::array({grant.toJson()})},
                         {"history", Json::array({grant.revoked(issuedAt).toJson()})}});
    expectRoundTrip(AgentJITGrantRevokePayload{first}, Json{{"id", id}});
    expectRoundTrip(AgentJITGrantRenewPayload{first}, Json{{"id", id}});
    // An empty list is written as an empty array, not left out.
    expectRoundTrip(AgentJITGrantMutationPayload{}, Json{{"revokedGrantIDs", Json::array()}});
    expectRoundTrip(AgentJITGrantMutationPayload{{first, second}},
                    Json{{"revokedGrantIDs", Json::array({id, second.uppercaseString()})}});
    expectRoundTrip(AgentJITGrantRenewalPayload{grant}, Json{{"grant", grant.toJson()}});
    expectRoundTrip(MCPProxyActivityResultPayload{true}, Json{{"recorded", true}});
    // The two nullopt arguments, the grant id and the workspace root, must leave no key behind,
    // not even a null. The literal here has four keys, and the next case, with both given, has
    // six.
    expectRoundTrip(MCPProxyActivityPayload("read_file", MCPProxyCallOutcome::succeeded, first, std::nullopt,
                                            "filesystem", std::nullopt),
                    Json{{"toolName", "read_file"},
                         {"outcome", "succeeded"},
                         {"invocationID", id},
                         {"upstreamName", "filesystem"}});
    expectRoundTrip(MCPProxyActivityPayload("read_file", MCPProxyCallOutcome::denied, first, second,
                                            "filesystem", "/work/project"),
                    Json{{"toolName", "read_file"},
                         {"outcome", "denied"},
                         {"invocationID", id},
                         {"grantID", second.uppercaseString()},
                         {"upstreamName", "filesystem"},
                         {"workspaceRoot", "/work/project"}});
}

// A snapshot of thousands of grants, read in parts, keeps their order, and
// of two broken grants in different parts names the first.
TEST(AgentJITGrantControlPayloadTest, AGreatSnapshotKeepsItsOrderAndNamesItsFirstBrokenGrant) {
    AgentJITGrantSnapshotPayload payload;
    for (int n = 0; n < 6000; ++n) {
        // Each grant has a random id and is one second older than the one before, so two swapped
        // entries would break the comparison below.
        auto grant = agentGrant(platform::Uuid::random(), AgentJITResourceScope{AgentJITFolderScope::root()},
                                issuedAt - std::chrono::seconds(n));
        (n % 2 == 0 ? payload.active : payload.history).push_back(std::move(grant));
    }
    const Json written = platform::json::parse(platform::json::dump(payload.toJson()));
    EXPECT_EQ(AgentJITGrantSnapshotPayload::fromJson(written), payload);
    Json broken = written;
    // The later grant is broken first and in another way, by a missing id instead of a malformed
    // one. The error must still point at 1200, the lower index.
    broken["active"][2900].erase("id");
    broken["active"][1200]["id"] = "grant-1";
    try {
        AgentJITGrantSnapshotPayload::fromJson(broken);
        // Without this line a decoder that accepted the broken snapshot would pass the test
        // silently, as no catch block would run.
        ADD_FAILURE() << "a broken grant was read";
    } catch (const platform::json::JsonError& error) {
        EXPECT_NE(std::string(error.what()).find("active[1200]"), std::string::npos) << error.what();
    }
}

TEST(AgentJITGrantControlPayloadTest, AMissingOrMistypedKeyFailsTheWholePayload) {
    const auto grant = agentGrant(first, AgentJITResourceScope{AgentJITFolderScope::root()}, issuedAt);
    auto brokenGrant = grant.toJson();
    brokenGrant.erase("id");
    const Json activity{{"toolName", "t"},
                        {"outcome", "succeeded"},
                        {"invocationID", first.uppercaseString()},
                        {"upstreamName", "u"}};
    // Both helpers take the JSON by value, so each case changes its own copy and the shared
    // activity stays whole.
    const auto without = [](Json value, const char* key) {
        value.erase(key);
        return value;
    };
    const auto with = [](Json value, const char* key, Json replacement) {
        value[key] = std::move(replacement);
        return value;
    };
    struct Case {
        const char* name;
        std::function<void()> decode;
    };
    const std::vector<Case> cases{
        {"snapshot without history",
         [&] {
             AgentJITGrantSnapshotPayload::fromJson(Json{{"active", Json::array()}});
         }},
        {"snapshot with a broken grant",
         [&] {
             // The good grant stands before the broken one, which shows that entries already read
             // do not save the snapshot.
             AgentJITGrantSnapshotPayload::fromJson(
                 Json{{"active", Json::array({grant.toJson(), brokenGrant})}, {"history", Json::array()}});
         }},
        {"revoke id that is no UUID",
         [] {
             AgentJITGrantRevokePayload::fromJson(Json{{"id", "grant-1"}});
         }},
        {"renew without id", [] { AgentJITGrantRenewPayload::fromJson(Json::object()); }},
        {"mutation with a number",
         [] {
             AgentJITGrantMutationPayload::fromJson(Json{{"revokedGrantIDs", {1}}});
         }},
        {"renewal without grant", [] { AgentJITGrantRenewalPayload::fromJson(Json::object()); }},
        {"activity outcome outside the outcomes",
         [&] { MCPProxyActivityPayload::fromJson(with(activity, "outcome", "exploded")); }},
        {"activity without upstream",
         [&] { MCPProxyActivityPayload::fromJson(without(activity, "upstreamName")); }},
        {"result that is a text",
         [] {
             MCPProxyActivityResultPayload::fromJson(Json{{"recorded", "yes"}});
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // An exception of another type fails here too, so bad input has to surface as JsonError.
        EXPECT_THROW(testCase.decode(), platform::json::JsonError);
    }
}

} // namespace
} // namespace quorvel
