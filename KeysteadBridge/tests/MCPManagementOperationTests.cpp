#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

namespace quorvel::MCPManagementOperationTests_tests {

namespace json = platform::json;
using Kind = MCPManagementOperationKind;
using State = MCPManagementOperationView::State;
constexpr auto dates = json::DateCoding::secondsSinceReferenceDate;

TEST(MCPManagementOperationJSON, SparseRequestsKeepOnlyWhatTheyCarry) {
    const MCPManagementOperationRequest catalog =
        decodeMCPManagementOperationRequest(json::parse(R"({"kind":"catalog","serverID":"abc","extra":1})"));
    EXPECT_EQ(catalog.kind, Kind::catalog);
    EXPECT_EQ(encodeMCPManagementOperationRequest(catalog),
              json::parse(R"({"kind":"catalog","serverID":"abc"})"));
    EXPECT_EQ(encodeMCPManagementOperationRequest(MCPManagementOperationRequest(Kind::catalog, "abc")),
              encodeMCPManagementOperationRequest(catalog));

    const MCPManagementOperationRequest revoke =
        decodeMCPManagementOperationRequest(json::parse(R"({"kind":"revoke","grantID":null})"));
    EXPECT_FALSE(revoke.grantID);
    for (const std::string_view refused :
         {R"({"kind":"Catalog"})", R"({"serverID":"abc"})", R"({"kind":"policy","transport":"tcp"})",
          R"({"kind":"credential","headerFormat":"Bearer"})", R"({"kind":"revoke","grantID":"x"})",
          R"({"kind":"wrap","arguments":[1]})"}) {
        EXPECT_THROW(decodeMCPManagementOperationRequest(json::parse(refused)), json::JsonError) << refused;
    }
    const std::string full =
        R"({"kind":"credential","serverID":"s","transport":"streamable-http","arguments":["-y"],)"
        R"("policy":{"allow":["a"],"approve":[],"deny":[]},"client":"claude-desktop","bindingName":"API",)"
        R"("headerFormat":"raw","grantID":"11111111-2222-3333-4444-555555555555","removeBinding":true})";
    const MCPManagementOperationRequest decoded = decodeMCPManagementOperationRequest(json::parse(full));
    EXPECT_EQ(encodeMCPManagementOperationRequest(decoded), json::parse(full));
}

TEST(MCPManagementOperationJSON, KindsStatesViewsAndListRecords) {
    for (int index = 0; index < 9; ++index) {
        const Kind kind = static_cast<Kind>(index);
        EXPECT_EQ(parseMCPManagementOperationKind(rawValue(kind)), kind);
    }
    EXPECT_EQ(rawValue(Kind::enrollHTTP), "enrollHTTP");
    EXPECT_FALSE(parseMCPManagementOperationKind("EnrollHTTP"));

    const MCPManagementOperationView view{platform::Uuid::random(),
                                          Kind::wrap,
                                          "Wrap docs",
                                          platform::dateFromSecondsSinceReferenceDate(1800),
                                          State::awaitingNativeConfirmation,
                                          std::nullopt};
    const json::Json encoded = encodeMCPManagementOperationView(view, dates);
    EXPECT_FALSE(encoded.contains("message"));
    EXPECT_EQ(encoded.at("state"), "awaitingNativeConfirmation");
    EXPECT_EQ(encoded.at("expiresAt"), json::Json(1800));
    EXPECT_EQ(decodeMCPManagementOperationView(encoded, dates), view);

    const MCPManagerGrantView grant = decodeMCPManagerGrantView(
        json::parse(
            R"({"id":"11111111-2222-3333-4444-555555555555","serverName":"docs","clientLabel":"Cursor",)"
            R"("transport":"http","expiresAt":60,"credentialLabels":null})"),
        dates);
    EXPECT_TRUE(grant.credentialLabels.empty());
    EXPECT_EQ(encodeMCPManagerGrantView(grant, dates).at("credentialLabels"), json::Json::array());
    EXPECT_EQ(decodeMCPManagerGrantView(encodeMCPManagerGrantView(grant, dates), dates), grant);

    const MCPCredentialOption option{"id", "API key", "apiKey", {}, {}, {}};
    EXPECT_EQ(encodeMCPCredentialOption(option),
              json::parse(R"({"id":"id","label":"API key","type":"apiKey"})"));
    EXPECT_EQ(decodeMCPCredentialOption(encodeMCPCredentialOption(option)), option);
}

TEST(MCPManagementSummaries, AreTrimmedStrippedAndBounded) {
    struct Row {
        std::string summary;
        std::string cleaned;
    };
    for (const Row& row : {Row{" \n\t ", ""}, Row{"\u0007\u200B", ""}, Row{"  one\r\n\ttwo  ", "one\ntwo"},
                           Row{std::string(5000, 'a'), std::string(4000, 'a')}}) {
        EXPECT_EQ(cleanedMCPManagementSummary(row.summary), row.cleaned) << row.summary.substr(0, 20);
    }
    std::string combined;
    for (int index = 0; index < 4001; ++index) {
        combined += "e\u0301";
    }
    EXPECT_EQ(cleanedMCPManagementSummary(combined).size(), 4000u * 3u);
}

} // namespace quorvel::MCPManagementOperationTests_tests
