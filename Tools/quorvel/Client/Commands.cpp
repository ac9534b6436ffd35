#include "QuorvelCLI/Commands.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::cli {

void printTable(const Rows& rows, std::ostream& out) {
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.first.size());
    }
    for (const auto& [label, value] : rows) {
        out << label << std::string(width - label.size() + 2, ' ') << value << "\n";
    }
}

namespace {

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

int unreachable(std::ostream& err, std::string_view why) {
    const auto socket = BridgeClient::socketPath();
    err << "quorvel: " << why << " The Quorvel bridge is not reachable"
        << (socket ? " at " + socket->string() : std::string()) << ".\n"
        << BridgeClient::startHint() << "\n";
    return ExitStatus::unavailable;
}

} // namespace

std::optional<std::string> replyDocument(const BridgeClient::Outcome& outcome, std::ostream& err,
                                         int& status) {
    if (outcome.timedOut) {
        status = unreachable(err, "The bridge did not answer in time.");
        return std::nullopt;
    }
    if (const auto& error = outcome.result.error) {
        if (const auto bridgeError = BridgeTransportError::read(*error)) {
            err << "quorvel: " << bridgeError->message << "\n";
            status = ExitStatus::failure;
        } else if (platform::isXPCError(*error, platform::XPCErrorCode::connectionInvalidated) ||
                   platform::isXPCError(*error, platform::XPCErrorCode::connectionInterrupted)) {
            status = unreachable(err, "The connection was refused or closed.");
        } else {
            err << "quorvel: " << error->localizedDescription().value_or("The request failed.") << "\n";
            status = ExitStatus::failure;
        }
        return std::nullopt;
    }
    if (!outcome.result.data) {
        err << "quorvel: The bridge answered with nothing.\n";
        status = ExitStatus::failure;
        return std::nullopt;
    }
    return std::string(outcome.result.data->view());
}

namespace {

// Reads a ping or status reply; none after reporting why it cannot be used.
std::optional<BridgeResponse<BridgePingPayload>> pingReply(const std::string& document, std::ostream& err,
                                                           int& status) {
    auto reply = BridgeRequestContract<BridgeRequestType::ping>::decodeReply(document);
    if (!reply) {
        err << "quorvel: The bridge's reply could not be read.\n";
        status = ExitStatus::failure;
        return std::nullopt;
    }
    if (reply.value().error) {
        err << "quorvel: " << reply.value().error->message << "\n";
        status = ExitStatus::failure;
        return std::nullopt;
    }
    if (!reply.value().payload) {
        err << "quorvel: The bridge's reply carries no answer.\n";
        status = ExitStatus::failure;
        return std::nullopt;
    }
    return std::move(reply).value();
}

int runPing(OutputFormat format, BridgeClient& bridge, std::ostream& out, std::ostream& err) {
    int status = ExitStatus::success;
    const auto document =
        replyDocument(bridge.call(BridgeXPCMethod::ping, std::nullopt, quickRequestTimeout), err, status);
    if (!document) {
        return status;
    }
    const auto reply = pingReply(*document, err, status);
    if (!reply) {
        return status;
    }
    if (format == OutputFormat::json) {
        out << *document << "\n";
    } else {
        printTable(pingRows(*reply->payload), out);
    }
    return ExitStatus::success;
}

int runStatus(OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, std::ostream& out,
              std::ostream& err) {
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.context = makeContext(facts, verbName(Verb::status));
    const auto request = BridgeRequestContract<BridgeRequestType::status>::withoutBody(std::move(draft));
    int status = ExitStatus::success;
    const auto document =
        replyDocument(bridge.call(BridgeXPCMethod::status,
                                  platform::SecretBytes(BridgeCoder::encode(request)), quickRequestTimeout),
                      err, status);
    if (!document) {
        return status;
    }
    const auto reply = pingReply(*document, err, status);
    if (!reply) {
        return status;
    }
    if (reply->id != request.id) {
        err << "quorvel: The bridge answered another request.\n";
        return ExitStatus::failure;
    }
    if (format == OutputFormat::json) {
        out << *document << "\n";
        return ExitStatus::success;
    }
    Rows rows = {{"Request", request.id.uppercaseString()}};
    const auto payloadRows = pingRows(*reply->payload);
    rows.insert(rows.end(), payloadRows.begin(), payloadRows.end());
    rows.emplace_back("Session scope", facts.sessionScope.value_or("none (no terminal)"));
    rows.emplace_back("Terminal pairing", reply->payload->terminalPairing ? "paired" : "none");
    printTable(rows, out);
    return ExitStatus::success;
}

int runAuditVerify(OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, std::ostream& out,
                   std::ostream& err) {
    using Contract = BridgeRequestContract<BridgeRequestType::auditVerify>;
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.context = makeContext(facts, verbName(Verb::auditVerify));
    const auto request = Contract::withoutBody(std::move(draft));
    int status = ExitStatus::success;
    // Verification reads the whole log; a long one takes a while.
    const auto document =
        replyDocument(bridge.call(BridgeXPCMethod::auditVerify,
                                  platform::SecretBytes(BridgeCoder::encode(request)), auditVerifyTimeout),
                      err, status);
    if (!document) {
        return status;
    }
    const auto reply = readPayloadReply<Contract::Reply>(*document, request.id, err, status);
    if (!reply) {
        return status;
    }
    const bool valid = reply->payload->valid;
    if (format == OutputFormat::json) {
        out << *document << "\n";
    } else if (valid) {
        out << "The audit log is intact.\n";
        if (const auto& setAside = reply->payload->setAside) {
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

int runVerb(Verb verb, OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, std::ostream& out,
            std::ostream& err) {
    switch (verb) {
    case Verb::ping:
        return runPing(format, bridge, out, err);
    case Verb::status:
        return runStatus(format, bridge, facts, out, err);
    case Verb::auditVerify:
        return runAuditVerify(format, bridge, facts, out, err);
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
        break;
    }
    return ExitStatus::usage;
}

} // namespace quorvel::cli
