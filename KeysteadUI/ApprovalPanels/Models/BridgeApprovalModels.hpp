#pragma once

#include "KeysteadBridge/Agent/AgentJITApprovalDescriptor.hpp"
#include "KeysteadBridge/Approval/BrowserApprovalAsker.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"
#include "KeysteadWire/Records/TerminalPairing.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a local approval panel shows, and the record of the approval in
// progress. Plain values, built and read on the main thread.
namespace quorvel {

enum class BridgeApprovalVisualKind {
    directCLI,
    workspaceMigration,
    workspaceRestore,
    sshKeyAccess,
    chromeAutofill,
    agentJIT,
    accessCredential,
    terminalPairing,
    vaultImport,
};

// The design token an accent colour comes from.
enum class BridgeApprovalAccent { info, accent, warning, success };

struct BridgeApprovalVisualStyle {
    std::string_view headerLabel;
    BridgeApprovalAccent accent;
    // What the person is asked to confirm with the login password.
    std::string_view confirmationReason;
};

BridgeApprovalVisualStyle visualStyle(BridgeApprovalVisualKind kind) noexcept;

struct BridgeApprovalDetail {
    std::string label;
    std::string value;

    friend bool operator==(const BridgeApprovalDetail&, const BridgeApprovalDetail&) = default;
};

struct BridgeApprovalRequestedItem {
    std::string type;
    std::string name;
    // None: the vault's root.
    std::optional<std::string> folderPath;
    std::optional<platform::Uuid> itemID;

    friend bool operator==(const BridgeApprovalRequestedItem&, const BridgeApprovalRequestedItem&) = default;
};

struct BridgeApprovalPresentationContext {
    std::string title;
    std::string subtitle;
    std::string prompt;
    std::string systemImageName;
    BridgeApprovalVisualKind visualKind = BridgeApprovalVisualKind::directCLI;
    std::vector<BridgeApprovalDetail> details;
    std::vector<BridgeApprovalRequestedItem> requestedItems;
    std::optional<std::string> pairingCode;
    // An MCP client's admission over HTTP: the process that asks the bridge
    // is the app, relaying the client's call.
    bool relayedByTheApp = false;

    // The asking process's rows (its terminal, process tree and command)
    // after the panel's own, titled as the relay's when the app relays;
    // `served`: the asker runs Quorvel's own MCP server, whose command line
    // names only the server, and its command row is left out.
    void addRequester(const std::vector<BridgeApprovalDetail>& requester, bool served);

    static constexpr std::string_view chromeAutofillPrompt = "Allow Chrome autofill to access Quorvel";

    static BridgeApprovalPresentationContext make(BridgeRequestType command, const std::string& prompt,
                                                  const std::vector<AgentJITApprovalDescriptor>& descriptors);
    // A read the browser's native host asks for: the Chrome autofill
    // context, naming the page's host and the extension when the host said.
    static BridgeApprovalPresentationContext browserRead(const std::string& prompt,
                                                         const BrowserApprovalAsker& browser);
    static BridgeApprovalPresentationContext terminalPairing(const TerminalPairingApprovalRequest& request);
    static std::pair<std::vector<BridgeApprovalDetail>, std::vector<BridgeApprovalRequestedItem>>
    agentJITDetails(const std::vector<AgentJITApprovalDescriptor>& descriptors);

    friend bool operator==(const BridgeApprovalPresentationContext&,
                           const BridgeApprovalPresentationContext&) = default;
};

// The pairing code and the rows of a pairing request.
std::pair<std::string, std::vector<BridgeApprovalDetail>>
terminalPairingDetails(const TerminalPairingApprovalRequest& request);

// "first +N" for two or more items; none for fewer.
std::optional<std::string> requestedItemsSummary(const std::vector<BridgeApprovalRequestedItem>& items);

// One line of a wanted item: "type · name · folder" ("Root" without one).
std::string requestedItemLine(const BridgeApprovalRequestedItem& item);

// The prompt's sentences, trimmed, empty ones dropped; the whole prompt as
// one entry when none remains.
std::vector<std::string> promptSentences(const std::string& prompt);

// What assistive technology reads for a panel.
std::string contextPanelAccessibilitySummary(const BridgeApprovalPresentationContext& context);

// The hint under every panel.
inline constexpr std::string_view confirmationHint = "Confirm with your login password";

// One bridge request being approved.
struct BridgeApprovalRequest {
    platform::Uuid id;
    BridgeRequestType command{};
    std::string prompt;
    std::optional<std::string> itemLabel;
    std::optional<std::string> field;
    platform::Date timestamp{};

    friend bool operator==(const BridgeApprovalRequest&, const BridgeApprovalRequest&) = default;
};

// The approval in progress, one at a time. Main thread only.
//
// Requests that count as approved can only be consumed: nothing outside the
// approver may vouch for a request, so the center offers no way to add one.
class BridgePendingApprovalCenter {
public:
    const std::optional<BridgeApprovalRequest>& pendingApproval() const noexcept { return pending_; }
    // Test hook: tests count the approvals kept.
    std::size_t approvedCount() const noexcept { return approved_.size(); }

    void publish(BridgeApprovalRequest request);
    bool consumeApproval(const platform::Uuid& id);
    void clear(const platform::Uuid& id);

private:
    std::optional<BridgeApprovalRequest> pending_;
    std::set<platform::Uuid> approved_;
};

} // namespace quorvel
