#include "QuorvelCLI/SessionCommands.hpp"

#include "QuorvelCLI/Commands.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Records/TerminalPairing.hpp"

#include "Platform/Files/Json.hpp"

#include <exception>
#include <string>
#include <utility>

namespace quorvel::cli {

namespace {

// Keeps a session a reply handed out; a token that cannot be kept only
// means approving again, so the request still succeeds.
void keepSession(const SessionTools& session, const std::optional<std::string>& scope,
                 const platform::SecretBytes& token, platform::Date expiresAt, std::ostream& err) {
    try {
        session.tokens.save(scope, token, expiresAt);
    } catch (const std::exception& error) {
        err << "quorvel: The CLI session could not be kept for later commands: " << error.what() << "\n";
    }
}

// Completes the pairing the bridge asked for with the code the person
// types; the pairing's session, or none after reporting why.
std::optional<TerminalPairingSessionPayload>
completePairing(BridgeClient& bridge, const BridgeRequest& original, const BridgeErrorPayload& challenge,
                SessionTools& session, std::ostream& err, int& status) {
    const platform::Uuid pairingRequestID = *challenge.pairingRequestID;
    const std::string prompt = challenge.message + " ";
    while (true) {
        auto code = session.askForCode ? session.askForCode(prompt) : std::nullopt;
        if (!code) {
            err << "quorvel: No pairing code was entered.\n";
            status = ExitStatus::failure;
            return std::nullopt;
        }
        BridgeRequest completion;
        completion.id = platform::Uuid::random();
        completion.type = BridgeRequestType::terminalPairingComplete;
        completion.context = original.context;
        completion.body = platform::SecretBytes(
            BridgeCoder::encode(TerminalPairingCompletionRequest{pairingRequestID, *code}));
        platform::secureWipe(*code);
        const auto text = replyDocument(bridge.call(BridgeXPCMethod::completeTerminalPairing,
                                                    platform::SecretBytes(BridgeCoder::encode(completion)),
                                                    quickRequestTimeout),
                                        err, status);
        if (!text) {
            return std::nullopt;
        }
        auto reply = BridgeCoder::tryDecode<BridgeResponse<TerminalPairingSessionPayload>>(*text);
        if (!reply) {
            err << "quorvel: The bridge's reply could not be read.\n";
            status = ExitStatus::failure;
            return std::nullopt;
        }
        if (const auto& error = reply->error) {
            err << "quorvel: " << error->message << "\n";
            // One more try with the same pairing request.
            if (error->code == BridgeErrorCode::requiresPairing &&
                error->pairingRequestID == pairingRequestID) {
                continue;
            }
            status = ExitStatus::failure;
            return std::nullopt;
        }
        if (reply->id != completion.id || !reply->payload) {
            err << "quorvel: The bridge's reply carries no answer.\n";
            status = ExitStatus::failure;
            return std::nullopt;
        }
        return std::move(reply->payload);
    }
}

// A reply for people's scripts: the document without any session token,
// which stays in the tool's own file.
std::string withoutSessionToken(const std::string& document) {
    auto value = platform::json::parse(document);
    value.erase("sessionToken");
    if (value.contains("payload") && value.at("payload").is_object()) {
        value.at("payload").erase("sessionToken");
    }
    return platform::json::dump(value);
}

BridgeRequest requestOf(BridgeRequestType type, const ClientFacts& facts, Verb verb) {
    BridgeRequest request;
    request.id = platform::Uuid::random();
    request.type = type;
    request.context = makeContext(facts, verbName(verb));
    return request;
}

int runUnlock(OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, SessionTools& session,
              std::ostream& out, std::ostream& err) {
    auto request = requestOf(BridgeRequestType::unlock, facts, Verb::unlock);
    int status = ExitStatus::success;
    auto document =
        sendPairingWhenAsked(bridge, BridgeXPCMethod::unlock, request, approvalTimeout, session, err, status);
    if (!document) {
        return status;
    }
    const auto reply = readPayloadReply<UnlockPayload>(*document, request.id, err, status);
    if (!reply) {
        platform::secureWipe(*document);
        return status;
    }
    const auto& payload = *reply->payload;
    keepSession(session, request.context.sessionScope, payload.sessionToken, payload.expiresAt, err);
    if (format == OutputFormat::json) {
        out << withoutSessionToken(*document) << "\n";
    } else {
        printTable({{"CLI session", "open until " + platform::formatISO8601(payload.expiresAt)},
                    {"Time to live", std::to_string(payload.ttlSeconds) + " seconds"}},
                   out);
    }
    platform::secureWipe(*document);
    return ExitStatus::success;
}

int runLock(OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, SessionTools& session,
            std::ostream& out, std::ostream& err) {
    auto request = requestOf(BridgeRequestType::lock, facts, Verb::lock);
    int status = ExitStatus::success;
    const auto document = sendPairingWhenAsked(bridge, BridgeXPCMethod::lock, request, quickRequestTimeout,
                                               session, err, status);
    // Whatever the answer, this terminal's token is of no more use.
    session.tokens.remove(request.context.sessionScope);
    if (!document) {
        return status;
    }
    const auto reply = readPayloadReply<WriteResultPayload>(*document, request.id, err, status);
    if (!reply) {
        return status;
    }
    if (format == OutputFormat::json) {
        out << *document << "\n";
    } else {
        out << reply->payload->message << "\n";
    }
    return ExitStatus::success;
}

} // namespace

std::optional<std::string> sendPairingWhenAsked(BridgeClient& bridge, BridgeXPCMethod method,
                                                BridgeRequest& request, std::chrono::milliseconds timeout,
                                                SessionTools& session, std::ostream& err, int& status) {
    const auto& scope = request.context.sessionScope;
    request.sessionToken = session.tokens.load(scope, platform::systemClock().now());
    bool paired = false;
    while (true) {
        auto text = replyDocument(
            bridge.call(method, platform::SecretBytes(BridgeCoder::encode(request)), timeout), err, status);
        if (!text) {
            return std::nullopt;
        }
        const auto envelope = BridgeCoder::tryDecode<BridgeResponse<Json>>(*text);
        if (!envelope) {
            return text;
        }
        if (envelope->sessionToken && envelope->sessionExpiresAt) {
            keepSession(session, scope, *envelope->sessionToken, *envelope->sessionExpiresAt, err);
        }
        const auto& error = envelope->error;
        if (!error || error->code != BridgeErrorCode::requiresPairing || !error->pairingRequestID) {
            return text;
        }
        if (paired) {
            // Asked again right after pairing: the bridge does not accept
            // this terminal, and another code would not change that.
            err << "quorvel: " << error->message << "\n";
            status = ExitStatus::failure;
            return std::nullopt;
        }
        const auto pairing = completePairing(bridge, request, *error, session, err, status);
        if (!pairing) {
            return std::nullopt;
        }
        keepSession(session, scope, pairing->sessionToken, pairing->expiresAt, err);
        request.id = platform::Uuid::random();
        request.sessionToken = pairing->sessionToken;
        paired = true;
    }
}

int runSessionVerb(Verb verb, OutputFormat format, BridgeClient& bridge, const ClientFacts& facts,
                   SessionTools& session, std::ostream& out, std::ostream& err) {
    switch (verb) {
    case Verb::unlock:
        return runUnlock(format, bridge, facts, session, out, err);
    case Verb::lock:
        return runLock(format, bridge, facts, session, out, err);
    default:
        break;
    }
    return ExitStatus::usage;
}

} // namespace quorvel::cli
