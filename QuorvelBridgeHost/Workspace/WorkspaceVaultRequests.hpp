#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/AccessAnswer.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/VaultImportPayload.hpp"
#include "KeysteadWire/Records/WorkspaceMigrationPayload.hpp"
#include "KeysteadWire/Records/WorkspaceRestorePayload.hpp"

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Thrown by a migrated item that may not be written as asked, or whose
// written copy does not read back from the vault.
class WorkspaceMigrationError final : public std::exception {
public:
    enum class Kind { conflict, notVisible };

    explicit WorkspaceMigrationError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override {
        return kind_ == Kind::conflict ? "workspace item conflict" : "workspace item not visible";
    }

private:
    Kind kind_;
};

// The requests through which whole sets of secrets cross between project
// files and the vault: the app's import helper storing what the user
// reviewed (vaultImport), the command-line tool moving a workspace's
// plaintext secrets into the vault (workspaceMigrate), and the way back,
// the backed-up files and stored values a workspace refers to
// (workspaceRestore).
//
// Each is handed over by the addItem dispatch on the main thread, where the
// vault repository lives, after its common checks. Every request that
// hands out or stores secrets asks the user, every time: no CLI session
// spares the prompt and none is opened. The approval blocks, so it runs on
// the executor's pool and the request resumes on the main thread.
//
// Nothing is rolled back when a request stops half-way: items and backups
// written before stay. The failure reply then still carries the results of
// the items that were written and read back, so that the sender knows
// exactly which of its plaintext copies the vault now holds; an item not
// listed there was not confirmed, and its source must stay as it is.
class WorkspaceVaultRequests {
public:
    using Done = std::function<void(AccessAnswer)>;
    using CallerCheck = std::function<bool(const CallerIdentity&)>;

    struct Dependencies {
        // The command-line tool run by the app as its import helper. None:
        // no caller is, and every import is refused.
        CallerCheck appImportCallerValidator;
    };

    static constexpr std::string_view importIncompleteMessage =
        "Import did not complete. Source files were not changed. Review the vault before retrying.";
    static constexpr std::string_view migrationIncompleteMessage =
        "Workspace migration did not complete; env files were not rewritten. Review vault conflicts "
        "before retrying.";
    static constexpr std::string_view migrationBackupDescription = "Before quorvel scrape .env migration";

    WorkspaceVaultRequests(const BridgeHandlerContext& context, Dependencies dependencies);
    WorkspaceVaultRequests(const WorkspaceVaultRequests&) = delete;
    WorkspaceVaultRequests& operator=(const WorkspaceVaultRequests&) = delete;

    // On the main thread: one of the three request types, answered through
    // `done` exactly once; any other type is refused.
    void handle(const BridgeRequest& request, const std::optional<CallerIdentity>& caller, Done done);

    // The approval prompt's parts. Texts the caller chose are shown through
    // promptSafeText.
    static std::string importPrompt(const VaultImportPayload& payload);
    static std::string importSummaryLine(const VaultImportPayload::Item& item);
    // An item to reuse that the folder does not hold yet is created, and
    // its line says so: `held` tells which the folder holds.
    static std::string
    migrationPrompt(const WorkspaceMigrationPayload& payload,
                    const std::function<bool(const WorkspaceMigrationPayload::Item&)>& held = {});
    static std::string migrationPromptLine(const WorkspaceMigrationPayload::Item& item, bool held = true);
    // Folder keys: pieces trimmed, empty pieces dropped; "" for the top.
    static std::string normalizedMigrationFolder(const std::optional<std::string>& path);
    static std::string normalizedRestoreFolder(const std::optional<std::string>& path);

private:
    struct Request;
    struct ResolvedReference;

    void handleVaultImport(std::shared_ptr<Request> request);
    void handleWorkspaceMigrate(std::shared_ptr<Request> request);
    void handleWorkspaceRestore(std::shared_ptr<Request> request);

    // Asks on the pool, then runs `then` on the main thread with the label
    // of who approved, unless the approval was refused, which it answers.
    void approveThen(std::shared_ptr<Request> request, std::string prompt,
                     std::optional<std::string> itemLabel, std::function<void(std::string)> then);

    WorkspaceMigrationResult::Item migrateItem(const WorkspaceMigrationPayload::Item& item,
                                               const WorkspaceMigrationPayload& payload);
    template <class Kind>
    WorkspaceMigrationResult::Item migrateItemOfKind(const WorkspaceMigrationPayload::Item& item,
                                                     const WorkspaceMigrationPayload& payload);
    // The item of the folder a migrated item lands on: the same name in any
    // letter case and an environment in common.
    template <class Kind>
    std::optional<typename Kind::Metadata> migrationTarget(const WorkspaceMigrationPayload::Item& item,
                                                           const WorkspaceMigrationPayload& payload);
    bool holdsMigrationTarget(const WorkspaceMigrationPayload::Item& item,
                              const WorkspaceMigrationPayload& payload);
    std::optional<ResolvedReference>
    resolveRestoreReference(const WorkspaceRestorePayload::Reference& reference,
                            const std::optional<std::string>& scope, bool byName);
    // What the user is asked before a restore: the backups read and the
    // items whose values are sent.
    static std::string restorePrompt(const WorkspaceRestorePayload& payload,
                                     const std::vector<std::optional<ResolvedReference>>& resolved);
    std::optional<platform::SecretBytes> restoredValue(const ResolvedReference& found);

    // Reloads the vault; false after failing the request with `message`.
    bool reloaded(const Request& request, BridgeErrorCode code, std::string_view message);
    // Keeps each file's content, in order, as its backup before the sender
    // rewrites it; false from the first that cannot be kept, the earlier
    // ones staying. A migration rewrites files that are there, so with
    // `fileMustBeReadable` a backup of a file this user cannot read (or
    // that is gone) is not kept and fails the request.
    bool backUp(const std::vector<WorkspaceMigrationPayload::Backup>& backups, const std::string& machineID,
                const std::string& hostname, std::string_view description, bool fileMustBeReadable);
    void record(const Request& request, std::string itemId, std::optional<std::string> itemName,
                const std::string& approvedBy);
    platform::Date now() const;

    BridgeHandlerContext context_;
    Dependencies dependencies_;
};

// Registers the vault import and the workspace requests, which come by
// addItem, behind its checks.
void addWorkspaceHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                          WorkspaceVaultRequests& workspaces);

} // namespace quorvel
