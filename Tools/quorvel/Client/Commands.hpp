#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::cli {

namespace ExitStatus {
inline constexpr int success = 0;
// The bridge refused or failed the request; its message is on standard
// error.
inline constexpr int failure = 1;
inline constexpr int usage = 2;
// The bridge cannot be reached.
inline constexpr int unavailable = 69;
} // namespace ExitStatus

// How long ping and status wait for the bridge.
inline constexpr std::chrono::seconds quickRequestTimeout{10};
// How long a request that waits for the user's approval waits.
inline constexpr std::chrono::minutes approvalTimeout{5};
// How long audit verify waits: the bridge reads and checks the whole log.
inline constexpr std::chrono::seconds auditVerifyTimeout{120};

using Rows = std::vector<std::pair<std::string, std::string>>;

// Label and value columns, the labels padded to one width.
void printTable(const Rows& rows, std::ostream& out);

// The document of a reply, or none after reporting on `err` why there is
// none, with the exit status in `status`.
std::optional<std::string> replyDocument(const BridgeClient::Outcome& outcome, std::ostream& err,
                                         int& status);

// Reads the reply `text` to the request `requestID` as a response of
// `Payload`; none after reporting on `err` why there is no answer (the
// bridge's refusal among them), with the exit status in `status`.
template <class Payload>
std::optional<BridgeResponse<Payload>>
readPayloadReply(const std::string& text, const platform::Uuid& requestID, std::ostream& err, int& status) {
    auto reply = BridgeCoder::tryDecode<BridgeResponse<Payload>>(platform::crypto::bytesOf(text));
    if (!reply || reply->id != requestID) {
        err << "quorvel: The bridge's reply could not be read.\n";
        status = ExitStatus::failure;
        return std::nullopt;
    }
    if (reply->error) {
        err << "quorvel: " << reply->error->message << "\n";
        status = ExitStatus::failure;
        return std::nullopt;
    }
    if (!reply->payload) {
        err << "quorvel: The bridge's reply carries no answer.\n";
        status = ExitStatus::failure;
        return std::nullopt;
    }
    return reply;
}

// Sends `request` to `method` and reads the reply as readPayloadReply does.
// The reply's document goes to `document` when asked for.
template <class Payload>
std::optional<BridgeResponse<Payload>> callForPayload(BridgeClient& bridge, BridgeXPCMethod method,
                                                      const BridgeRequest& request,
                                                      std::chrono::milliseconds timeout, std::ostream& err,
                                                      int& status, std::string* document = nullptr) {
    const auto text = replyDocument(
        bridge.call(method, platform::SecretBytes(BridgeCoder::encode(request)), timeout), err, status);
    if (!text) {
        return std::nullopt;
    }
    auto reply = readPayloadReply<Payload>(*text, request.id, err, status);
    if (reply && document) {
        *document = *text;
    }
    return reply;
}

// Runs a verb against the bridge, writing its result to `out` and what went
// wrong to `err`; returns the exit status.
int runVerb(Verb verb, OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, std::ostream& out,
            std::ostream& err);

} // namespace quorvel::cli
