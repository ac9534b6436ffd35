/*
 * Serves three workspace requests: importing reviewed items into the vault, migrating secrets
 * found in workspace files, and restoring files and values from it. Each body is decoded and
 * checked, a prompt is built from it, and the work goes on in a continuation once the user has
 * approved; a restore preview, or a restore with nothing to give, is answered without asking.
 * Import and migration write item by item, then store backups, and on a failure they stop and
 * report what was stored so far. The shared Request carries the answer callback through the wait,
 * and approved work is written to the audit log.
 */
#include "QuorvelBridgeHost/Workspace/WorkspaceVaultRequests.hpp"

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Backups/WorkspaceBackupVaultClient.hpp"
#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"
#include "QuorvelBridgeHost/Imports/VaultImportItemMerger.hpp"
#include "QuorvelBridgeHost/Vault/VaultItemKinds.hpp"

#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"
#include "KeysteadBridge/Backups/VaultBackupService.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <stdexcept>

namespace quorvel {

namespace text = platform::text;
using platform::SecretBytes;
using Type = BridgeRequestType;
using MigrationKind = WorkspaceMigrationPayload::Kind;

namespace {

// What the migration and the restore need of the two kinds they handle: how
// a migrated item is made.
struct MigratedPasswordKind : VaultPasswordKind {
    // The caller picks the id, so that it can read the new item back under it. The payload is
    // const and shared, so its name, value and notes are copied and only the common fields are
    // moved in.
    static Item make(const platform::Uuid& id, const WorkspaceMigrationPayload::Item& item,
                     VaultItemCommon common) {
        return scrapedPassword(id, item.name, item.value, item.notes, std::move(common));
    }
};

struct MigratedAPIKeyKind : VaultAPIKeyKind {
    static Item make(const platform::Uuid& id, const WorkspaceMigrationPayload::Item& item,
                     VaultItemCommon common) {
        return scrapedAPIKey(id, item.name, item.value, item.notes, std::move(common));
    }
};

// Runs `action` with the traits of `kind`.
template <class Action>
decltype(auto) withKind(MigrationKind kind, Action&& action) {
    // Any kind other than password takes the API key traits, so a new migration kind needs its own
    // branch here. The action is compiled for both traits types and must return the same type for
    // each, because the return type is deduced from both branches.
    if (kind == MigrationKind::password) {
        return action(MigratedPasswordKind{});
    }
    return action(MigratedAPIKeyKind{});
}

// A written copy counts only once the vault lists it and hands back the
// value that was sent.
template <class Kind>
void confirmStored(VaultRepositoryProviding& vault, const platform::Uuid& id, const SecretBytes& value) {
    // An exception thrown while listing or reading passes through unchanged; notVisible stands for
    // an item that is not listed or whose secret differs. Either way the caller treats the item as
    // failed.
    if (!readsBack<Kind>(vault, id, value)) {
        throw WorkspaceMigrationError(WorkspaceMigrationError::Kind::notVisible);
    }
}

// The separator goes between parts only: "a" and "b" with ", " give "a, b", a single part stands
// alone, and no parts give an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) {
            out += separator;
        }
        out += parts[index];
    }
    return out;
}

// The parts come from the request and end up in a prompt that a person reads, so each is passed
// through promptSafeText. That happens before joining, so the separators, which may be line
// breaks, are not run through it.
std::string safeList(const std::vector<std::string>& parts, std::string_view separator) {
    std::vector<std::string> shown;
    shown.reserve(parts.size());
    for (const auto& part : parts) {
        shown.push_back(promptSafeText(part));
    }
    return joined(shown, separator);
}

// Only the paths are taken, so file contents never get near the prompt text.
std::vector<std::string> backupPaths(const std::vector<WorkspaceMigrationPayload::Backup>& backups) {
    std::vector<std::string> paths;
    paths.reserve(backups.size());
    for (const auto& backup : backups) {
        paths.push_back(backup.path);
    }
    return paths;
}

// The request's body when it decodes and passes its checks; none after
// failing the request with `invalid`.
template <BridgeRequestType type, class Pending>
std::shared_ptr<const typename BridgeRequestContract<type>::Body> acceptedBody(const Pending& request,
                                                                               std::string_view invalid) {
    auto decoded = BridgeRequestContract<type>::decodeBody(request.request);
    // The decode result is tested first, because value() may only be used after a successful
    // decode. A null return means that the request has already been answered, so the handler must
    // return without answering again.
    if (!decoded || !decoded.value().isAcceptable()) {
        request.fail(BridgeErrorCode::invalidRequest, invalid);
        return nullptr;
    }
    // Shared ownership lets the approval continuation use the body after the handler itself has
    // returned.
    return std::make_shared<const typename BridgeRequestContract<type>::Body>(std::move(decoded).value());
}

} // namespace

// The request, its caller and the answer callback, held together while the user is being asked. A
// path through a handler ends with one call of fail, failAfter or succeed and then returns.
struct WorkspaceVaultRequests::Request {
    BridgeRequest request;
    std::optional<CallerIdentity> caller;
    Done done;

    void fail(BridgeErrorCode code, std::string_view message) const {
        done({BridgeResponseBuilder::failure(request.id, code, std::string(message)).toJson(), std::nullopt});
    }
    // A failure that still tells what was stored before it.
    template <class Payload>
    void failAfter(std::string_view message, Payload partial) const {
        // The response carries the payload and the error side by side, so the sender sees the
        // failure and can still tell which items are already in the vault.
        BridgeResponse<Payload> response{
            request.id, std::move(partial),
            BridgeErrorPayload{BridgeErrorCode::invalidRequest, std::string(message), std::nullopt},
            std::nullopt, std::nullopt};
        done({response.toJson(), std::nullopt});
    }
    template <class Payload>
    void succeed(Payload payload) const {
        done({BridgeResponseBuilder::success(request.id, std::move(payload)).toJson(), std::nullopt});
    }
};

// What a restore reference was found to mean, held by value so that it does not depend on the
// repository's list while the user is asked. The kind is kept to choose the right traits again
// when the secret is read, and folderKey is the normalized folder, empty for the vault root.
struct WorkspaceVaultRequests::ResolvedReference {
    MigrationKind kind = MigrationKind::password;
    platform::Uuid id;
    std::string name;
    std::string folderKey;
};

WorkspaceVaultRequests::WorkspaceVaultRequests(const BridgeHandlerContext& context, Dependencies dependencies)
    : context_(context), dependencies_(std::move(dependencies)) {}

platform::Date WorkspaceVaultRequests::now() const {
    return context_.clock.now();
}

void WorkspaceVaultRequests::handle(const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                                    Done done) {
    // The request and caller arrive as references but are needed after this call returns, so they
    // are copied into an object that the continuations share.
    auto shared = std::make_shared<Request>(Request{request, caller, std::move(done)});
    switch (request.type) {
    case Type::vaultImport:
        handleVaultImport(std::move(shared));
        return;
    case Type::workspaceMigrate:
        handleWorkspaceMigrate(std::move(shared));
        return;
    case Type::workspaceRestore:
        handleWorkspaceRestore(std::move(shared));
        return;
    // A type registered in addWorkspaceHandlers but without a case here ends up as an invalid
    // request.
    default:
        shared->fail(BridgeErrorCode::invalidRequest, "Unsupported add operation");
        return;
    }
}

// Asks the user and calls `then` only when the answer allows the request; a refusal is answered
// here. The caller returns right after this call, so whatever `then` needs must be captured by
// value or shared ownership.
void WorkspaceVaultRequests::approveThen(std::shared_ptr<Request> request, std::string prompt,
                                         std::optional<std::string> itemLabel,
                                         std::function<void(std::string)> then) {
    auto* approver = context_.approver;
    // With no approver there is nobody to ask, and that counts as a refusal, not as consent.
    if (approver == nullptr) {
        request->fail(BridgeErrorCode::notAuthorized, AccessCredentialRequests::approvalUnavailableMessage);
        return;
    }
    const Type type = request->request.type;
    // The approver may wait long for a person, so it is called on the pool. The approver pointer
    // is captured raw and has to stay valid until the answer comes.
    context_.mainExecutor.runOnPool(
        [approver, type, prompt = std::move(prompt), itemLabel = std::move(itemLabel)]() {
            const auto outcome = approver->approve(prompt, type, itemLabel);
            return RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, type);
        },
        [request, then = std::move(then)](std::future<RemoteJITApprovalAuthorizationPolicy::Result> answer) {
            // The decision starts as denied. If approve or evaluate threw, get() rethrows it here,
            // the catch leaves the decision untouched, and the request is refused.
            auto decision = RemoteJITApprovalAuthorizationPolicy::Result::denied("");
            try {
                decision = answer.get();
            } catch (...) {
            }
            if (!decision.isAllowed()) {
                request->fail(BridgeErrorCode::notAuthorized,
                              RemoteJITApprovalAuthorizationPolicy::refusalMessage(decision));
                return;
            }
            // The decision's text becomes the approvedBy of the audit records that the
            // continuation writes.
            then(std::move(decision.text));
        });
}

// Refreshes the repository, or answers the request with `code` and `message` and returns false;
// the caller then only has to return. Import and migration call it after the approval, so that
// changes made while the user was deciding are seen before anything is written.
bool WorkspaceVaultRequests::reloaded(const Request& request, BridgeErrorCode code,
                                      std::string_view message) {
    try {
        context_.repository.reload();
        return true;
    } catch (...) {
        request.fail(code, message);
        return false;
    }
}

// Stores the backups in order and stops at the first that throws; those stored before it remain.
// An empty list succeeds. Nothing is answered here, because the callers have partial results to
// report with the failure.
bool WorkspaceVaultRequests::backUp(const std::vector<WorkspaceMigrationPayload::Backup>& backups,
                                    const std::string& machineID, const std::string& hostname,
                                    std::string_view description, bool fileMustBeReadable) {
    WorkspaceBackupVaultClient client(context_.repository, false, context_.clock);
    VaultBackupService service(client, context_.clock, machineID, hostname);
    constexpr auto kind = VaultBackupService::BackupKind::scrape;
    try {
        for (const auto& backup : backups) {
            // Migration passes true and goes through backupFile, import passes false and goes
            // through createBackup; the arguments are the same for both.
            if (fileMustBeReadable) {
                service.backupFile(backup.path, backup.content.view(), description, kind);
            } else {
                service.createBackup(backup.path, backup.content.view(), description, kind);
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Writes one audit record. The id is an item's UUID in upper case, or a file's path with no item
// name when a restore hands out a backup. Callers record after the step has succeeded, so a failed
// item leaves no record from here.
void WorkspaceVaultRequests::record(const Request& request, std::string itemId,
                                    std::optional<std::string> itemName, const std::string& approvedBy) {
    BridgeAuditRecord record;
    record.command = request.request.type;
    record.itemId = std::move(itemId);
    record.itemName = std::move(itemName);
    record.approvedBy = approvedBy;
    record.timestamp = now();
    record.caller = request.caller;
    record.requestedCommand = request.request.context.requestedCommand;
    appendAuditRecord(context_.audit, record, false, context_.auditFailureOutput);
}

// MARK: vault import

std::string WorkspaceVaultRequests::importSummaryLine(const VaultImportPayload::Item& item) {
    // For an overwrite of API_KEY found in .env, the line starts with "Overwrite existing value:
    // ", then gives the name, the kind in brackets and the source; a new item lacks that prefix.
    // The user is thus told which stored values are about to be replaced.
    std::string line = item.overwriteItemID ? "Overwrite existing value: " : "";
    line += promptSafeText(item.name) + " (" + std::string(rawValue(item.kind)) + ") \u2014 " +
            promptSafeText(item.source);
    const auto& environments = item.environments;
    // A missing list and an empty one are both shown as Default.
    line += "\nEnvironment: " +
            (environments && !environments->empty() ? safeList(*environments, ", ") : std::string("Default"));
    if (item.kind == VaultImportPayload::Kind::ssh) {
        line += "\nHosts: ";
        // An overwrite says that the existing restrictions are kept even when the item carries
        // hosts. A new key without hosts is spelled out as "Any host", so that the widest reach is
        // visible to the user before approving.
        if (item.overwriteItemID) {
            line += "Existing host restrictions kept";
        } else {
            const auto& hosts = item.boundHosts;
            line += hosts && !hosts->empty() ? safeList(*hosts, ", ") : std::string("Any host");
        }
    }
    return line;
}

std::string WorkspaceVaultRequests::importPrompt(const VaultImportPayload& payload) {
    std::vector<std::string> lines;
    lines.reserve(payload.items.size());
    for (const auto& item : payload.items) {
        lines.push_back(importSummaryLine(item));
    }
    const std::string folder = payload.folder ? promptSafeText(*payload.folder) : std::string("Vault root");
    // The count equals the number of summaries that follow, though a summary spans several lines.
    // The backups named are those sent with the request; after the import, only the ones whose
    // path was the source of an imported item are stored.
    return "Import " + std::to_string(payload.items.size()) + " reviewed items into '" + folder + "'?\n" +
           joined(lines, "\n") + "\n" +
           (payload.replaceOriginals ? "Replace verified selections in supported source files; replace SSH "
                                       "private keys with stubs."
                                     : "Save only; leave original files and SSH configuration unchanged.") +
           "\nIncludes duplicate checks, SSH storage verification, and backups for: " +
           safeList(backupPaths(payload.backups), ", ");
}

void WorkspaceVaultRequests::handleVaultImport(std::shared_ptr<Request> request) {
    const auto& caller = request->caller;
    const auto& validator = dependencies_.appImportCallerValidator;
    // Three things must hold: the request has the form of an app import, the caller is known, and
    // the validator accepts that caller. If no validator was supplied, every import is refused.
    const bool fromHelper = AgentJITCallerContext::isAppVaultImportRequest(request->request) && caller &&
                            validator && validator(*caller);
    // A caller that passes the tests above is still refused when it counts as an agent. This is
    // settled before the body is decoded, so a refused caller learns nothing about whether its
    // payload was valid.
    if (!fromHelper || (context_.callers.isAgentCaller(request->request, caller))) {
        request->fail(BridgeErrorCode::policyDenied, VaultImportPayload::callerRefusedMessage);
        return;
    }
    const auto payload = acceptedBody<Type::vaultImport>(*request, VaultImportPayload::invalidMessage);
    if (!payload) {
        return;
    }
    const std::string label = payload->folder ? promptSafeText(*payload->folder) : std::string("Vault root");
    // The continuation owns the request and the payload but holds this object by plain pointer, so
    // the object must outlive a pending approval.
    approveThen(request, importPrompt(*payload), label, [this, request, payload](std::string approvedBy) {
        // Keyed by the payload item's id, because items are processed in another order than they
        // were sent and the answer has to follow the sent order.
        std::map<platform::Uuid, VaultImportResult::Item> results;
        // The results so far, in payload order.
        const auto written = [&] {
            VaultImportResult partial;
            for (const auto& item : payload->items) {
                if (const auto found = results.find(item.id); found != results.end()) {
                    partial.items.push_back(found->second);
                }
            }
            return partial;
        };
        if (!reloaded(*request, BridgeErrorCode::invalidRequest, importIncompleteMessage)) {
            return;
        }
        // Overwrites go first, so that a new item of the same request cannot
        // take the place an overwrite aims at.
        std::vector<const VaultImportPayload::Item*> ordered;
        // Two passes over the payload, each keeping its order: new A, overwrite B, new C are
        // processed as B, A, C. The pointers stay valid because the captured payload owns the
        // items and is const.
        for (const bool overwrites : {true, false}) {
            for (const auto& item : payload->items) {
                if (item.overwriteItemID.has_value() == overwrites) {
                    ordered.push_back(&item);
                }
            }
        }
        VaultImportItemMerger merger(context_.repository, context_.clock);
        std::set<std::string> importedSources;
        for (const auto* item : ordered) {
            VaultImportResult::Item result;
            try {
                result = merger.importVaultItem(*item, *payload);
            } catch (...) {
                // The first failure ends the import. Items finished before it are reported, and
                // their vault entries stay.
                request->failAfter(importIncompleteMessage, written());
                return;
            }
            // The result is noted before the next item starts, so a later failure still reports
            // this one, including when it was skipped.
            results[item->id] = result;
            // A skipped item wrote nothing, so it gets no audit record and gives no reason to back
            // up its source file.
            if (result.outcome != VaultImportResult::Outcome::skipped && result.itemID) {
                importedSources.insert(item->source);
                record(*request, result.itemID->uppercaseString(), item->name, approvedBy);
            }
        }
        std::vector<WorkspaceMigrationPayload::Backup> wanted;
        // Paths and sources are compared as exact strings, so a backup is kept only when its path
        // is written just as an imported item's source.
        std::ranges::copy_if(payload->backups, std::back_inserter(wanted),
                             [&](const auto& backup) { return importedSources.contains(backup.path); });
        // Backups are stored after the items, so if they fail, the items are already in the vault
        // and the answer lists them beside the error.
        if (!backUp(wanted, payload->machineID, payload->hostname, VaultImportPayload::backupDescription,
                    false)) {
            request->failAfter(importIncompleteMessage, written());
            return;
        }
        request->succeed(written());
    });
}

// MARK: workspace migration

std::string WorkspaceVaultRequests::normalizedMigrationFolder(const std::optional<std::string>& path) {
    // No path and a path that normalizes to nothing both become the empty key, so the vault root
    // compares equal however it was given.
    return VaultFolderPath::normalized(path ? std::optional<std::string_view>(*path) : std::nullopt)
        .value_or("");
}

std::string WorkspaceVaultRequests::migrationPromptLine(const WorkspaceMigrationPayload::Item& item,
                                                        bool held) {
    // A reuse with nothing to reuse will add a new item in migrateItemOfKind, so the prompt calls
    // it create. Other actions are shown as sent.
    const auto action = item.action == WorkspaceMigrationPayload::Action::reuse && !held
                            ? WorkspaceMigrationPayload::Action::create
                            : item.action;
    return std::string(rawValue(action)) + ": " + promptSafeText(item.name) + " (" +
           std::string(rawValue(item.kind)) + ", " +
           (item.environments.empty() ? std::string("Default") : safeList(item.environments, ", ")) + ")";
}

std::string WorkspaceVaultRequests::migrationPrompt(
    const WorkspaceMigrationPayload& payload,
    const std::function<bool(const WorkspaceMigrationPayload::Item&)>& held) {
    std::vector<std::string> lines;
    lines.reserve(payload.items.size());
    for (const auto& item : payload.items) {
        // When no `held` test is supplied, items count as held and their actions appear as they
        // were sent.
        lines.push_back(migrationPromptLine(item, !held || held(item)));
    }
    return "Store " + std::to_string(payload.items.size()) + " selected workspace secrets in '" +
           promptSafeText(payload.folder) + "'?\n" + joined(lines, "\n") +
           "\nIncludes rollback backups for: " + safeList(backupPaths(payload.backups), ", ");
}

// Finds the stored item that a migrated one would land on: same folder, same name apart from case
// and outer spaces, and overlapping environments. For instance, " db_pass " matches a stored
// "DB_PASS" in that folder if their environments overlap. The first match in list order wins, and
// it is returned as a copy, so later changes to the list do not affect it.
template <class Kind>
std::optional<typename Kind::Metadata>
WorkspaceVaultRequests::migrationTarget(const WorkspaceMigrationPayload::Item& item,
                                        const WorkspaceMigrationPayload& payload) {
    const std::string folderKey = normalizedMigrationFolder(payload.folder);
    const std::string name = text::trimWhitespace(item.name);
    for (const auto& entry : Kind::list(context_.repository)) {
        // Whether the entry is open to the command line is not tested here. Such a match must be
        // reported, so that migrateItemOfKind can refuse it as a conflict and not add a second
        // item beside it.
        if (normalizedMigrationFolder(entry.common.folderPath) == folderKey &&
            text::equalsIgnoringCase(text::trimWhitespace(entry.name), name) &&
            VaultEnvironmentTags::overlaps(entry.common.environments, item.environments)) {
            return entry;
        }
    }
    return std::nullopt;
}

// Used for the wording of the prompt only; the write looks for its target again. What listing
// throws reaches the caller.
bool WorkspaceVaultRequests::holdsMigrationTarget(const WorkspaceMigrationPayload::Item& item,
                                                  const WorkspaceMigrationPayload& payload) {
    return withKind(item.kind,
                    [&](auto kind) { return migrationTarget<decltype(kind)>(item, payload).has_value(); });
}

// Reuses, updates or adds one item and returns its outcome, or throws without one. The target is
// looked up here, after approval and reload, so the decision rests on the vault as it is at the
// write and not on what the prompt showed.
template <class Kind>
WorkspaceMigrationResult::Item
WorkspaceVaultRequests::migrateItemOfKind(const WorkspaceMigrationPayload::Item& item,
                                          const WorkspaceMigrationPayload& payload) {
    using Outcome = WorkspaceMigrationResult::Outcome;
    auto& vault = context_.repository;
    const std::optional<typename Kind::Metadata> decided = migrationTarget<Kind>(item, payload);
    const auto date = now();
    if (decided) {
        using Action = WorkspaceMigrationPayload::Action;
        // Two cases are conflicts: the match is closed to the command line, whatever action was
        // asked, or a new item was asked for where one already stands. Both are refused before
        // anything is written.
        if (!decided->common.isCliEnabled || item.action == Action::create) {
            throw WorkspaceMigrationError(WorkspaceMigrationError::Kind::conflict);
        }
        const auto id = decided->id();
        // Reuse returns before the secret is read or anything is changed, so the stored value
        // stays as it is.
        if (item.action == Action::reuse) {
            return {item.id, id, Outcome::reused};
        }
        // The whole item is read first and only some fields are replaced, so those not set below,
        // such as its folder, website and creation date, keep their stored values.
        auto stored = Kind::read(vault, *decided);
        stored.name = item.name;
        Kind::secret(stored) = item.value;
        stored.notes = item.notes + " (updated)";
        stored.common.modifiedAt = date;
        stored.common.isScraped = true;
        stored.common.scrapeMachineName = payload.machineName;
        stored.common.scrapeMachineId = payload.machineID;
        stored.common.environments = VaultEnvironmentTags::normalized(item.environments);
        Kind::change(vault, stored);
        // The value is compared with the one sent after the change, so an update counts only when
        // the vault gives the new secret back.
        confirmStored<Kind>(vault, id, item.value);
        return {item.id, id, Outcome::updated};
    }
    // Reached for any action when no target was found, so a reuse or an update without a match
    // also adds an item, and the outcome says so.
    const auto id = platform::Uuid::random();
    Kind::store(vault, Kind::make(id, item,
                                  scrapedItemCommon(payload.folder, date, payload.machineName,
                                                    payload.machineID, item.environments)));
    confirmStored<Kind>(vault, id, item.value);
    return {item.id, id, Outcome::added};
}

WorkspaceMigrationResult::Item
WorkspaceVaultRequests::migrateItem(const WorkspaceMigrationPayload::Item& item,
                                    const WorkspaceMigrationPayload& payload) {
    // The generic lambda receives a traits object only for its type; decltype turns it into the
    // template argument.
    return withKind(item.kind, [&](auto kind) { return migrateItemOfKind<decltype(kind)>(item, payload); });
}

void WorkspaceVaultRequests::handleWorkspaceMigrate(std::shared_ptr<Request> request) {
    const auto payload =
        acceptedBody<Type::workspaceMigrate>(*request, WorkspaceMigrationPayload::invalidMessage);
    if (!payload) {
        return;
    }
    // Capturing the payload by reference is enough here, because migrationPrompt calls this test
    // before the handler returns and does not keep it.
    const auto held = [this, &payload](const WorkspaceMigrationPayload::Item& item) {
        try {
            return holdsMigrationTarget(item, *payload);
        } catch (const std::exception&) {
            // What cannot be looked at is shown as the sender asked.
            return true;
        }
    };
    approveThen(request, migrationPrompt(*payload, held), promptSafeText(payload->folder),
                [this, request, payload](std::string approvedBy) {
                    WorkspaceMigrationResult result;
                    if (!reloaded(*request, BridgeErrorCode::invalidRequest, migrationIncompleteMessage)) {
                        return;
                    }
                    // Each item searches the list as the earlier ones left it. If two create items
                    // share name and folder and their environments overlap, the first is added and
                    // the second then finds it and fails as a conflict.
                    for (const auto& item : payload->items) {
                        try {
                            result.items.push_back(migrateItem(item, *payload));
                        } catch (...) {
                            // The items already migrated stay in the vault and are listed in the
                            // answer; the failing one is not listed, and those after it are not
                            // tried.
                            request->failAfter(migrationIncompleteMessage, std::move(result));
                            return;
                        }
                        // Recorded item by item and not at the end, so the records of finished
                        // items exist even when a later item fails.
                        record(*request, result.items.back().itemID.uppercaseString(), item.name, approvedBy);
                    }
                    // Runs once all items are stored. A failure here still reports the full list
                    // of items, because they remain in the vault.
                    if (!backUp(payload->backups, payload->machineID, payload->hostname,
                                migrationBackupDescription, true)) {
                        request->failAfter(migrationIncompleteMessage, std::move(result));
                        return;
                    }
                    request->succeed(std::move(result));
                });
}

// MARK: workspace restore

std::string WorkspaceVaultRequests::normalizedRestoreFolder(const std::optional<std::string>& path) {
    // Restoring uses the very rule that migration does, so a folder given in the same form leads
    // back to the items stored there.
    return normalizedMigrationFolder(path);
}

// Finds the stored item that a reference means, by id first and by name only when `byName` allows
// it. None covers an unknown item, an item out of reach and an ambiguous name alike, so the caller
// cannot tell these apart.
std::optional<WorkspaceVaultRequests::ResolvedReference>
WorkspaceVaultRequests::resolveRestoreReference(const WorkspaceRestorePayload::Reference& reference,
                                                const std::optional<std::string>& scope, bool byName) {
    const std::string scopeKey = normalizedRestoreFolder(scope);
    // A scope that was given but normalizes to nothing finds no item; it must not widen the search
    // to the whole vault.
    if (scope && scopeKey.empty()) {
        return std::nullopt;
    }
    // A missing folder sets no condition, while a folder that normalizes to the root gives an
    // empty key, which matches root items only.
    const std::optional<std::string> referenceKey =
        reference.folder ? std::optional(normalizedRestoreFolder(reference.folder)) : std::nullopt;
    return withKind(reference.kind, [&](auto kind) -> std::optional<ResolvedReference> {
        using Kind = decltype(kind);
        std::vector<ResolvedReference> kept;
        for (const auto& entry : Kind::list(context_.repository)) {
            // Items closed to the command line are left out before any matching, so naming one by
            // its exact id does not reach it either.
            if (!entry.common.isCliEnabled) {
                continue;
            }
            std::string key = normalizedRestoreFolder(entry.common.folderPath);
            // With a scope, the item must lie in that folder or beneath it, and the reference's
            // own folder is left for the name match. Without one, the folder must equal the
            // reference's, if it names any. With scope "Work", items in Work and its subfolders
            // stay and those in "Home" drop out.
            const bool inScope =
                scope ? VaultFolderPath::isAtOrUnder(key, scopeKey) : !referenceKey || key == *referenceKey;
            if (inScope) {
                kept.push_back({reference.kind, entry.id(), entry.name, std::move(key)});
            }
        }
        // Ids are tried across all candidates before any name, so an item whose name happens to
        // look like another's id cannot take its place.
        for (const auto& candidate : kept) {
            if (text::equalsIgnoringCase(candidate.id.uppercaseString(), reference.item)) {
                return candidate;
            }
        }
        if (!byName) {
            return std::nullopt;
        }
        std::optional<ResolvedReference> named;
        for (const auto& candidate : kept) {
            if (text::equalsIgnoringCase(candidate.name, reference.item) &&
                (!referenceKey || candidate.folderKey == *referenceKey)) {
                // A second match makes the name ambiguous, and the answer is none rather than a
                // guess. If "TOKEN" and "token" lie in two folders of the scope, a reference to
                // "token" without a folder finds nothing; naming one of the folders settles it.
                if (named) {
                    return std::nullopt;
                }
                named = candidate;
            }
        }
        return named;
    });
}

std::string
WorkspaceVaultRequests::restorePrompt(const WorkspaceRestorePayload& payload,
                                      const std::vector<std::optional<ResolvedReference>>& resolved) {
    std::string prompt = payload.isScrapeRevert() ? "Revert scraped files from Quorvel?"
                                                  : "Restore workspace env files from Quorvel?";
    if (!payload.paths.empty()) {
        prompt += "\nReads backups for:\n" + safeList(payload.paths, "\n");
    }
    std::vector<std::string> lines;
    std::set<platform::Uuid> listed;
    for (const auto& found : resolved) {
        // insert().second is false for an id already seen, so an item referenced twice appears
        // once. References that found nothing get no line, as no value will be sent for them.
        if (found && listed.insert(found->id).second) {
            std::string line = promptSafeText(found->name);
            // An empty key is the vault root, and such an item is shown by its name alone.
            if (!found->folderKey.empty()) {
                line += " (" + promptSafeText(found->folderKey) + ")";
            }
            lines.push_back(std::move(line));
        }
    }
    if (!lines.empty()) {
        prompt += "\nSends stored values to the requesting command for:\n" + joined(lines, "\n");
    }
    return prompt;
}

// None for an item that cannot be read.
std::optional<SecretBytes> WorkspaceVaultRequests::restoredValue(const ResolvedReference& found) {
    // Any failure becomes none, so one item that is gone or cannot be read leaves the other values
    // of the answer intact.
    try {
        return withKind(found.kind, [&](auto kind) {
            using Kind = decltype(kind);
            auto& vault = context_.repository;
            // Read as stored now: an item deleted while the
            // user was asked is not found.
            const auto* listed = findListedItem(Kind::list(vault), found.id);
            if (listed == nullptr) {
                // Thrown only to reach the catch below, which turns it into none; the message goes
                // nowhere.
                throw std::runtime_error("item no longer listed");
            }
            // The value travels in a text answer, so invalid UTF-8 is dealt with first. That needs
            // an ordinary string for a moment, which is wiped as soon as the SecretBytes has been
            // made from it.
            std::string valid = text::sanitizeUTF8(Kind::secret(Kind::read(vault, *listed)).view());
            SecretBytes loaded(valid);
            platform::secureWipe(valid);
            return loaded;
        });
    } catch (...) {
        return std::nullopt;
    }
}

void WorkspaceVaultRequests::handleWorkspaceRestore(std::shared_ptr<Request> request) {
    const auto payload =
        acceptedBody<Type::workspaceRestore>(*request, WorkspaceRestorePayload::invalidMessage);
    if (!payload) {
        return;
    }
    // Reloaded before resolving, since both the prompt and the preview are built from what the
    // repository lists now.
    if (!reloaded(*request, BridgeErrorCode::appUnavailable, WorkspaceRestorePayload::unreadableMessage)) {
        return;
    }
    const auto references = payload->references.value_or(std::vector<WorkspaceRestorePayload::Reference>{});
    // One slot for each reference, in the order sent and empty where nothing was found, so the
    // values in the answer line up with the references by position.
    auto resolved = std::make_shared<std::vector<std::optional<ResolvedReference>>>();
    for (const auto& reference : references) {
        // A scrape revert searches without a scope and accepts names. Otherwise the workspace
        // folder bounds the search, and a preview, which nobody approves, matches by id only. With
        // neither, the reference stays unresolved.
        if (payload->isScrapeRevert()) {
            resolved->push_back(resolveRestoreReference(reference, std::nullopt, true));
        } else if (payload->workspaceFolder) {
            resolved->push_back(
                resolveRestoreReference(reference, payload->workspaceFolder, !payload->preview));
        } else {
            resolved->push_back(std::nullopt);
        }
    }
    const bool anyResolved =
        std::ranges::any_of(*resolved, [](const auto& found) { return found.has_value(); });

    // The files as the backups tell; none when they cannot be read and no
    // value is asked for that could still be answered. A preview shows
    // what restoring would change; a full answer hands the backups out.
    // Nothing is marked restored here: the tool writes the files, and a
    // reset asked again hands out the same copy, not an older one.
    const auto lookUpFiles = [this, payload, anyResolved](
                                 bool handOut) -> std::optional<std::vector<WorkspaceRestoreResult::File>> {
        if (payload->paths.empty()) {
            return std::vector<WorkspaceRestoreResult::File>{};
        }
        try {
            WorkspaceBackupVaultClient client(context_.repository, true, context_.clock);
            VaultBackupService backups(client, context_.clock, payload->machineID, payload->hostname);
            return handOut ? backups.lookupRestorableFiles(payload->paths, true)
                           : backups.previewRestorableFiles(payload->paths);
        } catch (...) {
            if (!anyResolved) {
                return std::nullopt;
            }
            // Each path is reported as having no backup, so that the values which were found can
            // still be delivered.
            std::vector<WorkspaceRestoreResult::File> unknown;
            for (const auto& path : payload->paths) {
                unknown.push_back({path, false, std::nullopt});
            }
            return unknown;
        }
    };
    // Found or not, without any value.
    const auto bareValues = [payload, resolved] {
        // A request without references gets no list at all, while an empty list of references gets
        // an empty one, so the sender can tell the two apart.
        std::optional<std::vector<WorkspaceRestoreResult::Value>> values;
        if (payload->references) {
            values.emplace();
            for (const auto& found : *resolved) {
                values->push_back({found.has_value(), std::nullopt});
            }
        }
        return values;
    };

    // A preview is answered without asking the user: it uses the preview lookup and bareValues,
    // which tells only whether each item was found.
    if (payload->preview) {
        auto files = lookUpFiles(false);
        if (!files) {
            request->fail(BridgeErrorCode::appUnavailable, WorkspaceRestorePayload::unreadableMessage);
            return;
        }
        request->succeed(WorkspaceRestoreResult{std::move(*files), bareValues()});
        return;
    }
    // With no files asked for and no item found there is nothing to hand out, so the user is not
    // bothered with a prompt.
    if (payload->paths.empty() && !anyResolved) {
        request->succeed(WorkspaceRestoreResult{{}, bareValues()});
        return;
    }

    std::string prompt = restorePrompt(*payload, *resolved);
    approveThen(request, std::move(prompt), std::nullopt,
                [this, request, payload, resolved, lookUpFiles](std::string approvedBy) {
                    // The backups are handed out only now, after the approval. The lambda holds
                    // its own copy of lookUpFiles, which in turn keeps the payload alive.
                    auto files = lookUpFiles(true);
                    if (!files) {
                        request->fail(BridgeErrorCode::appUnavailable,
                                      WorkspaceRestorePayload::unreadableMessage);
                        return;
                    }
                    WorkspaceRestoreResult result{std::move(*files), std::nullopt};
                    if (payload->references) {
                        result.values.emplace();
                        for (const auto& found : *resolved) {
                            std::optional<SecretBytes> value = found ? restoredValue(*found) : std::nullopt;
                            // Only a value that was really read is recorded. An item found before
                            // the prompt but deleted since yields none and leaves no audit record.
                            if (value) {
                                record(*request, found->id.uppercaseString(), found->name, approvedBy);
                            }
                            // Braced initializers are evaluated from left to right, so has_value()
                            // is read before the value is moved away.
                            result.values->push_back({value.has_value(), std::move(value)});
                        }
                    }
                    for (const auto& file : result.files) {
                        // Only files whose backup is handed out are recorded, with the path in
                        // place of an item id.
                        if (file.hasBackup) {
                            record(*request, file.path, std::nullopt, approvedBy);
                        }
                    }
                    request->succeed(std::move(result));
                });
}

void addWorkspaceHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                          WorkspaceVaultRequests& workspaces) {
    using Type = BridgeRequestType;
    const auto workspace = BridgeRequestHandlers::handingTo(workspaces);
    // The three types share the checks that the item writes use. A new type needs a line below and
    // also a case in WorkspaceVaultRequests::handle.
    const BridgeRequestHandlers::Options options{.checks = writes.checks()};
    handlers.serve<Type::vaultImport>(workspace, options);
    handlers.serve<Type::workspaceMigrate>(workspace, options);
    handlers.serve<Type::workspaceRestore>(workspace, options);
}

} // namespace quorvel
