/*
 * Builds the records of an injected command and its processes, and turns them into JSON, back
 * again, and into one journal line. `started` makes a run with its root node, `finished` and
 * `cutShortAt` return ended copies, and the `make` functions bound and redact text on the way in.
 * Two field tables drive `toJson`, `fromJson` and the key order of `journalLine`; the flags
 * outside them are handled by hand in those places. `journalLine` masks installed values in the
 * JSON object before it becomes text.
 */
#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentInjectedValueMask.hpp"
#include "KeysteadWire/Coding/RecordFields.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvel {

namespace json = platform::json;

namespace {

// Process identifiers and exit statuses: any integer outside 32 bits is
// refused.
struct Int32 {
    static json::Json encode(std::int32_t value) { return value; }
    static std::optional<std::int32_t> optional(const json::Json& in, std::string_view key) {
        const std::optional<std::int64_t> value = json::optionalInt64(in, key);
        // Checked while the value is still 64 bits wide: the cast below would turn 4294967297 into
        // 1 and name another process.
        if (value && (*value < INT32_MIN || *value > INT32_MAX)) {
            throw json::JsonError(std::string(key), "out of range");
        }
        return value ? std::optional<std::int32_t>(static_cast<std::int32_t>(*value)) : std::nullopt;
    }
    static std::int32_t require(const json::Json& in, std::string_view key) {
        // Leaves the complaint about an absent key to `requireInt64`, so that the result of
        // `optional` is dereferenced for a key that is there.
        if (json::isAbsent(in, key)) {
            (void)json::requireInt64(in, key);
        }
        return *optional(in, key);
    }
};

struct Unsigned {
    static json::Json encode(std::uint64_t value) { return value; }
    static std::uint64_t require(const json::Json& in, std::string_view key) {
        return json::requireUInt64(in, key);
    }
};

using Capture = record_fields::StoredRawValue<AgentActivityCapture, agentActivityCaptureFromRawValue>;
using record_fields::codedBy;
using record_fields::field;
using Node = InjectedProcessTreeNode;
using Run = InjectedProcessTreeRun;

// The order of the entries is also the order of the keys in the journal line, and the key strings
// are what reading looks for, so renaming one cuts off records already written.
const auto nodeFields = std::make_tuple(
    field("id", &Node::id), field("runID", &Node::runID), codedBy<Int32>(field("pid", &Node::pid)),
    codedBy<Int32>(field("ppid", &Node::ppid)), codedBy<Unsigned>(field("startTime", &Node::startTime)),
    field("executable", &Node::executable), field("arguments", &Node::arguments),
    field("depth", &Node::depth), field("firstSeenAt", &Node::firstSeenAt),
    field("lastSeenAt", &Node::lastSeenAt), codedBy<Int32>(field("exitStatus", &Node::exitStatus)));

// `cutShort` and `recordsIncomplete` are not in the list: each is written
// only when true, which the list cannot say of a plain flag, and read after
// the others.
const auto runFields = std::make_tuple(
    field("id", &Run::id), field("startedAt", &Run::startedAt), field("endedAt", &Run::endedAt),
    codedBy<Int32>(field("rootPID", &Run::rootPID)), field("rootExecutable", &Run::rootExecutable),
    field("rootArguments", &Run::rootArguments), field("agentJITGrantID", &Run::agentJITGrantID),
    field("terminalSessionScope", &Run::terminalSessionScope),
    field("workingDirectory", &Run::workingDirectory), field("agentPlatform", &Run::agentPlatform),
    codedBy<Int32>(field("rootExitStatus", &Run::rootExitStatus)),
    codedBy<record_fields::RecordList<Node>>(field("nodes", &Run::nodes)),
    codedBy<Capture>(field("processes", &Run::processes)), field("recordedBy", &Run::recordedBy));

// The result holds views, not copies, so the key texts must outlive it; the callers pass tables
// and literals that last as long as the program.
template <typename Fields>
std::vector<std::string_view> keysOf(const Fields& fields, std::initializer_list<std::string_view> flags) {
    std::vector<std::string_view> keys;
    std::apply([&](const auto&... each) { (keys.push_back(each.key), ...); }, fields);
    keys.insert(keys.end(), flags);
    return keys;
}

// An object's compact text with its keys in `order` (a key it lacks is
// left out), slashes escaped as every journal writes them.
std::string orderedText(const json::Json& object, const std::vector<std::string_view>& order,
                        const std::function<std::string(std::string_view, const json::Json&)>& valueText) {
    std::string text = "{";
    // The loop runs over `order`, not over the object, so a key that `order` lacks is dropped
    // silently. A new flag must therefore go into `toJson` and also into the key list in
    // `journalLine`.
    for (const std::string_view key : order) {
        const auto found = object.find(key);
        if (found == object.end()) {
            continue;
        }
        // Tests what was written, not the position in `order`: for a, b, c with a absent the text
        // is {"b":2,"c":3}, without a leading comma.
        if (text.size() > 1) {
            text += ',';
        }
        text += std::string(json::dumpEscapingSlashes(json::Json(std::string(key))).view());
        text += ':';
        text += valueText(key, *found);
    }
    return text + "}";
}

std::string compact(const json::Json& value) {
    return std::string(json::dumpEscapingSlashes(value).view());
}

// The dash keeps a process without a status apart from one with status 0.
std::string statusText(const std::optional<std::int32_t>& status) {
    return status ? std::to_string(*status) : std::string("-");
}

} // namespace

// PID 42 started at 1700000000 gives "42:1700000000". A start time not known yet gives "42:0",
// which differs from the key of the same process once sampled; InjectedProcessTreeMerger::apply
// bridges that for the root.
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

// `outlivedCommand`, like a run's `cutShort`, is written only when true.
json::Json InjectedProcessTreeNode::toJson() const {
    json::Json out = record_fields::encode(*this, nodeFields);
    if (outlivedCommand) {
        out["outlivedCommand"] = true;
    }
    return out;
}

InjectedProcessTreeNode InjectedProcessTreeNode::fromJson(const json::Json& in) {
    auto node = record_fields::decode<InjectedProcessTreeNode>(in, "injected process tree node", nodeFields);
    node.outlivedCommand = json::optionalBool(in, "outlivedCommand").value_or(false);
    return node;
}

// The root, at depth 0, comes first. Processes first seen in one look share that time, so the pid
// decides between them: siblings 101 and 90 end up as 90, 101. Nodes equal in all three keep the
// order they had.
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

// Leaves `nodes` alone; those are cleaned one by one in InjectedProcessTreeNode::make.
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
    // The run is cleaned before it has nodes. The root node gets the raw executable and arguments,
    // which is why they were copied above and not moved, and cleans them itself. `make` keeps the
    // id, which the node takes as its `runID`.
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

// Works on a copy. A given status replaces the 0 the merger sets when the root has gone from the
// samples; an absent one clears it.
InjectedProcessTreeRun InjectedProcessTreeRun::finished(std::optional<std::int32_t> exitStatus,
                                                        platform::Date endedAt) const {
    InjectedProcessTreeRun run = *this;
    run.endedAt = endedAt;
    run.rootExitStatus = exitStatus;
    for (InjectedProcessTreeNode& node : run.nodes) {
        // The depth is tested too, so that a descendant with the same pid is not taken for the
        // root. Other nodes keep their status.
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
    // The end must not precede the start: with a start at 12:05 and a clock that reads 12:03 when
    // the cut is found, the run ends at 12:05.
    run.endedAt = std::max(foundAt, startedAt);
    run.cutShort = true;
    return run;
}

// Times, executables and arguments are left out, so a look that only moves `lastSeenAt` gives an
// equal signature, while "42:1700000000|-" becoming "42:1700000000|0" does not. A fork that has
// since started its program does not show here either; the merger reports it in
// `startedProgramNodes`.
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
    json::Json out = record_fields::encode(*this, runFields);
    if (cutShort) {
        out["cutShort"] = true;
    }
    if (recordsIncomplete) {
        out["recordsIncomplete"] = true;
    }
    return out;
}

InjectedProcessTreeRun InjectedProcessTreeRun::fromJson(const json::Json& in) {
    auto run = record_fields::decode<InjectedProcessTreeRun>(in, "injected process tree run", runFields);
    run.cutShort = json::optionalBool(in, "cutShort").value_or(false);
    run.recordsIncomplete = json::optionalBool(in, "recordsIncomplete").value_or(false);
    return run;
}

std::string InjectedProcessTreeRun::journalLine() const {
    static const std::vector<std::string_view> runOrder =
        keysOf(runFields, {"cutShort", "recordsIncomplete"});
    static const std::vector<std::string_view> nodeOrder = keysOf(nodeFields, {"outlivedCommand"});
    json::Json object = toJson();
    // Must come before the text is made: there a quote or slash inside a value is escaped, and the
    // value would no longer look as it was installed.
    AgentInjectedValueMask::maskStringsInstalled(object);
    std::string line = orderedText(object, runOrder, [](std::string_view key, const json::Json& value) {
        // The nodes need their own key order, so they are written by hand; other values go out as
        // the JSON library orders them.
        if (key != "nodes" || !value.is_array()) {
            return compact(value);
        }
        std::string nodes = "[";
        for (const json::Json& node : value) {
            nodes += (nodes.size() > 1 ? "," : "");
            nodes += node.is_object()
                         ? orderedText(node, nodeOrder,
                                       [](std::string_view, const json::Json& v) { return compact(v); })
                         : compact(node);
        }
        return nodes + "]";
    });
    // Line breaks inside strings are escaped in JSON, so this newline is the single one and ends
    // the record.
    return line + "\n";
}

} // namespace quorvel
