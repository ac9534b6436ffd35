#pragma once

#include "QuorvelNativeHostCore/CLIClient.hpp"
#include "QuorvelNativeHostCore/HostMatching.hpp"
#include "QuorvelNativeHostCore/NativeHostMessages.hpp"

#include <optional>
#include <string>

namespace quorvel {

// Answers the extension's two credential requests through the tool: which
// credentials belong to a page's host, and the secret of one of them,
// picked by the user or, for a password, by the host when only one fits.
// Every outcome, failures included, is a reply.
class CredentialResolver {
public:
    static constexpr std::string_view accessDeniedDetail = "Requested ID does not match this host";

    explicit CredentialResolver(CLIClient cliClient) : cliClient_(std::move(cliClient)) {}

    NativeHostResponse listCredentials(const std::string& host, const std::optional<std::string>& currentURL,
                                       std::optional<NativeHostCredentialKind> kind) const;
    NativeHostResponse getCredential(const std::string& host, const std::optional<std::string>& currentURL,
                                     const std::optional<Uuid>& credentialId,
                                     std::optional<NativeHostCredentialKind> kind) const;

    // The match as the extension is shown it: no stored host, no exactness.
    static NativeHostMatch shownMatch(const CLIAutofillMatch& match);

private:
    // `site`: the sanitised host the match was found for.
    NativeHostResponse fetchPassword(const CLIAutofillMatch& match, const std::string& site) const;
    NativeHostResponse fetchOTP(const CLIAutofillMatch& match, const std::string& site) const;

    CLIClient cliClient_;
};

} // namespace quorvel
