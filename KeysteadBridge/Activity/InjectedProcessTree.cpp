#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>

namespace quorvel {

namespace json = platform::json;

namespace {

std::optional<std::int32_t> optionalInt32(const json::Json& in, std::string_view key) {
    const std::optional<std::int64_t> value = json::optionalInt64(in, key);
    if (value && (*value < INT32_MIN || *value > INT32_MAX)) {
        throw json::JsonError(std::string(key), "out of range");
    }
    return value ? std::optional<std::int32_t>(static_cast<std::int32_t>(*value)) : std::nullopt;
}

std::int32_t requireInt32(const json::Json& in, std::string_view key) {
    if (json::isAbsent(in, key)) {
        (void)json::requireInt64(in, key);
    }
    return *optionalInt32(in, key);
}

void putStatus(json::Json& out, const char* key, const std::optional<std::int32_t>& status) {
    if (status) {
        out[key] = *status;
    }
}

std::string statusText(const std::optional<std::int32_t>& status) {
    return status ? std::to_string(*status) : std::string("-");
}

} // namespace

std::string processIdentityKey(std::int32_t pid, std::uint64_t startTime) {
    std::string key = std::to_string(pid);
    key += ':';
    key += std::to_string(startTime);
    return key;
}

InjectedProcessTreeNode InjectedProcessTreeNode::make(InjectedProcessTreeNode raw) {
    raw.executable = boundedText(raw.executable, 1024);
    raw.arguments = AgentCommandRedactor::redactedArguments(raw.arguments);
    return raw;
}

json::Json InjectedProcessTreeNode::toJson() const {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(id);
    out["runID"] = json::uuidValue(runID);
    out["pid"] = pid;
    out["ppid"] = ppid;
    out["startTime"] = startTime;
    json::putOptional(out, "executable", executable);
    out["arguments"] = arguments;
    out["depth"] = depth;
    out["firstSeenAt"] = json::iso8601Value(firstSeenAt);
    out["lastSeenAt"] = json::iso8601Value(lastSeenAt);
    putStatus(out, "exitStatus", exitStatus);
    return out;
}

InjectedProcessTreeNode InjectedProcessTreeNode::fromJson(const json::Json& in) {
    json::requireObject(in, "injected process tree node");
    InjectedProcessTreeNode node;
    node.id = json::requireUuid(in, "id");
    node.runID = json::requireUuid(in, "runID");
    node.pid = requireInt32(in, "pid");
    node.ppid = requireInt32(in, "ppid");
    node.startTime = json::requireUInt64(in, "startTime");
    node.executable = json::optionalString(in, "executable");
    node.arguments = json::requireStringArray(in, "arguments");
    node.depth = json::requireInt64(in, "depth");
    node.firstSeenAt = json::requireISO8601Date(in, "firstSeenAt");
    node.lastSeenAt = json::requireISO8601Date(in, "lastSeenAt");
    node.exitStatus = optionalInt32(in, "exitStatus");
    return node;
}

void sortInNodeOrder(std::vector<InjectedProcessTreeNode>& nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& left, const auto& right) {
        if (left.depth != right.depth) {
            return left.depth < right.depth;
        }
        if (left.firstSeenAt != right.firstSeenAt) {
            return left.firstSeenAt < right.firstSeenAt;
        }
        return left.pid < right.pid;
    });
}

InjectedProcessTreeRun InjectedProcessTreeRun::make(InjectedProcessTreeRun raw) {
    raw.rootExecutable = boundedText(raw.rootExecutable, 1024);
    raw.rootArguments = AgentCommandRedactor::redactedArguments(raw.rootArguments);
    raw.terminalSessionScope = boundedText(raw.terminalSessionScope, 1024);
    raw.workingDirectory = boundedText(raw.workingDirectory, 2048);
    raw.agentPlatform = boundedText(raw.agentPlatform, 512);
    return raw;
}

InjectedProcessTreeRun InjectedProcessTreeRun::started(
    std::int32_t rootPID, std::optional<std::string> rootExecutable, std::vector<std::string> rootArguments,
    std::optional<platform::Uuid> agentJITGrantID, std::optional<std::string> terminalSessionScope,
    std::optional<std::string> workingDirectory, std::optional<std::string> agentPlatform,
    platform::Date startedAt, std::uint64_t rootStartTime) {
    InjectedProcessTreeRun run;
    run.id = platform::Uuid::random();
    run.startedAt = startedAt;
    run.rootPID = rootPID;
    run.rootExecutable = rootExecutable;
    run.rootArguments = rootArguments;
    run.agentJITGrantID = agentJITGrantID;
    run.terminalSessionScope = std::move(terminalSessionScope);
    run.workingDirectory = std::move(workingDirectory);
    run.agentPlatform = std::move(agentPlatform);
    run = make(std::move(run));
    run.nodes.push_back(InjectedProcessTreeNode::make({.id = platform::Uuid::random(),
                                                       .runID = run.id,
                                                       .pid = rootPID,
                                                       .ppid = 0,
                                                       .startTime = rootStartTime,
                                                       .executable = std::move(rootExecutable),
                                                       .arguments = std::move(rootArguments),
                                                       .depth = 0,
                                                       .firstSeenAt = startedAt,
                                                       .lastSeenAt = startedAt,
                                                       .exitStatus = std::nullopt}));
    return run;
}

InjectedProcessTreeRun InjectedProcessTreeRun::finished(std::optional<std::int32_t> exitStatus,
                                                        platform::Date endedAt) const {
    InjectedProcessTreeRun run = *this;
    run.endedAt = endedAt;
    run.rootExitStatus = exitStatus;
    for (InjectedProcessTreeNode& node : run.nodes) {
        if (node.pid == rootPID && node.depth == 0) {
            node.exitStatus = exitStatus;
            node.lastSeenAt = endedAt;
            break;
        }
    }
    return run;
}

InjectedProcessTreeRun InjectedProcessTreeRun::cutShortAt(platform::Date foundAt) const {
    InjectedProcessTreeRun run = *this;
    run.endedAt = std::max(foundAt, startedAt);
    run.cutShort = true;
    return run;
}

std::vector<std::string> InjectedProcessTreeRun::persistenceSignature() const {
    std::vector<std::string> signature;
    signature.reserve(nodes.size() + 1);
    for (const InjectedProcessTreeNode& node : nodes) {
        signature.push_back(node.identityKey() + "|" + statusText(node.exitStatus));
    }
    signature.push_back("root|" + statusText(rootExitStatus));
    return signature;
}

json::Json InjectedProcessTreeRun::toJson() const {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(id);
    out["startedAt"] = json::iso8601Value(startedAt);
    if (endedAt) {
        out["endedAt"] = json::iso8601Value(*endedAt);
    }
    out["rootPID"] = rootPID;
    json::putOptional(out, "rootExecutable", rootExecutable);
    out["rootArguments"] = rootArguments;
    if (agentJITGrantID) {
        out["agentJITGrantID"] = json::uuidValue(*agentJITGrantID);
    }
    json::putOptional(out, "terminalSessionScope", terminalSessionScope);
    json::putOptional(out, "workingDirectory", workingDirectory);
    json::putOptional(out, "agentPlatform", agentPlatform);
    putStatus(out, "rootExitStatus", rootExitStatus);
    json::Json array = json::Json::array();
    for (const InjectedProcessTreeNode& node : nodes) {
        array.push_back(node.toJson());
    }
    out["nodes"] = std::move(array);
    if (processes) {
        out["processes"] = std::string(rawValue(*processes));
    }
    json::putOptional(out, "recordedBy", recordedBy);
    if (cutShort) {
        out["cutShort"] = true;
    }
    return out;
}

InjectedProcessTreeRun InjectedProcessTreeRun::fromJson(const json::Json& in) {
    json::requireObject(in, "injected process tree run");
    InjectedProcessTreeRun run;
    run.id = json::requireUuid(in, "id");
    run.startedAt = json::requireISO8601Date(in, "startedAt");
    run.endedAt = json::optionalISO8601Date(in, "endedAt");
    run.rootPID = requireInt32(in, "rootPID");
    run.rootExecutable = json::optionalString(in, "rootExecutable");
    run.rootArguments = json::requireStringArray(in, "rootArguments");
    run.agentJITGrantID = json::optionalUuid(in, "agentJITGrantID");
    run.terminalSessionScope = json::optionalString(in, "terminalSessionScope");
    run.workingDirectory = json::optionalString(in, "workingDirectory");
    run.agentPlatform = json::optionalString(in, "agentPlatform");
    run.rootExitStatus = optionalInt32(in, "rootExitStatus");
    run.nodes = json::readArrayMember(
        in, "nodes", [](const json::Json& node) { return InjectedProcessTreeNode::fromJson(node); });
    run.processes = json::optionalRawValue(in, "processes", &agentActivityCaptureFromRawValue);
    run.recordedBy = json::optionalString(in, "recordedBy");
    run.cutShort = json::optionalBool(in, "cutShort").value_or(false);
    return run;
}

} // namespace quorvel
