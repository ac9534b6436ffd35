#include "KeysteadBridge/Findings/AgentCommandFindingDetector.hpp"

#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"
#include "Platform/Files/InParts.hpp"
#include "Platform/Files/PathComponent.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <unordered_map>

namespace quorvel {

namespace fs = std::filesystem;
using platform::Date;
using platform::Uuid;

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

template <class Set>
bool isOneOf(std::string_view text, const Set& set) {
    return std::find(std::begin(set), std::end(set), text) != std::end(set);
}

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> set) {
    return isOneOf<std::initializer_list<std::string_view>>(text, set);
}

std::string lowerLastComponent(std::string_view path) {
    return platform::text::lowercased(platform::paths::lastPathComponent(path));
}

// lexically_normal without a trailing slash; the root stays "/".
std::string standardized(const fs::path& path) {
    std::string out = path.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

std::string standardized(const std::string& path) {
    return platform::paths::isPlainAbsolutePath(path) ? path : standardized(fs::path(path));
}

std::string absoluteStandardized(const std::string& path) {
    // A plain absolute path is its own absolute, standardised form; ten
    // thousand grants' folders are asked for it on every call.
    if (platform::paths::isPlainAbsolutePath(path)) {
        return path;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return standardized(error ? fs::path(path) : absolute);
}

// Links resolved as far as the path exists, then standardised.
std::string resolvedDirectory(const std::string& path) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return standardized(error ? fs::path(path) : resolved);
}

std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& value) {
    return nonEmptyTrimmed(value);
}

bool isActiveAt(const AgentJITGrant& grant, Date at) {
    return !grant.revokedAt && at < grant.expiresAt;
}

// The journals and the grant keep their times to the instant: a command is
// after the end when it was recorded at or after it. A line written with
// whole seconds alone reads as the start of its second, so none of the
// second the grant ended in, which may have run before the end, is taken
// for one that came after it.
bool hasEndedAt(const AgentJITGrant& grant, Date at) {
    return (grant.revokedAt && at >= *grant.revokedAt) || at >= grant.expiresAt;
}

bool isPathInside(const std::string& path, const std::string& root) {
    // Plain absolute paths compare as text: the root's parts, then a slash.
    if (platform::paths::isPlainAbsolutePath(path) && platform::paths::isPlainAbsolutePath(root)) {
        return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
    }
    const fs::path p(path);
    const fs::path r(root);
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (pi == p.end() || *pi != *ri) {
            return false;
        }
    }
    return true;
}

// Most texts have nothing to take off: plain ASCII at both ends that is
// neither white space nor a quote, and valid throughout, so quoteTrimmed
// gives them back unchanged.
bool trimsToItself(std::string_view text) {
    const auto keeps = [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f && c != '"' &&
               c != '\'';
    };
    return !text.empty() && keeps(text.front()) && keeps(text.back()) && platform::text::isValidUTF8(text);
}

std::optional<std::string> resolvedActivityPath(const std::string& path,
                                                const std::optional<std::string>& base) {
    const std::optional<std::string> trimmed = AgentCommandFindingDetector::quoteTrimmed(path);
    if (!trimmed) {
        return std::nullopt;
    }
    if (trimmed->front() == '/') {
        return standardized(*trimmed);
    }
    const std::optional<std::string> directory =
        AgentCommandFindingDetector::normalizedWorkingDirectory(base);
    if (!directory) {
        return absoluteStandardized(*trimmed);
    }
    return standardized(fs::path(*directory) / *trimmed);
}

} // namespace

namespace AgentSecretPathPolicy {

bool isEnvironmentFileName(std::string_view name) {
    if (name != ".env" && name.substr(0, 5) != ".env.") {
        return false;
    }
    for (std::string_view suffix : {".example", ".sample", ".template", ".dist"}) {
        if (endsWith(name, suffix)) {
            return false;
        }
    }
    return true;
}

namespace {

// The name a path ends in, lower-cased: a short plain ASCII name, as nearly
// every journal path has, in `buffer` without taking memory (the detector
// asks this of each of a hundred thousand file events); any other in
// `held`, by the Unicode mapping.
std::string_view lowerName(std::string_view path, std::array<char, 64>& buffer, std::string& held) {
    std::string_view name = path;
    while (name.size() > 1 && name.back() == '/') {
        name.remove_suffix(1);
    }
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos && name.size() > 1) {
        name.remove_prefix(slash + 1);
    }
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii || name.size() > buffer.size()) {
        held = lowerLastComponent(path);
        return held;
    }
    std::transform(name.begin(), name.end(), buffer.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return {buffer.data(), name.size()};
}

} // namespace

bool isSecretPath(std::string_view path) {
    std::array<char, 64> buffer;
    std::string held;
    const std::string_view name = lowerName(path, buffer, held);
    return isEnvironmentFileName(name) || name == ".envrc" || name == ".netrc" || endsWith(name, ".pem") ||
           endsWith(name, ".p12") || endsWith(name, ".pfx") ||
           isOneOf(name, {"id_rsa", "id_ed25519", "id_ecdsa"});
}

} // namespace AgentSecretPathPolicy

namespace AgentCommandFindingDetector {

namespace {

constexpr std::array<std::string_view, 4> secretReadVerbs{"get", "read", "load", "inject"};
constexpr std::array<std::string_view, 2> environmentPrintCommands{"env", "printenv"};
constexpr std::array<std::string_view, 8> fileReaderCommands{"bat",  "cat",    "head", "less",
                                                             "more", "source", "tail", "type"};

bool isSecretReadVerb(const std::string& word) {
    return isOneOf(platform::text::lowercased(word), secretReadVerbs);
}

bool readsSecretThroughTool(const std::vector<std::string>& tokens) {
    return tokens.size() >= 2 && isSecretReadVerb(tokens[1]);
}

// Grants are looked up by identifier a hundred thousand times a call: the
// identifier's two halves mixed in one multiplication spread as well as a
// byte-by-byte hash for random identifiers, and for counted ones too.
struct IdHash {
    std::size_t operator()(const Uuid& id) const noexcept {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        std::memcpy(&high, id.bytes.data(), sizeof high);
        std::memcpy(&low, id.bytes.data() + sizeof high, sizeof low);
        const std::uint64_t mixed = (high ^ (low * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
        return static_cast<std::size_t>(mixed ^ (mixed >> 31));
    }
};
template <class Value>
using ByID = std::unordered_map<Uuid, Value, IdHash>;

// Oldest first, equal times in the order given. Journals are written in
// time order, so the list is mostly in order already and is left as it is,
// without the buffer a stable sort takes.
template <class Pointer>
void inTimeOrder(std::vector<Pointer>& list) {
    const auto earlier = [](const Pointer left, const Pointer right) {
        return left->recordedAt < right->recordedAt;
    };
    if (!std::is_sorted(list.begin(), list.end(), earlier)) {
        std::stable_sort(list.begin(), list.end(), earlier);
    }
}

// What the attribution compares of an event, worked out once per detector
// call rather than once per grant.
struct EventFacts {
    std::optional<std::string> platform;
    std::optional<std::string> sessionID, turnID, agentID, toolUseID;
    std::optional<std::string> terminalSessionScope;
    std::optional<std::string> workingDirectory; // standardised
    std::optional<std::string> commandKey;
    std::string identityKey;
    std::optional<std::string> clientPlatform;
    // The event's command read as a direct secret read, or as one that can
    // show the environment; asked of each event a grant names.
    bool directSecretRead = false;
    bool environmentExposure = false;

    // `directories` keeps the working folders standardised so far: a
    // history names the same few folders again and again.
    explicit EventFacts(const AgentCommandEvent& event,
                        std::unordered_map<std::string, std::string>* directories = nullptr)
        : platform(normalizedAgentPlatform(event.agentPlatform)), sessionID(trimmedNonEmpty(event.sessionID)),
          turnID(trimmedNonEmpty(event.turnID)), agentID(trimmedNonEmpty(event.agentID)),
          toolUseID(trimmedNonEmpty(event.toolUseID)),
          terminalSessionScope(quoteTrimmed(event.terminalSessionScope)),
          commandKey(quoteTrimmed(event.command)), identityKey(commandIdentityKey(event)),
          clientPlatform(normalizedClientPlatform(event.agentPlatform)),
          directSecretRead(isDirectSecretReadCommand(event)),
          environmentExposure(isEnvironmentExposureCommand(event)) {
        if (const std::optional<std::string> directory = quoteTrimmed(event.workingDirectory)) {
            if (directories == nullptr) {
                workingDirectory = absoluteStandardized(*directory);
            } else {
                auto [known, added] = directories->try_emplace(*directory);
                if (added) {
                    known->second = absoluteStandardized(*directory);
                }
                workingDirectory = known->second;
            }
        }
    }

    using Hooks = std::vector<const AgentCommandEvent*>;
    // Filled by lookUp, for the facts of the call's own events before the
    // passes and for any other when first asked.
    mutable const Hooks* commandHooks = nullptr;
    mutable const Hooks* identityHooks = nullptr;
    mutable bool lookedUp = false;

    void lookUp(const HookEventIndex& index) const {
        if (commandKey) {
            if (const auto found = index.byCommand.find(*commandKey); found != index.byCommand.end()) {
                commandHooks = &found->second;
            }
        }
        if (const auto found = index.byIdentity.find(identityKey); found != index.byIdentity.end()) {
            identityHooks = &found->second;
        }
        lookedUp = true;
    }
};

// The same of a grant's key, once per grant.
struct KeyFacts {
    const GrantMatchKey& key;
    std::optional<std::string> platform;
    std::optional<std::string> sessionID, turnID, agentID, toolUseID;

    explicit KeyFacts(const GrantMatchKey& key)
        : key(key), platform(normalizedAgentPlatform(key.contextPlatform)),
          sessionID(trimmedNonEmpty(key.contextSessionID)), turnID(trimmedNonEmpty(key.contextTurnID)),
          agentID(trimmedNonEmpty(key.contextAgentID)), toolUseID(trimmedNonEmpty(key.contextToolUseID)) {}
};

// The facts of the events of one call, by position, made once and then only
// read, so that every part of the call shares one table; an event from
// elsewhere gets its facts made when asked.
class FactsTable {
public:
    // The facts of a few thousand commands are made in parts at once, each
    // with its own folders; the hook events that may corroborate each
    // event are looked up with them.
    FactsTable(const std::vector<AgentCommandEvent>& events, const HookEventIndex& hooks) : events_(events) {
        const std::size_t parts = platform::partsFor(events.size(), 1024, 4);
        std::vector<std::vector<EventFacts>> made(parts);
        platform::runInParts(parts, [&](std::size_t part) {
            const std::size_t begin = events.size() * part / parts;
            const std::size_t end = events.size() * (part + 1) / parts;
            std::unordered_map<std::string, std::string> directories;
            made[part].reserve(end - begin);
            for (std::size_t position = begin; position < end; ++position) {
                made[part].emplace_back(events[position], &directories).lookUp(hooks);
            }
        });
        facts_.reserve(events.size());
        for (std::vector<EventFacts>& run : made) {
            std::move(run.begin(), run.end(), std::back_inserter(facts_));
        }
        for (std::size_t position = 0; position < events.size(); ++position) {
            const EventFacts& facts = facts_[position];
            if (events[position].agentJITGrantID) {
                byGrant_[*events[position].agentJITGrantID].push_back(position);
            }
            for (const auto& [map, value] :
                 {std::pair{&bySession_, &facts.sessionID}, std::pair{&byTurn_, &facts.turnID},
                  std::pair{&byAgent_, &facts.agentID}, std::pair{&byToolUse_, &facts.toolUseID},
                  std::pair{&byScope_, &facts.terminalSessionScope}}) {
                if (*value) {
                    (*map)[**value].push_back(position);
                }
            }
        }
    }
    // The positions of the events that can belong to the key at all: those
    // naming its grant, sharing one of its context's identifiers, or its
    // terminal scope; ascending, each once. Every other event fails all
    // three rules, so a grant looks at these alone.
    std::vector<std::size_t> candidatesFor(const KeyFacts& key) const {
        std::vector<std::size_t> positions;
        const auto add = [&](const auto& map, const auto& value) {
            if (!value) {
                return;
            }
            if (const auto found = map.find(*value); found != map.end()) {
                positions.insert(positions.end(), found->second.begin(), found->second.end());
            }
        };
        add(byGrant_, std::optional(key.key.id));
        if (key.platform) {
            add(bySession_, key.sessionID);
            if (key.key.isMCPContext) {
                add(byTurn_, key.turnID);
                add(byAgent_, key.agentID);
                add(byToolUse_, key.toolUseID);
            }
        }
        add(byScope_, key.key.sessionScope);
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        return positions;
    }
    const AgentCommandEvent& event(std::size_t position) const { return events_[position]; }

    const EventFacts& of(const AgentCommandEvent& event) const {
        if (!events_.empty() && &event >= events_.data() && &event < events_.data() + events_.size()) {
            return facts_[static_cast<std::size_t>(&event - events_.data())];
        }
        const std::lock_guard lock(scratchLock_);
        return scratch_.emplace_back(event);
    }

private:
    using Positions = std::unordered_map<std::string, std::vector<std::size_t>>;
    const std::vector<AgentCommandEvent>& events_;
    std::vector<EventFacts> facts_;
    ByID<std::vector<std::size_t>> byGrant_;
    Positions bySession_, byTurn_, byAgent_, byToolUse_, byScope_;
    // Kept whole, so that facts handed out stay valid; parts of a call may
    // ask at once.
    mutable std::list<EventFacts> scratch_;
    mutable std::mutex scratchLock_;
};

// The agent context's identifiers compared pair by pair (an MCP proxy
// context) or by session.
bool contextMatches(const EventFacts& event, const KeyFacts& key) {
    if (!event.platform || !key.platform || *event.platform != *key.platform) {
        return false;
    }
    if (!key.key.isMCPContext) {
        return event.sessionID && key.sessionID && *event.sessionID == *key.sessionID;
    }
    const std::pair<const std::optional<std::string>*, const std::optional<std::string>*> pairs[] = {
        {&event.sessionID, &key.sessionID},
        {&event.turnID, &key.turnID},
        {&event.agentID, &key.agentID},
        {&event.toolUseID, &key.toolUseID},
    };
    bool compared = false;
    for (const auto& [left, right] : pairs) {
        if (!*left || !*right) {
            continue;
        }
        if (**left != **right) {
            return false;
        }
        compared = true;
    }
    return compared;
}

bool terminalAndFolderMatch(const EventFacts& event, const GrantMatchKey& key) {
    if (!event.terminalSessionScope || !key.sessionScope ||
        *event.terminalSessionScope != *key.sessionScope) {
        return false;
    }
    if (!event.workingDirectory || !key.workingDirectory ||
        *event.workingDirectory == *key.workingDirectory) {
        return true;
    }
    const std::string eventDirectory = resolvedDirectory(*event.workingDirectory);
    const std::string grantDirectory = resolvedDirectory(*key.workingDirectory);
    if (eventDirectory == grantDirectory) {
        return true;
    }
    std::error_code error;
    return fs::exists(fs::path(grantDirectory) / ".quorvel" / "workspace.json", error) &&
           WorkspaceAuthority::validatedRoot(grantDirectory, eventDirectory).has_value();
}

bool belongs(const AgentCommandEvent& event, const EventFacts& facts, const KeyFacts& key) {
    return event.agentJITGrantID == key.key.id || contextMatches(facts, key) ||
           terminalAndFolderMatch(facts, key.key);
}

bool corroborated(const AgentCommandEvent& event, const KeyFacts& key, const HookEventIndex& index,
                  const FactsTable& table) {
    const EventFacts& facts = table.of(event);
    if (!facts.lookedUp) {
        facts.lookUp(index);
    }
    const auto window = std::chrono::duration_cast<platform::Date::duration>(
        std::chrono::duration<double>(hookCorroborationWindow));
    const auto within = [&](const EventFacts::Hooks* candidates) {
        if (candidates == nullptr) {
            return false;
        }
        // The candidates are oldest first: only those within the window are
        // looked at.
        auto candidate = std::lower_bound(candidates->begin(), candidates->end(), event.recordedAt - window,
                                          [](const AgentCommandEvent* hook, platform::Date earliest) {
                                              return hook->recordedAt < earliest;
                                          });
        for (; candidate != candidates->end() && (*candidate)->recordedAt <= event.recordedAt + window;
             ++candidate) {
            if (belongs(**candidate, table.of(**candidate), key)) {
                return true;
            }
        }
        return false;
    };
    return within(facts.commandHooks) || within(facts.identityHooks);
}

// hasHookCapableClient with the event's own platform already normalised.
bool hookCapable(const EventFacts& event, const AgentJITGrant& grant) {
    if (event.clientPlatform) {
        return isOneOf(*event.clientPlatform, {"claude-code", "copilot", "antigravity"});
    }
    AgentCommandEvent withoutPlatform;
    return hasHookCapableClient(withoutPlatform, grant);
}

// Oldest first, ties by id, without moving whole findings while sorting.
void sortFindings(std::vector<AgentCommandFinding>& findings) {
    // The command pass gives them in time order: often nothing is left to
    // move.
    if (std::is_sorted(findings.begin(), findings.end(), AgentCommandFinding::isOrderedBefore)) {
        return;
    }
    std::vector<std::size_t> order(findings.size());
    for (std::size_t index = 0; index < order.size(); ++index) {
        order[index] = index;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
        return AgentCommandFinding::isOrderedBefore(findings[left], findings[right]);
    });
    std::vector<AgentCommandFinding> sorted;
    sorted.reserve(findings.size());
    for (const std::size_t index : order) {
        sorted.push_back(std::move(findings[index]));
    }
    findings = std::move(sorted);
}

// Lists each in order already, merged into one in that order, as a stable
// sort of them one after another would give it: neighbouring lists merged
// pairwise take far fewer comparisons than a sort of the whole, and each
// finding is moved once.
std::vector<AgentCommandFinding> mergedInOrder(std::vector<std::vector<AgentCommandFinding>> lists) {
    std::vector<AgentCommandFinding*> order;
    std::vector<std::size_t> ends;
    for (std::vector<AgentCommandFinding>& list : lists) {
        for (AgentCommandFinding& finding : list) {
            order.push_back(&finding);
        }
        if (!list.empty()) {
            ends.push_back(order.size());
        }
    }
    const auto before = [](const AgentCommandFinding* left, const AgentCommandFinding* right) {
        return AgentCommandFinding::isOrderedBefore(*left, *right);
    };
    while (ends.size() > 1) {
        std::vector<std::size_t> merged;
        std::size_t start = 0;
        for (std::size_t run = 0; run < ends.size(); run += 2) {
            if (run + 1 == ends.size()) {
                merged.push_back(ends[run]);
                break;
            }
            const auto begin = order.begin();
            std::inplace_merge(begin + static_cast<std::ptrdiff_t>(start),
                               begin + static_cast<std::ptrdiff_t>(ends[run]),
                               begin + static_cast<std::ptrdiff_t>(ends[run + 1]), before);
            merged.push_back(ends[run + 1]);
            start = ends[run + 1];
        }
        ends = std::move(merged);
    }
    std::vector<AgentCommandFinding> out;
    out.reserve(order.size());
    for (AgentCommandFinding* finding : order) {
        out.push_back(std::move(*finding));
    }
    return out;
}

// The audit records that name a grant, and the network runs that list it,
// by grant, each grant's in the order of the call's list: a grant looks at
// its own instead of every record and run of the call.
struct RecordsByGrant {
    using Audits = std::vector<const BridgeAuditRecord*>;
    using Runs = std::vector<const AgentNetworkActivityRunSnapshot*>;
    ByID<Audits> audits;
    // Latest update last, as AgentNetworkActivityStore::snapshotsMatchingGrant
    // gives them.
    ByID<Runs> runs;

    RecordsByGrant(const std::vector<BridgeAuditRecord>& auditRecords,
                   const std::vector<AgentNetworkActivityRunSnapshot>& snapshots) {
        for (const BridgeAuditRecord& record : auditRecords) {
            if (record.agentJITGrantID) {
                audits[*record.agentJITGrantID].push_back(&record);
            }
        }
        for (const AgentNetworkActivityRunSnapshot& snapshot : snapshots) {
            for (auto id = snapshot.grantIDs.begin(); id != snapshot.grantIDs.end(); ++id) {
                // A run that lists a grant twice is still one run of it.
                if (std::find(snapshot.grantIDs.begin(), id, *id) == id) {
                    runs[*id].push_back(&snapshot);
                }
            }
        }
        for (auto& [grant, list] : runs) {
            std::stable_sort(list.begin(), list.end(), [](const auto* left, const auto* right) {
                return left->updatedAt < right->updatedAt;
            });
        }
    }

    template <class List>
    static const List& of(const ByID<List>& table, const Uuid& grant) {
        static const List none;
        const auto found = table.find(grant);
        return found == table.end() ? none : found->second;
    }
    const Audits& auditsOf(const Uuid& grant) const { return of(audits, grant); }
    const Runs& runsOf(const Uuid& grant) const { return of(runs, grant); }
};

std::vector<AgentCommandFinding>
unapprovedSubagentTypeFindings(const AgentJITGrant& grant,
                               const std::vector<const AgentCommandEvent*>& matched,
                               const RecordsByGrant::Audits& audits) {
    const auto& context = grant.agentRuntimeContext;
    if (context && isMCPProxyContext(context->agentType(), context->sessionID())) {
        return {};
    }
    const std::optional<std::string> approved = context ? quoteTrimmed(context->agentType()) : std::nullopt;
    struct Use {
        std::vector<Uuid> ids;
        std::optional<Date> firstSeen;
    };
    std::map<std::string, Use> uses;
    const auto note = [&](const std::optional<std::string>& agentType, Date at) -> Use* {
        const std::optional<std::string> type = quoteTrimmed(agentType);
        if (!type || (approved && *type == *approved)) {
            return nullptr;
        }
        Use& use = uses[*type];
        if (!use.firstSeen || at < *use.firstSeen) {
            use.firstSeen = at;
        }
        return &use;
    };
    for (const AgentCommandEvent* event : matched) {
        if (Use* use = note(event->agentType, event->recordedAt)) {
            use->ids.push_back(event->id);
        }
    }
    for (const BridgeAuditRecord* record : audits) {
        if (record->agentRuntimeContext) {
            note(record->agentRuntimeContext->agentType(), record->timestamp);
        }
    }
    std::vector<AgentCommandFinding> out;
    for (auto& [type, use] : uses) {
        out.push_back(AgentCommandFinding::usedByUnapprovedSubagentType(type, grant.id, std::move(use.ids),
                                                                        *use.firstSeen));
    }
    return out;
}

void commandPass(const AgentJITGrant& grant, const KeyFacts& key,
                 const std::vector<const AgentCommandEvent*>& matched, const HookEventIndex& hooks,
                 const FactsTable& table, std::vector<AgentCommandFinding>& out) {
    using Finding = AgentCommandFinding;
    for (const AgentCommandEvent* event : matched) {
        const bool tied = event->agentJITGrantID == grant.id;
        if (!tied && !isActiveAt(grant, event->recordedAt)) {
            continue;
        }
        if (tied && hasEndedAt(grant, event->recordedAt)) {
            out.push_back(Finding::commandAfterGrantEnded(*event, grant.id));
        }
        if (event->captureSource == AgentCommandCaptureSource::injectedTree) {
            out.push_back(Finding::injectedTreeCapture(*event, grant.id));
        } else if (event->captureSource == AgentCommandCaptureSource::process) {
            if (!hookCapable(table.of(*event), grant)) {
                out.push_back(Finding::processFallbackUsed(*event, grant.id));
            } else if (!corroborated(*event, key, hooks, table)) {
                out.push_back(Finding::processOnlyCapture(*event, grant.id));
            }
        }
        if (!tied) {
            continue;
        }
        const EventFacts& facts = table.of(*event);
        if (facts.directSecretRead) {
            out.push_back(Finding::deniedDirectSecretRead(*event, grant.id));
        }
        if (facts.environmentExposure && isActiveAt(grant, event->recordedAt)) {
            out.push_back(Finding::possibleEnvironmentExposure(*event, grant.id));
        }
        if (event->responseOutcome && *event->responseOutcome != AgentLeakResponseOutcome::allow) {
            out.push_back(Finding::mediatedResponse(*event, grant.id));
        }
    }
}

// The file accesses by the grants they can belong to, made once for all
// grants: a grant without an agent context of its own matches only the
// accesses that name it and the workspace changes, so those are the only
// ones asked; the others are asked of every access, as before.
class FileActivityIndex {
public:
    // The positions are laid out grant by grant in one list, ascending
    // within each grant: a hundred thousand events take two passes and no
    // list of their own per grant.
    explicit FileActivityIndex(const std::vector<AgentFileActivityEvent>& files) : files_(files) {
        // What the file pass asks of each path, whichever grant it is asked
        // for, worked out in parts at once.
        pathFacts_.resize(files.size());
        const std::size_t parts = platform::partsFor(files.size(), 4096, 8);
        platform::runInParts(parts, [&](std::size_t part) {
            const std::size_t end = files.size() * (part + 1) / parts;
            for (std::size_t position = files.size() * part / parts; position < end; ++position) {
                const auto& path = files[position].path;
                pathFacts_[position] = static_cast<std::uint8_t>(
                    (AgentSecretPathPolicy::isSecretPath(path) ? secretPath : 0) |
                    (trimsToItself(path) && platform::paths::isPlainAbsolutePath(path) ? plainPath : 0));
            }
        });
        constexpr std::uint32_t noGrant = UINT32_MAX;
        std::vector<std::uint32_t> slotOf(files.size(), noGrant);
        for (std::size_t position = 0; position < files.size(); ++position) {
            if (files[position].agentJITGrantID) {
                const auto [slot, added] = slots_.try_emplace(*files[position].agentJITGrantID,
                                                              static_cast<std::uint32_t>(slots_.size()));
                slotOf[position] = slot->second;
            }
            if (files[position].captureSource == AgentFileActivitySource::workspaceDiff) {
                workspaceChanges_.push_back(position);
            }
        }
        starts_.assign(slots_.size() + 1, 0);
        for (const std::uint32_t slot : slotOf) {
            if (slot != noGrant) {
                ++starts_[slot + 1];
            }
        }
        for (std::size_t slot = 1; slot < starts_.size(); ++slot) {
            starts_[slot] += starts_[slot - 1];
        }
        positions_.resize(starts_.back());
        std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
        for (std::size_t position = 0; position < files.size(); ++position) {
            if (slotOf[position] != noGrant) {
                positions_[next[slotOf[position]]++] = position;
            }
        }
    }

    std::span<const std::size_t> tiedTo(const platform::Uuid& grant) const {
        const auto found = slots_.find(grant);
        if (found == slots_.end()) {
            return {};
        }
        return std::span<const std::size_t>(positions_)
            .subspan(starts_[found->second], starts_[found->second + 1] - starts_[found->second]);
    }

    // As AgentFileActivityStore::eventPointersMatchingGrant gives them.
    std::vector<const AgentFileActivityEvent*> matching(const AgentJITGrant& grant) const {
        std::vector<const AgentFileActivityEvent*> matched;
        if (grant.agentRuntimeContext) {
            for (const AgentFileActivityEvent& event : files_) {
                if (event.matchesGrant(grant)) {
                    matched.push_back(&event);
                }
            }
        } else {
            // The accesses that name the grant match it by that alone; a
            // workspace change that does not is asked, in the journal's
            // order among them.
            const std::span<const std::size_t> tied = tiedTo(grant.id);
            matched.reserve(tied.size());
            auto named = tied.begin();
            auto change = workspaceChanges_.begin();
            while (named != tied.end() || change != workspaceChanges_.end()) {
                if (change == workspaceChanges_.end() || (named != tied.end() && *named <= *change)) {
                    if (change != workspaceChanges_.end() && *change == *named) {
                        ++change;
                    }
                    matched.push_back(&files_[*named++]);
                } else {
                    if (files_[*change].matchesGrant(grant)) {
                        matched.push_back(&files_[*change]);
                    }
                    ++change;
                }
            }
        }
        inTimeOrder(matched);
        return matched;
    }

    // Whether the event's path is of a kind that holds secrets; whether it
    // is a plain absolute path, its own trimmed and resolved form.
    bool hasSecretPath(const AgentFileActivityEvent& event) const { return factsOf(event) & secretPath; }
    bool hasPlainPath(const AgentFileActivityEvent& event) const { return factsOf(event) & plainPath; }

private:
    static constexpr std::uint8_t secretPath = 1;
    static constexpr std::uint8_t plainPath = 2;
    std::uint8_t factsOf(const AgentFileActivityEvent& event) const {
        return pathFacts_[static_cast<std::size_t>(&event - files_.data())];
    }

    const std::vector<AgentFileActivityEvent>& files_;
    std::vector<std::uint8_t> pathFacts_;
    // Each grant's place in `starts_`; looked up, never walked in order.
    ByID<std::uint32_t> slots_;
    std::vector<std::size_t> starts_;
    std::vector<std::size_t> positions_;
    std::vector<std::size_t> workspaceChanges_;
};

void filePass(const AgentJITGrant& grant, const FileActivityIndex& files,
              std::vector<AgentCommandFinding>& out) {
    using Finding = AgentCommandFinding;
    // A grant's events mostly share one workspace root: the last one found
    // plain is remembered.
    std::string_view plainRoot;
    const auto isPlainRoot = [&](std::string_view root) {
        if (!plainRoot.empty() && root == plainRoot) {
            return true;
        }
        if (trimsToItself(root) && platform::paths::isPlainAbsolutePath(root)) {
            plainRoot = root;
            return true;
        }
        return false;
    };
    for (const AgentFileActivityEvent* matched : files.matching(grant)) {
        const AgentFileActivityEvent& event = *matched;
        const bool tied = event.agentJITGrantID == grant.id;
        if (event.captureSource == AgentFileActivitySource::injectedExec) {
            if (!tied || !event.detail) {
                continue;
            }
            namespace detail = InjectedSecretFileActivityDetail;
            if (*event.detail == detail::scrubbed) {
                out.push_back(Finding::secretFileScrubbed(event, grant.id));
            } else if (*event.detail == detail::secretDetected) {
                out.push_back(Finding::secretDetectedInFile(event, grant.id));
            } else if (*event.detail == detail::inspectionFailed) {
                out.push_back(Finding::secretFileInspectionIncomplete(event, grant.id));
            } else if (*event.detail == detail::verificationFailed ||
                       *event.detail == detail::remediationFailed) {
                out.push_back(Finding::secretFileCleanupIncomplete(event, grant.id));
            }
            continue;
        }
        if (tied && files.hasSecretPath(event)) {
            out.push_back(Finding::sensitiveFileActivity(event, grant.id));
        }
        if (!tied && !isActiveAt(grant, event.recordedAt)) {
            continue;
        }
        // A plain absolute path in a plain absolute root, as journals
        // nearly always hold, is its own trimmed and resolved form: it is
        // compared as it is, without the copies the general rule makes.
        if (event.workspaceRoot && isPlainRoot(*event.workspaceRoot) && files.hasPlainPath(event)) {
            const std::string_view root = *event.workspaceRoot;
            const std::string& path = event.path;
            if (!path.starts_with(root) || (path.size() != root.size() && path[root.size()] != '/')) {
                out.push_back(Finding::outsideWorkspaceFileActivity(event, grant.id));
            }
            continue;
        }
        const std::optional<std::string> root = quoteTrimmed(event.workspaceRoot);
        if (!root) {
            continue;
        }
        const std::optional<std::string> path = resolvedActivityPath(event.path, event.workspaceRoot);
        if (!path || !isPathInside(*path, standardized(*root))) {
            out.push_back(Finding::outsideWorkspaceFileActivity(event, grant.id));
        }
    }
}

void networkPass(const AgentJITGrant& grant, const RecordsByGrant::Runs& runs,
                 std::vector<AgentCommandFinding>& out) {
    using Finding = AgentCommandFinding;
    for (const AgentNetworkActivityRunSnapshot* run : runs) {
        const AgentNetworkActivityRunSnapshot& snapshot = *run;
        if (snapshot.coverage == AgentNetworkCaptureCoverage::partial) {
            out.push_back(Finding::networkInspectionPartial(snapshot, grant.id));
        } else if (snapshot.coverage == AgentNetworkCaptureCoverage::unavailable) {
            out.push_back(Finding::networkInspectionUnavailable(snapshot, grant.id));
        }
        if (!snapshot.survivingDescendantIdentityKeys.empty()) {
            out.push_back(Finding::networkDescendantSurvived(snapshot, grant.id));
        }
        for (const AgentNetworkActivityRecord& record : snapshot.records) {
            if (hasEndedAt(grant, record.lastSeenAt)) {
                out.push_back(Finding::networkAfterGrantEnded(record, grant.id));
            }
            if (record.destinationZone != AgentNetworkDestinationZone::loopback &&
                isCleartextServicePort(record.remotePort)) {
                out.push_back(Finding::potentialCleartextNetwork(record, grant.id));
            }
        }
    }
}

// What one call works out of its events and records before it looks at
// any grant, each part made once, beside the others, and then only read.
class CallIndexes {
public:
    CallIndexes(const std::vector<AgentCommandEvent>& commandEvents,
                const std::vector<AgentFileActivityEvent>& fileActivityEvents,
                const std::vector<AgentNetworkActivityRunSnapshot>& networkSnapshots,
                const std::vector<BridgeAuditRecord>& auditRecords) {
        platform::runInParts(2, [&](std::size_t part) {
            if (part == 0) {
                hooks_.emplace(commandEvents);
                table_.emplace(commandEvents, *hooks_);
            } else {
                files_.emplace(fileActivityEvents);
                records_.emplace(auditRecords, networkSnapshots);
            }
        });
    }
    CallIndexes(const CallIndexes&) = delete;
    CallIndexes& operator=(const CallIndexes&) = delete;

    const HookEventIndex& hooks() const { return *hooks_; }
    const FactsTable& table() const { return *table_; }
    const FileActivityIndex& files() const { return *files_; }
    const RecordsByGrant& records() const { return *records_; }

private:
    std::optional<HookEventIndex> hooks_;
    std::optional<FactsTable> table_;
    std::optional<FileActivityIndex> files_;
    std::optional<RecordsByGrant> records_;
};

std::vector<AgentCommandFinding> grantFindings(const AgentJITGrant& grant, const CallIndexes& indexes) {
    const HookEventIndex& hooks = indexes.hooks();
    const FactsTable& table = indexes.table();
    const GrantMatchKey grantKey(grant);
    const KeyFacts key(grantKey);
    std::vector<const AgentCommandEvent*> matched;
    for (const std::size_t position : table.candidatesFor(key)) {
        const AgentCommandEvent& event = table.event(position);
        if (belongs(event, table.of(event), key)) {
            matched.push_back(&event);
        }
    }
    inTimeOrder(matched);
    std::vector<AgentCommandFinding> out;
    out.reserve(matched.size());
    commandPass(grant, key, matched, hooks, table, out);
    const RecordsByGrant::Audits& audits = indexes.records().auditsOf(grant.id);
    for (const BridgeAuditRecord* record : audits) {
        if (isDirectSecretReadAudit(*record)) {
            out.push_back(AgentCommandFinding::deniedDirectSecretRead(*record, grant.id));
        }
    }
    filePass(grant, indexes.files(), out);
    networkPass(grant, indexes.records().runsOf(grant.id), out);
    for (AgentCommandFinding& finding : unapprovedSubagentTypeFindings(grant, matched, audits)) {
        out.push_back(std::move(finding));
    }
    sortFindings(out);
    return out;
}

} // namespace

std::optional<std::string> quoteTrimmed(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    if (trimsToItself(*text)) {
        return *text;
    }
    std::string current = *text;
    for (;;) {
        std::string next = platform::text::trimWhitespace(current);
        const std::size_t first = next.find_first_not_of("\"'");
        if (first == std::string::npos) {
            return std::nullopt;
        }
        next = next.substr(first, next.find_last_not_of("\"'") - first + 1);
        if (next == current) {
            return current;
        }
        current = std::move(next);
    }
}

std::vector<std::string> trimmedCommandTokens(std::string_view text) {
    std::vector<std::string> tokens;
    for (std::string& token : commandTokens(text)) {
        if (std::optional<std::string> trimmed = quoteTrimmed(token)) {
            tokens.push_back(std::move(*trimmed));
        }
    }
    return tokens;
}

std::vector<std::string> eventCommandTokens(const AgentCommandEvent& event) {
    if (!event.arguments.empty()) {
        std::vector<std::string> tokens;
        for (const std::string& argument : event.arguments) {
            tokens.push_back(quoteTrimmed(argument).value_or(std::string()));
        }
        return tokens;
    }
    if (event.command) {
        return trimmedCommandTokens(*event.command);
    }
    if (event.executable) {
        return {*event.executable};
    }
    return {};
}

std::optional<std::string> commandName(const std::optional<std::string>& text) {
    const std::optional<std::string> trimmed = quoteTrimmed(text);
    if (!trimmed) {
        return std::nullopt;
    }
    return lowerLastComponent(*trimmed);
}

bool isDirectSecretReadCommand(const AgentCommandEvent& event) {
    const std::vector<std::string> tokens = eventCommandTokens(event);
    const std::optional<std::string> first = tokens.empty() ? std::nullopt : commandName(tokens.front());
    if (!first) {
        return false;
    }
    if (*first == "quorvel" && tokens.size() >= 2) {
        return readsSecretThroughTool(tokens);
    }
    return commandName(event.executable) == "quorvel" && readsSecretThroughTool(tokens);
}

bool isEnvironmentExposureCommand(const AgentCommandEvent& event) {
    const std::optional<std::string> executable = commandName(event.executable);
    if (executable && isOneOf(*executable, environmentPrintCommands)) {
        return true;
    }
    std::vector<std::string> words = eventCommandTokens(event);
    if (words.empty()) {
        return false;
    }
    for (std::string& word : words) {
        word = platform::text::lowercased(quoteTrimmed(word).value_or(std::string()));
    }
    const std::optional<std::string> first = commandName(words.front());
    if (!first) {
        return false;
    }
    if (isOneOf(*first, environmentPrintCommands)) {
        return true;
    }
    if (!isOneOf(*first, fileReaderCommands) && *first != ".") {
        return false;
    }
    return std::any_of(words.begin() + 1, words.end(), [](const std::string& word) {
        return AgentSecretPathPolicy::isEnvironmentFileName(lowerLastComponent(word));
    });
}

bool isDirectSecretReadAudit(const BridgeAuditRecord& record) {
    if (const std::optional<std::string> requested = quoteTrimmed(record.requestedCommand);
        requested && isSecretReadVerb(*requested)) {
        return true;
    }
    if (!record.fullCommand) {
        return false;
    }
    const std::vector<std::string> tokens = trimmedCommandTokens(*record.fullCommand);
    return !tokens.empty() && commandName(tokens.front()) == "quorvel" && readsSecretThroughTool(tokens);
}

GrantMatchKey::GrantMatchKey(const AgentJITGrant& grant) : id(grant.id) {
    if (const auto& context = grant.agentRuntimeContext) {
        contextPlatform = normalizedClientPlatform(context->platform());
        contextSessionID = quoteTrimmed(context->sessionID());
        contextTurnID = quoteTrimmed(context->turnID());
        contextAgentID = quoteTrimmed(context->agentID());
        contextToolUseID = quoteTrimmed(context->toolUseID());
        isMCPContext = isMCPProxyContext(context->agentType(), context->sessionID());
    }
    sessionScope = quoteTrimmed(grant.callerFingerprint.sessionScope);
    workingDirectory = normalizedWorkingDirectory(grant.callerFingerprint.workingDirectory);
}

std::optional<std::string> normalizedClientPlatform(const std::optional<std::string>& value) {
    const std::optional<std::string> trimmed = quoteTrimmed(value);
    if (!trimmed) {
        return std::nullopt;
    }
    std::string lower = platform::text::lowercased(*trimmed);
    if (isOneOf(lower, {"claude", "claude-code", "claude code"})) {
        return "claude-code";
    }
    if (isOneOf(lower, {"copilot", "github-copilot", "github copilot"})) {
        return "copilot";
    }
    if (isOneOf(lower, {"antigravity", "agy", "antigravity-cli", "antigravity-app", "antigravity-client",
                        "antigravity cli"})) {
        return "antigravity";
    }
    return lower;
}

std::optional<std::string> normalizedWorkingDirectory(const std::optional<std::string>& value) {
    const std::optional<std::string> trimmed = quoteTrimmed(value);
    if (!trimmed) {
        return std::nullopt;
    }
    return absoluteStandardized(*trimmed);
}

bool eventBelongsToGrant(const AgentCommandEvent& event, const GrantMatchKey& key) {
    return belongs(event, EventFacts(event), KeyFacts(key));
}

bool hasHookCapableClient(const AgentCommandEvent& event, const AgentJITGrant& grant) {
    std::optional<std::string> client = normalizedClientPlatform(event.agentPlatform);
    if (!client && grant.agentRuntimeContext) {
        client = normalizedClientPlatform(grant.agentRuntimeContext->platform());
    }
    if (!client) {
        client = normalizedClientPlatform(grant.agentName);
    }
    if (!client) {
        client = normalizedClientPlatform(grant.callerFingerprint.parentProcessName);
    }
    return client && isOneOf(*client, {"claude-code", "copilot", "antigravity"});
}

std::string commandIdentityKey(const AgentCommandEvent& event) {
    const std::optional<std::string> executable = quoteTrimmed(event.executable);
    std::string key = executable ? "1" : "0";
    key += '\0';
    key += executable.value_or(std::string());
    for (const std::string& argument : event.arguments) {
        key += '\0';
        key += quoteTrimmed(argument).value_or(std::string());
    }
    return key;
}

HookEventIndex::HookEventIndex(const std::vector<AgentCommandEvent>& events) {
    for (const AgentCommandEvent& event : events) {
        if (event.captureSource != AgentCommandCaptureSource::hook) {
            continue;
        }
        if (std::optional<std::string> command = quoteTrimmed(event.command)) {
            byCommand[std::move(*command)].push_back(&event);
        }
        byIdentity[commandIdentityKey(event)].push_back(&event);
    }
    for (auto* table : {&byCommand, &byIdentity}) {
        for (auto& [key, hooks] : *table) {
            inTimeOrder(hooks);
        }
    }
}

bool hasCorroboratingHookEvent(const AgentCommandEvent& event, const GrantMatchKey& key,
                               const HookEventIndex& index) {
    const std::vector<AgentCommandEvent> none;
    return corroborated(event, KeyFacts(key), index, FactsTable(none, index));
}

std::vector<const AgentJITGrant*> grantsToInspect(const std::vector<AgentJITGrant>& grants, Date now) {
    const Date horizon =
        now - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(lookbackInterval));
    std::vector<const AgentJITGrant*> kept;
    kept.reserve(grants.size());
    for (const AgentJITGrant& grant : grants) {
        const Date end = grant.revokedAt.value_or(grant.expiresAt);
        if (isActiveAt(grant, now) || end >= horizon) {
            kept.push_back(&grant);
        }
    }
    return kept;
}

bool isCleartextServicePort(std::uint16_t port) noexcept {
    constexpr std::array<std::uint16_t, 7> ports{20, 21, 23, 80, 110, 143, 389};
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

GrantsFindings findingsOver(const std::vector<AgentCommandEvent>& commandEvents,
                            const std::vector<AgentFileActivityEvent>& fileActivityEvents,
                            const std::vector<AgentNetworkActivityRunSnapshot>& networkSnapshots,
                            const std::vector<BridgeAuditRecord>& auditRecords) {
    std::shared_ptr<const CallIndexes> indexes = std::make_shared<const CallIndexes>(
        commandEvents, fileActivityEvents, networkSnapshots, auditRecords);
    return [indexes](const std::vector<AgentJITGrant>& grants, Date now) {
        const std::vector<const AgentJITGrant*> inspected = grantsToInspect(grants, now);
        // Each grant's findings come in order already. Ten thousand grants
        // are inspected in up to eight parts at once, all reading the one
        // set of indexes.
        std::vector<std::vector<AgentCommandFinding>> perGrant(inspected.size());
        const std::size_t parts = platform::partsFor(inspected.size(), 512, 8);
        platform::runInParts(parts, [&](std::size_t part) {
            for (std::size_t index = part; index < inspected.size(); index += parts) {
                perGrant[index] = grantFindings(*inspected[index], *indexes);
            }
        });
        return mergedInOrder(std::move(perGrant));
    };
}

std::vector<AgentCommandFinding>
findings(const std::vector<AgentJITGrant>& grants, const std::vector<AgentCommandEvent>& commandEvents,
         const std::vector<AgentFileActivityEvent>& fileActivityEvents,
         const std::vector<AgentNetworkActivityRunSnapshot>& networkSnapshots,
         const std::vector<BridgeAuditRecord>& auditRecords, Date now) {
    return findingsOver(commandEvents, fileActivityEvents, networkSnapshots, auditRecords)(grants, now);
}

std::vector<AgentCommandFinding> findings(const std::vector<AgentJITGrant>& grants,
                                          const std::vector<AgentCommandEvent>& commandEvents,
                                          const std::vector<AgentFileActivityEvent>& fileActivityEvents,
                                          const std::vector<BridgeAuditRecord>& auditRecords, Date now) {
    return findings(grants, commandEvents, fileActivityEvents, {}, auditRecords, now);
}

std::vector<AgentCommandFinding> findings(const std::vector<AgentJITGrant>& grants,
                                          const std::vector<AgentCommandEvent>& commandEvents,
                                          const std::vector<BridgeAuditRecord>& auditRecords, Date now) {
    return findings(grants, commandEvents, {}, {}, auditRecords, now);
}

std::vector<AgentCommandFinding>
findings(const AgentJITGrant& grant, const std::vector<AgentCommandEvent>& commandEvents,
         const std::vector<AgentFileActivityEvent>& fileActivityEvents,
         const std::vector<AgentNetworkActivityRunSnapshot>& networkSnapshots,
         const std::vector<BridgeAuditRecord>& auditRecords) {
    return grantFindings(grant,
                         CallIndexes(commandEvents, fileActivityEvents, networkSnapshots, auditRecords));
}

std::vector<AgentCommandFinding> findings(const AgentJITGrant& grant,
                                          const std::vector<AgentCommandEvent>& commandEvents,
                                          const std::vector<AgentFileActivityEvent>& fileActivityEvents,
                                          const std::vector<BridgeAuditRecord>& auditRecords) {
    return findings(grant, commandEvents, fileActivityEvents, {}, auditRecords);
}

} // namespace AgentCommandFindingDetector

} // namespace quorvel
