#include "QuorvelCLI/ListCommand.hpp"

#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/KeptOutput.hpp"
#include "QuorvelCLI/KindReplies.hpp"

#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"
#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Files/Paths.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvel::cli {

namespace {

template <class Item>
std::vector<Item> kept(const std::vector<Item>& items, bool wanted, const std::optional<std::string>& folder,
                       const ListArguments& arguments, const std::optional<std::string>& machineID) {
    std::vector<Item> out;
    if (!wanted) {
        return out;
    }
    std::copy_if(items.begin(), items.end(), std::back_inserter(out), [&](const Item& item) {
        const auto& common = item.common;
        if (folder) {
            const auto path = VaultFolderPath::normalized(common.folderPath);
            if (!path || !VaultFolderPath::isAtOrUnder(*path, *folder)) {
                return false;
            }
        }
        return arguments.allMachines || !common.scrapeMachineId || common.scrapeMachineId == machineID;
    });
    return out;
}

std::optional<std::string> thisMachineID() {
    try {
        return AutomationCredentialLookup::readMachineID(
            AutomationCredentialLookup::machineIdentityFile(platform::paths::homeDirectory()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string secretText(const std::optional<bool>& hasSecret) {
    if (!hasSecret) {
        return "unknown";
    }
    return *hasSecret ? "stored" : "missing";
}

using Row = std::array<std::string, 6>;

void addItems(std::vector<Row>& rows, std::string_view kind, const auto& items, const auto& detail) {
    for (const auto& item : items) {
        std::string secret = "-";
        if constexpr (requires { item.hasSecret; }) {
            secret = secretText(item.hasSecret);
        }
        rows.push_back({std::string(kind), vaultItemLabel(item), item.common.folderPath.value_or(""),
                        detail(item), secret, item.id.uppercaseString()});
    }
}

// What the table's detail column shows of each kind, in the kinds' order.
const auto details = std::make_tuple([](const BridgePassword& p) { return p.username; },
                                     [](const BridgeAPIKey& k) { return k.website.value_or(""); },
                                     [](const BridgeCertificate& c) { return c.subject.value_or(""); },
                                     [](const BridgeNote&) { return std::string(); },
                                     [](const BridgeSSHKey& k) { return k.fingerprint; });

} // namespace

BridgeListPayload narrowedForListing(const BridgeListPayload& payload, const ListArguments& arguments,
                                     const std::optional<std::string>& machineID) {
    const auto wants = [&](ListKind kind) { return !arguments.kind || arguments.kind == kind; };
    const auto folder = arguments.folder ? VaultFolderPath::normalized(*arguments.folder) : std::nullopt;
    // A folder that normalises to nothing is the top level: everything.
    BridgeListPayload out;
    if (wants(ListKind::otp) && !folder) {
        out.accounts = payload.accounts;
    }
    forEachVaultItemType([&]<VaultItemType Kind>() {
        constexpr auto index = vaultKindIndex(Kind);
        std::get<index>(out.lists()) =
            kept(std::get<index>(payload.lists()), wants(listKindOf(Kind)), folder, arguments, machineID);
    });
    return out;
}

void printListTable(const BridgeListPayload& payload, std::ostream& out) {
    std::vector<Row> rows{{"KIND", "NAME", "FOLDER", "DETAIL", "SECRET", "ID"}};
    for (const auto& account : payload.accounts) {
        rows.push_back({"otp", account.label, "", account.issuer, "-", account.id.uppercaseString()});
    }
    forEachVaultItemType([&]<VaultItemType Kind>() {
        constexpr auto index = vaultKindIndex(Kind);
        addItems(rows, vaultItemKind(Kind).commandWords.front(), std::get<index>(payload.lists()),
                 std::get<index>(details));
    });
    if (rows.size() == 1) {
        out << "Nothing to list.\n";
        return;
    }
    std::array<std::size_t, 6> widths{};
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size()) {
                line += std::string(widths[column] - row[column].size() + 2, ' ');
            }
        }
        out << line << "\n";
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
    const auto reply =
        sendPairingWhenAsked<Call::type>(bridge, request, approvalRequestTimeout, session, keeping, status);
    keeping.flush();
    if (!reply) {
        if (kept.kept().find(agentWithoutGrant) != std::string::npos) {
            err << "An agent lists under the grant quorvel exec asks for: run quorvel exec <references> -- "
                   "<command> first, and once it is approved quorvel list shows those items.\n";
        }
        return status;
    }
    const auto payload = narrowedForListing(*reply->response.payload, arguments, thisMachineID());
    if (format == OutputFormat::json) {
        auto text = BridgeCoder::encodeValue(payload.toJson());
        writeAndWipe(text, out);
    } else {
        printListTable(payload, out);
    }
    return ExitStatus::success;
}

} // namespace quorvel::cli
