// The JSON form of an upstream: the element of a workspace's "mcpUpstreams"
// and the form whose canonical bytes make a server definition's revision.
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include "KeysteadWire/Coding/RawValueTable.hpp"
#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

namespace {

// Writing and parsing share this table, so a format's text reads back as the same format.
constexpr auto headerFormats = rawValueTable<MCPUpstreamCredentialHeaderFormat>({
    {MCPUpstreamCredentialHeaderFormat::bearer, "bearer"},
    {MCPUpstreamCredentialHeaderFormat::raw, "raw"},
});

json::Json stringArray(const std::vector<std::string>& values) {
    json::Json out = json::Json::array();
    for (const std::string& value : values) {
        out.push_back(value);
    }
    return out;
}

// A list that is not given becomes an empty one, so the decoded config does not tell the two
// apart.
std::vector<std::string> optionalStrings(const json::Json& object, std::string_view key) {
    return json::optionalStringArray(object, key).value_or(std::vector<std::string>{});
}

} // namespace

std::string_view rawValue(MCPUpstreamCredentialHeaderFormat format) noexcept {
    return headerFormats.text(format);
}
std::optional<MCPUpstreamCredentialHeaderFormat>
parseMCPUpstreamCredentialHeaderFormat(std::string_view text) noexcept {
    return headerFormats.value(text);
}

// This schema takes any object. It also meets the catalog check, which wants the type "object" and
// no outside reference.
MCPJSONValue defaultMCPToolInputSchema() {
    return MCPJSONValue::object(
        {{"type", MCPJSONValue::string("object")}, {"additionalProperties", MCPJSONValue::boolean(true)}});
}

MCPUpstreamToolPolicy decodeMCPToolPolicy(const json::Json& value) {
    // The braces below fill the policy by position, so the three reads must stay in the order
    // allow, approve, deny. All three are string lists, and the compiler would not notice a swap.
    json::requireObject(value, "tools");
    return {optionalStrings(value, "allow"), optionalStrings(value, "approve"),
            optionalStrings(value, "deny")};
}

json::Json encodeMCPToolPolicy(const MCPUpstreamToolPolicy& policy) {
    json::Json out = json::Json::object();
    // All three lists are written even when empty. Leaving out a policy that is empty altogether
    // is up to encodeMCPUpstream.
    out["allow"] = stringArray(policy.allow);
    out["approve"] = stringArray(policy.approve);
    out["deny"] = stringArray(policy.deny);
    return out;
}

MCPUpstreamToolDescriptor decodeMCPToolDescriptor(const json::Json& value) {
    json::requireObject(value, "tool");
    MCPUpstreamToolDescriptor tool;
    tool.name = json::requireString(value, "name");
    tool.description = json::optionalString(value, "description").value_or("");
    const auto schema = value.find("inputSchema");
    // A missing or null schema leaves the descriptor's initial schema in place; any other value is
    // decoded.
    if (schema != value.end() && !schema->is_null()) {
        tool.inputSchema = json::within("inputSchema", [&] { return MCPJSONValue::decode(*schema); });
    }
    return tool;
}

json::Json encodeMCPToolDescriptor(const MCPUpstreamToolDescriptor& tool) {
    json::Json out = json::Json::object();
    out["name"] = tool.name;
    out["description"] = tool.description;
    out["inputSchema"] = tool.inputSchema.encode();
    return out;
}

MCPUpstreamCredentialHeader decodeMCPCredentialHeader(const json::Json& value) {
    json::requireObject(value, "credentialHeader");
    // Header name and reference are both strings filled by position, so swapping the two reads
    // would still compile. The format has no fallback here, unlike the transport of an upstream.
    return {json::requireString(value, "headerName"), json::requireString(value, "reference"),
            json::requireRawValue(value, "format", parseMCPUpstreamCredentialHeaderFormat)};
}

json::Json encodeMCPCredentialHeader(const MCPUpstreamCredentialHeader& header) {
    json::Json out = json::Json::object();
    out["headerName"] = header.headerName;
    out["reference"] = header.reference;
    out["format"] = std::string(rawValue(header.format));
    return out;
}

// Reads the members and tidies a joined launch line, but does not apply the upstream rules: a
// decoded config can still be refused by MCPUpstreamValidator::validate.
MCPUpstreamConfig decodeMCPUpstream(const json::Json& value) {
    json::requireObject(value, "upstream");
    MCPUpstreamConfig upstream;
    upstream.name = json::requireString(value, "name");
    // An entry that names no transport is taken as stdio.
    upstream.transport = json::optionalRawValue(value, "transport", parseMCPUpstreamTransport)
                             .value_or(MCPUpstreamTransport::stdio);
    upstream.url = json::optionalString(value, "url");
    upstream.command = json::optionalString(value, "command");
    upstream.args = optionalStrings(value, "args");
    // Runs once both command and args are read, since the split needs both. "npm exec pkg" with
    // args ["x"] becomes npm with ["exec", "pkg", "x"]. A line that cannot be split stays as
    // written, and validation refuses it later with the joined-line message.
    if (upstream.isLocalProcess() && upstream.command) {
        if (std::optional<MCPUpstreamCommandRules::Launch> launch =
                MCPUpstreamCommandRules::splitJoinedLaunch(*upstream.command, upstream.args)) {
            upstream.command = std::move(launch->command);
            upstream.args = std::move(launch->arguments);
        }
    }
    if (const json::Json* env = json::optionalObjectMember(value, "env")) {
        for (const auto& member : env->items()) {
            // The key is copied by data and length because the JSON layer has its own string type.
            const std::string key(member.key().data(), member.key().size());
            upstream.env.emplace(key,
                                 json::within("env", [&] { return json::asString(member.value(), key); }));
        }
    }
    if (const json::Json* tools = json::optionalObjectMember(value, "tools")) {
        upstream.tools = json::within("tools", [&] { return decodeMCPToolPolicy(*tools); });
    }
    if (const json::Json* catalog = json::optionalArray(value, "catalog")) {
        upstream.catalog = json::readElements(*catalog, "catalog", decodeMCPToolDescriptor);
    }
    if (const json::Json* headers = json::optionalArray(value, "credentialHeaders")) {
        upstream.credentialHeaders =
            json::readElements(*headers, "credentialHeaders", decodeMCPCredentialHeader);
    }
    // A capture date in another form is dropped, not refused: the catalog
    // itself is still good.
    if (const std::optional<std::string> captured = json::optionalString(value, "catalogCapturedAt")) {
        upstream.catalogCapturedAt = platform::parseISO8601(*captured);
    }
    return upstream;
}

// Empty args, env, policy, catalog and headers are left out, so an upstream with an empty list and
// one without that list give the same JSON. Since the canonical bytes make the revision, a new
// member written unconditionally would change the revision of definitions that did not change.
json::Json encodeMCPUpstream(const MCPUpstreamConfig& upstream) {
    json::Json out = json::Json::object();
    out["name"] = upstream.name;
    out["transport"] = std::string(rawValue(upstream.transport));
    json::putOptional(out, "url", upstream.url);
    json::putOptional(out, "command", upstream.command);
    if (!upstream.args.empty()) {
        out["args"] = stringArray(upstream.args);
    }
    if (!upstream.env.empty()) {
        json::Json env = json::Json::object();
        for (const auto& [key, value] : upstream.env) {
            env[json::JsonString(key.data(), key.size())] = value;
        }
        out["env"] = std::move(env);
    }
    const MCPUpstreamToolPolicy& tools = upstream.tools;
    // One filled list is enough to write the whole policy, so an allow list alone comes out beside
    // empty approve and deny arrays.
    if (!tools.allow.empty() || !tools.approve.empty() || !tools.deny.empty()) {
        out["tools"] = encodeMCPToolPolicy(tools);
    }
    if (!upstream.catalog.empty()) {
        json::Json catalog = json::Json::array();
        for (const MCPUpstreamToolDescriptor& tool : upstream.catalog) {
            catalog.push_back(encodeMCPToolDescriptor(tool));
        }
        out["catalog"] = std::move(catalog);
    }
    if (!upstream.credentialHeaders.empty()) {
        // The headers keep their order, and equality of configs counts that order too.
        json::Json headers = json::Json::array();
        for (const MCPUpstreamCredentialHeader& header : upstream.credentialHeaders) {
            headers.push_back(encodeMCPCredentialHeader(header));
        }
        out["credentialHeaders"] = std::move(headers);
    }
    if (upstream.catalogCapturedAt) {
        out["catalogCapturedAt"] = platform::formatISO8601(*upstream.catalogCapturedAt);
    }
    return out;
}

MCPServerIdentity decodeMCPServerIdentity(const json::Json& value) {
    // Both members are required, since the workspace path and the upstream name together tell one
    // server from another.
    json::requireObject(value, "identity");
    return {json::requireString(value, "workspacePath"), json::requireString(value, "upstreamName")};
}

json::Json encodeMCPServerIdentity(const MCPServerIdentity& identity) {
    json::Json out = json::Json::object();
    out["workspacePath"] = identity.workspacePath;
    out["upstreamName"] = identity.upstreamName;
    return out;
}

} // namespace quorvel
