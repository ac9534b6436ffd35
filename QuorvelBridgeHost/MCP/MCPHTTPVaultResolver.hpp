#pragma once

#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPResolvedItem.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include "KeysteadData/Vault/VaultMetadata.hpp"
#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <vector>

namespace quorvel {

// The vault as the MCP HTTP authority's header resolver reads it: the three
// kinds that can feed a header, their secrets, and a reload. Everything
// runs on the vault repository's thread.
class MCPHTTPVaultSource {
public:
    virtual ~MCPHTTPVaultSource() = default;

    virtual const std::vector<PasswordMetadata>& passwords() const = 0;
    virtual const std::vector<APIKeyMetadata>& apiKeys() const = 0;
    virtual const std::vector<SecureNoteMetadata>& notes() const = 0;
    virtual void reload() = 0;
    virtual PasswordItem password(const PasswordMetadata& metadata) = 0;
    virtual APIKeyItem apiKey(const APIKeyMetadata& metadata) = 0;
    virtual SecureNoteItem note(const SecureNoteMetadata& metadata) = 0;
};

// The bridge's vault repository as a source, every member passed through.
class MCPHTTPRepositoryAdapter final : public MCPHTTPVaultSource {
public:
    explicit MCPHTTPRepositoryAdapter(VaultRepositoryProviding& repository) : repository_(repository) {}

    const std::vector<PasswordMetadata>& passwords() const override { return repository_.passwords(); }
    const std::vector<APIKeyMetadata>& apiKeys() const override { return repository_.apiKeys(); }
    const std::vector<SecureNoteMetadata>& notes() const override { return repository_.notes(); }
    void reload() override { repository_.reload(); }
    PasswordItem password(const PasswordMetadata& metadata) override {
        return repository_.password(metadata);
    }
    APIKeyItem apiKey(const APIKeyMetadata& metadata) override { return repository_.apiKey(metadata); }
    SecureNoteItem note(const SecureNoteMetadata& metadata) override { return repository_.note(metadata); }

private:
    VaultRepositoryProviding& repository_;
};

// Finds the vault entries behind an upstream server's credential headers
// when a grant is admitted, and hands out their values later only while
// each entry is still exactly as it was then. A reference must name one
// entry, by identifier (any letter case) or by its exact name, enabled for
// command-line access and not expired; anything else is refused rather than
// guessed, since the value leaves the machine in an HTTP header.
//
// It keeps nothing between calls: every call with work to do reloads the
// vault first. It writes nothing. Failures are MCPManagementError
// (invalidRequest, denied, stale) or the source's own, passed on. All calls
// run on the vault repository's thread.
class MCPHTTPVaultResolver {
public:
    explicit MCPHTTPVaultResolver(MCPHTTPVaultSource& repository,
                                  const platform::Clock& clock = platform::systemClock())
        : repository_(repository), clock_(clock) {}

    // One item per header, in order; the first failure fails the whole list.
    // An empty list is answered without reloading.
    std::vector<MCPHTTPResolvedItem> resolveItems(const std::vector<MCPUpstreamCredentialHeader>& headers);
    // One header against the lists as they are loaded.
    MCPHTTPResolvedItem resolveItem(const MCPUpstreamCredentialHeader& header);
    // The current value of the item's field, as stored: `stale` once the
    // entry, or what the reference names, has changed since the item was
    // resolved.
    platform::SecretBytes resolve(const MCPHTTPResolvedItem& item);

    // The fingerprint an item carries: SHA-256 of the metadata as JSON with
    // sorted keys and dates as seconds since 2001, in lowercase hex.
    static std::string revision(const PasswordMetadata& metadata);
    static std::string revision(const APIKeyMetadata& metadata);
    static std::string revision(const SecureNoteMetadata& metadata);

private:
    MCPHTTPVaultSource& repository_;
    const platform::Clock& clock_;
};

} // namespace quorvel
