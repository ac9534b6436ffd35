#pragma once

#include "KeysteadData/Workspaces/TemporaryWorkspaceStore.hpp"
#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/AccessAnswer.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"
#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridge/TemporarySecrets/TemporarySecretPrompt.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/TemporarySecretPayloads.hpp"

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// A project's workspace as a temporary-secret request binds into it.
struct TemporarySecretWorkspace {
    std::string root;
    std::string folder;
    std::optional<std::string> environment;
    bool filtersEnvironments = false;

    friend bool operator==(const TemporarySecretWorkspace&, const TemporarySecretWorkspace&) = default;
};

// A coding agent asking the person for secrets the vault lacks
// (requestTemporarySecret, handed over by the addItem dispatch on the main
// thread). The person answers on the sheet: per variable a new value, a new
// login, or an item of the vault. New values go into the vault, either into
// a temporary workspace of their own that is torn down once the agent is
// done, or into the project's workspace folder; the agent gets a grant on
// the items and only ever receives references.
//
// One sheet at a time for all agents, and a decline keeps new requests
// away for 15 seconds so that an agent cannot pester the person. The sheet
// waits on the executor's pool; the request resumes on the main thread.
class TemporarySecretRequests {
public:
    using Done = std::function<void(AccessAnswer)>;
    using FingerprintProvider = std::function<std::optional<AgentJITCallerFingerprint>(
        const BridgeRequest&, const std::optional<CallerIdentity>&)>;
    using WorkingDirectoryProvider = std::function<std::optional<std::string>(std::int32_t pid)>;

    struct Dependencies {
        TemporaryWorkspaceStore& workspaces;
        // None: nothing can show the sheet, and every request is refused.
        TemporarySecretPrompting* prompt = nullptr;
        FingerprintProvider callerFingerprint;
        // The current directory of a process; none when unknown.
        WorkingDirectoryProvider callerWorkingDirectory;
        std::filesystem::path homeDirectory;
        // After a grant was saved or widened. May be none.
        std::function<void()> grantsChanged;
    };

    static constexpr std::string_view notAgentMessage =
        "quorvel request is for coding agents. In your own terminal, use quorvel add.";
    static constexpr std::string_view missingCallerMessage = "Missing caller identity";
    static constexpr std::string_view promptUnavailableMessage =
        AccessCredentialRequests::approvalUnavailableMessage;
    static constexpr std::string_view openRequestMessage =
        "Another Quorvel secret request is already open. Wait for the user to finish it.";
    static constexpr std::string_view recentDeclineMessage =
        "The user just declined a secret request. Do not ask again without their go-ahead.";
    static constexpr std::string_view loadFailurePrefix = "Failed to load temporary workspaces: ";
    static constexpr std::string_view expiringWorkspaceMessage =
        "The previous temporary workspace for this repository is being removed. Retry in a minute.";
    static constexpr std::string_view declinedMessage = "The user did not store a secret.";
    static constexpr std::string_view unansweredMessage =
        "The sheet did not answer every requested variable.";
    static constexpr std::string_view storeFailurePrefix = "Failed to store the secret: ";
    static constexpr std::string_view expiredDuringPromptMessage =
        "The temporary workspace for this repository expired. Retry the request.";
    static constexpr std::string_view workspaceChangedMessage =
        "This repository's workspace changed while the sheet was open. Retry the request.";
    static constexpr std::string_view unrequestedUsernameMessage =
        "The sheet gave a username that was not requested.";
    static constexpr std::string_view notOfferedMessage = "The chosen item was not offered for this request.";
    static constexpr std::string_view noLongerAvailableMessage =
        "The chosen item is no longer available. Retry the request.";
    static constexpr std::string_view recordFailurePrefix = "Failed to record the temporary workspace: ";

    static constexpr double declineMemorySeconds = 15;
    static constexpr double workspaceModeHorizonSeconds = 1800;
    static constexpr double promptTimeoutSeconds = 300;

    TemporarySecretRequests(const BridgeHandlerContext& context, Dependencies dependencies);
    TemporarySecretRequests(const TemporarySecretRequests&) = delete;
    TemporarySecretRequests& operator=(const TemporarySecretRequests&) = delete;

    // On the main thread; answers through `done` exactly once. While the
    // sheet is open, `abandoned` is asked whether the agent went away.
    void handle(const BridgeRequest& request, const std::optional<CallerIdentity>& caller, Done done,
                std::function<bool()> abandoned = {});

    // The nearest folder at or above `directory` holding
    // ".quorvel/workspace.json".
    static std::optional<std::string> nearestWorkspaceRoot(const std::string& directory);
    // The workspace of the nearest project file; none when there is none,
    // it does not read, or its folder is a temporary workspace's.
    static std::optional<TemporarySecretWorkspace>
    temporarySecretWorkspace(const std::string& directory, const std::optional<std::string>& environment);
    // The items the project file's "envBindings" name, in its order; empty
    // when it names none or does not read.
    static std::vector<AgentJITItemIdentity> workspaceBindingIdentities(const std::string& root);
    // The item of a reference quorvel://<type>/<UUID>[/<field>][?…]; none
    // for another scheme, a missing type or an item named otherwise.
    static std::optional<AgentJITItemIdentity> itemIdentity(std::string_view reference);
    // The items the person may pick for a variable, those named like it
    // first.
    std::vector<TemporarySecretExistingItem>
    existingItems(TemporarySecretKind kind, const std::string& envName, bool hasUsername,
                  const std::optional<TemporarySecretWorkspace>& workspace) const;

private:
    struct Request;

    // On a pool thread: the checks that read the project's files; the
    // refusal, or none.
    std::optional<std::string_view> inspectProject(Request& request) const;
    // Back on the main thread.
    void proceed(std::shared_ptr<Request> request, std::optional<std::string_view> refused);
    void prompt(std::shared_ptr<Request> request);
    void store(std::shared_ptr<Request> request, TemporarySecretPromptResult result);
    void storeChosen(std::shared_ptr<Request> request, TemporarySecretPromptResult::Chosen chosen);
    // The bindings one answered row makes, added to `bindings`; the refusal
    // when the answer cannot be taken.
    std::optional<std::pair<BridgeErrorCode, std::string>>
    bindAnswer(const Request& request, const TemporarySecretPromptRow& row,
               const TemporarySecretChoice& choice, std::vector<TemporaryWorkspaceBinding>& bindings);
    TemporaryWorkspaceBinding createItem(const Request& request, const std::string& envName,
                                         const platform::SecretBytes& secret, const std::string& username,
                                         const std::vector<std::string>& environments);
    void deleteCreatedItem(const TemporaryWorkspaceBinding& binding, const std::string& folder, bool allowed);
    void discardCreated(const Request& request, const std::vector<TemporaryWorkspaceBinding>& bindings);
    AgentJITGrant issueGrant(const Request& request, const std::vector<TemporaryWorkspaceBinding>& bindings,
                             const std::vector<AgentJITItemIdentity>& anchors, const std::string& approvedBy);
    void audit(const Request& request, std::string itemId, std::string itemName, std::string approvedBy,
               std::optional<platform::Uuid> grantID);

    BridgeHandlerContext context_;
    Dependencies dependencies_;
    // One open sheet for every agent, and the last decline.
    bool inFlight_ = false;
    std::optional<platform::Date> lastDecline_;
};

// Registers requestTemporarySecret, which comes by addItem, behind its
// checks.
void addTemporarySecretHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                               TemporarySecretRequests& temporarySecrets);

} // namespace quorvel
