#include "KeysteadUI/AccessCenter/Models/MCPAccessActivityExport.hpp"

#include <set>

namespace quorvel {

namespace json = platform::json;

namespace {

template <typename T>
json::Json arrayOf(const std::vector<T>& values) {
    json::Json array = json::Json::array();
    for (const auto& value : values) {
        if constexpr (std::is_same_v<T, json::Json>) {
            array.push_back(value);
        } else {
            array.push_back(value.toJson());
        }
    }
    return array;
}

template <typename T>
std::vector<T> readArray(const json::Json& object, std::string_view key) {
    std::vector<T> values;
    for (const auto& element : json::requireArray(object, key)) {
        if constexpr (std::is_same_v<T, json::Json>) {
            values.push_back(element);
        } else {
            values.push_back(T::fromJson(element));
        }
    }
    return values;
}

} // namespace

MCPAccessActivityExport MCPAccessActivityExport::assemble(MCPAccessExportMetadata metadata,
                                                          std::vector<MCPAccessTimelineEntry> timeline,
                                                          GrantActivityEvidence activity) {
    std::set<std::string> ids(metadata.invocationIDs.begin(), metadata.invocationIDs.end());
    if (metadata.invocationID) {
        ids.insert(*metadata.invocationID);
    }
    for (const auto& entry : timeline) {
        if (entry.invocationID) {
            ids.insert(*entry.invocationID);
        }
    }
    // A set of UTF-8 texts orders by code point.
    metadata.invocationIDs.assign(ids.begin(), ids.end());
    return {std::move(metadata), std::move(timeline), std::move(activity)};
}

json::Json MCPAccessActivityExport::toJson() const {
    json::Json object = json::Json::object();
    object["mcp"] = mcp.toJson();
    object["timeline"] = arrayOf(timeline);
    object["commands"] = arrayOf(activity.commands);
    object["files"] = arrayOf(activity.files);
    object["processTrees"] = arrayOf(activity.processTrees);
    object["network"] = arrayOf(activity.network);
    if (activity.networkDomains) {
        object["networkDomains"] = arrayOf(*activity.networkDomains);
    }
    object["networkCoverage"] = arrayOf(activity.networkCoverage);
    object["findings"] = arrayOf(activity.findings);
    object["summary"] = activity.summary.toJson();
    return object;
}

std::string MCPAccessActivityExport::encoded() const {
    return json::dump(toJson(), json::Style::pretty);
}

MCPAccessActivityExport MCPAccessActivityExport::fromJson(const json::Json& value) {
    const auto& object = json::requireObject(value, "MCP access export");
    MCPAccessActivityExport document;
    document.mcp = MCPAccessExportMetadata::fromJson(json::requireObjectMember(object, "mcp"));
    document.timeline = readArray<MCPAccessTimelineEntry>(object, "timeline");
    document.activity.commands = readArray<AgentCommandEvent>(object, "commands");
    document.activity.files = readArray<AgentFileActivityExportEvent>(object, "files");
    document.activity.processTrees = readArray<InjectedProcessTreeRun>(object, "processTrees");
    document.activity.network = readArray<AgentNetworkActivityRecord>(object, "network");
    if (json::optionalArray(object, "networkDomains")) {
        document.activity.networkDomains = readArray<AgentNetworkDomainEvidence>(object, "networkDomains");
    }
    document.activity.networkCoverage = readArray<json::Json>(object, "networkCoverage");
    document.activity.findings = readArray<AgentCommandFinding>(object, "findings");
    document.activity.summary =
        AgentCommandFindingSummary::fromJson(json::requireObjectMember(object, "summary"));
    return document;
}

} // namespace quorvel
