#include "QuorvelCLI/ListCommand.hpp"

#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/KeptOutput.hpp"
#include "QuorvelCLI/KindReplies.hpp"

#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"
#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Coding/BridgeJsonWriter.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Files/Paths.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <fcntl.h>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace quorvel::cli {

namespace {

// A pipe holds 64 KiB unless told otherwise, so a table of a large vault
// would go out in as many turns of its reader as it has 64 KiB; with room
// for all of it (up to what the system allows anyone) the tool writes it at
// once and ends while the reader takes it in. A pipe that cannot grow stays
// as it is.
void makeRoomInStandardOutput(const std::ostream& out, std::size_t bytes) {
    constexpr std::size_t usualPipeSize = 64 * 1024;
    constexpr std::size_t largestPipeSize = 1024 * 1024;
    struct stat status {};
    if (&out != &std::cout || bytes <= usualPipeSize || ::fstat(STDOUT_FILENO, &status) != 0 ||
        !S_ISFIFO(status.st_mode)) {
        return;
    }
    const int current = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (current < 0 || static_cast<std::size_t>(current) >= bytes) {
        return;
    }
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(std::min(bytes, largestPipeSize)));
}

template <class Item>
void keep(std::vector<Item>& items, bool wanted, const std::optional<std::string>& folder,
          const ListArguments& arguments, const std::optional<std::string>& machineID) {
    if (!wanted) {
        items.clear();
        return;
    }
    std::erase_if(items, [&](const Item& item) {
        const auto& common = item.common;
        if (folder) {
            const auto path = VaultFolderPath::normalized(common.folderPath);
            if (!path || !VaultFolderPath::isAtOrUnder(*path, *folder)) {
                return true;
            }
        }
        return !(arguments.allMachines || !common.scrapeMachineId || common.scrapeMachineId == machineID);
    });
}

} // namespace

std::optional<std::string> thisMachineID() {
    try {
        return AutomationCredentialLookup::readMachineID(
            AutomationCredentialLookup::machineIdentityFile(platform::paths::homeDirectory()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

std::string_view secretText(const std::optional<bool>& hasSecret) {
    if (!hasSecret) {
        return "unknown";
    }
    return *hasSecret ? "stored" : "missing";
}

constexpr std::string_view textOf(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

// What the table's detail column shows of each kind, in the kinds' order.
const auto details = std::make_tuple([](const BridgePassword& p) { return std::string_view(p.username); },
                                     [](const BridgeAPIKey& k) { return textOf(k.website); },
                                     [](const BridgeCertificate& c) { return textOf(c.subject); },
                                     [](const BridgeNote&) { return std::string_view(); },
                                     [](const BridgeSSHKey& k) { return std::string_view(k.fingerprint); });

// The columns before the identifier, which ends each line unpadded.
constexpr std::size_t paddedColumns = 5;
using Cells = std::array<std::string_view, paddedColumns>;

// Calls `row(cells, id)` for each account and item, in the table's order.
template <class Row>
void forEachRow(const BridgeListPayload& payload, Row&& row) {
    for (const auto& account : payload.accounts) {
        row(Cells{"otp", account.label, "", account.issuer, "-"}, account.id);
    }
    forEachVaultItemType([&]<VaultItemType Kind>() {
        constexpr auto index = vaultKindIndex(Kind);
        const std::string_view kind = vaultItemKind(Kind).commandWords.front();
        for (const auto& item : std::get<index>(payload.lists())) {
            std::string_view secret = "-";
            if constexpr (requires { item.hasSecret; }) {
                secret = secretText(item.hasSecret);
            }
            row(Cells{kind, vaultItemLabel(item), textOf(item.common.folderPath),
                      std::get<index>(details)(item), secret},
                item.id);
        }
    });
}

} // namespace

BridgeListPayload narrowedForListing(BridgeListPayload payload, const ListArguments& arguments,
                                     const std::optional<std::string>& machineID) {
    const auto wants = [&](ListKind kind) { return !arguments.kind || arguments.kind == kind; };
    const auto folder = arguments.folder ? VaultFolderPath::normalized(*arguments.folder) : std::nullopt;
    // A folder that normalises to nothing is the top level: everything.
    if (!wants(ListKind::otp) || folder) {
        payload.accounts.clear();
    }
    forEachVaultItemType([&]<VaultItemType Kind>() {
        keep(std::get<vaultKindIndex(Kind)>(payload.lists()), wants(listKindOf(Kind)), folder, arguments,
             machineID);
    });
    return payload;
}

void printListTable(const BridgeListPayload& payload, std::ostream& out) {
    constexpr Cells header{"KIND", "NAME", "FOLDER", "DETAIL", "SECRET"};
    constexpr std::string_view idHeader = "ID";
    constexpr std::size_t idLength = 36;
    std::array<std::size_t, paddedColumns> widths{};
    std::size_t rows = 0;
    const auto measure = [&](const Cells& cells) {
        for (std::size_t column = 0; column < paddedColumns; ++column) {
            widths[column] = std::max(widths[column], cells[column].size());
        }
    };
    measure(header);
    forEachRow(payload, [&](const Cells& cells, const platform::Uuid&) {
        measure(cells);
        ++rows;
    });
    if (rows == 0) {
        out << "Nothing to list.\n";
        return;
    }
    // Every line is as long as the widths say, so the table is sized once and
    // written at once.
    std::size_t lineLength = idLength + 1;
    for (const auto width : widths) {
        lineLength += width + 2;
    }
    std::string table;
    table.reserve(lineLength * (rows + 1));
    const auto cellsOf = [&](const Cells& cells) {
        for (std::size_t column = 0; column < paddedColumns; ++column) {
            table.append(cells[column]);
            table.append(widths[column] - cells[column].size() + 2, ' ');
        }
    };
    cellsOf(header);
    table.append(idHeader);
    table.push_back('\n');
    forEachRow(payload, [&](const Cells& cells, const platform::Uuid& id) {
        cellsOf(cells);
        std::array<char, idLength> text{};
        id.writeUppercase(text);
        table.append(text.data(), text.size());
        table.push_back('\n');
    });
    makeRoomInStandardOutput(out, table.size());
    out.write(table.data(), static_cast<std::streamsize>(table.size()));
}

void printList(const BridgeListPayload& payload, OutputFormat format, std::ostream& out) {
    if (format == OutputFormat::json) {
        // The text the value encoder makes of the list, without its tree.
        // A summary takes about 300 bytes; a longer list grows the buffer.
        std::size_t items = payload.accounts.size();
        std::apply([&](const auto&... list) { ((items += list.size()), ...); }, payload.lists());
        BridgeJsonWriter writer(256 + 384 * items);
        payload.write(writer);
        const auto text = writer.finish();
        out << text.view() << "\n";
    } else {
        printListTable(payload, out);
    }
}

// The bridge's refusal of an agent that holds no grant.
constexpr std::string_view agentWithoutGrant =
    "Agent list requests require a valid JIT preflight grant for a supported Vault scope.";

int runList(const ListArguments& arguments, OutputFormat format, BridgeClient& bridge,
            const ClientFacts& facts, SessionTools& session, std::ostream& out, std::ostream& err) {
    using Call = BridgeClientCall<BridgeRequestType::list>;
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.context = makeContext(facts, verbName(Verb::list));
    auto request = Call::request(std::move(draft));
    int status = ExitStatus::success;
    KeptOutput kept(err);
    std::ostream keeping(&kept);
    auto reply =
        sendPairingWhenAsked<Call::type>(bridge, request, approvalRequestTimeout, session, keeping, status);
    keeping.flush();
    if (!reply) {
        if (kept.kept().find(agentWithoutGrant) != std::string::npos) {
            err << "An agent lists under the grant quorvel exec asks for: run quorvel exec <references> -- "
                   "<command> first, and once it is approved quorvel list shows those items.\n";
        }
        return status;
    }
    const auto payload = narrowedForListing(std::move(*reply->response.payload), arguments, thisMachineID());
    printList(payload, format, out);
    return ExitStatus::success;
}

} // namespace quorvel::cli
