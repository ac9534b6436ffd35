#pragma once

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestChecks.hpp"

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
// (adding items, confirming a folder and creating access credentials; the
// other requests it carries pass its checks on their way to their own
// families' handlers), updateItem (changing an item, turning a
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
    // that change one, and those that delete an item or a folder. A type
    // addItem carries for another family reaches addItem only when no
    // family serves it, and is answered that it is not served.
    void addItem(const BridgeCall& call, Done done);
    void updateItem(const BridgeCall& call, Done done);
    void deleteItem(const BridgeCall& call, Done done);
    // Whether the connection a request came by is current where its handler
    // runs behind `checks`.
    enum class Connection { notCurrent, current };
    // The checks every request of addItem passes, for the rows of the other
    // families whose requests addItem carries: an agent the rules refuse is
    // refused on the calling thread; then command-line access off and a
    // missing body are refused, on the calling thread before `here` and on
    // the main thread, where the handler runs, with the call's connection
    // current as `connection` says.
    BridgeRequestChecks checks(Connection connection = Connection::notCurrent);
    // createAccess, after the same checks; its approval waits on the pool.
    void createAccess(const BridgeCall& call, Done done);

    // What a type addItem carries for a family this bridge lacks answers.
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

// Registers the requests addItem, updateItem and deleteItem carry for the
// item writes, and createAccess; addItem's other requests are their own
// families', behind ItemMethodRequests::checks.
void addItemMethodHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes);

} // namespace quorvel
