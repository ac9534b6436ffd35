#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/SessionTokenStore.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/TerminalPairing.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvel::cli {

// Asks the person at the terminal for the code the app shows: shows
// `prompt` and reads one line; none when nothing more can be read.
using CodePrompt = std::function<std::optional<std::string>(std::string_view prompt)>;

// Shows `prompt` on standard error and reads the code from standard input.
std::optional<std::string> askForCodeAtTheTerminal(std::string_view prompt);

// What the session verbs and the pairing ceremony keep and ask.
struct SessionTools {
    SessionTokenStore& tokens;
    CodePrompt askForCode;
};

// Keeps a session a reply handed out; a token that cannot be kept only
// means approving again, so the request still succeeds.
void keepSession(const SessionTools& session, const std::optional<std::string>& scope,
                 const platform::SecretBytes& token, platform::Date expiresAt, std::ostream& err);

// Completes the pairing `challenge` asks for with the code the person types
// (once more after a first wrong one); the pairing's session, or none after
// reporting why.
std::optional<TerminalPairingSessionPayload>
completePairing(BridgeClient& bridge, const BridgeRequest& original, const BridgeErrorPayload& challenge,
                SessionTools& session, std::ostream& err, int& status);

// Sends `request`, made by BridgeClientCall<Type>::request, with the session
// token kept for its scope. When the bridge answers that this terminal must
// pair first, completes the pairing, keeps the session it opens and sends
// the request again, under a new identifier since the bridge accepts each
// identifier once. A session a reply opens is kept too. Gives the last
// reply when it answers `request` (the request last sent) with a payload,
// or none after reporting on `err` why not, with the exit status in
// `status`.
template <BridgeRequestType Type>
std::optional<BridgeAnswer<Type>>
sendPairingWhenAsked(BridgeClient& bridge, BridgeRequest& request, std::chrono::milliseconds timeout,
                     SessionTools& session, std::ostream& err, int& status) {
    const auto& scope = request.context.sessionScope;
    request.sessionToken = session.tokens.load(scope, platform::systemClock().now());
    bool paired = false;
    while (true) {
        auto result = BridgeClientCall<Type>::send(bridge, request, timeout);
        if (!result) {
            status = reportCallError(result.error(), err);
            return std::nullopt;
        }
        auto answer = std::move(result).value();
        const auto& response = answer.response;
        if (response.sessionToken && response.sessionExpiresAt) {
            keepSession(session, scope, *response.sessionToken, *response.sessionExpiresAt, err);
        }
        const auto& error = response.error;
        if (!error || error->code != BridgeErrorCode::requiresPairing || !error->pairingRequestID) {
            return answerOf<Type>(std::move(answer), request.id, err, status);
        }
        if (paired) {
            // Asked again right after pairing: the bridge does not accept
            // this terminal, and another code would not change that.
            err << "quorvel: " << error->message << "\n";
            status = ExitStatus::failure;
            return std::nullopt;
        }
        auto pairing = completePairing(bridge, request, *error, session, err, status);
        if (!pairing) {
            return std::nullopt;
        }
        keepSession(session, scope, pairing->sessionToken, pairing->expiresAt, err);
        request.id = platform::Uuid::random();
        request.sessionToken = std::move(pairing->sessionToken);
        paired = true;
    }
}

// unlock and lock.
int runSessionVerb(Verb verb, OutputFormat format, BridgeClient& bridge, const ClientFacts& facts,
                   SessionTools& session, std::ostream& out, std::ostream& err);

} // namespace quorvel::cli
