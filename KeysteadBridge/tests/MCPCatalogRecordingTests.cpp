/*
 * Checks the way a tool catalog travels from a server's tools/list answers into workspace.json.
 * MCPCatalogPages takes the answers one by one and says after each whether to ask for another
 * page, stop, or give up; its descriptor function turns single entries into descriptors.
 * catalogRecordingChange then plans an edit against the exact bytes of the file, and apply()
 * carries it out only while the file still holds those bytes. The recording tests read the result
 * back through MCPWorkspaceStore, so what is written must also load.
 */
#include "KeysteadBridge/MCP/Activity/MCPCatalogRecording.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "MCPTestSupport.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using Step = MCPCatalogPages::Step;

// Without a next cursor the key is left out altogether, while an empty string writes the key with
// an empty value. The paging cases need both forms.
json::Json page(const std::vector<std::string>& names, std::optional<std::string> next = std::nullopt) {
    json::Json tools = json::Json::array();
    for (const auto& name : names) {
        tools.push_back({{"name", name}});
    }
    json::Json result = {{"tools", tools}};
    if (next) {
        result["nextCursor"] = *next;
    }
    return {{"jsonrpc", "2.0"}, {"id", "x"}, {"result", result}};
}

// An answer without usable tools is "empty" on the first page but "complete" on a later one, since
// the tools collected before it still form a catalog.
TEST(MCPCatalogPages, PagesEndAtTheLastCursorOrAtTheLimits) {
    struct Case {
        std::string label;
        std::vector<json::Json> answers;
        std::vector<Step> steps;
    };
    // 250 tools fit under the limit of 256; ten more make 260 and end the run as incomplete. The
    // names repeat, so it is entries that are counted, not distinct names.
    const std::vector<std::string> many(250, "t");
    const Case cases[] = {
        {"one page", {page({"a", "b"})}, {Step::complete}},
        {"an empty cursor ends paging", {page({"a"}, "")}, {Step::complete}},
        {"a null cursor ends paging",
         {json::parse(R"({"result":{"tools":[{"name":"a"}],"nextCursor":null}})")},
         {Step::complete}},
        {"a first page without tools", {page({})}, {Step::empty}},
        {"a tool list with an error", {json::parse(R"({"error":{"code":-32601}})")}, {Step::empty}},
        {"tools that are not objects", {json::parse(R"({"result":{"tools":["a"]}})")}, {Step::empty}},
        {"a later empty page", {page({"a"}, "p2"), page({})}, {Step::nextPage, Step::complete}},
        {"more than 256 tools",
         {page(many, "p2"), page(std::vector<std::string>(10, "u"))},
         {Step::nextPage, Step::incomplete}},
        {"a ninth page",
         {page({"a"}, "c"), page({"a"}, "c"), page({"a"}, "c"), page({"a"}, "c"), page({"a"}, "c"),
          page({"a"}, "c"), page({"a"}, "c"), page({"a"}, "c")},
         {Step::nextPage, Step::nextPage, Step::nextPage, Step::nextPage, Step::nextPage, Step::nextPage,
          Step::nextPage, Step::incomplete}},
    };
    // The object accumulates tools and page count, so each case needs a new one. In the last case
    // the eighth answer still carries a cursor; a ninth page would be needed, and the result is
    // incomplete instead of another request.
    for (const auto& [label, answers, steps] : cases) {
        MCPCatalogPages pages;
        std::vector<Step> seen;
        for (const auto& answer : answers) {
            seen.push_back(pages.add(answer));
        }
        EXPECT_EQ(seen, steps) << label;
    }
    MCPCatalogPages pages;
    EXPECT_EQ(pages.add(page({"a"}, "next")), Step::nextPage);
    // page() is the number of the page to ask for next, counted from one, so it is 2 after a
    // single answer. That number goes into the request id and the stored cursor into the params.
    EXPECT_EQ(pages.page(), 2U);
    EXPECT_EQ(pages.cursor(), "next");
    EXPECT_EQ(MCPCatalogPages::listRequest(pages.page(), pages.cursor()),
              json::parse(R"({"jsonrpc":"2.0","id":"quorvel-catalog-list-2","method":"tools/list",
                              "params":{"cursor":"next"}})"));
}

// A name must be a string of 1 to 128 characters, or the entry is skipped: 128 passes, while 129,
// the empty string and a number do not.
TEST(MCPCatalogPages, ToolEntriesBecomeDescriptorsOrAreSkipped) {
    const auto described = [](std::string_view entry) {
        return MCPCatalogPages::descriptor(json::parse(entry));
    };
    EXPECT_TRUE(described(R"({"name":")" + std::string(128, 'n') + R"("})"));
    EXPECT_FALSE(described(R"({"name":")" + std::string(129, 'n') + R"("})"));
    EXPECT_FALSE(described(R"({"name":""})"));
    EXPECT_FALSE(described(R"({"name":7})"));
    // Wrong types outside the name do not cost the tool its place. The numeric description becomes
    // empty, and the array given as schema becomes a plain object schema.
    const auto plain = described(R"({"name":"a","description":3,"inputSchema":[1]})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->description, "");
    EXPECT_EQ(plain->inputSchema.encode(), json::parse(R"({"type":"object"})"));

    EXPECT_EQ(
        MCPCatalogPages::negotiatedVersion(json::parse(
            R"({"jsonrpc":"2.0","id":"quorvel-catalog-init","result":{"protocolVersion":"2025-06-18"}})")),
        "2025-06-18");
    // Differs from the accepted answer in the version alone, so it is the version that makes the
    // result empty.
    EXPECT_FALSE(MCPCatalogPages::negotiatedVersion(json::parse(
        R"({"jsonrpc":"2.0","id":"quorvel-catalog-init","result":{"protocolVersion":"2024-11-05"}})")));
}

// Keeps one workspace.json that tests rewrite through write() and compare through bytes(). Changes
// are planned against raw file content, so bytes() returns the text unparsed.
class MCPCatalogRecording : public ::testing::Test {
protected:
    // Wraps the given array of upstreams in the surrounding fields of a workspace file. The mode
    // 0644 is checked again after a recording, which must not alter it.
    void write(std::string_view upstreams) {
        mcptest::writeText(root_ / ".quorvel/workspace.json",
                           R"({"schemaVersion":1,"workspace":{"name":"shop","quorvelFolder":"shop"},)"
                           R"("mcpUpstreams":)" +
                               std::string(upstreams) + "}",
                           0644);
    }
    std::string bytes() { return mcptest::readText(root_ / ".quorvel/workspace.json"); }
    static std::vector<MCPUpstreamToolDescriptor> tools(const std::vector<std::string>& names) {
        std::vector<MCPUpstreamToolDescriptor> out;
        for (const auto& name : names) {
            out.push_back(
                {name, "does " + name, MCPJSONValue::object({{"type", MCPJSONValue::string("object")}})});
        }
        return out;
    }

    fs::path root_ = MCPWorkspaceStore::resolvedRoot(platform::paths::temporaryDirectory() / "shop");
    // The capture time is compared for equality after a trip through the file, so fractions of a
    // second are cut off beforehand.
    platform::Date now_ = platform::floorToWholeSeconds(std::chrono::system_clock::now());
};

TEST_F(MCPCatalogRecording, AnEmptyPolicyBecomesTheAllowListAndTheRestOfTheEntryStays) {
    write(R"([{"name":"Docs","command":"docs-server","note":"kept"},
              {"name":"db","command":"db-server","tools":{"deny":["drop"]}}])");
    // The entry is called "Docs" and asked for as "docs", so the lookup ignores case.
    const auto change = catalogRecordingChange(bytes(), root_, "docs", tools({"search", "fetch"}), now_);
    change.apply();
    const auto definitions = MCPWorkspaceStore::loadDefinitions(root_);
    ASSERT_EQ(definitions.size(), 2U);
    // The tools were passed as search, fetch; the allow list comes out sorted.
    EXPECT_EQ(definitions[0].upstream.tools.allow, (std::vector<std::string>{"fetch", "search"}));
    EXPECT_EQ(definitions[0].upstream.catalog.size(), 2U);
    EXPECT_EQ(definitions[0].upstream.catalogCapturedAt, now_);
    // The unknown key "note" is read from the raw JSON because the write has to keep fields that
    // the recording itself does not use.
    EXPECT_EQ(json::parse(bytes())["mcpUpstreams"][0]["note"], "kept");
    EXPECT_EQ(fs::status(root_ / ".quorvel/workspace.json").permissions() & fs::perms::all,
              static_cast<fs::perms>(0644));

    // A policy that names tools stays as it is.
    catalogRecordingChange(bytes(), root_, "db", tools({"query"}), now_).apply();
    EXPECT_EQ(MCPWorkspaceStore::loadDefinitions(root_)[1].upstream.tools.deny,
              (std::vector<std::string>{"drop"}));
    // The recorded tool "query" is not added to the allow list, since the entry already had a deny
    // rule.
    EXPECT_TRUE(MCPWorkspaceStore::loadDefinitions(root_)[1].upstream.tools.allow.empty());
}

TEST_F(MCPCatalogRecording, AFileEditedMeanwhileOrACatalogItCannotHoldIsNeverWritten) {
    write(R"([{"name":"docs","command":"docs-server"}])");
    // Planned on the first text and applied after the edit below, which is the order that has to
    // end in a stale error with the edited file untouched.
    const auto change = catalogRecordingChange(bytes(), root_, "docs", tools({"search"}), now_);
    write(R"([{"name":"docs","command":"other-server"}])");
    const std::string edited = bytes();
    try {
        change.apply();
        FAIL() << "applied over an edit";
    } catch (const MCPManagementError& error) {
        EXPECT_EQ(error.kind(), MCPManagementError::Case::stale);
    }
    EXPECT_EQ(bytes(), edited);
    // An unknown server name is refused at planning time, before there is a change to apply.
    EXPECT_THROW((void)catalogRecordingChange(bytes(), root_, "absent", tools({"a"}), now_),
                 MCPManagementError);
    // A catalog the workspace would refuse to load is never planned.
    EXPECT_THROW((void)catalogRecordingChange(bytes(), root_, "docs", tools({"a", "a"}), now_),
                 MCPManagementError);
}

TEST_F(MCPCatalogRecording, SchemasAreRecordedOnlyInAFormTheWorkspaceLoads) {
    write(R"([{"name":"docs","command":"docs-server"}])");
    std::vector<MCPUpstreamToolDescriptor> captured(3);
    // The $schema key is removed and the rest of the schema survives, as shown by the properties
    // read back below.
    captured[0] = {"dialect", "",
                   MCPJSONValue::decode(json::parse(
                       R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"object",
                                          "properties":{"q":{"type":"string"}}})"))};
    // A $ref makes the whole schema fall back to a bare object schema, but the description is
    // kept. A top-level type other than object, as in the next entry, has the same effect on the
    // schema.
    captured[1] = {"linked", "kept", MCPJSONValue::decode(json::parse(R"({"type":"object","$ref":"#/x"})"))};
    captured[2] = {"array", "", MCPJSONValue::decode(json::parse(R"({"type":"array"})"))};
    catalogRecordingChange(bytes(), root_, "docs", captured, now_).apply();
    const auto catalog = MCPWorkspaceStore::loadDefinitions(root_)[0].upstream.catalog;
    // Stops before the indexing below if an entry is lost. The catalog keeps the captured order,
    // unlike the sorted allow list, so index 0 is still "dialect".
    ASSERT_EQ(catalog.size(), 3U);
    EXPECT_EQ(catalog[0].inputSchema.encode(),
              json::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})"));
    EXPECT_EQ(catalog[1].inputSchema.encode(), json::parse(R"({"type":"object"})"));
    EXPECT_EQ(catalog[1].description, "kept");
    EXPECT_EQ(catalog[2].inputSchema.encode(), json::parse(R"({"type":"object"})"));
}

} // namespace
} // namespace quorvel
