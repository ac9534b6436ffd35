#pragma once

#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Where a management operation lives from its preparation to its end. Only
// the portal session that prepared an operation sees or confirms it; nothing
// is applied without a native confirmation within 300 s; one change applies
// at a time; its intent is journaled before it is applied and its outcome
// after. The store's own state is guarded by a mutex that is never held
// while a collaborator runs, so a confirmation waiting for the user lets
// every other call through.
namespace quorvel {

// A planned change: `validate` throws when it can no longer be applied,
// `apply` makes it and gives the text to show.
struct MCPPreparedManagementChange {
    std::string preview;
    std::function<void()> validate;
    std::function<std::string()> apply;
};

class MCPManagementOperationStore {
public:
    using View = MCPManagementOperationView;
    using Clock = std::function<platform::Date()>;

    static constexpr std::size_t maximumLiveOperations = 128;
    static constexpr std::chrono::seconds confirmationWindow{300};
    static constexpr std::string_view intentNotRecordedMessage =
        "The change was not applied because its intent could not be recorded.";
    static constexpr std::string_view evidenceIncompleteSuffix =
        " The change applied, but evidence recording was incomplete.";

    // Without a sink no change is ever applied.
    MCPManagementOperationStore(Clock clock, std::shared_ptr<MCPManagementAuditing> audit);

    // Throws MCPManagementError busy while 128 operations are live.
    View prepare(const std::string& owner, MCPManagementOperationKind kind,
                 MCPPreparedManagementChange change, std::optional<MCPManagementActivityContext> context);
    // Throws MCPManagementError notFound for an unknown id and for another
    // owner's operation alike.
    View view(const platform::Uuid& id, const std::string& owner) const;
    // Runs the confirmation to its end and gives the final view; every
    // failure becomes the operation's state. Throws only notFound.
    View confirm(const platform::Uuid& id, const std::string& owner,
                 const std::function<bool(const View&)>& nativeConfirmation,
                 const std::function<bool()>& stillAllowed);

private:
    struct Entry {
        std::string owner;
        MCPPreparedManagementChange change;
        std::optional<MCPManagementActivityContext> context;
        View view;
    };

    View setState(const platform::Uuid& id, View::State state, std::optional<std::string> message);
    bool expired(const platform::Uuid& id) const;
    // Records one event through the sink; false when it failed.
    bool record(const platform::Uuid& id, std::string_view phase, std::string_view result);
    View endRefused(const platform::Uuid& id, const std::exception& error);
    View finish(const platform::Uuid& id, View::State state, std::optional<std::string> message);

    Clock clock_;
    std::shared_ptr<MCPManagementAuditing> audit_;
    mutable std::mutex mutex_;
    std::map<platform::Uuid, Entry> entries_;
    bool applying_ = false;
};

} // namespace quorvel
