#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/SessionCommands.hpp"

#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

namespace quorvel::cli {

// How long list waits: the bridge may be waiting for the user's approval.
inline constexpr std::chrono::seconds approvalRequestTimeout{180};

// What the user asked to see of a list: one kind, one folder tree, and the
// items collected on another computer (one whose identifier is not
// `machineID`) only with --all-machines. OTP accounts have no folder, so a
// folder leaves them out.
BridgeListPayload narrowedForListing(BridgeListPayload payload, const ListArguments& arguments,
                                     const std::optional<std::string>& machineID);

// The identifier the tool keeps items of this computer under; none when it
// has none.
std::optional<std::string> thisMachineID();

// One aligned row per account and item: kind, name, folder, detail, whether
// the secret is stored, identifier.
void printListTable(const BridgeListPayload& payload, std::ostream& out);

// The list as `format` asks: the table, or the list's JSON document as the
// bridge's coder writes it, on a line of its own.
void printList(const BridgeListPayload& payload, OutputFormat format, std::ostream& out);

// `quorvel list`: sends the terminal's session token, keeps a session the
// approval opens, and pairs the terminal when the bridge asks for it.
int runList(const ListArguments& arguments, OutputFormat format, BridgeClient& bridge,
            const ClientFacts& facts, SessionTools& session, std::ostream& out, std::ostream& err);

} // namespace quorvel::cli
