#pragma once

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// The requests that come by the three item methods, writes and more: addItem
// (adding items, confirming a folder, creating access credentials, and
// handing the other body-carrying requests to their handlers), updateItem (changing an item, turning a
// password into an API key) and deleteItem (deleting an item or a folder
// with everything in it).
//
// Each request is decoded, judged by the request policy and the agent rules
// on the calling thread; everything else runs on the main thread, where the
// vault repository lives. Asking the user blocks, so the approval runs on
// the executor's pool and the request resumes on the main thread with its
// answer: other requests are served meanwhile. Nothing in the vault changes
// before the approval; the item chosen before it is the one written after
// it.
//
// A write either completes or leaves the item as it was: when the step that
// follows a stored item fails (an SSH key's passphrase), the item is put
// back, and a failed update is undone as far as the vault lets it. A folder
// is deleted kind by kind; a failure stops there and says so, and what was
// not reached stays. A folder holding an item whose command-line access is
// off is not deleted at all, as that item alone would not be.
class ItemMethodRequests {
public:
    // Called once per request, on the calling thread for the refusals made
    // there and on the main thread otherwise.
    using Done = std::function<void(AccessAnswer)>;

    struct WriteApproval {
        bool approved = false;
        // Only when the approval opened a CLI session.
        std::optional<platform::SecretBytes> sessionToken;
        std::optional<platform::Date> sessionExpiresAt;
        // What the caller is told when not approved.
        std::string refusal = "Access denied";
    };
    // Accepts a valid CLI session of the request or asks the user with the
    // prompt; may block. Never throws.
    using ApproveWrite = std::function<WriteApproval(const BridgeRequest& request, const std::string& prompt,
                                                     const std::optional<std::string>& itemName,
                                                     const std::optional<CallerIdentity>& caller)>;
    // A request handed on whole: it answers through `done` itself, once.
    using ForwardedHandler = std::function<void(const BridgeRequest& request,
                                                const std::optional<CallerIdentity>& caller, Done done)>;
    // A request answered on the thread it arrived on, when it can be:
    // false, answering nothing, hands it on.
    using AnsweredHere = std::function<bool(const BridgeRequest& request,
                                            const std::optional<CallerIdentity>& caller, const Done& done)>;

    struct Dependencies {
        // None: nothing can ask the user, and every write is refused.
        ApproveWrite approveWrite;
        // Keeps an SSH key's passphrase beside the key. None: passphrases
        // cannot be stored, and a key sent with one is not added.
        std::function<void(std::span<const std::uint8_t> passphrase, const platform::Uuid& keyID)>
            saveSSHPassphrase;
        // The createAccess arm; may block while it asks. None: not served.
        std::function<AccessAnswer(const BridgeCall&)> createAccess;
    };

    ItemMethodRequests(const BridgeHandlerContext& context, Dependencies dependencies);
    ItemMethodRequests(const ItemMethodRequests&) = delete;
    ItemMethodRequests& operator=(const ItemMethodRequests&) = delete;

    // The item writes, each answering a type it does not know as
    // unsupported: the requests that add an item or confirm a folder, those
    // that change one, and those that delete an item or a folder.
    void addItem(const BridgeCall& call, Done done);
    void updateItem(const BridgeCall& call, Done done);
    void deleteItem(const BridgeCall& call, Done done);
    // A request of addItem handed on whole to `handler`, after the checks
    // every request of addItem passes, with the call's connection current
    // where `withConnection` says; none: its type is not served. `here`,
    // when given, is tried first on the calling thread, after the same
    // checks; what it answers goes no further.
    void handOn(const BridgeCall& call, Done done, ForwardedHandler handler, bool withConnection = false,
                AnsweredHere here = {});
    // createAccess, after the same checks; its approval waits on the pool.
    void createAccess(const BridgeCall& call, Done done);

    // What a request type handed on to a handler this bridge lacks answers.
    static std::string notServedMessage(BridgeRequestType type);

private:
    struct Request;

    // Refuses an agent caller on the calling thread, then runs `step` on
    // the main thread unless `here`, run on the calling thread first,
    // answered it.
    void enter(const BridgeCall& call, Done done, std::function<void(std::shared_ptr<Request>)> step,
               const std::function<bool(const Request&)>& here = {});
    // Whether the request may add: command-line access is on and it has a
    // body; false after answering.
    bool addable(const Request& request);

    void performAdd(std::shared_ptr<Request> request);
    void performUpdate(std::shared_ptr<Request> request);
    void performDelete(std::shared_ptr<Request> request);

    template <class Kind>
    void addItemOfKind(std::shared_ptr<Request> request);
    void ensureFolder(std::shared_ptr<Request> request);

    template <class Kind>
    void updateItemOfKind(std::shared_ptr<Request> request);
    void convertPassword(std::shared_ptr<Request> request);

    template <class Kind>
    void deleteItemOfKind(std::shared_ptr<Request> request);
    void deleteFolder(std::shared_ptr<Request> request);
    void deleteFolderKinds(std::shared_ptr<Request> request, std::string path, std::size_t nextKind,
                           WriteApproval approval);
    // Keeps an SSH key's passphrase beside it; throws when it cannot.
    void savePassphrase(const platform::SecretBytes& passphrase, const platform::Uuid& keyID);
    // The first item at or under `path` whose command-line access is off.
    std::optional<std::string> cliDisabledItemIn(std::string_view path) const;

    // Asks for the write on the pool, then runs `then` on the main thread
    // with the answer, unless the approval was refused, which it answers.
    void approveThen(std::shared_ptr<Request> request, std::string prompt, std::string itemName,
                     std::function<void(WriteApproval)> then);
    // Reloads the vault; false after answering the failure.
    bool reload(const Request& request);
    bool cliAccessEnabled(const Request& request);

    BridgeHandlerContext context_;
    Dependencies dependencies_;
};

} // namespace quorvel
