/*
 * Turns a browser request into calls on the command-line tool, and their outcome into a reply.
 * Both requests first sanitise the host, then ask the tool for that host's matches, and stop with
 * a failure reply as soon as a step fails. The secret takes a second call, made only with an
 * identifier taken from that list, which is what ties a secret to the page's host. The resolver
 * keeps no matches between requests, so each one asks the tool again.
 */
#include "QuorvelNativeHostCore/CredentialResolver.hpp"

#include <exception>
#include <vector>

namespace quorvel {

namespace {

// Any failure of the tool, whatever its type, is the reply "cliFailure"
// with its text.
template <class Ask>
auto askTool(Ask ask, std::optional<NativeHostResponse>& failure) -> std::optional<decltype(ask())> {
    // `failure` is set on the same paths that return nullopt, so a caller may dereference it
    // exactly when the result is empty.
    try {
        return ask();
    } catch (const CLIClientError& error) {
        failure = NativeHostResponse::failure(NativeHostError::cliFailure, error.description());
    } catch (const CLIToolFailure& error) {
        failure = NativeHostResponse::failure(NativeHostError::cliFailure, error.description());
    } catch (const std::exception& error) {
        failure = NativeHostResponse::failure(NativeHostError::cliFailure, error.what());
    }
    return std::nullopt;
}

} // namespace

NativeHostMatch CredentialResolver::shownMatch(const CLIAutofillMatch& match) {
    return {match.kind, match.id, match.name, match.username, match.website};
}

NativeHostResponse CredentialResolver::listCredentials(const std::string& host,
                                                       const std::optional<std::string>& currentURL,
                                                       std::optional<NativeHostCredentialKind> kind) const {
    const auto sanitized = sanitizeHost(host);
    if (!sanitized) {
        return NativeHostResponse::failure(NativeHostError::invalidHost);
    }
    std::optional<NativeHostResponse> failure;
    const auto matches =
        askTool([&] { return cliClient_.autofillMatches(*sanitized, currentURL, kind); }, failure);
    if (!matches) {
        return std::move(*failure);
    }
    std::vector<NativeHostMatch> shown;
    shown.reserve(matches->size());
    for (const auto& match : *matches) {
        shown.push_back(shownMatch(match));
    }
    return NativeHostResponse::success(std::move(shown));
}

NativeHostResponse CredentialResolver::getCredential(const std::string& host,
                                                     const std::optional<std::string>& currentURL,
                                                     const std::optional<Uuid>& credentialId,
                                                     std::optional<NativeHostCredentialKind> kind) const {
    const auto sanitized = sanitizeHost(host);
    if (!sanitized) {
        return NativeHostResponse::failure(NativeHostError::invalidHost);
    }
    // A one-time code is fetched only for an identifier the browser names.
    if (!credentialId && kind == NativeHostCredentialKind::otp) {
        return NativeHostResponse::failure(NativeHostError::noMatch);
    }
    // Without an identifier the query is for passwords even when the request left the kind open;
    // with one, the request's kind goes through as it came, empty included.
    const auto queried = credentialId ? kind : std::optional(NativeHostCredentialKind::password);
    std::optional<NativeHostResponse> failure;
    const auto matches =
        askTool([&] { return cliClient_.autofillMatches(*sanitized, currentURL, queried); }, failure);
    if (!matches) {
        return std::move(*failure);
    }

    if (!credentialId) {
        std::vector<HostMatchCandidate> candidates;
        for (const auto& match : *matches) {
            // A match without a stored host gives selectBestMatch nothing to compare, so it is not
            // a candidate and does not count towards "multipleMatches" either.
            if (match.kind == NativeHostCredentialKind::password && match.storedHost) {
                candidates.push_back({match.id, *match.storedHost, match.isExact});
            }
        }
        const auto selection = selectBestMatch(candidates);
        if (!selection) {
            // No selection has two meanings: with no candidates nothing fits, while with some left
            // none could be preferred, and the user has to pick.
            return NativeHostResponse::failure(candidates.empty() ? NativeHostError::noMatch
                                                                  : NativeHostError::multipleMatches);
        }
        // The selection carries only the candidate, so the full match is found again by its
        // identifier. The kind is compared too, lest an entry of another kind under the same
        // identifier be taken.
        for (const auto& match : *matches) {
            if (match.id == selection->candidate.id && match.kind == NativeHostCredentialKind::password) {
                return fetchPassword(match, *sanitized);
            }
        }
        return NativeHostResponse::failure(NativeHostError::noMatch);
    }

    // An identifier counts only if the tool listed it for this host; one that belongs to another
    // site ends in accessDenied below. The kind of the match found, not the one requested, decides
    // which secret is fetched.
    for (const auto& match : *matches) {
        if (match.id == *credentialId) {
            return match.kind == NativeHostCredentialKind::otp ? fetchOTP(match, *sanitized)
                                                               : fetchPassword(match, *sanitized);
        }
    }
    return NativeHostResponse::failure(NativeHostError::accessDenied, std::string(accessDeniedDetail));
}

NativeHostResponse CredentialResolver::fetchPassword(const CLIAutofillMatch& match,
                                                     const std::string& site) const {
    std::optional<NativeHostResponse> failure;
    auto result = askTool([&] { return cliClient_.getPassword(match.id, site); }, failure);
    if (!result) {
        return std::move(*failure);
    }
    // The username comes from the tool's answer for this secret, while the match shown beside it
    // is the one listed earlier.
    return NativeHostResponse::success(
        NativeHostCredential::passwordForm(std::move(result->username), std::move(result->password)),
        shownMatch(match));
}

NativeHostResponse CredentialResolver::fetchOTP(const CLIAutofillMatch& match,
                                                const std::string& site) const {
    std::optional<NativeHostResponse> failure;
    auto result = askTool([&] { return cliClient_.getOTP(match.id, site); }, failure);
    if (!result) {
        return std::move(*failure);
    }
    return NativeHostResponse::success(
        NativeHostCredential::oneTimePasswordForm(std::move(result->code), result->remaining),
        shownMatch(match));
}

} // namespace quorvel
