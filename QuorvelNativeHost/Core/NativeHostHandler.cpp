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
                                       std::string(unknownTypePrefix) + request.type);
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
