#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/SessionTokenStore.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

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

// What the session verbs and the pairing ceremony keep and ask.
struct SessionTools {
    SessionTokenStore& tokens;
    CodePrompt askForCode;
};

// Sends `request` with the session token kept for its scope. When the bridge
// answers that this terminal must pair first, asks for the code the app
// shows (once more after a first wrong one), completes the pairing, keeps
// the session it opens and sends the request again, under a new identifier
// since the bridge accepts each identifier once. A session a reply opens is
// kept too. Gives the document of the last reply, or none after reporting
// on `err` why there is none, with the exit status in `status`; `request`
// is the request last sent.
std::optional<std::string> sendPairingWhenAsked(BridgeClient& bridge, BridgeXPCMethod method,
                                                BridgeRequest& request, std::chrono::milliseconds timeout,
                                                SessionTools& session, std::ostream& err, int& status);

// unlock and lock.
int runSessionVerb(Verb verb, OutputFormat format, BridgeClient& bridge, const ClientFacts& facts,
                   SessionTools& session, std::ostream& out, std::ostream& err);

} // namespace quorvel::cli
