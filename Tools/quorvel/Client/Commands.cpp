/*
 * Prints bridge replies as aligned tables or raw documents, and runs the ping, status and audit
 * verify verbs. Each run function sends one call, and its reply is checked for a transport error,
 * then a refusal, then a missing payload before anything is printed. Results go to `out` and
 * complaints to `err`, so piped output holds just the answer, and the returned number is the exit
 * status. The table helpers, the document writers and the call error report are also there for
 * other verbs' code to share.
 */
#include "QuorvelCLI/Commands.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::cli {

namespace {

// `width` must be at least the longest label's length: the subtraction is unsigned, and a longer
// label would wrap it round to a huge count. With a width of 17, the 10 letters of "CLI access"
// are followed by 9 spaces, so values start two columns after the longest label. The rows come by
// reference so that the wipe reaches the strings just written and not copies.
void printRows(Rows& rows, std::size_t width, std::ostream& out) {
    for (auto& [label, value] : rows) {
        out << label << std::string(width - label.size() + 2, ' ') << value << "\n";
        platform::secureWipe(value);
    }
}

// Gives 0 for no rows, which leaves the secret's own label to set the width in
// `printTableWithSecret`.
std::size_t labelWidth(const Rows& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.first.size());
    }
    return width;
}

} // namespace

void printTable(Rows rows, std::ostream& out) {
    printRows(rows, labelWidth(rows), out);
}

void printTableWithSecret(Rows rows, std::string_view secretLabel, const platform::SecretBytes& secret,
                          std::ostream& out) {
    // The secret's label counts towards the width too, so that its value lines up with the rows
    // above and the padding below cannot go negative.
    const std::size_t width = std::max(labelWidth(rows), secretLabel.size());
    printRows(rows, width, out);
    // Streams the view directly, since building a row for the secret would put a copy of it in an
    // ordinary string.
    out << secretLabel << std::string(width - secretLabel.size() + 2, ' ') << secret.view() << "\n";
}

void writeDocument(const platform::SecretBytes& document, std::ostream& out) {
    out << document.view() << "\n";
}

// The caller's own string is wiped, so it must not be needed afterwards.
void writeAndWipe(std::string& text, std::ostream& out) {
    out << text << "\n";
    platform::secureWipe(text);
}

namespace {

// Fields the bridge left out get a fallback: a missing `sessionActive` reads as no session, while
// a missing `cliAccessEnabled` reads as enabled. An open session without an expiry is shown as
// plain "open".
Rows pingRows(const BridgePingPayload& payload) {
    Rows rows = {{"Protocol version", payload.protocolVersion},
                 {"App version", payload.appVersion.value_or("unknown")},
                 {"Command-line tool", payload.bundledCLIPath.value_or("not installed")}};
    if (payload.sessionActive.value_or(false)) {
        rows.emplace_back("CLI session",
                          payload.sessionExpiresAt
                              ? "open until " + platform::formatISO8601(*payload.sessionExpiresAt)
                              : std::string("open"));
    } else {
        rows.emplace_back("CLI session", "none");
    }
    rows.emplace_back("CLI access", payload.cliAccessEnabled.value_or(true) ? "enabled" : "disabled");
    return rows;
}

// `why` is a full sentence that the general one follows. The socket's path is named only when
// there is one.
int unreachable(std::ostream& err, std::string_view why) {
    const auto socket = BridgeClient::socketPath();
    err << "quorvel: " << why << " The Quorvel bridge is not reachable"
        << (socket ? " at " + socket->string() : std::string()) << ".\n"
        << BridgeClient::startHint() << "\n";
    return ExitStatus::unavailable;
}

} // namespace

// Separates a bridge that cannot be reached (69) from one that was reached but gave no usable
// reply (1), so that scripts can tell the two apart. A timeout falls on either side, depending on
// whether the bridge had taken the connection.
int reportCallError(const BridgeCallError& error, std::ostream& err) {
    using Kind = BridgeCallError::Kind;
    switch (error.kind) {
    case Kind::timedOut:
        if (error.bridgeTookConnection) {
            // Running, and still at work on the call: a person has not
            // answered its panel, or nobody is there to.
            err << "quorvel: The bridge did not answer in time: it is running and still waits, most likely "
                   "for an approval on this computer's screen. Approve or decline it there and run the "
                   "command again; unattended, give the command an access credential "
                   "(QUORVEL_ACCESS_CREDENTIAL from quorvel access create) instead.\n";
            return ExitStatus::failure;
        }
        return unreachable(err, "The bridge did not answer in time.");
    case Kind::connectionLost:
        return unreachable(err, "The connection was refused or closed.");
    case Kind::refused:
        err << "quorvel: " << error.refusal->message << "\n";
        break;
    case Kind::failed:
        err << "quorvel: " << error.description.value_or("The request failed.") << "\n";
        break;
    case Kind::empty:
        err << "quorvel: The bridge answered with nothing.\n";
        break;
    case Kind::unreadable:
        err << "quorvel: The bridge's reply could not be read.\n";
        break;
    }
    return ExitStatus::failure;
}

namespace {

// A ping or status reply with its payload; none after reporting why it
// cannot be used.
template <BridgeRequestType Type>
std::optional<BridgeAnswer<Type>> pingReply(BridgeCallResult<Type> result, std::ostream& err, int& status) {
    if (!result) {
        status = reportCallError(result.error(), err);
        return std::nullopt;
    }
    auto answer = std::move(result).value();
    // Looked at before the payload, so that a refusal shows the bridge's own message and not the
    // vaguer one about a missing answer.
    if (const auto& error = answer.response.error) {
        err << "quorvel: " << error->message << "\n";
        status = ExitStatus::failure;
        return std::nullopt;
    }
    if (!answer.response.payload) {
        err << "quorvel: The bridge's reply carries no answer.\n";
        status = ExitStatus::failure;
        return std::nullopt;
    }
    return answer;
}

int runPing(OutputFormat format, BridgeClient& bridge, std::ostream& out, std::ostream& err) {
    using Call = BridgeClientCall<BridgeRequestType::ping>;
    int status = ExitStatus::success;
    // Ping carries no request: the bridge answers under an identifier of its
    // own.
    const auto reply = pingReply(Call::call(bridge, BridgeRequest{}, quickRequestTimeout), err, status);
    if (!reply) {
        return status;
    }
    if (format == OutputFormat::json) {
        writeDocument(reply->document, out);
    } else {
        printTable(pingRows(*reply->response.payload), out);
    }
    return ExitStatus::success;
}

int runStatus(OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, std::ostream& out,
              std::ostream& err) {
    using Call = BridgeClientCall<BridgeRequestType::status>;
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.context = makeContext(facts, verbName(Verb::status));
    // Copied before the draft is moved into the call, as it is needed afterwards to match the
    // reply and to fill the "Request" row.
    const auto requestID = draft.id;
    int status = ExitStatus::success;
    const auto reply = pingReply(Call::call(bridge, std::move(draft), quickRequestTimeout), err, status);
    if (!reply) {
        return status;
    }
    // `pingReply` leaves this check out, so it is made here, before either format prints anything.
    if (!reply->answers(requestID)) {
        err << "quorvel: The bridge answered another request.\n";
        return ExitStatus::failure;
    }
    if (format == OutputFormat::json) {
        writeDocument(reply->document, out);
        return ExitStatus::success;
    }
    Rows rows = {{"Request", requestID.uppercaseString()}};
    const auto& payload = *reply->response.payload;
    auto payloadRows = pingRows(payload);
    std::move(payloadRows.begin(), payloadRows.end(), std::back_inserter(rows));
    rows.emplace_back("Session scope", facts.sessionScope.value_or("none (no terminal)"));
    rows.emplace_back("Terminal pairing", payload.terminalPairing ? "paired" : "none");
    // Moved, so that the table wipes these very strings; passing a copy would leave the originals
    // in memory.
    printTable(std::move(rows), out);
    return ExitStatus::success;
}

int runAuditVerify(OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, std::ostream& out,
                   std::ostream& err) {
    using Call = BridgeClientCall<BridgeRequestType::auditVerify>;
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.context = makeContext(facts, verbName(Verb::auditVerify));
    const auto requestID = draft.id;
    int status = ExitStatus::success;
    // Verification reads the whole log; a long one takes a while.
    const auto reply = answerOf<Call::type>(Call::call(bridge, std::move(draft), auditVerifyTimeout),
                                            requestID, err, status);
    if (!reply) {
        return status;
    }
    const auto& payload = *reply->response.payload;
    // The verdict decides the exit status in both formats: with JSON, an altered log still prints
    // its document but exits with 1.
    const bool valid = payload.valid;
    if (format == OutputFormat::json) {
        writeDocument(reply->document, out);
    } else if (valid) {
        out << "The audit log is intact.\n";
        // An entry set aside does not make the log invalid: the notice goes to `err` and the exit
        // status stays 0.
        if (const auto& setAside = payload.setAside) {
            err << "quorvel: An entry cut off while it was written (the bridge stopped mid-write) was set "
                   "aside in "
                << *setAside << "; its record is lost.\n";
        }
    } else {
        err << "quorvel: The audit log has been altered: an entry does not match the chain.\n";
    }
    return valid ? ExitStatus::success : ExitStatus::failure;
}

} // namespace

// Runs just the three verbs that need nothing beyond a format and the client's facts. The others
// end in the usage status with nothing written, so a caller has to handle them before coming here.
int runVerb(Verb verb, OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, std::ostream& out,
            std::ostream& err) {
    switch (verb) {
    case Verb::ping:
        return runPing(format, bridge, out, err);
    case Verb::status:
        return runStatus(format, bridge, facts, out, err);
    case Verb::auditVerify:
        return runAuditVerify(format, bridge, facts, out, err);
    // Listed by name instead of under a `default`, so that a compiler can warn when a new verb is
    // missing from the switch.
    case Verb::access:
    case Verb::list:
    case Verb::add:
    case Verb::edit:
    case Verb::convert:
    case Verb::deleteItem:
    case Verb::unlock:
    case Verb::lock:
    case Verb::get:
    case Verb::load:
    case Verb::request:
    case Verb::exec:
    case Verb::chromeAutofill:
    case Verb::workspaceGuard:
    case Verb::workspace:
    case Verb::exportAccounts:
        break;
    }
    return ExitStatus::usage;
}

} // namespace quorvel::cli
