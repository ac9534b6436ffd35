/*
 * Turns approval requests into the plain values a panel shows and speaks, and keeps the record of
 * the pending approval. The make function picks the wording from the command and, for agent and
 * direct CLI requests, fills the rows and items through agentJITDetails. addRequester appends the
 * asking process's rows afterwards and depends on the relay flag that make sets, so it belongs
 * after make. The finished context can then be flattened into one text for assistive technology.
 */
#include "KeysteadUI/ApprovalPanels/Models/BridgeApprovalModels.hpp"

#include "KeysteadBridge/Activity/AgentAttributionPresentation.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace quorvel {

namespace {

// How the bridge's HTTP admission prompt begins when the client is the MCP
// manager's catalog capture; no other client can be named so.
constexpr std::string_view managerCatalogPromptStart = "Allow Quorvel manager to use local MCP ";
// What the first line of every HTTP admission prompt says the client asks.
constexpr std::string_view httpAdmissionPromptVerb = " to use local MCP ";

// The separator depends on the text so far, not on the position: leading empty parts vanish, but
// later ones leave a doubled separator. For example "", "a", "", "b" joined with ", " gives "a, ,
// b".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) {
            text += separator;
        }
        text += part;
    }
    return text;
}

// Each text once, in ascending order.
std::vector<std::string> sortedOnce(std::vector<std::string> texts) {
    // std::unique drops only equal neighbours, so the sort has to come first: List, Exec, List
    // becomes Exec, List.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

// A capability without a case here gets an empty label, which would then show up as a gap in the
// Scope row.
std::string capabilityLabel(AgentJITCapability capability) {
    switch (capability) {
    case AgentJITCapability::exec:
        return "Exec";
    case AgentJITCapability::list:
        return "List";
    case AgentJITCapability::mcpAdmission:
        return "MCP admission";
    }
    return {};
}

// Strips ASCII whitespace only; a no-break space stays. Comparing single bytes cannot split a
// UTF-8 character, because the bytes of multi-byte characters never equal these values. Text made
// of whitespace alone becomes empty.
std::string trimmed(std::string_view text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

} // namespace

// The returned views point at string literals, so they stay valid after the call. A value outside
// the enum falls through to the direct CLI style.
BridgeApprovalVisualStyle visualStyle(BridgeApprovalVisualKind kind) noexcept {
    using K = BridgeApprovalVisualKind;
    using A = BridgeApprovalAccent;
    switch (kind) {
    case K::directCLI:
        return {"DIRECT CLI", A::info, "Confirm Direct CLI approval."};
    case K::workspaceMigration:
        return {"WORKSPACE UPDATE", A::info, "Approve the selected workspace secret migration."};
    case K::workspaceRestore:
        return {"ENV RESTORE", A::info, "Approve restoring env values from the Quorvel vault and backups."};
    case K::sshKeyAccess:
        return {"SSH KEY ACCESS", A::info, "Approve SSH key access."};
    case K::chromeAutofill:
        return {"CHROME AUTOFILL", A::accent, "Confirm Chrome Autofill approval."};
    case K::agentJIT:
        return {"AGENT JIT", A::warning, "Confirm Agent JIT approval."};
    case K::accessCredential:
        return {"ACCESS CREDENTIAL", A::success, "Confirm Access Credential approval."};
    case K::terminalPairing:
        return {"TERMINAL PAIRING", A::accent, "Confirm terminal pairing."};
    case K::vaultImport:
        return {"VAULT IMPORT", A::info, "Approve saving the reviewed items into the vault."};
    }
    return {"DIRECT CLI", A::info, "Confirm Direct CLI approval."};
}

BridgeApprovalPresentationContext
BridgeApprovalPresentationContext::make(BridgeRequestType command, const std::string& prompt,
                                        const std::vector<AgentJITApprovalDescriptor>& descriptors) {
    using K = BridgeApprovalVisualKind;
    BridgeApprovalPresentationContext context;
    context.prompt = prompt;
    auto set = [&](std::string title, std::string subtitle, std::string image, K kind) {
        context.title = std::move(title);
        context.subtitle = std::move(subtitle);
        context.systemImageName = std::move(image);
        context.visualKind = kind;
    };
    switch (command) {
    case BridgeRequestType::list:
        // The prompt must match exactly; a list request with any other wording leaves the switch
        // and gets the general direct CLI text. The empty asker means that no Site or Extension
        // row is added.
        if (prompt == chromeAutofillPrompt) {
            return browserRead(prompt, {});
        }
        break;
    case BridgeRequestType::workspaceMigrate:
        set("Workspace Secret Migration", "Approve the selected secrets for this workspace operation once.",
            "folder.badge.gearshape", K::workspaceMigration);
        return context;
    case BridgeRequestType::workspaceRestore:
        set("Env File Restore", "Restore env values from Quorvel once, for the items and files listed.",
            "arrow.uturn.backward.circle", K::workspaceRestore);
        return context;
    case BridgeRequestType::vaultImport:
        // The bridge takes an import only from the helper the app's import
        // wizard started, so the wizard is who asks.
        set("Vault Import Approval",
            "Quorvel's import wizard is asking to save the items you reviewed into the vault.",
            "doc.text.magnifyingglass", K::vaultImport);
        return context;
    case BridgeRequestType::createAccess:
        set("Access Credential Approval", "Create a scoped credential for automation.", "key.card.fill",
            K::accessCredential);
        return context;
    case BridgeRequestType::directCLIPreflight: {
        set("Direct CLI Approval", "A direct terminal command is requesting temporary access.",
            "terminal.fill", K::directCLI);
        auto [details, items] = agentJITDetails(descriptors);
        for (auto& detail : details) {
            // Finds the row by the label agentJITDetails gives it, so renaming it there would
            // silently leave the descriptors' own reuse text in place. Without descriptors there
            // are no rows and nothing to replace.
            if (detail.label == "Reuse") {
                detail.value = "Terminal session";
            }
        }
        context.details = std::move(details);
        context.requestedItems = std::move(items);
        return context;
    }
    case BridgeRequestType::agentJITPreflight: {
        // The first descriptor alone decides whether this is a tool approval. The manager's prompt
        // is tested next, before the general case, because it also contains the admission verb and
        // would otherwise be flagged as relayed by the app.
        if (!descriptors.empty() && descriptors.front().isMCPToolApproval) {
            set("MCP tool approval",
                "Approve this tool invocation once. Server access may require a separate approval.",
                "bolt.shield.fill", K::agentJIT);
        } else if (descriptors.empty() && prompt.starts_with(managerCatalogPromptStart)) {
            // The manager's own catalog capture asks for the server's
            // credentials; no coding agent is behind it.
            set("Secret request",
                "Quorvel's MCP Manager is recording this server's tool catalog and requests a temporary "
                "scoped grant.",
                "bolt.shield.fill", K::agentJIT);
        } else {
            set("Secret request", "A detected coding agent is requesting a temporary scoped grant.",
                "bolt.shield.fill", K::agentJIT);
            // Only the first line is searched; without a line break, find gives npos and substr
            // keeps the whole prompt. "Allow Foo to use local MCP bar" sets the flag, while the
            // same verb on a later line does not.
            context.relayedByTheApp =
                descriptors.empty() && prompt.starts_with("Allow ") &&
                prompt.substr(0, prompt.find('\n')).find(httpAdmissionPromptVerb) != std::string::npos;
        }
        // Replaces both lists rather than adding to them, so rows appended earlier would be lost.
        // Without descriptors both end up empty and the prompt carries the information.
        std::tie(context.details, context.requestedItems) = agentJITDetails(descriptors);
        return context;
    }
    // Commands without a case of their own share the general wording below, so a new request type
    // is presented as a direct CLI request until it gets a case.
    default:
        break;
    }
    set("Direct CLI Approval", "A direct terminal command is requesting access.", "terminal.fill",
        K::directCLI);
    return context;
}

void BridgeApprovalPresentationContext::addRequester(const std::vector<BridgeApprovalDetail>& requester,
                                                     bool served) {
    for (const auto& detail : requester) {
        // Tests the original label before any renaming, so a served asker's command is left out
        // whether or not the app relays.
        if (served && detail.label == "Command") {
            continue;
        }
        std::string label = detail.label;
        // Matches the requester's labels by their exact text; other labels pass through unchanged.
        // When relayed, "Terminal" becomes "Relay terminal", which keeps the app's own process
        // from reading as the client's.
        if (relayedByTheApp) {
            label = label == "Process tree" ? "Relayed by"
                    : label == "Command"    ? "Relay command"
                    : label == "Terminal"   ? "Relay terminal"
                                            : label;
        }
        details.push_back({std::move(label), detail.value});
    }
}

BridgeApprovalPresentationContext
BridgeApprovalPresentationContext::browserRead(const std::string& prompt,
                                               const BrowserApprovalAsker& browser) {
    BridgeApprovalPresentationContext context;
    context.prompt = prompt;
    context.title = "Chrome Autofill Approval";
    context.subtitle = "Chrome is requesting temporary access to website-matched credentials.";
    context.systemImageName = "globe";
    context.visualKind = BridgeApprovalVisualKind::chromeAutofill;
    if (browser.site) {
        context.details.push_back({"Site", *browser.site});
    }
    if (browser.extensionOrigin) {
        context.details.push_back({"Extension", *browser.extensionOrigin});
    }
    return context;
}

std::pair<std::vector<BridgeApprovalDetail>, std::vector<BridgeApprovalRequestedItem>>
BridgeApprovalPresentationContext::agentJITDetails(
    const std::vector<AgentJITApprovalDescriptor>& descriptors) {
    std::vector<BridgeApprovalDetail> rows;
    std::vector<BridgeApprovalRequestedItem> items;
    if (descriptors.empty()) {
        return {rows, items};
    }
    // Caller, agent, tool, upstream, workspace and lifetime are taken from the first descriptor,
    // while capabilities, environments, reuse and items are gathered from the whole list.
    // Descriptors passed together are therefore presented as one request from one caller.
    const auto& first = descriptors.front();
    rows.push_back({"Caller", first.callerDisplayName()});
    if (const auto agent = AgentAttributionPresentation::inlineAttributionText(first.agentRuntimeContext)) {
        rows.push_back({"Agent", *agent});
    }
    if (first.mcpToolName) {
        rows.push_back({"MCP tool", *first.mcpToolName});
    }
    if (first.mcpUpstreamName) {
        rows.push_back({"Upstream", *first.mcpUpstreamName});
    }
    // The server's own launch; the caller's command line has a row of its
    // own where the panel names the asking process.
    if (first.mcpUpstreamCommand) {
        rows.push_back({"Server command", *first.mcpUpstreamCommand});
    } else if (first.servedCommand) {
        // Shown only when there is no upstream command. The label is the same as that of the
        // requester's command row, which addRequester omits for a served asker, so the panel does
        // not show two.
        rows.push_back({"Command", *first.servedCommand});
    }
    if (first.isMCPToolApproval) {
        rows.push_back({"Scope", first.workspaceName()});
    } else {
        std::vector<std::string> capabilities;
        for (const auto& descriptor : descriptors) {
            for (const auto capability : descriptor.capabilities) {
                capabilities.push_back(capabilityLabel(capability));
            }
        }
        // Capabilities List, Exec, List in workspace "api" for 300 seconds read "Exec, List · api
        // · 300s". With no capabilities, the empty first part disappears and the row starts at the
        // workspace.
        rows.push_back({"Scope", joined({joined(sortedOnce(capabilities), ", "), first.workspaceName(),
                                         std::to_string(first.grantLifetimeSeconds()) + "s"},
                                        " · ")});
    }
    std::vector<std::string> environments;
    std::vector<std::string> reuse;
    for (const auto& descriptor : descriptors) {
        if (descriptor.environmentScope) {
            // The dereference relies on a scope that is not default-only naming an environment.
            // Descriptors without a scope add nothing, and if none has one the Environment row is
            // left out.
            environments.push_back(descriptor.environmentScope->isDefaultOnly()
                                       ? std::string("Default only")
                                       : *descriptor.environmentScope->requestedEnvironment());
        }
        reuse.push_back(descriptor.reuseLabel());
        for (const auto& item : descriptor.requestedItems) {
            // Items are not deduplicated, so one named by two descriptors is listed and counted
            // twice. The item identifier stays unset here.
            items.push_back({item.type, item.name, item.folderPath, std::nullopt});
        }
    }
    if (!environments.empty()) {
        rows.push_back({"Environment", joined(sortedOnce(environments), ", ")});
    }
    rows.push_back({"Reuse", joined(sortedOnce(reuse), ", ")});
    return {rows, items};
}

std::pair<std::string, std::vector<BridgeApprovalDetail>>
terminalPairingDetails(const TerminalPairingApprovalRequest& request) {
    // Accepts the terminal with or without its directory: "pts/4" becomes "/dev/pts/4", and
    // "/dev/pts/4" is kept as it is.
    const auto terminal = request.controllingTerminal.starts_with("/dev/")
                              ? request.controllingTerminal
                              : "/dev/" + request.controllingTerminal;
    return {request.code,
            {{"Started in", request.workspaceRoot},
             {"Terminal", terminal},
             {"Shell PID", std::to_string(request.anchorShellPID)},
             {"Command", request.fullCommand}}};
}

BridgeApprovalPresentationContext
BridgeApprovalPresentationContext::terminalPairing(const TerminalPairingApprovalRequest& request) {
    BridgeApprovalPresentationContext context;
    context.title = "Pair Terminal";
    context.subtitle =
        "Confirm this human-operated IDE terminal. The pairing follows this terminal until it expires, "
        "in any directory.";
    context.prompt = "Approve once, then enter the code in the requesting terminal.";
    context.systemImageName = "terminal.fill";
    context.visualKind = BridgeApprovalVisualKind::terminalPairing;
    auto [code, details] = terminalPairingDetails(request);
    context.pairingCode = std::move(code);
    context.details = std::move(details);
    return context;
}

// Three items starting with "db" give "db +2". The size check also keeps the subtraction from
// wrapping around on an empty list.
std::optional<std::string> requestedItemsSummary(const std::vector<BridgeApprovalRequestedItem>& items) {
    if (items.size() < 2) {
        return std::nullopt;
    }
    return items.front().name + " +" + std::to_string(items.size() - 1);
}

std::string requestedItemLine(const BridgeApprovalRequestedItem& item) {
    // Only a missing folder reads "Root"; a folder set to an empty string leaves nothing after the
    // last separator.
    return item.type + " · " + item.name + " · " + item.folderPath.value_or("Root");
}

std::vector<std::string> promptSentences(const std::string& prompt) {
    std::vector<std::string> sentences;
    UErrorCode status = U_ZERO_ERROR;
    // The root locale makes the split independent of the desktop's language. If ICU cannot create
    // the iterator, the loop is skipped and the whole prompt is returned below.
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) {
        const auto text = icu::UnicodeString::fromUTF8(prompt);
        breaks->setText(text);
        // Walks pairs of neighbouring boundaries. They are UTF-16 offsets into text, not byte
        // offsets into the prompt, so each sentence has to be cut from text and converted back to
        // UTF-8.
        for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
             start = end, end = breaks->next()) {
            std::string sentence;
            text.tempSubStringBetween(start, end).toUTF8String(sentence);
            sentence = trimmed(sentence);
            if (!sentence.empty()) {
                sentences.push_back(std::move(sentence));
            }
        }
    }
    // Reached for an empty or blank prompt as well as after an ICU failure, so callers get at
    // least one entry. That entry is the prompt untrimmed, and it may be empty.
    if (sentences.empty()) {
        sentences.push_back(prompt);
    }
    return sentences;
}

std::string contextPanelAccessibilitySummary(const BridgeApprovalPresentationContext& context) {
    std::vector<std::string> parts = {context.subtitle, context.prompt};
    std::vector<std::string> rows;
    for (const auto& detail : context.details) {
        rows.push_back(detail.label + ": " + detail.value);
    }
    parts.push_back(joined(rows, ". "));
    // A single item is read without a count. Two items read "Wants: 2 items. " followed by both
    // lines, so a listener hears the number before the list.
    if (context.requestedItems.size() == 1) {
        parts.push_back("Wants: " + requestedItemLine(context.requestedItems.front()));
    } else if (!context.requestedItems.empty()) {
        std::vector<std::string> lines;
        for (const auto& item : context.requestedItems) {
            lines.push_back(requestedItemLine(item));
        }
        parts.push_back("Wants: " + std::to_string(context.requestedItems.size()) + " items. " +
                        joined(lines, ". "));
    }
    if (context.pairingCode) {
        parts.push_back("Pairing code: " + *context.pairingCode);
    }
    parts.emplace_back(confirmationHint);
    // Runs after the last part is added and before joining, because joined would turn an empty
    // prompt or an empty row list into a double space.
    parts.erase(
        std::remove_if(parts.begin(), parts.end(), [](const std::string& part) { return part.empty(); }),
        parts.end());
    return joined(parts, " ");
}

void BridgePendingApprovalCenter::publish(BridgeApprovalRequest request) {
    // Publishing an identifier again voids any approval kept for it, so the request starts
    // unapproved. It comes before the move, while the request's identifier is still intact. An
    // earlier pending request is replaced, but an approval kept under its identifier is not
    // touched.
    approved_.erase(request.id);
    pending_ = std::move(request);
}

bool BridgePendingApprovalCenter::consumeApproval(const platform::Uuid& id) {
    // erase returns how many entries it removed, so checking and using up an approval are one
    // step: a second call with the same identifier returns false. The pending request stays until
    // clear or the next publish.
    return approved_.erase(id) > 0;
}

void BridgePendingApprovalCenter::clear(const platform::Uuid& id) {
    // The identifier check keeps a late clear for an old request from removing the newer one that
    // replaced it. Its approval is dropped in either case.
    if (pending_ && pending_->id == id) {
        pending_.reset();
    }
    approved_.erase(id);
}

} // namespace quorvel
