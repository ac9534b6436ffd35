/*
 * Builds the JSON-RPC messages that read an upstream's tool catalog, gathers the paged answers and
 * turns the gathered tools into new text for the workspace file. The order is initialize,
 * negotiatedVersion on its answer, the initialized notification, then listRequest and add in turn
 * for as long as add returns nextPage. MCPCatalogPages holds the page number, cursor and tools
 * between those calls. The finished tools go through catalogRecordingChange, which makes them
 * recordable, edits the JSON in memory and returns the old and new text together.
 */
#include "KeysteadBridge/MCP/Activity/MCPCatalogRecording.hpp"

#include "KeysteadBridge/MCP/Common/MCPClientFiles.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

namespace json = platform::json;
namespace fs = std::filesystem;
using Case = MCPManagementError::Case;

json::Json MCPCatalogPages::initializeRequest() {
    return {{"jsonrpc", "2.0"},
            {"id", std::string(initializeID)},
            {"method", "initialize"},
            {"params",
             {{"protocolVersion", std::string(protocolVersion)},
              {"capabilities", json::Json::object()},
              {"clientInfo", {{"name", "quorvel-catalog"}, {"version", "1.0"}}}}}};
}

json::Json MCPCatalogPages::initializedNotification() {
    return {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
}

// The page number ties an answer to its request, so page 2 is "quorvel-catalog-list-2". add does
// not compare ids; matching an answer to listID(page()) is up to its caller.
std::string MCPCatalogPages::listID(std::size_t page) {
    return "quorvel-catalog-list-" + std::to_string(page);
}

json::Json MCPCatalogPages::listRequest(std::size_t page, const std::optional<std::string>& cursor) {
    json::Json params = json::Json::object();
    if (cursor) {
        params["cursor"] = *cursor;
    }
    return {
        {"jsonrpc", "2.0"}, {"id", listID(page)}, {"method", "tools/list"}, {"params", std::move(params)}};
}

// A server may settle on an older version than the one offered: "2025-03-26" is accepted and
// returned, while a version outside supportedVersions gives none. The mere presence of an "error"
// member refuses the answer, whatever its value.
std::optional<std::string> MCPCatalogPages::negotiatedVersion(const json::Json& answer) {
    if (!answer.is_object() || answer.contains("error")) {
        return std::nullopt;
    }
    const auto jsonrpc = answer.find("jsonrpc");
    const auto id = answer.find("id");
    const auto result = answer.find("result");
    if (jsonrpc == answer.end() || !jsonrpc->is_string() || jsonText(*jsonrpc) != "2.0" ||
        id == answer.end() || !id->is_string() || jsonText(*id) != initializeID || result == answer.end() ||
        !result->is_object()) {
        return std::nullopt;
    }
    const auto version = result->find("protocolVersion");
    if (version == result->end() || !version->is_string()) {
        return std::nullopt;
    }
    const std::string text = jsonText(*version);
    if (std::find(supportedVersions.begin(), supportedVersions.end(), text) == supportedVersions.end()) {
        return std::nullopt;
    }
    return text;
}

std::optional<MCPUpstreamToolDescriptor> MCPCatalogPages::descriptor(const json::Json& tool) {
    const auto name = tool.find("name");
    if (name == tool.end() || !name->is_string()) {
        return std::nullopt;
    }
    MCPUpstreamToolDescriptor out;
    out.name = jsonText(*name);
    if (out.name.empty() || out.name.size() > MCPUpstreamValidator::maximumToolNameLength) {
        return std::nullopt;
    }
    if (const auto description = tool.find("description");
        description != tool.end() && description->is_string()) {
        out.description = jsonText(*description);
    }
    // Set before the schema is looked at, so that a missing schema, a non-object one and a failed
    // decode all end with this value.
    out.inputSchema = MCPJSONValue::object({{"type", MCPJSONValue::string("object")}});
    if (const auto schema = tool.find("inputSchema"); schema != tool.end() && schema->is_object()) {
        try {
            out.inputSchema = MCPJSONValue::decode(*schema);
        } catch (const json::JsonError&) {
            // A schema the model cannot hold is recorded as the plain one.
        }
    }
    return out;
}

// A malformed answer gives empty on any page, while tools() still holds what earlier pages added.
// The returned step, not tools(), therefore tells whether the catalog is whole.
MCPCatalogPages::Step MCPCatalogPages::add(const json::Json& answer) {
    if (!answer.is_object() || answer.contains("error")) {
        return Step::empty;
    }
    const auto result = answer.find("result");
    if (result == answer.end() || !result->is_object()) {
        return Step::empty;
    }
    const auto list = result->find("tools");
    // One element that is not an object refuses the whole page before anything is appended; an
    // object with an unusable name is only skipped below.
    if (list == result->end() || !list->is_array() ||
        !std::all_of(list->begin(), list->end(), [](const json::Json& tool) { return tool.is_object(); })) {
        return Step::empty;
    }
    std::size_t added = 0;
    for (const json::Json& tool : *list) {
        if (auto described = descriptor(tool)) {
            tools_.push_back(std::move(*described));
            ++added;
        }
    }
    // The cursor is unset only on the first page. A first page without a usable tool ends the
    // capture even if it names a next page, whereas a later page may add nothing and still lead
    // on.
    if (!cursor_ && added == 0) {
        return Step::empty;
    }
    // Checked after appending, so tools() can exceed the limit here: 250 held plus 10 new makes
    // 260 and incomplete, while exactly 256 passes.
    if (tools_.size() > maximumTools) {
        return Step::incomplete;
    }
    const auto next = result->find("nextCursor");
    if (next == result->end() || !next->is_string() || next->get_ref<const json::JsonString&>().empty()) {
        return tools_.empty() ? Step::empty : Step::complete;
    }
    // Also bounds a server that keeps handing out cursors: a cursor on page 8 gives incomplete and
    // no ninth request.
    if (page_ == maximumPages) {
        return Step::incomplete;
    }
    ++page_;
    cursor_ = jsonText(*next);
    return Step::nextPage;
}

namespace {

// Rebuilds the value recursively, so "$schema" goes at every depth, inside nested objects and
// array elements alike. Values that are neither object nor array are returned unchanged.
MCPJSONValue withoutDialect(const MCPJSONValue& value) {
    if (const MCPJSONValue::Object* object = value.asObject()) {
        MCPJSONValue::Object kept;
        for (const auto& [name, member] : *object) {
            if (name != "$schema") {
                kept.emplace(name, withoutDialect(member));
            }
        }
        return MCPJSONValue::object(std::move(kept));
    }
    if (const MCPJSONValue::Array* array = value.asArray()) {
        MCPJSONValue::Array kept;
        for (const MCPJSONValue& element : *array) {
            kept.push_back(withoutDialect(element));
        }
        return MCPJSONValue::array(std::move(kept));
    }
    return value;
}

} // namespace

std::vector<MCPUpstreamToolDescriptor> recordableCatalog(std::vector<MCPUpstreamToolDescriptor> catalog) {
    for (MCPUpstreamToolDescriptor& tool : catalog) {
        tool.inputSchema = withoutDialect(tool.inputSchema);
        try {
            // Each tool is checked as a catalog of its own, so one bad schema costs only that tool
            // its schema. Problems that arise from several tools together, such as total size, are
            // left to the reload in workspaceRecordingCatalog.
            MCPUpstreamValidator::validateCatalog({tool});
        } catch (const MCPUpstreamValidationError&) {
            tool.inputSchema = MCPJSONValue::object({{"type", MCPJSONValue::string("object")}});
        }
    }
    return catalog;
}

std::string workspaceRecordingCatalog(std::string_view original, const fs::path& root,
                                      std::string_view upstreamName,
                                      std::vector<MCPUpstreamToolDescriptor> catalog,
                                      platform::Date capturedAt) {
    const std::vector<MCPServerDefinition> definitions = MCPWorkspaceStore::definitions(original, root);
    const auto found =
        std::find_if(definitions.begin(), definitions.end(), [&](const MCPServerDefinition& d) {
            return platform::text::equalsIgnoringCase(d.upstream.name, upstreamName);
        });
    if (found == definitions.end()) {
        throw MCPManagementError(Case::notFound);
    }
    // The result is a separate config; `found` keeps the old policy, which the comparison of tools
    // below relies on.
    const MCPUpstreamConfig recorded =
        found->upstream.recordingCatalog(recordableCatalog(std::move(catalog)), capturedAt);
    const json::Json encoded = encodeMCPUpstream(recorded);

    // The text is parsed a second time as plain JSON and edited there, so members the upstream
    // model does not carry survive the rewrite.
    json::Json document = parseClientJSONOrThrow(original);
    json::Json& upstreams = document["mcpUpstreams"];
    for (json::Json& entry : upstreams) {
        // The contains test must precede the subscript, which would otherwise add a null "name" to
        // an entry without one.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            !platform::text::equalsIgnoringCase(jsonText(entry["name"]), upstreamName)) {
            continue;
        }
        entry["catalog"] = encoded["catalog"];
        entry["catalogCapturedAt"] = encoded["catalogCapturedAt"];
        // An unchanged policy is left as the file spells it, not replaced by its encoded form.
        if (!(recorded.tools == found->upstream.tools)) {
            entry["tools"] = encoded["tools"];
        }
        break;
    }
    std::string replacement = clientJSONText(document);
    // The file must still load as a whole; a catalog over the size limit is
    // refused here, before anything is written.
    (void)MCPWorkspaceStore::definitions(replacement, root);
    return replacement;
}

MCPPreparedFileChange catalogRecordingChange(std::string_view original, const fs::path& root,
                                             std::string_view upstreamName,
                                             std::vector<MCPUpstreamToolDescriptor> catalog,
                                             platform::Date capturedAt) {
    // Anything thrown here passes through, so no change exists for a file that would not load
    // afterwards.
    std::string replacement =
        workspaceRecordingCatalog(original, root, upstreamName, std::move(catalog), capturedAt);
    return MCPPreparedFileChange{resolvedFolderPath(MCPWorkspaceStore::workspaceFileURL(root)),
                                 std::string(original), std::move(replacement)};
}

} // namespace quorvel
