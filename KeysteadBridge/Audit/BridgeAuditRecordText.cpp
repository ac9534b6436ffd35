#include "KeysteadBridge/Audit/BridgeAuditRecordText.hpp"

#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Date.hpp"

#include <array>
#include <charconv>
#include <stdexcept>

namespace quorvel::audit_text {

namespace json = platform::json;

// Whether canonical JSON writes `text` as it is between its quotes, as it
// does every hash the log itself makes: only a text read from a tampered
// line takes the long way. The hashes' digits are random, so the test is
// made without a branch per character that would guess wrong every other
// one.
bool needsNoEscaping(std::string_view text) {
    static constexpr auto isDigit = [] {
        std::array<bool, 256> table{};
        for (const char c : std::string_view("0123456789abcdef")) {
            table[static_cast<unsigned char>(c)] = true;
        }
        return table;
    }();
    bool plain = true;
    for (const char c : text) {
        plain &= isDigit[static_cast<unsigned char>(c)];
    }
    return plain;
}

// A text as canonical JSON writes it.
void appendQuoted(std::string& out, const std::string& text) {
    if (!needsNoEscaping(text)) {
        out += json::canonicalJson(Json(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

namespace {

// An object written member by member as canonicalJson would write it: the
// caller names the members in code point order of their keys.
class CanonicalObject {
public:
    explicit CanonicalObject(std::string& out) : out_(out) { out_ += '{'; }
    CanonicalObject(const CanonicalObject&) = delete;
    CanonicalObject& operator=(const CanonicalObject&) = delete;
    ~CanonicalObject() { out_ += '}'; }

    // The separator, the quoted name and the colon go in as one piece: a
    // record has some twenty members, and each append asks for room anew.
    std::string& key(std::string_view name) {
        const std::size_t separator = first_ ? 0 : 1;
        first_ = false;
        const std::size_t at = out_.size();
        out_.append(separator + name.size() + 3, '"');
        char* piece = out_.data() + at;
        if (separator != 0) {
            piece[0] = ',';
        }
        std::copy(name.begin(), name.end(), piece + separator + 1);
        piece[separator + name.size() + 2] = ':';
        return out_;
    }
    void text(std::string_view name, std::string_view value) {
        json::appendCanonicalString(value, key(name));
    }
    void optionalText(std::string_view name, const std::optional<std::string>& value) {
        if (value) {
            text(name, *value);
        }
    }
    void optionalUuid(std::string_view name, const std::optional<platform::Uuid>& value) {
        if (value) {
            text(name, value->uppercaseString());
        }
    }
    template <class Integer>
    void integer(std::string_view name, Integer value) {
        std::array<char, 24> buffer{};
        const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        key(name).append(buffer.data(), written.ptr);
    }
    // A nested record this writer has no member list of, through its tree.
    template <class Record>
    void tree(std::string_view name, const std::optional<Record>& value) {
        if (value) {
            key(name) += json::canonicalJson(value->toJson());
        }
    }

private:
    std::string& out_;
    bool first_ = true;
};

// ParentProcessInfo::toJson's members, in code point order.
void appendProcess(const ParentProcessInfo& process, std::string& out) {
    CanonicalObject object(out);
    if (process.arguments) {
        std::string& list = object.key("arguments");
        list += '[';
        for (std::size_t index = 0; index < process.arguments->size(); ++index) {
            if (index > 0) {
                list += ',';
            }
            json::appendCanonicalString((*process.arguments)[index], list);
        }
        list += ']';
    }
    object.optionalText("bundleIdentifier", process.bundleIdentifier);
    object.optionalText("executablePath", process.executablePath);
    if (process.isPlatformBinary) {
        object.key("isPlatformBinary") += *process.isPlatformBinary ? "true" : "false";
    }
    object.integer("pid", process.pid);
    object.text("processName", process.processName);
    object.optionalText("signingIdentity", process.signingIdentity);
    object.optionalText("signingTeamId", process.signingTeamId);
    if (process.startTimeSeconds) {
        object.integer("startTimeSeconds", *process.startTimeSeconds);
    }
}

// CallerIdentity::toJson's members, in code point order; what it keeps in
// memory only is left out as there.
void appendCaller(const CallerIdentity& caller, std::string& out) {
    CanonicalObject object(out);
    object.optionalText("bundleIdentifier", caller.bundleIdentifier);
    object.optionalText("controllingTerminal", caller.controllingTerminal);
    if (caller.hostProcess) {
        appendProcess(*caller.hostProcess, object.key("hostProcess"));
    }
    if (caller.parentProcess) {
        appendProcess(*caller.parentProcess, object.key("parentProcess"));
    }
    object.integer("pid", caller.pid);
    object.text("processName", caller.processName);
    object.optionalText("signingIdentity", caller.signingIdentity);
    object.optionalText("signingTeamId", caller.signingTeamId);
}

// AgentCallerIdentity::toJson's members, in code point order.
void appendAgentCaller(const AgentCallerIdentity& caller, std::string& out) {
    CanonicalObject object(out);
    object.optionalText("agentID", caller.agentID);
    object.optionalText("agentType", caller.agentType);
    object.text("attributionConfidence", rawValue(caller.attributionConfidence));
    object.optionalText("sessionID", caller.sessionID);
    object.optionalText("toolUseID", caller.toolUseID);
}

// AgentRuntimeContext::toJson's members, in code point order; the default
// confidence is written only where that encoding asks for it, as there.
void appendAgentContext(const AgentRuntimeContext& context, std::string& out) {
    CanonicalObject object(out);
    object.optionalText("agentID", context.agentID());
    object.optionalText("agentType", context.agentType());
    if (context.attributionConfidence() != AgentAttributionConfidence::high ||
        AgentRuntimeContext::encodesDefaultConfidence()) {
        object.text("attributionConfidence", rawValue(context.attributionConfidence()));
    }
    if (context.caller()) {
        appendAgentCaller(*context.caller(), object.key("caller"));
    }
    object.optionalText("platform", context.platform());
    object.optionalText("sessionID", context.sessionID());
    object.optionalText("toolUseID", context.toolUseID());
    object.optionalText("turnID", context.turnID());
}

// WorkspaceRuntimeContext::toJson's members, in code point order.
void appendWorkspace(const WorkspaceRuntimeContext& workspace, std::string& out) {
    CanonicalObject object(out);
    object.text("name", workspace.name);
    object.optionalText("quorvelFolder", workspace.quorvelFolder);
    object.text("rootLabel", workspace.rootLabel);
}

// canonicalJson(record.toJson()) without building the record's tree: its
// members in code point order, texts written straight from the record, the
// caller (in nearly every record) and an agent's context and workspace
// member by member too, and only the rarer nested records as trees of
// their own.
} // namespace

std::string encodedRecord(const BridgeAuditRecord& record) {
    std::string out;
    out.reserve(768);
    {
        CanonicalObject object(out);
        object.optionalUuid("agentJITGrantID", record.agentJITGrantID);
        if (record.agentRuntimeContext) {
            appendAgentContext(*record.agentRuntimeContext, object.key("agentRuntimeContext"));
        }
        object.text("approvedBy", record.approvedBy);
        if (record.caller) {
            appendCaller(*record.caller, object.key("caller"));
        }
        object.optionalText("callerWorkingDirectory", record.callerWorkingDirectory);
        object.text("command", rawValue(record.command));
        object.tree("environmentScope", record.environmentScope);
        object.optionalText("fullCommand", record.fullCommand);
        object.text("itemId", record.itemId);
        object.optionalText("itemName", record.itemName);
        object.tree("mcpHTTPEvent", record.mcpHTTPEvent);
        object.tree("mcpHTTPGrantEvent", record.mcpHTTPGrantEvent);
        object.tree("mcpManagementEvent", record.mcpManagementEvent);
        object.optionalText("requestedCommand", record.requestedCommand);
        object.tree("sshAgent", record.sshAgent);
        object.tree("sshJIT", record.sshJIT);
        object.optionalUuid("terminalPairingID", record.terminalPairingID);
        std::array<char, platform::kISO8601Capacity> timestamp{};
        const std::size_t length = platform::writeISO8601(record.timestamp, timestamp);
        object.text("timestamp", std::string_view(timestamp.data(), length));
        if (record.workspaceContext) {
            appendWorkspace(*record.workspaceContext, object.key("workspaceContext"));
        }
    }
#ifndef NDEBUG
    // A member added to the record and not written above would leave the
    // log without a word; every record a debug build logs checks for it.
    if (out != json::canonicalJson(record.toJson())) {
        throw std::logic_error("The audit record's text differs from its canonical JSON");
    }
#endif
    return out;
}

} // namespace quorvel::audit_text
