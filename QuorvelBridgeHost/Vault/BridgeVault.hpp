#pragma once

#include "KeysteadBridge/Autofill/ChromeAutofillMatcher.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "Platform/Files/Uuid.hpp"

#include <memory>
#include <vector>

namespace quorvel {

// The vault as the bridge's requests read it: what a list, a workspace
// command and autofill may see, never a secret. Each answer throws what its
// request answers as a load failure. The answers that need the repository
// wait for the thread that owns it, so they are asked from a request's
// task, never from a connection's thread.
class BridgeVault {
public:
    virtual ~BridgeVault() = default;

    // Everything the vault lists, with the accounts and `hasSecret`, the
    // repository brought up to date first.
    virtual BridgeListPayload listPayload() = 0;
    // The vault's items for a workspace command, without accounts and
    // without `hasSecret`.
    virtual BridgeListPayload workspaceMetadataPayload(const BridgeRequest& request) = 0;
    // Whether the keychain holds an item's secret; throws when it cannot
    // tell.
    virtual bool passwordSecretExists(const platform::Uuid& id) = 0;
    virtual bool apiKeySecretExists(const platform::Uuid& id) = 0;
    // What autofill matches against: the password summaries and the OTP
    // accounts. The summaries are shared, never changed once given.
    virtual std::shared_ptr<const ChromeAutofillMatcher::PreparedPasswords> autofillPasswords() = 0;
    virtual std::vector<BridgeAccount> accounts() = 0;
};

} // namespace quorvel
