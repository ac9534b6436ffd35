/*
 * Turns audit records into the JSON that the log stores and signs and back again, and prepares a
 * record for the log by capping long caller texts and masking secrets. Capping and the question
 * whether it is needed share one walk, visitCallerTexts, which hands texts and lists to a visitor
 * that either edits them or only looks. Masking works on the full command and on the arguments of
 * the caller's parent and host processes, and gives back a record only when something changed.
 * Each toJson is paired with a fromJson reading the same keys, so the two have to change together.
 */
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

#include <array>
#include <string>
#include <vector>

namespace quorvel {

namespace json = platform::json;

namespace {

using Record = BridgeAuditRecord;

// Cut at a UTF-8 character boundary, so what is kept stays readable.
std::string capped(const std::string& text) {
    // The limit counts bytes, not characters; a text of exactly the limit is kept whole.
    if (text.size() <= Record::maximumCallerTextBytes) {
        return text;
    }
    // Room for the marker comes out of the limit, so a cut text with its marker never exceeds it
    // and a second capping leaves it alone. text[end] is the first byte dropped: if it is the
    // third byte of a three-byte character, end moves back by two and the whole character goes.
    std::size_t end = Record::maximumCallerTextBytes - Record::cutMarker.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end) + std::string(Record::cutMarker);
}

// The first entries and a last one that says how many were left out.
template <class Element, class Marker>
void capList(std::vector<Element>& list, Marker marker) {
    if (list.size() <= Record::maximumCallerListLength) {
        return;
    }
    // One place is kept for the closing entry, so a cut list has exactly the limit's length. A
    // list one entry over the limit loses two, and its closing entry says "2 more".
    const std::size_t kept = Record::maximumCallerListLength - 1;
    const std::size_t dropped = list.size() - kept;
    list.resize(kept);
    list.push_back(marker(std::string(Record::cutMarker) + " " + std::to_string(dropped) + " more"));
}

// Every text and list a caller supplies, walked for capping them and for
// asking whether any needs it, so that the two never disagree on which.
// `Visit` takes text(std::string&) and list(std::vector&, marker maker).
template <class Visit, class Text>
void visitOptional(Visit& visit, Text& text) {
    // An absent text is not handed to the visitor, so capping cannot turn it into an empty string.
    if (text) {
        visit.text(*text);
    }
}

// The texts that a caller and its relatives share.
template <class Visit, class Process>
void visitIdentity(Visit& visit, Process& process) {
    visit.text(process.processName);
    visitOptional(visit, process.bundleIdentifier);
    visitOptional(visit, process.signingTeamId);
    visitOptional(visit, process.signingIdentity);
}

template <class Visit, class Process>
void visitProcess(Visit& visit, Process& process) {
    visitIdentity(visit, process);
    visitOptional(visit, process.executablePath);
    if (process.arguments) {
        for (auto& argument : *process.arguments) {
            visit.text(argument);
        }
        // The list is visited after its texts, because a visitor may shorten it; the closing entry
        // it then adds is not visited as a text.
        visit.list(*process.arguments, [](std::string text) { return text; });
    }
}

template <class Visit, class Caller>
void visitCaller(Visit& visit, Caller& caller) {
    visitIdentity(visit, caller);
    visitOptional(visit, caller.controllingTerminal);
    // A further relative of the caller would need its place in this loop, or its texts would reach
    // the log uncapped.
    for (auto* relative : {&caller.parentProcess, &caller.hostProcess}) {
        if (*relative) {
            visitProcess(visit, **relative);
        }
    }
}

template <class Visit, class ProcessRef>
void visitProcessRef(Visit& visit, ProcessRef& process) {
    visit.text(process.name);
    visitOptional(visit, process.path);
}

template <class Visit, class Info>
void visitSSHAgent(Visit& visit, Info& info) {
    for (auto* process : {&info.peer, &info.instigator}) {
        if (*process) {
            visitProcessRef(visit, **process);
        }
    }
    for (auto& process : info.ancestry) {
        visitProcessRef(visit, process);
    }
    // The closing entry of a cut ancestry must itself be a process, so it carries the text as its
    // name, with pid 0 and no path.
    visit.list(info.ancestry, [](std::string text) {
        return SSHAgentProcessRef{0, std::move(text), std::nullopt};
    });
    visitOptional(visit, info.targetHost);
    visitOptional(visit, info.sessionScope);
}

// A new caller-supplied text or list belongs in this walk, which both cappedForLog and
// needsCapForLog follow. The record type is a template parameter so that one walk takes a mutable
// record for capping and a const one for searching.
template <class Visit, class AuditRecord>
void visitCallerTexts(Visit& visit, AuditRecord& record) {
    visit.text(record.itemId);
    visitOptional(visit, record.itemName);
    visit.text(record.approvedBy);
    if (record.caller) {
        visitCaller(visit, *record.caller);
    }
    visitOptional(visit, record.requestedCommand);
    visitOptional(visit, record.fullCommand);
    if (record.sshAgent) {
        visitSSHAgent(visit, *record.sshAgent);
    }
    visitOptional(visit, record.callerWorkingDirectory);
}

// Edits the record in place, so it must be given a copy that may change.
struct Capping {
    void text(std::string& text) {
        if (text.size() > Record::maximumCallerTextBytes) {
            text = capped(text);
        }
    }
    template <class Element, class Marker>
    void list(std::vector<Element>& list, Marker marker) {
        capList(list, marker);
    }
};

// Uses the same strict comparisons as the capping, so found is true just when capping would change
// something. The result is only ever raised, and the walk goes on to the end after a find.
struct OverCapSearch {
    bool found = false;
    void text(const std::string& text) { found = found || text.size() > Record::maximumCallerTextBytes; }
    template <class Element, class Marker>
    void list(const std::vector<Element>& list, Marker) {
        found = found || list.size() > Record::maximumCallerListLength;
    }
};

std::optional<SSHAgentProcessRef> optionalProcessRef(const Json& value, std::string_view key) {
    if (const Json* member = json::optionalObjectMember(value, key)) {
        return SSHAgentProcessRef::fromJson(*member);
    }
    return std::nullopt;
}

// An absent value gets no key at all, rather than a null. The entry hash covers the record's JSON,
// so an optional field added this way leaves the hashes of records without it as they were.
template <class Value>
void putOptionalRecord(Json& out, std::string_view key, const std::optional<Value>& value) {
    if (value) {
        out[key] = value->toJson();
    }
}

template <class Value>
std::optional<Value> optionalRecord(const Json& object, std::string_view key) {
    if (json::isAbsent(object, key)) {
        return std::nullopt;
    }
    // Reached only for a member that is present; one that is there but does not decode is not
    // treated as absent.
    return Value::fromJson(object.at(key));
}

} // namespace

Json SSHAgentProcessRef::toJson() const {
    Json out{{"pid", pid}, {"name", name}};
    json::putOptional(out, "path", path);
    return out;
}

SSHAgentProcessRef SSHAgentProcessRef::fromJson(const Json& value) {
    json::requireObject(value, "process");
    return {bridge_json::requireInt32(value, "pid"), json::requireString(value, "name"),
            json::optionalString(value, "path")};
}

Json SSHAgentAuditInfo::toJson() const {
    Json out = Json::object();
    putOptionalRecord(out, "peer", peer);
    putOptionalRecord(out, "instigator", instigator);
    Json list = Json::array();
    for (const auto& process : ancestry) {
        list.push_back(process.toJson());
    }
    // Written even when empty, since fromJson requires the array.
    out["ancestry"] = std::move(list);
    json::putOptional(out, "targetHost", targetHost);
    json::putOptional(out, "sessionScope", sessionScope);
    return out;
}

SSHAgentAuditInfo SSHAgentAuditInfo::fromJson(const Json& value) {
    json::requireObject(value, "sshAgent");
    SSHAgentAuditInfo info;
    info.peer = optionalProcessRef(value, "peer");
    info.instigator = optionalProcessRef(value, "instigator");
    for (const Json& process : json::requireArray(value, "ancestry")) {
        info.ancestry.push_back(SSHAgentProcessRef::fromJson(process));
    }
    info.targetHost = json::optionalString(value, "targetHost");
    info.sessionScope = json::optionalString(value, "sessionScope");
    return info;
}

// The capped texts go into a copy; the record itself keeps them in full.
BridgeAuditRecord BridgeAuditRecord::cappedForLog() const {
    BridgeAuditRecord record = *this;
    Capping capping;
    visitCallerTexts(capping, record);
    return record;
}

// Lets a caller find out without copying the record whether cappedForLog would change it.
bool BridgeAuditRecord::needsCapForLog() const {
    OverCapSearch search;
    visitCallerTexts(search, *this);
    return search.found;
}

// No value means that nothing needed masking and the record can be logged as it stands; it does
// not signal a failure.
std::optional<BridgeAuditRecord> BridgeAuditRecord::maskedForLog(const InjectedValues& injected) const {
    const auto hasArguments = [](const std::optional<ParentProcessInfo>& process) {
        return process && process->arguments && !process->arguments->empty();
    };
    // With no full command and no process arguments there is nothing to examine, and no text is
    // copied.
    if (!fullCommand &&
        !(caller && (hasArguments(caller->parentProcess) || hasArguments(caller->hostProcess)))) {
        return std::nullopt;
    }
    // A text that carries nothing to mask is kept to the byte, as the
    // chains of earlier logs were signed; the record is copied only when
    // something is.
    std::optional<std::optional<std::string>> command;
    // The outer optional tells whether fullCommand is to be replaced, the inner one is its new
    // value. In this function "command" names this local and not the record's own member.
    if (fullCommand) {
        std::string text = *fullCommand;
        const bool held = injected.mask(text);
        std::vector<std::string> words;
        // Splits at runs of whitespace and pays no heed to quotes: "run  'a b'" gives run, 'a and
        // b'. The words serve only to decide whether anything needs redacting; the replacement is
        // made from the whole text.
        for (std::size_t at = text.find_first_not_of(" \t\n\v\f\r"); at != std::string::npos;) {
            const std::size_t end = text.find_first_of(" \t\n\v\f\r", at);
            words.emplace_back(text, at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? end : text.find_first_not_of(" \t\n\v\f\r", end);
        }
        // A masked injected value is reason enough to replace the command, even if the redactor
        // finds nothing more. The text passed on is the masked one, so the value does not come
        // back.
        if (held || AgentCommandRedactor::redact(words).redactedAny) {
            command = AgentCommandRedactor::redactedCommand(text);
        }
    }
    // Slot 0 is the parent and slot 1 the host; the array of processes below and the assignments
    // at the end rely on that order.
    std::array<std::optional<std::vector<std::string>>, 2> processArguments;
    if (caller) {
        const std::array<const std::optional<ParentProcessInfo>*, 2> processes{&caller->parentProcess,
                                                                               &caller->hostProcess};
        for (std::size_t index = 0; index < processes.size(); ++index) {
            const auto& process = *processes[index];
            if (!process || !process->arguments) {
                continue;
            }
            std::vector<std::string> arguments = *process->arguments;
            bool held = false;
            for (std::string& argument : arguments) {
                // The call to mask stands first so that it runs for every argument. The other way
                // round, the first hit would short-circuit the rest and leave later arguments
                // unmasked.
                held = injected.mask(argument) || held;
            }
            // Redaction sees the whole list after masking, so its result carries both changes and
            // can replace the arguments even when only masking found something.
            AgentCommandRedactor::Redaction redaction = AgentCommandRedactor::redact(arguments);
            if (held || redaction.redactedAny) {
                processArguments[index] = std::move(redaction.arguments);
            }
        }
    }
    if (!command && !processArguments[0] && !processArguments[1]) {
        return std::nullopt;
    }
    BridgeAuditRecord record = *this;
    if (command) {
        record.fullCommand = std::move(*command);
    }
    // The dereferences hold because a slot is filled only when the caller, that process and its
    // arguments are present, and the copy has the same ones.
    if (processArguments[0]) {
        record.caller->parentProcess->arguments = std::move(*processArguments[0]);
    }
    if (processArguments[1]) {
        record.caller->hostProcess->arguments = std::move(*processArguments[1]);
    }
    return record;
}

Json BridgeAuditRecord::toJson() const {
    Json out = Json::object();
    putOptionalRecord(out, "mcpManagementEvent", mcpManagementEvent);
    putOptionalRecord(out, "mcpHTTPEvent", mcpHTTPEvent);
    putOptionalRecord(out, "mcpHTTPGrantEvent", mcpHTTPGrantEvent);
    // command, itemId, approvedBy and timestamp are written for every record, and fromJson
    // requires them.
    out["command"] = rawValue(command);
    out["itemId"] = itemId;
    json::putOptional(out, "itemName", itemName);
    out["approvedBy"] = approvedBy;
    out["timestamp"] = json::iso8601Value(timestamp);
    putOptionalRecord(out, "caller", caller);
    json::putOptional(out, "requestedCommand", requestedCommand);
    json::putOptional(out, "fullCommand", fullCommand);
    bridge_json::putOptionalUuid(out, "agentJITGrantID", agentJITGrantID);
    bridge_json::putOptionalUuid(out, "terminalPairingID", terminalPairingID);
    putOptionalRecord(out, "agentRuntimeContext", agentRuntimeContext);
    putOptionalRecord(out, "workspaceContext", workspaceContext);
    putOptionalRecord(out, "environmentScope", environmentScope);
    putOptionalRecord(out, "sshAgent", sshAgent);
    putOptionalRecord(out, "sshJIT", sshJIT);
    json::putOptional(out, "callerWorkingDirectory", callerWorkingDirectory);
    return out;
}

BridgeAuditRecord BridgeAuditRecord::fromJson(const Json& value) {
    json::requireObject(value, "record");
    BridgeAuditRecord record;
    record.mcpManagementEvent = optionalRecord<MCPManagementAuditEvent>(value, "mcpManagementEvent");
    record.mcpHTTPEvent = optionalRecord<MCPHTTPActivityEvent>(value, "mcpHTTPEvent");
    record.mcpHTTPGrantEvent = optionalRecord<MCPHTTPGrantAuditEvent>(value, "mcpHTTPGrantEvent");
    // The command is stored by its raw value, so the mapping has to go on knowing the values that
    // existing logs hold, or their entries no longer decode.
    record.command = json::requireRawValue(value, "command", bridgeRequestTypeFromRawValue);
    record.itemId = json::requireString(value, "itemId");
    record.itemName = json::optionalString(value, "itemName");
    record.approvedBy = json::requireString(value, "approvedBy");
    record.timestamp = json::requireISO8601Date(value, "timestamp");
    record.caller = optionalRecord<CallerIdentity>(value, "caller");
    record.requestedCommand = json::optionalString(value, "requestedCommand");
    record.fullCommand = json::optionalString(value, "fullCommand");
    record.agentJITGrantID = json::optionalUuid(value, "agentJITGrantID");
    record.terminalPairingID = json::optionalUuid(value, "terminalPairingID");
    record.agentRuntimeContext = optionalRecord<AgentRuntimeContext>(value, "agentRuntimeContext");
    record.workspaceContext = optionalRecord<WorkspaceRuntimeContext>(value, "workspaceContext");
    record.environmentScope = optionalRecord<EnvironmentAccessScope>(value, "environmentScope");
    record.sshAgent = optionalRecord<SSHAgentAuditInfo>(value, "sshAgent");
    record.sshJIT = optionalRecord<SSHJITAuditInfo>(value, "sshJIT");
    record.callerWorkingDirectory = json::optionalString(value, "callerWorkingDirectory");
    return record;
}

} // namespace quorvel
