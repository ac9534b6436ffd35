/*
 * Opens and closes a CLI session with the bridge and runs the step in which a person types a code
 * to pair the terminal. A verb enters through runSessionVerb, which drafts a request from the
 * client facts and passes it to sendPairingWhenAsked; that template sends the kept token, calls
 * completePairing when the bridge demands it and stores new tokens through keepSession. An exit
 * status travels by reference beside an optional reply: an empty reply means the failure is
 * already reported and the status is set.
 */
#include "QuorvelCLI/SessionCommands.hpp"

#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/KeptOutput.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/SecretBytes/WipingAllocator.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <utility>

namespace quorvel::cli {

std::optional<std::string> askForCodeAtTheTerminal(std::string_view prompt) {
    std::cerr << prompt << std::flush;
    // Read into storage that is wiped as it grows and goes; the copy handed
    // on is sized once and wiped once sent.
    platform::WipingString line;
    // Fails only when nothing at all could be read, as at end of input. Pressing Enter alone gives
    // an empty code, which is still sent to the bridge, and a last line without a line end is
    // accepted too.
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    std::string code;
    code.reserve(line.size());
    code.append(line);
    // Wipes by capacity rather than size, so the whole allocation is covered and not just the
    // characters of the current line.
    platform::secureWipe(line.data(), line.capacity());
    return code;
}

void keepSession(const SessionTools& session, const std::optional<std::string>& scope,
                 const platform::SecretBytes& token, platform::Date expiresAt, std::ostream& err) {
    // Catches every standard exception, since creating the folder, building the record and writing
    // the file can each fail. The caller still holds the token and goes on with it.
    try {
        session.tokens.save(scope, token, expiresAt);
    } catch (const std::exception& error) {
        err << "quorvel: The CLI session could not be kept for later commands: " << error.what() << "\n";
    }
}

std::optional<TerminalPairingSessionPayload>
completePairing(BridgeClient& bridge, const BridgeRequest& original, const BridgeErrorPayload& challenge,
                SessionTools& session, std::ostream& err, int& status) {
    using Call = BridgeClientCall<BridgeRequestType::terminalPairingComplete>;
    // The caller must have checked that the challenge carries a pairing identifier;
    // sendPairingWhenAsked does so before it calls. The copy is compared with later replies to
    // tell a repeat of this pairing from a new one.
    const platform::Uuid pairingRequestID = *challenge.pairingRequestID;
    const std::string prompt = challenge.message + " ";
    while (true) {
        // An empty askForCode counts as a person who entered nothing, so a run without a prompt
        // ends here instead of calling an empty function.
        auto code = session.askForCode ? session.askForCode(prompt) : std::nullopt;
        if (!code) {
            err << "quorvel: No pairing code was entered.\n";
            status = ExitStatus::failure;
            return std::nullopt;
        }
        BridgeRequest draft;
        // Each attempt gets its own identifier because the bridge accepts an identifier once. The
        // context stays that of the command that was refused, so the pairing is asked for under
        // the same session scope.
        draft.id = platform::Uuid::random();
        draft.context = original.context;
        TerminalPairingCompletionRequest completion{pairingRequestID, std::move(*code)};
        // Moving a short string can copy its characters instead of handing over a buffer, so the
        // moved-from string is wiped as well.
        platform::secureWipe(*code);
        const auto request = Call::request(std::move(draft), completion);
        platform::secureWipe(completion.code);
        auto result = Call::send(bridge, request, quickRequestTimeout);
        if (!result) {
            status = reportCallError(result.error(), err);
            return std::nullopt;
        }
        auto answer = std::move(result).value();
        if (const auto& error = answer.response.error) {
            err << "quorvel: " << error->message << "\n";
            // One more try with the same pairing request.
            if (error->code == BridgeErrorCode::requiresPairing &&
                error->pairingRequestID == pairingRequestID) {
                continue;
            }
            status = ExitStatus::failure;
            return std::nullopt;
        }
        // Compared with the identifier of this attempt, not with that of the original request.
        // Errors are handled before this check, so their message is shown whichever request they
        // name.
        if (!answer.answers(request.id) || !answer.response.payload) {
            err << "quorvel: The bridge's reply carries no answer.\n";
            status = ExitStatus::failure;
            return std::nullopt;
        }
        return std::move(answer.response.payload);
    }
}

namespace {

// A reply for people's scripts: the document without any session token,
// which stays in the tool's own file.
std::string withoutSessionToken(const platform::SecretBytes& document) {
    // A token can stand in the envelope and again inside the payload, so both places are cleared.
    // For example {"sessionToken":"a","payload":{"sessionToken":"b","ttlSeconds":900}} becomes
    // {"payload":{"ttlSeconds":900}}.
    auto value = platform::json::parse(document.view());
    value.erase("sessionToken");
    if (value.contains("payload") && value.at("payload").is_object()) {
        value.at("payload").erase("sessionToken");
    }
    return platform::json::dump(value);
}

BridgeRequest draftOf(const ClientFacts& facts, Verb verb) {
    BridgeRequest request;
    request.id = platform::Uuid::random();
    request.context = makeContext(facts, verbName(verb));
    return request;
}

// Searched for as a substring of the reported error in runUnlock. It has to match the bridge's
// wording exactly, or the longer hint is silently left out.
constexpr std::string_view notATerminalHost =
    "Reusable CLI sessions require a signed, supported terminal host.";

int runUnlock(OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, SessionTools& session,
              std::ostream& out, std::ostream& err) {
    using Call = BridgeClientCall<BridgeRequestType::unlock>;
    auto request = Call::request(draftOf(facts, Verb::unlock));
    int status = ExitStatus::success;
    // Errors pass through a buffer whose text can be searched afterwards, which is how the failure
    // branch learns whether the terminal itself was the reason.
    KeptOutput kept(err);
    std::ostream keeping(&kept);
    const auto reply =
        sendPairingWhenAsked<Call::type>(bridge, request, approvalTimeout, session, keeping, status);
    keeping.flush();
    if (!reply) {
        if (kept.kept().find(notATerminalHost) != std::string::npos) {
            err << "A session opens in a terminal application installed with the system (GNOME Terminal, "
                   "Console, Konsole, Xfce Terminal, xterm, kitty, Alacritty, foot, WezTerm, Ghostty, Tilix, "
                   "Terminator), in tmux or screen, or in a login over SSH; or in a terminal paired with "
                   "Quorvel: when a command there asks to pair the terminal, type the code Quorvel shows. "
                   "Elsewhere each command asks for approval on its own.\n";
        }
        return status;
    }
    const auto& payload = *reply->response.payload;
    // An unlock reply brings its token in the payload, while sendPairingWhenAsked keeps only one
    // from the envelope, so this one has to be stored here.
    keepSession(session, request.context.sessionScope, payload.sessionToken, payload.expiresAt, err);
    if (format == OutputFormat::json) {
        auto text = withoutSessionToken(reply->document);
        writeAndWipe(text, out);
    } else {
        printTable({{"CLI session", "open until " + platform::formatISO8601(payload.expiresAt)},
                    {"Time to live", std::to_string(payload.ttlSeconds) + " seconds"}},
                   out);
    }
    return ExitStatus::success;
}

int runLock(OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, SessionTools& session,
            std::ostream& out, std::ostream& err) {
    using Call = BridgeClientCall<BridgeRequestType::lock>;
    auto request = Call::request(draftOf(facts, Verb::lock));
    int status = ExitStatus::success;
    const auto reply =
        sendPairingWhenAsked<Call::type>(bridge, request, quickRequestTimeout, session, err, status);
    // Whatever the answer, this terminal's token is of no more use.
    session.tokens.remove(request.context.sessionScope);
    if (!reply) {
        return status;
    }
    if (format == OutputFormat::json) {
        writeDocument(reply->document, out);
    } else {
        out << reply->response.payload->message << "\n";
    }
    return ExitStatus::success;
}

} // namespace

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
    // Other verbs get the usage status with nothing printed.
    return ExitStatus::usage;
}

} // namespace quorvel::cli
