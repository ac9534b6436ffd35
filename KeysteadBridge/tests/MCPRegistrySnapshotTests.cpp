/*
 * Checks that registry snapshots and HTTP activity events survive a trip through JSON, and that
 * malformed members are refused. The full samples come from the fuzz corpus through corpusSample;
 * the tests decode one, encode it again and compare the two values. Smaller inputs are written in
 * place where a test needs a member absent, null or misspelt.
 */
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quorvel {
namespace {

namespace json = platform::json;
using json::Json;

Json corpusSample(const char* name) {
    // The fuzz corpus doubles as the fixture.
    std::ifstream in(std::string(QUORVEL_TEST_DATA_DIR) + "/../../../fuzz/corpus/MCPRegistrySnapshotFuzz/" +
                     name);
    return json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(MCPRegistrySnapshot, FullSnapshotReadsBackEqualInBothDateForms) {
    const MCPRegistrySnapshot snapshot = MCPRegistrySnapshot::fromJson(corpusSample("snapshot.json"));
    // Stops the test on a wrong count, since the next line takes a reference to element 0.
    ASSERT_EQ(snapshot.servers.size(), 1u);
    const MCPServerSnapshot& server = snapshot.servers[0];
    EXPECT_EQ(server.identity, (MCPServerIdentity{"/w", "docs"}));
    EXPECT_EQ(server.clientAssociations[0].status, MCPClientServerAdmissionStatus::admittedWrapped);
    EXPECT_EQ(server.readiness->next->kind, "observe");
    EXPECT_EQ(snapshot.protectableClients,
              (std::vector<MCPClientConfigSource>{MCPClientConfigSource::codex,
                                                  MCPClientConfigSource::claudeDesktop}));
    for (const MCPDateCoding coding : {MCPDateCoding::iso8601, MCPDateCoding::secondsSinceReferenceDate}) {
        // A fresh copy per coding keeps the flooring below out of the seconds form, which has to
        // return the date with any fraction intact.
        MCPRegistrySnapshot whole = snapshot;
        if (coding == MCPDateCoding::iso8601) {
            // The text form keeps whole seconds only.
            whole.servers[0].catalogCapturedAt =
                platform::floorToWholeSeconds(*whole.servers[0].catalogCapturedAt);
        }
        EXPECT_EQ(MCPRegistrySnapshot::fromJson(whole.toJson(coding), coding), whole);
    }
}

TEST(MCPRegistrySnapshot, OptionalMembersAndRawValues) {
    const MCPRegistrySnapshot empty{"r", {}, {}, {}, std::nullopt, std::nullopt};
    const Json encoded = empty.toJson();
    // An absent optional is left out of the object rather than written as null, while the reader
    // takes a missing member and an explicit null alike as absent.
    EXPECT_FALSE(encoded.contains("discoveredServers"));
    EXPECT_FALSE(encoded.contains("protectableClients"));
    EXPECT_EQ(MCPRegistrySnapshot::fromJson(encoded), empty);
    EXPECT_EQ(MCPRegistrySnapshot::fromJson(
                  json::parse(R"({"revision":"r","servers":[],"diagnostics":[],"workspaces":[],
                                  "discoveredServers":null,"protectableClients":null})")),
              empty);

    const Json association = json::parse(R"({"id":"c","source":"cursor","scope":"user-global",
        "precedence":"overridden","status":"direct-bypass","configPathLabel":"p"})");
    EXPECT_NO_THROW(MCPClientAssociation::fromJson(association));
    // Only one member is removed from an association that has just decoded, so the throw can be
    // put down to configPathLabel.
    Json missing = association;
    missing.erase("configPathLabel");
    EXPECT_THROW(MCPClientAssociation::fromJson(missing), json::JsonError);

    EXPECT_EQ(MCPRegistryDiagnostic({std::nullopt, "p", MCPRegistryDiagnosticCode::oversized}).toJson(),
              json::parse(R"({"pathLabel":"p","code":"oversized"})"));
}

TEST(MCPHTTPActivityEvent, OutcomesGrantOrderAndOptionalMembers) {
    const Json sample = corpusSample("event.json");
    const MCPHTTPActivityEvent event = MCPHTTPActivityEvent::fromJson(sample);
    EXPECT_EQ(event.outcome, MCPHTTPActivityOutcome::upstreamUnavailable);
    EXPECT_EQ(MCPHTTPActivityEvent::fromJson(event.toJson()), event);
    // Outcome names match exactly: wrong case inside, wrong case at the front and one letter short
    // are each refused.
    for (const char* outcome : {"upstreamunavailable", "UpstreamUnavailable", "upstreamUnavailabl"}) {
        Json changed = sample;
        changed["outcome"] = outcome;
        EXPECT_THROW(MCPHTTPActivityEvent::fromJson(changed), json::JsonError) << outcome;
    }
    // The order of grants counts for equality. One ID is pushed here and indexes 0 and 1 are
    // swapped, so the sample must already carry at least one grant.
    MCPHTTPActivityEvent twoGrants = event;
    twoGrants.grantIDs.push_back(platform::Uuid::random());
    MCPHTTPActivityEvent swapped = twoGrants;
    std::swap(swapped.grantIDs[0], swapped.grantIDs[1]);
    EXPECT_NE(twoGrants, swapped);
    MCPHTTPActivityEvent bare = event;
    bare.grantIDs.clear();
    bare.transport.reset();
    bare.reasonCode.reset();
    const Json encoded = bare.toJson();
    // An empty grant list is still written, as [], unlike the optional members, which vanish.
    EXPECT_EQ(encoded["grantIDs"], Json::array());
    EXPECT_FALSE(encoded.contains("transport"));
    EXPECT_FALSE(encoded.contains("reasonCode"));
}

} // namespace
} // namespace quorvel
