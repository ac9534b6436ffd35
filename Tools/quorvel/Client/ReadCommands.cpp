#include "QuorvelCLI/ReadCommands.hpp"

#include "QuorvelCLI/Commands.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel::cli {

namespace {

BridgeXPCMethod methodOf(BridgeRequestType type) {
    switch (type) {
    case BridgeRequestType::getOTP:
        return BridgeXPCMethod::getOTP;
    case BridgeRequestType::getAPIKey:
        return BridgeXPCMethod::getAPIKey;
    case BridgeRequestType::getCertificate:
        return BridgeXPCMethod::getCertificate;
    case BridgeRequestType::getNote:
        return BridgeXPCMethod::getNote;
    case BridgeRequestType::getSSH:
        return BridgeXPCMethod::getSSH;
    default:
        return BridgeXPCMethod::getPassword;
    }
}

// The payload key that holds what a person asks the kind for.
std::string_view secretKeyOf(BridgeRequestType type) {
    switch (type) {
    case BridgeRequestType::getOTP:
        return "code";
    case BridgeRequestType::getAPIKey:
        return "key";
    case BridgeRequestType::getCertificate:
        return "certificate";
    case BridgeRequestType::getNote:
        return "content";
    case BridgeRequestType::getSSH:
        return "privateKey";
    default:
        return "password";
    }
}

} // namespace

int runRead(Verb verb, const ReadArguments& read, OutputFormat format, BridgeClient& bridge,
            const ClientFacts& facts, SessionTools& session, const SecretCopier& copy, std::ostream& out,
            std::ostream& err) {
    BridgeRequest request;
    request.id = platform::Uuid::random();
    request.type = read.type;
    request.query = read.name;
    request.options.copy = read.copy;
    request.context = makeContext(facts, verbName(verb));

    int status = ExitStatus::success;
    auto document =
        sendPairingWhenAsked(bridge, methodOf(read.type), request, approvalTimeout, session, err, status);
    if (!document) {
        return status;
    }
    auto reply = readPayloadReply<Json>(*document, request.id, err, status);
    platform::secureWipe(*document);
    if (!reply) {
        return status;
    }
    Json& payload = *reply->payload;
    const Json::string_t key(secretKeyOf(read.type));
    if (!payload.is_object() || !payload.contains(key) || !payload.at(key).is_string()) {
        err << "quorvel: The bridge's reply carries no secret.\n";
        return ExitStatus::failure;
    }
    const auto& value = payload.at(key).get_ref<const Json::string_t&>();
    const platform::SecretBytes secret(std::string_view(value.data(), value.size()));
    std::string text;
    if (read.copy) {
        if (const auto error =
                copy ? copy(secret) : std::make_error_code(std::errc::function_not_supported)) {
            err << "quorvel: The secret could not be copied to the clipboard: " << error.message() << "\n";
            status = ExitStatus::failure;
        } else {
            out << "Copied to the clipboard.\n";
        }
    } else if (format == OutputFormat::json) {
        text = platform::json::dump(payload);
        out << text << "\n";
    } else {
        out << secret.view() << "\n";
    }
    out.flush();
    // The record's own texts are wiped as it goes.
    platform::secureWipe(text);
    return status;
}

} // namespace quorvel::cli
