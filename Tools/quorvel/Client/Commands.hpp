#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"

#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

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

// Label and value columns, the labels padded to one width. The texts are
// wiped once written: values may be a reply's.
void printTable(Rows rows, std::ostream& out);
// As printTable, with a last row whose value is a secret, written straight
// from where it is kept.
void printTableWithSecret(Rows rows, std::string_view secretLabel, const platform::SecretBytes& secret,
                          std::ostream& out);

// Reports on `err` why a call brought no reply; gives the exit status.
int reportCallError(const BridgeCallError& error, std::ostream& err);

// The reply `answer` when it answers the request `requestID` with a payload;
// none after reporting on `err` why there is no answer (the bridge's refusal
// among them), with the exit status in `status`.
template <BridgeRequestType Type>
std::optional<BridgeAnswer<Type>> answerOf(BridgeAnswer<Type> answer, const platform::Uuid& requestID,
                                           std::ostream& err, int& status) {
    if (!answer.answers(requestID)) {
        err << "quorvel: The bridge's reply could not be read.\n";
        status = ExitStatus::failure;
        return std::nullopt;
    }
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

// As above for the outcome of a call, reporting first why it brought no
// reply.
template <BridgeRequestType Type>
std::optional<BridgeAnswer<Type>> answerOf(BridgeCallResult<Type> result, const platform::Uuid& requestID,
                                           std::ostream& err, int& status) {
    if (!result) {
        status = reportCallError(result.error(), err);
        return std::nullopt;
    }
    return answerOf<Type>(std::move(result).value(), requestID, err, status);
}

// Writes a reply document as it came, on a line of its own.
void writeDocument(const platform::SecretBytes& document, std::ostream& out);

// Writes `text` on a line of its own and wipes it: it was made of a reply.
void writeAndWipe(std::string& text, std::ostream& out);

// Runs a verb against the bridge, writing its result to `out` and what went
// wrong to `err`; returns the exit status.
int runVerb(Verb verb, OutputFormat format, BridgeClient& bridge, const ClientFacts& facts, std::ostream& out,
            std::ostream& err);

} // namespace quorvel::cli
