/*
 * Maps the client configuration enums to their stored and displayed names, and carries a finding
 * to JSON and back. Each stored-name table serves both rawValue and its parse function, so the two
 * directions stay in step. toJson leaves out many fields that hold their default and fromJson puts
 * those defaults back, so a change to a key or default in one needs the same change in the other.
 * id and precedes draw on the same four fields, which together identify and order a finding.
 */
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"

#include "KeysteadWire/Coding/RawValueTable.hpp"
#include "Platform/Files/Json.hpp"

#include <tuple>

namespace quorvel {

namespace json = platform::json;

namespace {

// These spellings are written to JSON, form part of id and decide the order in precedes. Changing
// one affects saved findings as well as how they are identified and sorted.
constexpr auto sources = rawValueTable<MCPClientConfigSource>({
    {MCPClientConfigSource::codex, "codex"},
    {MCPClientConfigSource::claude, "claude"},
    {MCPClientConfigSource::cursor, "cursor"},
    {MCPClientConfigSource::devin, "devin"},
    {MCPClientConfigSource::vscode, "vscode"},
    {MCPClientConfigSource::antigravity, "antigravity"},
    {MCPClientConfigSource::claudeDesktop, "claude-desktop"},
    {MCPClientConfigSource::quorvelCatalog, "quorvel-catalog"},
});
// Wording for people. Parsing uses the table above, so a change here doesn't alter stored data,
// but it does show in recipe titles.
constexpr auto sourceNames = rawValueTable<MCPClientConfigSource>({
    {MCPClientConfigSource::codex, "Codex"},
    {MCPClientConfigSource::claude, "Claude"},
    {MCPClientConfigSource::cursor, "Cursor"},
    {MCPClientConfigSource::devin, "Devin"},
    {MCPClientConfigSource::vscode, "Visual Studio Code"},
    {MCPClientConfigSource::antigravity, "Antigravity"},
    {MCPClientConfigSource::claudeDesktop, "Claude Desktop"},
    {MCPClientConfigSource::quorvelCatalog, "Quorvel manager"},
});
constexpr auto scopes = rawValueTable<MCPClientConfigScope>({
    {MCPClientConfigScope::userGlobal, "user-global"},
    {MCPClientConfigScope::project, "project"},
});
constexpr auto statuses = rawValueTable<MCPClientServerAdmissionStatus>({
    {MCPClientServerAdmissionStatus::admittedWrapped, "admitted-wrapped"},
    {MCPClientServerAdmissionStatus::directBypass, "direct-bypass"},
    {MCPClientServerAdmissionStatus::unadmitted, "unadmitted"},
    {MCPClientServerAdmissionStatus::skipped, "skipped"},
    {MCPClientServerAdmissionStatus::disabled, "disabled"},
});
constexpr auto blockReasons = rawValueTable<MCPClientWrapBlockReason>({
    {MCPClientWrapBlockReason::packageLauncher, "package-launcher"},
    {MCPClientWrapBlockReason::shell, "shell"},
    {MCPClientWrapBlockReason::unsupportedLaunchKey, "unsupported-launch-key"},
});
constexpr auto precedences = rawValueTable<MCPClientConfigPrecedence>({
    {MCPClientConfigPrecedence::effective, "effective"},
    {MCPClientConfigPrecedence::overridden, "overridden"},
    {MCPClientConfigPrecedence::conditional, "conditional"},
});

// Starts from an array so that an empty vector would give [] and not null, though toJson skips its
// empty lists before calling this.
json::Json stringArray(const std::vector<std::string>& values) {
    json::Json array = json::Json::array();
    for (const std::string& value : values) {
        array.push_back(value);
    }
    return array;
}

} // namespace

std::string_view rawValue(MCPClientConfigSource source) noexcept {
    return sources.text(source);
}
// Matches the stored spelling, so claude-desktop is the form to pass and not the display name
// Claude Desktop.
std::optional<MCPClientConfigSource> parseMCPClientConfigSource(std::string_view text) noexcept {
    return sources.value(text);
}
std::string_view displayName(MCPClientConfigSource source) noexcept {
    return sourceNames.text(source);
}
// Works by exclusion: a source added to the enum counts as a JSON client until it is named here.
// Codex is left out because its entries are tables, not JSON objects.
bool isJSONClient(MCPClientConfigSource source) noexcept {
    return source != MCPClientConfigSource::codex && source != MCPClientConfigSource::quorvelCatalog;
}

std::string_view rawValue(MCPClientConfigScope scope) noexcept {
    return scopes.text(scope);
}
std::optional<MCPClientConfigScope> parseMCPClientConfigScope(std::string_view text) noexcept {
    return scopes.value(text);
}
// Anything other than userGlobal reads as Project, so a third scope would need a branch of its
// own.
std::string_view displayName(MCPClientConfigScope scope) noexcept {
    return scope == MCPClientConfigScope::userGlobal ? "User-global" : "Project";
}

std::string_view rawValue(MCPClientServerAdmissionStatus status) noexcept {
    return statuses.text(status);
}
std::optional<MCPClientServerAdmissionStatus>
parseMCPClientServerAdmissionStatus(std::string_view text) noexcept {
    return statuses.value(text);
}

std::string_view rawValue(MCPClientWrapBlockReason reason) noexcept {
    return blockReasons.text(reason);
}
std::optional<MCPClientWrapBlockReason> parseMCPClientWrapBlockReason(std::string_view text) noexcept {
    return blockReasons.value(text);
}

std::string_view rawValue(MCPClientConfigPrecedence precedence) noexcept {
    return precedences.text(precedence);
}
std::optional<MCPClientConfigPrecedence> parseMCPClientConfigPrecedence(std::string_view text) noexcept {
    return precedences.value(text);
}
std::string_view displayName(MCPClientConfigPrecedence precedence) noexcept {
    switch (precedence) {
    case MCPClientConfigPrecedence::effective:
        return "Effective";
    case MCPClientConfigPrecedence::overridden:
        return "Overridden";
    case MCPClientConfigPrecedence::conditional:
        return "Conditional";
    }
    // Reached only by a value outside the enum, which gets an empty name.
    return {};
}

// Builds the sentence that explains why an entry can't be protected, or returns nothing when no
// key stands in the way.
std::optional<std::string> MCPClientServerFinding::unprotectableBecause() const {
    std::vector<std::string> keys;
    for (const std::string& key : unsupportedLaunchKeys) {
        // The proxy's own variable marks a launch it wrote, not one to mend.
        if (key != "QUORVEL_MCP_LAUNCH") {
            keys.push_back(key);
        }
    }
    // Tests the filtered list, so an entry whose only unsupported key is the proxy's own variable
    // counts as having none.
    if (keys.empty()) {
        return std::nullopt;
    }
    std::string named;
    for (std::size_t index = 0; index < keys.size(); ++index) {
        // Joins the names as a sentence would: "x", then "x" and "y", then "x", "y" and "z". Index
        // 0 is tested first because a single key is also the last one and would otherwise start
        // with " and ".
        named += (index == 0 ? "" : index + 1 == keys.size() ? " and " : ", ") + ("\"" + keys[index] + "\"");
    }
    return "Its entry sets " + named + ", which the Quorvel MCP proxy's launch cannot carry. Take " +
           (keys.size() == 1 ? std::string("it") : std::string("them")) +
           " out of the entry, then protect it again.";
}

// Computed on each call and not stored. A finding without a workspace label starts with a colon.
// Colons inside the parts aren't escaped, so the result serves for comparing and not for splitting
// back into fields.
std::string MCPClientServerFinding::id() const {
    return workspacePathLabel.value_or("") + ":" + std::string(rawValue(source)) + ":" + serverName + ":" +
           configPathLabel;
}

// Identity, status, scope and precedence are written each time. The flags, lists and count appear
// only when they differ from the default that fromJson assumes, which keeps a plain finding short.
json::Json MCPClientServerFinding::toJson() const {
    json::Json out = json::Json::object();
    out["id"] = id();
    out["source"] = std::string(rawValue(source));
    out["serverName"] = serverName;
    out["commandLabel"] = commandLabel;
    out["status"] = std::string(rawValue(status));
    json::putOptional(out, "declaredUpstreamName", declaredUpstreamName);
    out["configPathLabel"] = configPathLabel;
    out["configScope"] = std::string(rawValue(configScope));
    out["precedence"] = std::string(rawValue(precedence));
    json::putOptional(out, "workspacePathLabel", workspacePathLabel);
    if (isQuorvelProxyLaunch) {
        out["isQuorvelProxyLaunch"] = true;
    }
    json::putOptional(out, "wrapCommand", wrapCommand);
    if (!wrapArguments.empty()) {
        out["wrapArguments"] = stringArray(wrapArguments);
    }
    if (isWrapEligible) {
        out["isWrapEligible"] = true;
    }
    if (wrapBlockReason) {
        out["wrapBlockReason"] = std::string(rawValue(*wrapBlockReason));
    }
    // The reverse of the other flags: this one defaults to true, so only false needs writing.
    if (!hasAdvertisedCatalog) {
        out["hasAdvertisedCatalog"] = false;
    }
    if (!unsupportedLaunchKeys.empty()) {
        out["unsupportedLaunchKeys"] = stringArray(unsupportedLaunchKeys);
    }
    if (childEnvironmentCount > 0) {
        out["childEnvironmentCount"] = childEnvironmentCount;
    }
    if (canRecordCatalog) {
        out["canRecordCatalog"] = true;
    }
    json::putOptional(out, "configFilePath", configFilePath);
    json::putOptional(out, "projectKey", projectKey);
    json::putOptional(out, "localHTTPEndpoint", localHTTPEndpoint);
    return out;
}

// Requires source, serverName, commandLabel, status and configPathLabel; the remaining fields may
// be absent. The id that toJson writes isn't read, since it follows from the other fields.
MCPClientServerFinding MCPClientServerFinding::fromJson(const json::Json& value) {
    const json::Json& object = json::requireObject(value, "finding");
    MCPClientServerFinding finding;
    finding.source = json::requireRawValue(object, "source", parseMCPClientConfigSource);
    finding.serverName = json::requireString(object, "serverName");
    finding.commandLabel = json::requireString(object, "commandLabel");
    finding.status = json::requireRawValue(object, "status", parseMCPClientServerAdmissionStatus);
    finding.declaredUpstreamName = json::optionalString(object, "declaredUpstreamName");
    finding.configPathLabel = json::requireString(object, "configPathLabel");
    // toJson writes scope and precedence each time, yet input without them is accepted and read as
    // user-global and conditional.
    finding.configScope = json::optionalRawValue(object, "configScope", parseMCPClientConfigScope)
                              .value_or(MCPClientConfigScope::userGlobal);
    finding.precedence = json::optionalRawValue(object, "precedence", parseMCPClientConfigPrecedence)
                             .value_or(MCPClientConfigPrecedence::conditional);
    finding.workspacePathLabel = json::optionalString(object, "workspacePathLabel");
    finding.isQuorvelProxyLaunch = json::optionalBool(object, "isQuorvelProxyLaunch").value_or(false);
    finding.wrapCommand = json::optionalString(object, "wrapCommand");
    finding.wrapArguments =
        json::optionalStringArray(object, "wrapArguments").value_or(std::vector<std::string>{});
    finding.isWrapEligible = json::optionalBool(object, "isWrapEligible").value_or(false);
    finding.wrapBlockReason =
        json::optionalRawValue(object, "wrapBlockReason", parseMCPClientWrapBlockReason);
    // Absence has to mean true here, because toJson writes this field only when it is false. A
    // default of false would flip every finding that had a catalog when it was saved.
    finding.hasAdvertisedCatalog = json::optionalBool(object, "hasAdvertisedCatalog").value_or(true);
    finding.unsupportedLaunchKeys =
        json::optionalStringArray(object, "unsupportedLaunchKeys").value_or(std::vector<std::string>{});
    // Read as 64 bits and checked before it is narrowed, so a count such as 3,000,000,000 is
    // refused and can't wrap to another int. 0 and 1,000,000 pass; -1 and 1,000,001 throw.
    const std::int64_t count = json::optionalInt64(object, "childEnvironmentCount").value_or(0);
    if (count < 0 || count > 1'000'000) {
        throw json::JsonError("childEnvironmentCount", "out of range");
    }
    finding.childEnvironmentCount = static_cast<int>(count);
    finding.canRecordCatalog = json::optionalBool(object, "canRecordCatalog").value_or(false);
    finding.configFilePath = json::optionalString(object, "configFilePath");
    finding.projectKey = json::optionalString(object, "projectKey");
    finding.localHTTPEndpoint = json::optionalString(object, "localHTTPEndpoint");
    return finding;
}

// Orders by workspace label, source, server name and config path, each deciding only when those
// before it are equal. A missing workspace label counts as empty and sorts first. Sources compare
// by stored text and not by enum value, so antigravity comes before codex although the table lists
// codex first. Two findings that agree on all four fields precede each other in neither direction,
// as a sort comparator requires.
bool MCPClientServerFinding::precedes(const MCPClientServerFinding& a, const MCPClientServerFinding& b) {
    const std::string aLabel = a.workspacePathLabel.value_or("");
    const std::string bLabel = b.workspacePathLabel.value_or("");
    return std::forward_as_tuple(aLabel, rawValue(a.source), a.serverName, a.configPathLabel) <
           std::forward_as_tuple(bLabel, rawValue(b.source), b.serverName, b.configPathLabel);
}

} // namespace quorvel
