#include "QuorvelNativeHostCore/NativeHostHandler.hpp"

#include "QuorvelNativeHostCore/CodeIdentity.hpp"
#include "QuorvelNativeHostCore/NativeMessaging.hpp"
#include "QuorvelNativeHostCore/ToolProcess.hpp"

#include <exception>

namespace quorvel {

NativeHostHandler::NativeHostHandler(std::optional<CredentialResolver> resolver, AppOpener openApp)
    : resolver_(resolver ? std::move(*resolver) : CredentialResolver(CLIClient())),
      openApp_(openApp ? std::move(openApp) : AppOpener(&NativeHostHandler::openQuorvelApp)) {}

std::string NativeHostHandler::handleRequestData(std::string_view payload) const {
    try {
        NativeHostRequest request;
        try {
            request = NativeHostRequest::fromText(payload);
        } catch (const HostJsonError& error) {
            return encode(NativeHostResponse::failure(NativeHostError::invalidRequest, error.description()));
        }
        return encode(handle(request));
    } catch (...) {
        return std::string(lastResortReply);
    }
}

std::string NativeHostHandler::oversizedRequestReply(std::size_t length) const {
    return encode(
        NativeHostResponse::failure(NativeHostError::invalidRequest,
                                    "The request is " + std::to_string(length) + " bytes; at most " +
                                        std::to_string(NativeMessaging::maximumRequestSize) + " are read."));
}

NativeHostResponse NativeHostHandler::handle(const NativeHostRequest& request) const {
    if (request.type == NativeHostRequest::listCredentialsType) {
        if (!request.host) {
            return NativeHostResponse::failure(NativeHostError::invalidHost);
        }
        return resolver_.listCredentials(*request.host, request.currentURL, request.kind);
    }
    if (request.type == NativeHostRequest::getCredentialsType) {
        if (!request.host) {
            return NativeHostResponse::failure(NativeHostError::invalidHost);
        }
        return resolver_.getCredential(*request.host, request.currentURL, request.credentialId, request.kind);
    }
    if (request.type == NativeHostRequest::openAppType) {
        try {
            openApp_();
        } catch (...) {
            // The reply is the same whatever became of the app.
        }
        return NativeHostResponse::opened();
    }
    return NativeHostResponse::failure(NativeHostError::invalidRequest,
                                       std::string(unknownTypePrefix) + shownType(request.type));
}

std::string NativeHostHandler::shownType(std::string_view type) {
    // The known types are short: a long one is told by its start and its
    // size, so that a request of a megabyte is not sent back whole.
    if (type.size() <= shownTypeLength) {
        return std::string(type);
    }
    std::size_t cut = shownTypeLength;
    while (cut > 0 && (static_cast<unsigned char>(type[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(type.substr(0, cut)) + "\u2026 (" + std::to_string(type.size()) + " bytes)";
}

std::string NativeHostHandler::encode(const NativeHostResponse& response) {
    try {
        std::string text = response.toText();
        if (text.size() <= NativeMessaging::maximumReplySize) {
            return text;
        }
        wipeText(text);
        return NativeHostResponse::failure(NativeHostError::decodeFailure,
                                           "The reply is more than " +
                                               std::to_string(NativeMessaging::maximumReplySize) +
                                               " bytes, which the browser does not take.")
            .toText();
    } catch (const HostJsonError& error) {
        try {
            return NativeHostResponse::failure(NativeHostError::decodeFailure, error.description()).toText();
        } catch (...) {
        }
    } catch (...) {
    }
    return std::string(lastResortReply);
}

void NativeHostHandler::openQuorvelApp() {
    if (const auto app = HostInstallation::current().appExecutable()) {
        startDetached(*app);
    }
}

} // namespace quorvel
