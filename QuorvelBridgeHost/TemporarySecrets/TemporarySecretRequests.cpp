/*
 * Lets an agent ask a person for secrets, stores or adopts them as vault items, and answers with
 * references and a grant instead of the values. A shared Request travels through the steps: handle
 * checks the caller and decodes, inspectProject reads the project on the pool, proceed applies the
 * gates and fills the sheet, prompt waits for the answer on the pool, and store finishes. The
 * secrets go either to the project's own workspace folder or to a temporary workspace record with
 * a hard expiry. inFlight_ and lastDecline_ are shared between requests and are touched only in
 * the steps that run after pool work, never in the pool work itself.
 */
#include "QuorvelBridgeHost/TemporarySecrets/TemporarySecretRequests.hpp"

#include "Platform/XPC/XPCConnection.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantTiming.hpp"
#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"

#include <algorithm>
#include <future>
#include <set>

namespace quorvel {

namespace fs = std::filesystem;
using platform::Date;
using platform::SecretBytes;
using TemporaryKind = TemporarySecretKind;
using Payload = TemporarySecretRequestPayload;

namespace {

// The text a failure reply gives the error being handled.
std::string failureText() {
    // Call this from inside a catch block: std::current_exception gives a null pointer when
    // nothing is being handled.
    return BridgeFailureMapping::localizedDescription(std::current_exception());
}

Date::duration seconds(double value) {
    return std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(value));
}

// The added slash keeps sibling names apart: "/work/application" starts with "/work/app" but is
// not below it. A root of "/" keeps its single slash. This is a comparison of text, so both paths
// must be normalised beforehand.
bool isAtOrBelow(const std::string& path, const std::string& root) {
    return path == root || path.starts_with(root.ends_with('/') ? root : root + "/");
}

std::string itemType(TemporaryWorkspaceBinding::Kind kind) {
    return std::string(TemporaryWorkspaceBinding::kindText(kind));
}

TemporaryWorkspaceBinding::Kind bindingKind(TemporaryKind kind) {
    return kind == TemporaryKind::password ? TemporaryWorkspaceBinding::Kind::password
                                           : TemporaryWorkspaceBinding::Kind::apiKey;
}

// Type and ID together name an item. The password and username bindings of one login therefore
// give the same identity, which issueGrant uses to list the item once.
AgentJITItemIdentity identity(const TemporaryWorkspaceBinding& binding) {
    return {itemType(binding.kind), binding.itemID};
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char each) { return static_cast<char>(std::tolower(each)); });
    return text;
}

// Tries the session scope first, then the runtime context, then the display name. Empty pieces of
// the scope are dropped, so "agent::tool:7" gives "tool", while a bare "agent:" has one piece and
// falls through to the next source.
std::string agentPlatform(const AgentJITCallerFingerprint& fingerprint, const BridgeRequest& request) {
    if (fingerprint.sessionScope && fingerprint.sessionScope->starts_with("agent:")) {
        std::vector<std::string_view> parts;
        for (const auto part : platform::text::components(*fingerprint.sessionScope, ':')) {
            if (!part.empty()) {
                parts.push_back(part);
            }
        }
        if (parts.size() >= 2) {
            return std::string(parts[1]);
        }
    }
    if (const auto context = agentRuntimeContextOf(request.context); context && context->agentType()) {
        return *context->agentType();
    }
    return fingerprint.displayName();
}

// Used for the folder of a grant: pieces trimmed, empty ones dropped.
std::optional<std::string> normalizedFolder(const std::optional<std::string>& folder) {
    if (!folder) {
        return std::nullopt;
    }
    // For example, " Team / /Api/" becomes "Team/Api". Text with nothing but slashes and spaces
    // ends as none, so callers need not tell an empty folder from a missing one.
    std::string out;
    for (const auto part : platform::text::components(*folder, '/')) {
        const auto trimmed = platform::text::trimWhitespace(part);
        if (!trimmed.empty()) {
            out += (out.empty() ? "" : "/") + trimmed;
        }
    }
    return out.empty() ? std::nullopt : std::optional(out);
}

// Decides whether the sheet may offer an existing item. It is used both to fill the sheet and to
// check the answer afterwards, so a new condition here applies to both.
template <class Metadata>
bool isOffered(const Metadata& item, TemporaryKind kind, bool hasUsername,
               const std::optional<TemporarySecretWorkspace>& workspace) {
    if (!item.common.isCliEnabled) {
        return false;
    }
    // Compiled only for item types that have a username. A login without one cannot fill a row
    // that asks for a username variable as well.
    if constexpr (requires { item.username; }) {
        if (kind == TemporaryKind::password && hasUsername && item.username.empty()) {
            return false;
        }
    }
    if (workspace && workspace->filtersEnvironments &&
        !temporarySecretEnvironmentsAdmitted(item.common.environments, workspace->environment, true)) {
        return false;
    }
    // Items in a temporary workspace's folder are torn down with that workspace, so a variable
    // that adopted one would lose its value.
    return !(item.common.folderPath &&
             TemporaryWorkspacePolicy::isTemporaryWorkspaceFolder(*item.common.folderPath));
}

} // namespace

// The state of one request, kept alive by the shared pointer that the callbacks hold. Its fields
// are filled in stages, and every path ends in one call of done, directly or through fail.
struct TemporarySecretRequests::Request {
    BridgeRequest request;
    std::optional<CallerIdentity> caller;
    Done done;
    // May be empty, so test it before calling.
    std::function<bool()> abandoned;
    Payload payload;
    TemporaryKind kind = TemporaryKind::apiKey;
    AgentJITCallerFingerprint fingerprint;
    // The normalised form of the root in the payload; path comparisons rely on that.
    std::string root;
    // Set by inspectProject when the project's workspace is usable, and cleared by proceed when
    // the request does not ask to bind to it. From then on, having a value means workspace mode.
    std::optional<TemporarySecretWorkspace> workspace;
    // What the workspace file binds: the agent's grant on this workspace is
    // found by them.
    std::vector<AgentJITItemIdentity> workspaceItems;
    // The workspace as read again once the sheet answered.
    std::optional<TemporarySecretWorkspace> workspaceNow;
    // The counterpart of workspace: after proceed has prepared the request, exactly one of the two
    // has a value.
    std::optional<TemporaryWorkspaceRecord> record;
    // More than display data: the folder for new items and the upper limit of the grant's lifetime
    // are read back from here.
    TemporarySecretPromptRequest prompt;
    Date now{};

    // Sends the reply and nothing else. The caller must still return, and created items must be
    // discarded before this is called.
    void fail(BridgeErrorCode code, std::string_view message) const {
        done({BridgeResponseBuilder::failure(request.id, code, std::string(message)).toJson(), std::nullopt});
    }
    // Empty until proceed has filled the prompt.
    const std::string& folder() const { return prompt.vaultFolder; }
    // Only items in the record's own folder are ever deleted.
    bool ownsFolder() const { return !record || record->hasCanonicalVaultFolder(); }
};

TemporarySecretRequests::TemporarySecretRequests(const BridgeHandlerContext& context,
                                                 Dependencies dependencies)
    : context_(context), dependencies_(std::move(dependencies)) {}

// Walks upwards until a directory holds the workspace file. From /work/app/src, with the file at
// /work/app/.quorvel/workspace.json, the result is /work/app.
std::optional<std::string> TemporarySecretRequests::nearestWorkspaceRoot(const std::string& directory) {
    fs::path location(directory);
    while (true) {
        // An entry of any kind counts: a link there is a workspace file that
        // does not read, never a reason to look further up.
        std::error_code error;
        // symlink_status looks at the entry itself and not at a link's target, and the error-code
        // form keeps a failed lookup from throwing.
        if (fs::exists(fs::symlink_status(location / ".quorvel" / "workspace.json", error))) {
            return location.string();
        }
        const auto parent = location.parent_path();
        // The walk ends at "/", which is its own parent, or at the first piece of a relative path,
        // whose parent is empty. Without both tests the loop would not end.
        if (parent == location || parent.empty()) {
            return std::nullopt;
        }
        location = parent;
    }
}

namespace {

// The project file of a workspace root, read without following a link,
// without waiting on a FIFO and no larger than the bound; none when it
// cannot be read so.
std::optional<Json> workspaceDocument(const std::string& root) {
    std::string bytes;
    try {
        bytes = MCPWorkspaceStore::readWorkspaceFile(root);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto document = platform::json::tryParse(bytes);
    // The raw text is wiped before the result is examined, so the early return below cannot skip
    // it.
    platform::secureWipe(bytes);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    return document;
}

} // namespace

// Returns none both when there is no workspace file and when the file is unusable. inspectProject
// tells the two apart by calling nearestWorkspaceRoot first.
std::optional<TemporarySecretWorkspace>
TemporarySecretRequests::temporarySecretWorkspace(const std::string& directory,
                                                  const std::optional<std::string>& environment) {
    const auto root = nearestWorkspaceRoot(directory);
    if (!root) {
        return std::nullopt;
    }
    const auto document = workspaceDocument(*root);
    if (!document) {
        return std::nullopt;
    }
    std::string folder;
    std::optional<std::int64_t> schemaVersion;
    try {
        const auto& workspace = platform::json::requireObjectMember(*document, "workspace");
        // A blank folder becomes an empty string here and is refused below. A missing or mistyped
        // member throws, which also ends in none.
        folder = normalizedFolder(platform::json::requireString(workspace, "quorvelFolder")).value_or("");
        schemaVersion = platform::json::optionalInt64(*document, "schemaVersion");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A project may not claim a folder of the temporary kind: items there belong to temporary
    // workspaces, and isOffered hides them.
    if (folder.empty() || TemporaryWorkspacePolicy::isTemporaryWorkspaceFolder(folder)) {
        return std::nullopt;
    }
    std::optional<std::string> tag;
    // A name that normalises to nothing is treated as no environment instead of failing the
    // request.
    if (environment) {
        const auto normalized = VaultEnvironmentTags::normalized({*environment});
        if (!normalized.empty()) {
            tag = normalized.front();
        }
    }
    // Filtering by environment starts with schema version 2; a file with version 1 or without a
    // version leaves it off.
    return TemporarySecretWorkspace{*root, folder, tag, schemaVersion && *schemaVersion >= 2};
}

// Returns the items that the workspace file already binds. issueGrant uses them as anchors to find
// a grant the agent holds for this workspace. Failures give an empty list, which means fewer
// anchors and not a refused request.
std::vector<AgentJITItemIdentity>
TemporarySecretRequests::workspaceBindingIdentities(const std::string& root) {
    const auto document = workspaceDocument(root);
    if (!document) {
        return {};
    }
    const auto bindings = document->find("envBindings");
    if (bindings == document->end() || bindings->is_null()) {
        return {};
    }
    if (!bindings->is_array()) {
        return {};
    }
    // The references are collected before any is parsed, because the two kinds of bad entry
    // differ: a malformed binding empties the whole list, while a well-formed one that names no
    // item is just left out below.
    std::vector<std::string> references;
    for (const auto& binding : *bindings) {
        const auto reference = binding.is_object() ? binding.find("reference") : binding.end();
        if (!binding.is_object() || reference == binding.end() || !reference->is_string()) {
            // One binding the view cannot decode makes the whole list unreadable.
            return {};
        }
        references.push_back(reference->get<std::string>());
    }
    std::vector<AgentJITItemIdentity> identities;
    for (const auto& reference : references) {
        if (auto identity = itemIdentity(reference)) {
            identities.push_back(std::move(*identity));
        }
    }
    return identities;
}

// Reads the item type from the host and the ID from the first path piece. Splitting "/ID/field"
// gives "", "ID" and "field", which is why index 1 is used. Pieces after the ID are ignored.
std::optional<AgentJITItemIdentity> TemporarySecretRequests::itemIdentity(std::string_view reference) {
    const auto url = platform::URL::parse(reference);
    // The scheme as written: the parser lower-cases it.
    if (!url || !reference.starts_with("quorvel:") || url->scheme() != "quorvel") {
        return std::nullopt;
    }
    const auto& type = url->host();
    if (!type || type->empty()) {
        return std::nullopt;
    }
    const auto parts = platform::text::components(url->rawPath(), '/');
    const std::string_view idText = parts.size() >= 2 ? parts[1] : std::string_view();
    const auto id = platform::Uuid::parse(idText);
    if (!id) {
        return std::nullopt;
    }
    return AgentJITItemIdentity(*type, *id);
}

// Lists the items a row may offer, with those named like the variable first, ignoring case. For
// API_TOKEN, an item called "api_token" comes before the others, and within both groups the
// repository's order stays. bindAnswer calls this again after the sheet has closed, so it must
// keep reading the repository afresh.
std::vector<TemporarySecretExistingItem>
TemporarySecretRequests::existingItems(TemporaryKind kind, const std::string& envName, bool hasUsername,
                                       const std::optional<TemporarySecretWorkspace>& workspace) const {
    std::vector<TemporarySecretExistingItem> named;
    std::vector<TemporarySecretExistingItem> others;
    const auto collect = [&](const auto& items) {
        for (const auto& item : items) {
            if (isOffered(item, kind, hasUsername, workspace)) {
                auto& into = lowercased(item.name) == lowercased(envName) ? named : others;
                into.push_back({item.id(), item.name, item.common.folderPath});
            }
        }
    };
    if (kind == TemporaryKind::password) {
        collect(context_.repository.passwords());
    } else {
        collect(context_.repository.apiKeys());
    }
    named.insert(named.end(), others.begin(), others.end());
    return named;
}

// Takes the request as far as the first pool step. The refusals here are the ones that need
// neither the project's files nor the vault, and done may be called before this returns.
void TemporarySecretRequests::handle(const BridgeRequest& message,
                                     const std::optional<CallerIdentity>& caller, Done done,
                                     std::function<bool()> abandoned) {
    auto request = std::make_shared<Request>();
    request->request = message;
    request->caller = caller;
    request->done = std::move(done);
    request->abandoned = std::move(abandoned);
    using Code = BridgeErrorCode;

    if (!context_.callers.isAgentCaller(message, caller)) {
        request->fail(Code::policyDenied, notAgentMessage);
        return;
    }
    const auto fingerprint =
        dependencies_.callerFingerprint ? dependencies_.callerFingerprint(message, caller) : std::nullopt;
    if (!fingerprint) {
        request->fail(Code::invalidRequest, missingCallerMessage);
        return;
    }
    request->fingerprint = *fingerprint;
    auto decoded = BridgeRequestContract<BridgeRequestType::requestTemporarySecret>::decodeBody(message);
    if (!decoded) {
        request->fail(Code::invalidRequest, Payload::invalidPayloadMessage);
        return;
    }
    request->payload = std::move(decoded).value();
    // Normalised once, so that the later comparisons and the record lookup all use the same
    // spelling.
    request->root = TemporaryWorkspacePolicy::normalizedRepoRoot(request->payload.workspaceRoot);
    // The project's files are the agent's: a FIFO, a link or a file on a
    // stalled mount there must not hold up the main thread, where every
    // panel and every other request is served.
    context_.mainExecutor.runOnPool([this, request] { return inspectProject(*request); },
                                    [this, request](std::future<std::optional<std::string_view>> refusal) {
                                        // Starts as a refusal: if the inspection throws, get
                                        // rethrows, the catch leaves this value in place and the
                                        // request is turned down, not let through.
                                        std::optional<std::string_view> refused =
                                            Payload::workspaceRootMessage;
                                        try {
                                            refused = refusal.get();
                                        } catch (...) {
                                        }
                                        proceed(request, refused);
                                    });
}

// Runs on the pool and writes workspace and workspaceItems into the request. That needs no lock
// because proceed starts only after this has finished. The result is the refusal message, or none
// when the request may go on.
std::optional<std::string_view> TemporarySecretRequests::inspectProject(Request& request) const {
    const auto& payload = request.payload;
    const auto& fingerprint = request.fingerprint;
    // The agent's process must really work inside the root, whatever its
    // request says about its directory.
    std::optional<std::string> processDirectory;
    // Without a caller, a lookup or a result, the directory stays unknown, and a project that has
    // a workspace is then reported as unreadable.
    if (request.caller && dependencies_.callerWorkingDirectory) {
        if (const auto directory = dependencies_.callerWorkingDirectory(request.caller->pid)) {
            processDirectory = TemporaryWorkspacePolicy::normalizedRepoRoot(*directory);
        }
    }
    // The lambda captures locals by reference, so surroundings must not outlive this call.
    Payload::Surroundings surroundings{
        .agentWorkingDirectory = processDirectory ? std::optional<fs::path>(*processDirectory) : std::nullopt,
        .homeDirectory = dependencies_.homeDirectory,
        .projectWorkspace = [&](const fs::path& root) {
            // The process directory is searched too, so a workspace below the root is noticed.
            // With root /work and the file in /work/app, a process in /work/app finds it, but
            // reading from /work finds none, and the answer is unreadable.
            auto found = nearestWorkspaceRoot(root.string());
            if (!found && processDirectory) {
                found = nearestWorkspaceRoot(*processDirectory);
            }
            if (!found) {
                return TemporarySecretProjectWorkspace::none;
            }
            const auto workspace = temporarySecretWorkspace(request.root, payload.workspaceEnvironment);
            // The root and the process must lead to the same workspace. If the root lies under
            // /work's file while the process sits in a nested project with a file of its own, the
            // two roots differ and neither is used.
            if (!workspace || !processDirectory ||
                nearestWorkspaceRoot(*processDirectory) != workspace->root) {
                return TemporarySecretProjectWorkspace::unreadable;
            }
            request.workspace = workspace;
            return TemporarySecretProjectWorkspace::own;
        }};
    const auto fingerprintDirectory =
        fingerprint.workingDirectory
            ? std::optional(TemporaryWorkspacePolicy::normalizedRepoRoot(*fingerprint.workingDirectory))
            : std::nullopt;
    auto refused = payload.refusal(surroundings);
    // The directory the request reports must lie inside the root too; that
    // is judged before whether the project has a workspace.
    const bool aboutWorkspace = refused && (*refused == Payload::missingWorkspaceMessage ||
                                            *refused == Payload::unusableWorkspaceMessage ||
                                            *refused == Payload::existingWorkspaceMessage);
    // A refusal about the workspace gives way to the one about the root when the reported
    // directory is missing or outside; other refusals keep their message. An agent outside the
    // root thus does not learn from the reply whether the project has a workspace.
    if ((!refused || aboutWorkspace) &&
        (!fingerprintDirectory || !isAtOrBelow(*fingerprintDirectory, request.root))) {
        refused = Payload::workspaceRootMessage;
    }
    if (!refused && request.workspace && payload.bindsToWorkspace.value_or(false)) {
        request.workspaceItems = workspaceBindingIdentities(request.workspace->root);
    }
    return refused;
}

// Applies the gates that need shared state, picks workspace or record mode, and fills the sheet.
// Each early return comes before inFlight_ is set.
void TemporarySecretRequests::proceed(std::shared_ptr<Request> request,
                                      std::optional<std::string_view> refused) {
    using Code = BridgeErrorCode;
    const auto& payload = request->payload;
    const auto& message = request->request;
    const auto* fingerprint = &request->fingerprint;
    if (refused) {
        // An existing workspace is a matter of policy; the other refusals mean that the request
        // itself is wrong.
        request->fail(*refused == Payload::existingWorkspaceMessage ? Code::policyDenied
                                                                    : Code::invalidRequest,
                      *refused);
        return;
    }
    // Dropping the workspace here is what selects record mode: the code below tests only whether
    // this has a value.
    if (!payload.bindsToWorkspace.value_or(false)) {
        request->workspace.reset();
    }
    // Any text other than "password" is handled as an API key.
    request->kind = payload.kind == "password" ? TemporaryKind::password : TemporaryKind::apiKey;

    if (dependencies_.prompt == nullptr) {
        request->fail(Code::appUnavailable, promptUnavailableMessage);
        return;
    }
    const auto gateTime = context_.clock.now();
    // One sheet at a time for all agents together: the flag belongs to this object, not to a
    // caller or a project.
    if (inFlight_) {
        request->fail(Code::policyDenied, openRequestMessage);
        return;
    }
    // A refusal by the person or a timeout also quiets requests from other agents for a while,
    // since one time is kept for all. The comparison is strict, so a request arriving exactly at
    // the end of the period goes through.
    if (lastDecline_ && gateTime < *lastDecline_ + seconds(declineMemorySeconds)) {
        request->fail(Code::policyDenied, recentDeclineMessage);
        return;
    }
    request->now = context_.clock.now();
    try {
        // A state that is already loaded is good enough for filling the sheet; storeChosen reloads
        // before anything is written.
        if (!context_.repository.hasLoadedVaultState()) {
            context_.repository.reload();
        }
    } catch (const std::exception&) {
        request->fail(Code::appUnavailable, std::string(loadFailurePrefix) + failureText());
        return;
    }
    if (!request->workspace) {
        try {
            auto record = dependencies_.workspaces.recordForRepoRoot(request->root);
            // Items are deleted only from a record's canonical folder, so a record with another
            // folder could not be cleaned up. It is removed and a new one takes its place.
            if (record && !record->hasCanonicalVaultFolder()) {
                dependencies_.workspaces.removeRecord(record->id);
                record.reset();
            }
            // A new record is so far held just in the request. attachBindings receives it once the
            // answers have been stored, so a declined sheet does not get that far.
            request->record =
                record
                    ? std::move(*record)
                    : TemporaryWorkspaceRecord::makeNew(request->root, agentPlatform(*fingerprint, message),
                                                        request->now, platform::Uuid::random());
        } catch (const std::exception&) {
            request->fail(Code::appUnavailable, std::string(loadFailurePrefix) + failureText());
            return;
        }
        // A record found for the root keeps its original expiry, so it may be over by now. The
        // exact moment of expiry already counts as expired.
        if (request->now >= request->record->hardExpiresAt) {
            request->fail(Code::appUnavailable, expiringWorkspaceMessage);
            return;
        }
    }

    auto& shown = request->prompt;
    shown.agentName = fingerprint->displayName();
    shown.kind = request->kind;
    const auto usernames = payload.usernameEnvNames.value_or(std::map<std::string, std::string>{});
    // One row per requested variable. A username variable belongs to the row of its password and
    // gets no row of its own.
    for (const auto& name : payload.envNames) {
        const auto username = usernames.find(name);
        shown.rows.push_back(
            {name, username == usernames.end() ? std::nullopt : std::optional(username->second),
             existingItems(request->kind, name, username != usernames.end(), request->workspace)});
    }
    shown.purpose = platform::text::trimWhitespace(payload.purpose);
    shown.repoRoot = request->workspace ? request->workspace->root : request->root;
    shown.vaultFolder = request->workspace ? request->workspace->folder : request->record->vaultFolder;
    // The project's workspace has no expiry, so a fixed span from now takes its place. issueGrant
    // uses this value as the limit for the grant as well.
    shown.hardExpiresAt = request->workspace ? request->now + seconds(workspaceModeHorizonSeconds)
                                             : request->record->hardExpiresAt;
    shown.graceInterval = std::chrono::duration<double>(TemporaryWorkspacePolicy::gracePeriod).count();
    shown.timeout = promptTimeoutSeconds;
    shown.savesToWorkspace = request->workspace.has_value();
    shown.workspaceEnvironment = request->workspace ? request->workspace->environment : std::nullopt;
    shown.workspaceFiltersEnvironments = request->workspace && request->workspace->filtersEnvironments;
    // Tags come from both kinds of item, whichever kind is asked for, so the person can pick any
    // environment name already in use.
    std::vector<std::string> tags;
    for (const auto& item : context_.repository.apiKeys()) {
        tags.insert(tags.end(), item.common.environments.begin(), item.common.environments.end());
    }
    for (const auto& item : context_.repository.passwords()) {
        tags.insert(tags.end(), item.common.environments.begin(), item.common.environments.end());
    }
    shown.availableEnvironments = VaultEnvironmentTags::namedTags(tags);

    // Set after the last possible refusal. Only store clears it, so a return added between here
    // and prompt would block every later request.
    inFlight_ = true;
    prompt(request);
}

// Waits for the person on the pool and passes the answer to store. The pool step may write to the
// request because store runs only once it is done.
void TemporarySecretRequests::prompt(std::shared_ptr<Request> request) {
    context_.mainExecutor.runOnPool(
        [this, request] {
            // Gives the sheet something to call when no watcher was supplied; such a request
            // counts as never abandoned.
            const auto abandoned = request->abandoned ? request->abandoned : [] { return false; };
            auto result = dependencies_.prompt->promptTemporarySecret(request->prompt, abandoned);
            // The project's file again, as it is now that the sheet has
            // answered, and off the main thread as the first time.
            if (request->workspace &&
                std::holds_alternative<TemporarySecretPromptResult::Chosen>(result.value)) {
                // Kept beside the first reading and not in place of it, since storeChosen compares
                // the two.
                request->workspaceNow =
                    temporarySecretWorkspace(request->root, request->payload.workspaceEnvironment);
                // Replaces the list read before the sheet opened, so the anchors match the file as
                // it is now. A file that no longer reads leaves no anchors.
                request->workspaceItems = request->workspaceNow
                                              ? workspaceBindingIdentities(request->workspaceNow->root)
                                              : std::vector<AgentJITItemIdentity>{};
            }
            return result;
        },
        [this, request](std::future<TemporarySecretPromptResult> answer) {
            // If the prompt throws, this default stays and store still runs, which is what
            // releases inFlight_.
            TemporarySecretPromptResult result{TemporarySecretPromptResult::Cancelled{}};
            try {
                result = answer.get();
            } catch (...) {
            }
            store(request, std::move(result));
        });
}

// The one way out of an open sheet, for answers and refusals alike.
void TemporarySecretRequests::store(std::shared_ptr<Request> request, TemporarySecretPromptResult result) {
    // Cleared first, so that every path below leaves the next request free to open a sheet.
    inFlight_ = false;
    if (auto* chosen = std::get_if<TemporarySecretPromptResult::Chosen>(&result.value)) {
        storeChosen(request, std::move(*chosen));
        return;
    }
    // An agent that went away while its sheet was open was declined by
    // nobody: its end neither counts as the person's no for the next
    // request nor is recorded as one.
    const bool abandoned = request->abandoned && request->abandoned();
    if (!abandoned) {
        lastDecline_ = context_.clock.now();
    }
    // Abandonment is tested before the timeout, so a sheet that timed out after its agent had gone
    // is recorded as superseded.
    const std::string approvedBy =
        abandoned                                                                     ? "denied:superseded"
        : std::holds_alternative<TemporarySecretPromptResult::TimedOut>(result.value) ? "denied:timeout"
                                                                                      : "denied:user";
    for (const auto& name : request->payload.envNames) {
        // No item exists for a declined variable, so its name fills both the ID and the name
        // field, and there is no grant to record.
        audit(*request, name, name, approvedBy, std::nullopt);
    }
    request->fail(BridgeErrorCode::notAuthorized, declinedMessage);
}

// Turns the answers into vault items, a grant and, in record mode, a stored record, then replies.
// Bindings gather as rows are handled, so a refusal partway can undo the items made so far.
void TemporarySecretRequests::storeChosen(std::shared_ptr<Request> request,
                                          TemporarySecretPromptResult::Chosen chosen) {
    using Code = BridgeErrorCode;
    auto& vault = context_.repository;
    const auto& rows = request->prompt.rows;
    // Together with the count below, this asks for an exact match. For rows A and B, the choices A
    // and C fail because B is missing, and A, B and C fail on the count.
    const bool everyRowAnswered = std::all_of(
        rows.begin(), rows.end(), [&](const auto& row) { return chosen.choices.contains(row.envName); });
    if (!everyRowAnswered || chosen.choices.size() != rows.size()) {
        request->fail(Code::invalidRequest, unansweredMessage);
        return;
    }
    // The vault may have changed while the sheet was open. bindAnswer checks chosen items against
    // this fresh state.
    try {
        vault.reload();
    } catch (const std::exception&) {
        request->fail(Code::appUnavailable, std::string(storeFailurePrefix) + failureText());
        return;
    }
    // The sheet can outlast the record. Without this second check, new items could be created with
    // an expiry that has already passed.
    if (request->record && context_.clock.now() >= request->record->hardExpiresAt) {
        request->fail(Code::appUnavailable, expiredDuringPromptMessage);
        return;
    }
    // The person approved the folder and environment shown on the sheet. A file that is now gone
    // or differs in any compared field ends the request before an item is made.
    if (request->workspace && request->workspaceNow != request->workspace) {
        request->fail(Code::appUnavailable, workspaceChangedMessage);
        return;
    }

    std::vector<TemporaryWorkspaceBinding> bindings;
    // Use this and not fail once bindings may hold created items, and return right after it.
    const auto refuse = [&](Code code, const std::string& message) {
        discardCreated(*request, bindings);
        request->fail(code, message);
    };
    for (const auto& row : rows) {
        if (auto refusal = bindAnswer(*request, row, chosen.choices.at(row.envName), bindings)) {
            refuse(refusal->first, refusal->second);
            return;
        }
    }

    // Anchors are items that a reusable grant must already cover. In record mode they are the
    // record's earlier bindings, so a new record has none and gets a new grant. In workspace mode
    // they are the new bindings and the items of the project's file.
    std::vector<AgentJITItemIdentity> anchors;
    if (request->record) {
        for (const auto& binding : request->record->bindings) {
            anchors.push_back(identity(binding));
        }
    } else {
        for (const auto& binding : bindings) {
            anchors.push_back(identity(binding));
        }
        anchors.insert(anchors.end(), request->workspaceItems.begin(), request->workspaceItems.end());
    }
    std::optional<AgentJITGrant> grant;
    try {
        grant = issueGrant(*request, bindings, anchors, chosen.approvedBy);
    } catch (const std::exception&) {
        refuse(Code::appUnavailable, std::string(recordFailurePrefix) + failureText());
        return;
    }

    TemporarySecretResultPayload result;
    if (request->record) {
        // attachBindings returns the updated record; this copy keeps the earlier bindings that the
        // loop below compares with.
        const auto prepared = *request->record;
        TemporaryWorkspaceRecord stored;
        try {
            stored = dependencies_.workspaces.attachBindings(prepared, bindings);
        } catch (const std::exception&) {
            refuse(Code::appUnavailable, std::string(recordFailurePrefix) + failureText());
            return;
        }
        // A variable bound again lets go of the value made for it before,
        // unless something else of the workspace still uses it.
        const bool owned = stored.hasCanonicalVaultFolder();
        for (const auto& binding : bindings) {
            const auto old = std::find_if(prepared.bindings.begin(), prepared.bindings.end(),
                                          [&](const auto& each) { return each.envName == binding.envName; });
            // Suppose DB_PASS and DB_USER both come from item 1 and only DB_PASS is bound again,
            // to item 2. DB_USER still uses item 1, so it stays. If both are bound again, nothing
            // refers to item 1 and it is deleted. An adopted item existed before the request and
            // is left alone.
            if (old != prepared.bindings.end() && !old->adopted && old->itemID != binding.itemID &&
                std::none_of(stored.bindings.begin(), stored.bindings.end(),
                             [&](const auto& each) { return each.itemID == old->itemID; })) {
                deleteCreatedItem(*old, stored.vaultFolder, owned);
            }
        }
        result.temporaryWorkspaceID = stored.id;
        result.vaultFolder = stored.vaultFolder;
        result.expiresAt = stored.hardExpiresAt;
    } else {
        // Workspace mode has no temporary workspace ID to report, and its expiry is the grant's:
        // the items themselves are made without one.
        result.vaultFolder = request->folder();
        result.expiresAt = grant->expiresAt;
    }
    result.grantID = grant->id;
    // A login with a username variable has two bindings, so it gives two audit records and two
    // references to one item.
    for (const auto& binding : bindings) {
        audit(*request, binding.itemID.uppercaseString(), binding.itemName, chosen.approvedBy, grant->id);
        result.secrets.push_back({binding.envName, binding.referenceURI(), binding.adopted});
    }
    request->done(
        {BridgeResponseBuilder::success(request->request.id, std::move(result), std::nullopt, std::nullopt)
             .toJson(),
         std::nullopt});
}

// Handles one row: appends its bindings and returns none, or returns the code and message of a
// refusal. It does not undo earlier rows; storeChosen does that for the whole list.
std::optional<std::pair<BridgeErrorCode, std::string>>
TemporarySecretRequests::bindAnswer(const Request& request, const TemporarySecretPromptRow& row,
                                    const TemporarySecretChoice& choice,
                                    std::vector<TemporaryWorkspaceBinding>& bindings) {
    using Code = BridgeErrorCode;
    using Refusal = std::pair<BridgeErrorCode, std::string>;
    // Without a workspace there is no environment to satisfy, so any tags pass.
    const auto admitted = [&](const std::vector<std::string>& environments) {
        return !request.workspace ||
               temporarySecretEnvironmentsAdmitted(environments, request.workspace->environment,
                                                   request.workspace->filtersEnvironments);
    };
    // Takes the password's binding by value and changes the copy: the same item, but another
    // variable and the username field. The set field also tells discardCreated that this is the
    // second entry of one item.
    const auto usernameBinding = [](TemporaryWorkspaceBinding binding, const std::string& envName) {
        binding.envName = envName;
        binding.field = TemporaryWorkspaceBinding::Field::username;
        return binding;
    };
    const auto& answer = choice.value;
    const auto skipped = "The workspace would skip " + row.envName + " under its selected environment.";
    try {
        if (const auto* value = std::get_if<TemporarySecretChoice::NewValue>(&answer)) {
            // A row that also wants a username has to be answered with a login, otherwise its
            // second variable would have no value.
            if (row.usernameEnvName) {
                return Refusal{Code::invalidRequest,
                               "The sheet did not give a username for " + row.envName + "."};
            }
            // Checked before createItem, so a value the workspace would not load does not leave an
            // item behind.
            if (!admitted(value->environments)) {
                return Refusal{Code::invalidRequest, skipped};
            }
            bindings.push_back(createItem(request, row.envName, value->value, "", value->environments));
        } else if (const auto* login = std::get_if<TemporarySecretChoice::NewLogin>(&answer)) {
            if (!row.usernameEnvName || login->username.empty()) {
                return Refusal{Code::invalidRequest, std::string(unrequestedUsernameMessage)};
            }
            if (!admitted(login->environments)) {
                return Refusal{Code::invalidRequest, skipped};
            }
            bindings.push_back(
                createItem(request, row.envName, login->password, login->username, login->environments));
            // back() is the password binding pushed just above, so the two pushes must stay in
            // this order. The copy is made before the vector grows.
            bindings.push_back(usernameBinding(bindings.back(), *row.usernameEnvName));
        } else {
            const auto& id = std::get<TemporarySecretChoice::Existing>(answer).id;
            const auto sameID = [&](const auto& item) { return item.id == id; };
            // The ID must be one that this row's sheet offered, so an answer cannot bring in an
            // item the person was not shown for this variable.
            if (std::none_of(row.existingItems.begin(), row.existingItems.end(), sameID)) {
                return Refusal{Code::invalidRequest, std::string(notOfferedMessage)};
            }
            // The list is built again from the reloaded vault: an item that was deleted, disabled
            // or retagged in the meantime is refused, and the name and folder stored are the
            // current ones.
            const auto current =
                existingItems(request.kind, row.envName, row.usernameEnvName.has_value(), request.workspace);
            const auto found = std::find_if(current.begin(), current.end(), sameID);
            if (found == current.end()) {
                return Refusal{Code::invalidRequest, std::string(noLongerAvailableMessage)};
            }
            // Marked as adopted, which keeps the rollback and the later replacement from deleting
            // an item that the request did not create.
            bindings.push_back({.envName = row.envName,
                                .kind = bindingKind(request.kind),
                                .itemID = id,
                                .itemName = found->name,
                                .folderPath = found->folderPath,
                                .adopted = true,
                                .field = std::nullopt});
            if (row.usernameEnvName) {
                bindings.push_back(usernameBinding(bindings.back(), *row.usernameEnvName));
            }
        }
    } catch (const std::exception&) {
        return Refusal{Code::appUnavailable, std::string(storeFailurePrefix) + failureText()};
    }
    return std::nullopt;
}

TemporaryWorkspaceBinding TemporarySecretRequests::createItem(const Request& request,
                                                              const std::string& envName,
                                                              const SecretBytes& secret,
                                                              const std::string& username,
                                                              const std::vector<std::string>& environments) {
    auto& vault = context_.repository;
    const auto& folder = request.folder();
    const auto id = platform::Uuid::random();
    const auto now = context_.clock.now();
    // Items for a temporary workspace expire with its record and are destroyed then. Items for the
    // project's own workspace get no expiry and stay.
    const auto expiresAt = request.record ? std::optional(request.record->hardExpiresAt) : std::nullopt;
    // CLI use is switched on from the start; with it off, isOffered would hide the item from later
    // requests.
    const VaultItemCommon common{.folderPath = folder,
                                 .createdAt = now,
                                 .modifiedAt = now,
                                 .isCliEnabled = true,
                                 .environments = VaultEnvironmentTags::normalizedForStorage(environments)};
    if (request.kind == TemporaryKind::password) {
        vault.addFolder(folder, VaultItemType::password);
        vault.addPassword(PasswordItem(id, {.name = envName,
                                            .username = username,
                                            .password = secret,
                                            .expiresAt = expiresAt,
                                            .autoDestroyOnExpiry = expiresAt.has_value(),
                                            .common = common}));
    } else {
        vault.addFolder(folder, VaultItemType::apiKey);
        vault.addAPIKey(APIKeyItem(id, {.name = envName,
                                        .key = secret,
                                        .expiresAt = expiresAt,
                                        .autoDestroyOnExpiry = expiresAt.has_value(),
                                        .common = common}));
    }
    return {.envName = envName,
            .kind = bindingKind(request.kind),
            .itemID = id,
            .itemName = envName,
            .folderPath = folder,
            .adopted = false,
            .field = std::nullopt};
}

void TemporarySecretRequests::deleteCreatedItem(const TemporaryWorkspaceBinding& binding,
                                                const std::string& folder, bool allowed) {
    if (!allowed) {
        return;
    }
    auto& vault = context_.repository;
    // Both the ID and the folder must match. An item that the person has since moved to another
    // folder is no longer treated as this code's to delete.
    const auto matches = [&](const auto& item) {
        return item.id() == binding.itemID && item.common.folderPath == folder;
    };
    try {
        if (binding.kind == TemporaryWorkspaceBinding::Kind::password) {
            if (std::any_of(vault.passwords().begin(), vault.passwords().end(), matches)) {
                vault.deletePassword(binding.itemID);
            }
        } else if (std::any_of(vault.apiKeys().begin(), vault.apiKeys().end(), matches)) {
            vault.deleteAPIKey(binding.itemID);
        }
    } catch (const std::exception&) {
        // What stays is torn down with the workspace or its expiry.
    }
}

void TemporarySecretRequests::discardCreated(const Request& request,
                                             const std::vector<TemporaryWorkspaceBinding>& bindings) {
    for (const auto& binding : bindings) {
        // A login appears twice in the list, and the entry with a field is skipped, so its item is
        // deleted once.
        if (!binding.adopted && !binding.field) {
            deleteCreatedItem(binding, request.folder(), request.ownsFolder());
        }
    }
}

// Gives the agent access to the bound items, by widening a grant it already holds or by making a
// new one. Either way the grant ends no later than the limit shown on the sheet, apart from the
// rounding of the timing helper. Throws when no valid lifetime is left, and storeChosen answers
// that by discarding the created items.
AgentJITGrant TemporarySecretRequests::issueGrant(const Request& request,
                                                  const std::vector<TemporaryWorkspaceBinding>& bindings,
                                                  const std::vector<AgentJITItemIdentity>& anchors,
                                                  const std::string& approvedBy) {
    const auto now = context_.clock.now();
    const auto hardExpiry = request.prompt.hardExpiresAt;
    // A vector with a search, not a map, so the references keep the order of the rows. The two
    // bindings of a login become one entry.
    std::vector<std::pair<AgentJITItemIdentity, AgentJITGrantItemReference>> pairs;
    for (const auto& binding : bindings) {
        const auto each = identity(binding);
        if (std::none_of(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == each; })) {
            pairs.push_back({each,
                             {itemType(binding.kind), binding.itemID.uppercaseString(), binding.itemName,
                              binding.folderPath}});
        }
    }
    const std::set<AgentJITItemIdentity> anchorSet(anchors.begin(), anchors.end());
    const auto runtimeContext = agentRuntimeContextOf(request.request.context);
    // Each grant is a copy, so the changes below take effect only through save.
    for (auto grant : context_.grants.grantsActiveAt(now)) {
        const auto* items = grant.resourceScope.items();
        // A grant is reused when it is for the same caller and runtime context, can execute, ends
        // within the limit, lists its items and covers at least one anchor. Widening one that
        // lasts longer would keep the new items reachable past the expiry the person saw.
        if (!grant.callerFingerprint.matches(request.fingerprint) ||
            !grant.matchesRuntimeContext(runtimeContext) || !grant.hasCapability(AgentJITCapability::exec) ||
            grant.expiresAt > hardExpiry || items == nullptr ||
            std::none_of(items->begin(), items->end(),
                         [&](const auto& item) { return anchorSet.contains(item); })) {
            continue;
        }
        auto widened = *items;
        bool changed = false;
        for (const auto& [each, reference] : pairs) {
            // insert reports whether the item was new, so references are added just for items the
            // grant did not cover yet.
            if (widened.insert(each).second) {
                grant.requestedItems.push_back(reference);
                changed = true;
            }
        }
        // The grant already covers every item, so nothing is saved and no change is announced.
        if (!changed) {
            return grant;
        }
        grant.resourceScope = {widened};
        grant.revokedAt.reset();
        context_.grants.save(grant);
        if (dependencies_.grantsChanged) {
            dependencies_.grantsChanged();
        }
        return grant;
    }
    const double left = std::chrono::duration<double>(hardExpiry - now).count();
    // The shorter span wins: with 600 seconds left until the hard expiry and a longer horizon, 600
    // is asked for.
    const auto timing = agentJITGrantTiming(now, std::min(left, workspaceModeHorizonSeconds));
    if (!timing) {
        throw std::runtime_error("The grant's lifetime is not valid.");
    }
    AgentJITResourceScope::Items items;
    std::vector<AgentJITGrantItemReference> references;
    for (const auto& [each, reference] : pairs) {
        items.insert(each);
        references.push_back(reference);
    }
    // The folder scope follows the first binding alone. An adopted item outside any folder gives
    // none, and the scope becomes the root.
    const auto folder = bindings.empty() ? std::nullopt : normalizedFolder(bindings.front().folderPath);
    // The scope lists exactly the items of this request. The timing is in milliseconds and is
    // divided as a double, so 1500 becomes 1.5 seconds and keeps its fraction.
    auto grant = AgentJITGrant::make({
        .id = platform::Uuid::random(),
        .agentName = request.fingerprint.displayName(),
        .callerFingerprint = request.fingerprint,
        .folderScope = folder ? AgentJITFolderScope::folder(*folder) : AgentJITFolderScope::root(),
        .resourceScope = AgentJITResourceScope{items},
        .capabilities = {AgentJITCapability::exec, AgentJITCapability::list},
        .createdAt = platform::dateFromSecondsSince1970(
            static_cast<double>(timing->requestIssuedAtMilliseconds) / 1000),
        .expiresAt = platform::dateFromSecondsSince1970(
            static_cast<double>(timing->grantExpiresAtMilliseconds) / 1000),
        .requestedItems = references,
        .agentRuntimeContext = runtimeContext,
        .approvedBy = approvedBy,
    });
    // Saved before the announcement, so a listener that reads the store in response finds the new
    // grant.
    context_.grants.save(grant);
    if (dependencies_.grantsChanged) {
        dependencies_.grantsChanged();
    }
    return grant;
}

// Writes one record for a variable, whether it was granted or declined. On a decline the two item
// fields hold the variable's name and the grant is none.
void TemporarySecretRequests::audit(const Request& request, std::string itemId, std::string itemName,
                                    std::string approvedBy, std::optional<platform::Uuid> grantID) {
    BridgeAuditRecord record;
    record.command = BridgeRequestType::requestTemporarySecret;
    record.itemId = std::move(itemId);
    record.itemName = std::move(itemName);
    record.approvedBy = std::move(approvedBy);
    record.timestamp = context_.clock.now();
    record.caller = request.caller;
    record.requestedCommand = request.request.context.requestedCommand;
    record.fullCommand = request.request.context.fullCommand;
    record.agentJITGrantID = grantID;
    record.agentRuntimeContext = agentRuntimeContextOf(request.request.context);
    record.workspaceContext = request.request.context.workspaceContext;
    appendAuditRecord(context_.audit, record, false, context_.auditFailureOutput);
}

void addTemporarySecretHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                               TemporarySecretRequests& temporarySecrets) {
    // The sheet ends when the asking agent goes away: it watches the call's
    // connection.
    handlers.serve<BridgeRequestType::requestTemporarySecret>(
        [&temporarySecrets](const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
            // Taken during the call and captured, because the watcher is asked later from a pool
            // thread, outside this call. Without a connection the watcher answers false, so the
            // request is not treated as abandoned.
            auto connection = platform::XPCConnection::current();
            temporarySecrets.handle(call.request, call.caller, BridgeRequestHandlers::answering(respond),
                                    [connection] { return connection && connection->isInvalidated(); });
        },
        {.checks = writes.checks(ItemMethodRequests::Connection::current)});
}

} // namespace quorvel
