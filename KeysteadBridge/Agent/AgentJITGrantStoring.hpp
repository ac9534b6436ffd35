#pragma once

#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The grant store's own failures. The texts are shown to users as they
// stand.
class AgentJITGrantStoreError : public std::exception {
public:
    enum class Case { notFound, corruptedStore };

    static AgentJITGrantStoreError notFound(const platform::Uuid& id);
    static AgentJITGrantStoreError corruptedStore() {
        return AgentJITGrantStoreError(Case::corruptedStore, {});
    }

    Case kind() const noexcept { return kind_; }
    // The identifier of notFound.
    const std::optional<platform::Uuid>& id() const noexcept { return id_; }
    // "JIT grant '<UUID>' was not found." or "The JIT grant store is
    // corrupted.".
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const AgentJITGrantStoreError& a, const AgentJITGrantStoreError& b) noexcept {
        return a.kind_ == b.kind_ && a.id_ == b.id_;
    }

private:
    AgentJITGrantStoreError(Case kind, std::optional<platform::Uuid> id);

    Case kind_;
    std::optional<platform::Uuid> id_;
    std::string description_;
};

// A grant used outside what it was given for; the store has revoked it.
struct AgentJITAuthorityViolation {
    enum class Case { callerBindingMismatch, outsideApprovedItemScope };

    Case kind = Case::callerBindingMismatch;
    AgentJITGrant grant;

    // The case's name.
    std::string_view caseName() const noexcept {
        return kind == Case::callerBindingMismatch ? "callerBindingMismatch" : "outsideApprovedItemScope";
    }

    friend bool operator==(const AgentJITAuthorityViolation&, const AgentJITAuthorityViolation&) = default;
};

// One use a caller asks of the grants: the items (none for a folder-wide
// use), where they lie, their environment tags, who asks and when.
struct AgentJITGrantUse {
    AgentJITCapability capability = AgentJITCapability::exec;
    AgentJITResourceScope::Items items;
    std::optional<std::string> folderPath;
    std::vector<std::string> itemEnvironments;
    AgentJITCallerFingerprint callerFingerprint;
    // None stands for a context with nothing set.
    std::optional<AgentRuntimeContext> runtimeContext;
    platform::Date at{};

    // The first of the items, which the grant's own rules look at; the
    // whole set must then be covered.
    std::optional<AgentJITItemIdentity> firstItem() const {
        return items.empty() ? std::nullopt : std::optional(*items.begin());
    }
};

// The grant a refused use violated, not yet revoked: among the active
// grants holding the capability (and, when asked, bound to the use's runtime
// context), first one of another caller that covers the item, else one of
// this caller that does not.
std::optional<AgentJITAuthorityViolation> violatedGrant(const std::vector<AgentJITGrant>& grants,
                                                        const AgentJITGrantUse& use,
                                                        bool matchRuntimeContext);
// The same over grants given by address, in stored order: any list that
// holds every grant that may contain the item and every grant of the caller
// gives the answer the whole list gives.
std::optional<AgentJITAuthorityViolation> violatedGrant(std::span<const AgentJITGrant* const> grants,
                                                        const AgentJITGrantUse& use,
                                                        bool matchRuntimeContext);

// Where agents' just-in-time grants are kept and judged. Every requirement
// is synchronous and may throw: AgentJITGrantStoreError, or the failure of
// the storage beneath, passed on.
class AgentJITGrantStoring {
public:
    virtual ~AgentJITGrantStoring() = default;

    // Every stored grant, in stored order.
    virtual std::vector<AgentJITGrant> grants() = 0;
    // The stored grants of these ids, ended ones included, in stored order:
    // what grants() holds of them, which a store may find without reading
    // its whole history.
    virtual std::vector<AgentJITGrant> grantsNamed(std::span<const platform::Uuid> ids);
    // The grants active at `at`, in stored order: what grants() holds of
    // them, which a store may find without reading its whole history.
    virtual std::vector<AgentJITGrant> grantsActiveAt(platform::Date at);
    virtual void save(const AgentJITGrant& grant) = 0;
    // An empty list touches nothing.
    virtual void saveAll(const std::vector<AgentJITGrant>& grants) = 0;
    // The updated grant; notFound when no grant has the id.
    virtual AgentJITGrant markUsed(const platform::Uuid& id, platform::Date at) = 0;
    virtual AgentJITGrant revoke(const platform::Uuid& id, platform::Date at) = 0;
    virtual AgentJITGrant renew(const platform::Uuid& id, platform::Date until);
    // Every active grant revoked at `at`; the grants revoked.
    virtual std::vector<AgentJITGrant> revokeAll(platform::Date at);
    // Active grants whose terminal session has closed, revoked and saved.
    virtual std::vector<AgentJITGrant> revokeClosedSessionGrants(platform::Date at) = 0;
    // The first grant that authorises the use and covers all its items,
    // stamped as used at the use's date; none when no grant does.
    virtual std::optional<AgentJITGrant> authorizedGrant(const AgentJITGrantUse& use) = 0;
    // As above; a given upstream command must also be the grant's.
    virtual std::optional<AgentJITGrant>
    authorizedGrant(const AgentJITGrantUse& use, const std::optional<std::string>& mcpUpstreamCommand);
    // The folder scopes of every active grant of the caller that holds the
    // capability; all those grants are stamped as used.
    virtual std::vector<AgentJITFolderScope>
    authorizedFolderScopes(AgentJITCapability capability, const AgentJITCallerFingerprint& callerFingerprint,
                           const std::optional<AgentRuntimeContext>& runtimeContext, platform::Date at) = 0;
    // Asked only after authorizedGrant found nothing for the same use: the
    // grant of another caller that covers the item, else a grant of this
    // caller used outside its scope; revoked at the use's date.
    virtual std::optional<AgentJITAuthorityViolation> violation(const AgentJITGrantUse& use);
};

// The grants of a bridge that hands out none yet.
class NoAgentJITGrants : public AgentJITGrantStoring {
public:
    std::vector<AgentJITGrant> grants() override { return {}; }
    void save(const AgentJITGrant&) override {}
    void saveAll(const std::vector<AgentJITGrant>&) override {}
    AgentJITGrant markUsed(const platform::Uuid& id, platform::Date) override {
        throw AgentJITGrantStoreError::notFound(id);
    }
    AgentJITGrant revoke(const platform::Uuid& id, platform::Date) override {
        throw AgentJITGrantStoreError::notFound(id);
    }
    std::vector<AgentJITGrant> revokeClosedSessionGrants(platform::Date) override { return {}; }
    using AgentJITGrantStoring::authorizedGrant;
    std::optional<AgentJITGrant> authorizedGrant(const AgentJITGrantUse&) override { return std::nullopt; }
    std::vector<AgentJITFolderScope> authorizedFolderScopes(AgentJITCapability,
                                                            const AgentJITCallerFingerprint&,
                                                            const std::optional<AgentRuntimeContext>&,
                                                            platform::Date) override {
        return {};
    }
};

} // namespace quorvel
