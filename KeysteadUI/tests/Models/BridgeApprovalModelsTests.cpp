/*
 * Checks what an approval panel tells the user: the title, subtitle, icon kind and label/value
 * rows that BridgeApprovalPresentationContext derives from a request. The prompt text and request
 * type pick the wording, the descriptors supply the rows about the agent, and the asking process's
 * rows are added afterwards. Most tests build a descriptor from a filled Request, then search the
 * resulting rows by label, because the position of a row depends on which optional fields were
 * set. The last test covers BridgePendingApprovalCenter, which offers the newest published
 * approval and drops it only by its own id.
 */
#include "KeysteadUI/ApprovalPanels/Models/BridgeApprovalModels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Builds a descriptor whose lifetime is exactly the given number of milliseconds, by fixing the
// issue time and deriving the expiry from it: 1'999 gives an expiry of 1'001'999. A negative
// lifetime is allowed and puts the expiry before the issue time, which the clamping cases below
// rely on. Nothing else in the request is set, so the rows for optional fields stay out.
AgentJITApprovalDescriptor descriptor(std::vector<AgentJITCapability> capabilities, std::int64_t lifetimeMs) {
    AgentJITApprovalDescriptor::Request request;
    request.capabilities = std::move(capabilities);
    request.requestIssuedAtMilliseconds = 1'000'000;
    request.grantExpiresAtMilliseconds = 1'000'000 + lifetimeMs;
    return AgentJITApprovalDescriptor::make(std::move(request));
}

TEST(BridgeApprovalModels, TheRequestTypeChoosesTitleAndKind) {
    struct Case {
        BridgeRequestType command;
        std::string prompt;
        const char* title;
        const char* subtitle;
        BridgeApprovalVisualKind kind;
    };
    // The prompt has to equal this constant exactly for a list request to be shown as Chrome
    // autofill. The second case adds a single trailing space, and the same request type falls back
    // to the direct CLI wording.
    const std::string chrome(BridgeApprovalPresentationContext::chromeAutofillPrompt);
    const std::vector<Case> cases = {
        {BridgeRequestType::list, chrome, "Chrome Autofill Approval",
         "Chrome is requesting temporary access to website-matched credentials.",
         BridgeApprovalVisualKind::chromeAutofill},
        {BridgeRequestType::list, chrome + " ", "Direct CLI Approval",
         "A direct terminal command is requesting access.", BridgeApprovalVisualKind::directCLI},
        {BridgeRequestType::directCLIPreflight, "p", "Direct CLI Approval",
         "A direct terminal command is requesting temporary access.", BridgeApprovalVisualKind::directCLI},
        {BridgeRequestType::agentJITPreflight, "p", "Secret request",
         "A detected coding agent is requesting a temporary scoped grant.",
         BridgeApprovalVisualKind::agentJIT},
        // The MCP manager's own catalog capture names the manager, not an
        // agent; a client named otherwise is still an agent's request.
        {BridgeRequestType::agentJITPreflight,
         "Allow Quorvel manager to use local MCP docs?\nTool: catalog\nCredentials: api-key: Docs",
         "Secret request",
         "Quorvel's MCP Manager is recording this server's tool catalog and requests a temporary scoped "
         "grant.",
         BridgeApprovalVisualKind::agentJIT},
        {BridgeRequestType::agentJITPreflight, "Allow Codex to use local MCP docs?\nTool: catalog",
         "Secret request", "A detected coding agent is requesting a temporary scoped grant.",
         BridgeApprovalVisualKind::agentJIT},
        {BridgeRequestType::createAccess, "p", "Access Credential Approval",
         "Create a scoped credential for automation.", BridgeApprovalVisualKind::accessCredential},
        {BridgeRequestType::workspaceRestore, "p", "Env File Restore",
         "Restore env values from Quorvel once, for the items and files listed.",
         BridgeApprovalVisualKind::workspaceRestore},
        {BridgeRequestType::unlock, "p", "Direct CLI Approval",
         "A direct terminal command is requesting access.", BridgeApprovalVisualKind::directCLI},
        // Only the helper the app's import wizard started may import.
        {BridgeRequestType::vaultImport, "Import 1 reviewed items into 'Vault root'?",
         "Vault Import Approval",
         "Quorvel's import wizard is asking to save the items you reviewed into the vault.",
         BridgeApprovalVisualKind::vaultImport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // With no descriptors passed, even the agent request types have to produce an empty row
        // list, so this loop isolates what the type and prompt decide by themselves. The prompt
        // must come through unchanged, line breaks included, although its wording may have
        // selected the subtitle.
        const auto context = BridgeApprovalPresentationContext::make(c.command, c.prompt, {});
        EXPECT_EQ(context.title, c.title);
        EXPECT_EQ(context.subtitle, c.subtitle);
        EXPECT_EQ(context.visualKind, c.kind);
        EXPECT_EQ(context.prompt, c.prompt);
        EXPECT_TRUE(context.details.empty());
        EXPECT_FALSE(context.pairingCode);
    }
    // Styles are looked up by kind alone, without a context, so a new kind needs its own
    // confirmation reason and header label here as well as its title and subtitle above.
    EXPECT_EQ(visualStyle(BridgeApprovalVisualKind::agentJIT).confirmationReason,
              "Confirm Agent JIT approval.");
    EXPECT_EQ(visualStyle(BridgeApprovalVisualKind::vaultImport).headerLabel, "VAULT IMPORT");
    EXPECT_EQ(visualStyle(BridgeApprovalVisualKind::vaultImport).confirmationReason,
              "Approve saving the reviewed items into the vault.");
}

// The asking process's rows follow the panel's; over HTTP that process is
// the app relaying the client's call, and its rows say so.
TEST(BridgeApprovalModels, TheAskersRowsAreTitledAsTheRelaysWhenTheAppRelaysAnHTTPClient) {
    // Three rows as the asking process supplies them. Relaying changes only the labels: "Process
    // tree" becomes "Relayed by" while its value stays "runuser › quorvel-app".
    const std::vector<BridgeApprovalDetail> asker = {
        {"Terminal", "/dev/pts/1"}, {"Process tree", "runuser › quorvel-app"}, {"Command", "quorvel-app"}};
    struct Case {
        std::string prompt;
        // When set, the Command row of the asker is left out and the other two keep their plain
        // labels, as the last case expects.
        bool served;
        std::vector<BridgeApprovalDetail> rows;
    };
    const std::vector<Case> cases = {
        {"Allow Codex to use local MCP docs?\nTool: echo",
         false,
         {{"Relay terminal", "/dev/pts/1"},
          {"Relayed by", "runuser › quorvel-app"},
          {"Relay command", "quorvel-app"}}},
        // The manager's own catalog capture is the app asking for itself.
        {"Allow Quorvel manager to use local MCP docs?\nTool: catalog", false, asker},
        {"Allow Claude Code to start local MCP server files for workspace shop.", false, asker},
        // A later line that reads alike is no client's ask over HTTP.
        {"Allow the restore?\nAllow x to use local MCP y", false, asker},
        {"p", true, {asker[0], asker[1]}},
    };
    for (const auto& [prompt, served, rows] : cases) {
        SCOPED_TRACE(prompt);
        auto context =
            BridgeApprovalPresentationContext::make(BridgeRequestType::agentJITPreflight, prompt, {});
        // The context starts without rows because no descriptors were given, so comparing the
        // whole list shows exactly what this call appended, including its order. The call changes
        // the context in place, which is why the context is not const.
        context.addRequester(asker, served);
        EXPECT_EQ(context.details, rows);
    }
}

TEST(BridgeApprovalModels, ABrowsersReadNamesThePageAndTheExtensionItWasToldOf) {
    const std::string prompt = "Allow CLI to access password for Example";
    // The braces fill in the page and the extension, in that order. Each one that is present
    // becomes a row, while the title and kind are those of Chrome autofill even though this prompt
    // is not the autofill prompt.
    const auto context = BridgeApprovalPresentationContext::browserRead(
        prompt, {"example.com", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"});
    EXPECT_EQ(context.title, "Chrome Autofill Approval");
    EXPECT_EQ(context.visualKind, BridgeApprovalVisualKind::chromeAutofill);
    EXPECT_EQ(context.prompt, prompt);
    // The extra parentheses are required: the preprocessor does not treat braces as grouping, so
    // the commas in the list would otherwise split it into several macro arguments.
    EXPECT_EQ(context.details, (std::vector<BridgeApprovalDetail>{
                                   {"Site", "example.com"},
                                   {"Extension", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}}));
    // A host that said nothing of either gets the context without rows.
    EXPECT_TRUE(BridgeApprovalPresentationContext::browserRead(prompt, {}).details.empty());
}

TEST(BridgeApprovalModels, AgentRowsJoinCapabilitiesLifetimeAndReuse) {
    // The two descriptors overlap on exec and share one lifetime, so the joined rows show whether
    // repeated capabilities and repeated reuse texts are merged. List is given before exec on
    // purpose, since the expected text has them the other way round.
    const std::vector descriptors = {descriptor({AgentJITCapability::list, AgentJITCapability::exec}, 1'999),
                                     descriptor({AgentJITCapability::exec}, 1'999)};
    const auto agent =
        BridgeApprovalPresentationContext::make(BridgeRequestType::agentJITPreflight, "p", descriptors);
    // Stops the test on a short list, because front() and back() on an empty vector are undefined.
    ASSERT_GE(agent.details.size(), 3u);
    EXPECT_EQ(agent.details.front().label, "Caller");
    const auto scope =
        std::find_if(agent.details.begin(), agent.details.end(), [](auto& d) { return d.label == "Scope"; });
    ASSERT_NE(scope, agent.details.end());
    // Exec appears once though both descriptors carry it. Only the start and the end of the value
    // are checked, which leaves the part between them free to change.
    EXPECT_TRUE(scope->value.starts_with("Exec, List · ")) << scope->value;
    // Lifetimes are cut down to whole seconds, not rounded: 1'999 ms reads as 1s rather than 2s.
    EXPECT_TRUE(scope->value.ends_with(" · 1s")) << scope->value;
    EXPECT_EQ(agent.details.back().label, "Reuse");
    EXPECT_EQ(agent.details.back().value, descriptors[0].reuseLabel()) << "the same reuse text once";

    const auto direct =
        BridgeApprovalPresentationContext::make(BridgeRequestType::directCLIPreflight, "p", descriptors);
    // The same descriptors end differently for a direct CLI request: its last row speaks of the
    // terminal session, so the request type matters as well as the descriptors.
    EXPECT_EQ(direct.details.back().value, "Terminal session");

    // Two negative lifetimes, because they fail in different ways. Integer division already turns
    // -500 ms into 0 s, but -1'500 ms would give -1 s, so only the second proves that expired
    // grants are held at zero.
    for (const auto lifetime : {-500, -1'500}) {
        // The function returns a pair whose first half is the rows; that half is all these tests
        // read.
        const auto rows =
            BridgeApprovalPresentationContext::agentJITDetails({descriptor({}, lifetime)}).first;
        const auto found = std::find_if(rows.begin(), rows.end(), [](auto& d) { return d.label == "Scope"; });
        ASSERT_NE(found, rows.end());
        EXPECT_TRUE(found->value.ends_with(" · 0s")) << found->value;
    }
}

// The agent's own word on who it is stands under the caller, marked as the
// hook's report; a request without it has no such row.
TEST(BridgeApprovalModels, TheAgentRowTellsWhatTheHookReported) {
    AgentJITApprovalDescriptor::Request request;
    request.capabilities = {AgentJITCapability::exec};
    // Only the first and the fifth values are given. The row joins them as "Codex · reviewer",
    // with the identifier "codex" turned into a capitalised name, and the absent values leave no
    // empty separators behind.
    request.agentRuntimeContext = AgentRuntimeContext(std::string("codex"), std::nullopt, std::nullopt,
                                                      std::nullopt, std::string("reviewer"), std::nullopt);
    const auto rows = BridgeApprovalPresentationContext::agentJITDetails(
                          {AgentJITApprovalDescriptor::make(std::move(request))})
                          .first;
    ASSERT_GE(rows.size(), 2u);
    // The index is deliberate here: the row must come directly after the caller's, so searching by
    // label would miss a wrong order.
    EXPECT_EQ(rows[1].label, "Agent");
    EXPECT_EQ(rows[1].value, "Codex · reviewer (reported by hook)");

    // A descriptor made without a runtime context must yield no Agent row at all, rather than one
    // with an empty value.
    const auto plain = BridgeApprovalPresentationContext::agentJITDetails({descriptor({}, 1'000)}).first;
    EXPECT_TRUE(std::none_of(plain.begin(), plain.end(), [](auto& d) { return d.label == "Agent"; }));
}

// An MCP proxy's approvals name the workspace the proxy serves, which the
// AI client that started it need not work in; other approvals, and a path
// that is no plain absolute path, the working folder.
TEST(BridgeApprovalModels, AnMCPProxysScopeNamesItsWorkspace) {
    // The name serves only to identify a failing case. The workspace is the input under test, and
    // the flag switches the form of the scope: a tool approval shows just the folder, an admission
    // shows "MCP admission", the folder and the lifetime.
    const struct {
        const char* name;
        std::optional<std::string> workspace;
        bool toolApproval;
        const char* scope;
    } cases[] = {
        {"a tool call", "/home/ada/shop", true, "shop"},
        {"an admission", "/home/ada/shop/", false, "MCP admission · shop · 1800s"},
        {"no workspace", std::nullopt, true, "client"},
        {"a relative path", "shop", true, "client"},
        {"a control character",
         "/home/ada/sh\x1b"
         "op",
         true, "client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentJITApprovalDescriptor::Request request;
        // The fallback folder. Its last component, "client", differs from the workspace's "shop",
        // so the expected scope tells which of the two paths was used.
        request.callerFingerprint.workingDirectory = "/home/ada/client";
        request.capabilities = {AgentJITCapability::mcpAdmission};
        // The issue time is left unset, and the expected 1800s agrees with it counting as zero:
        // 1'800'000 ms over 1'000. Changing that default would change the admission case.
        request.grantExpiresAtMilliseconds = 1'800'000;
        request.mcpUpstreamName = "filesystem";
        request.isMCPToolApproval = c.toolApproval;
        // A trailing slash must not produce an empty folder name: "/home/ada/shop/" still shows as
        // "shop". A path that is absent, relative or holds an escape character is passed over as a
        // whole, not repaired, and the working folder is shown.
        request.mcpWorkspacePath = c.workspace;
        const auto rows = BridgeApprovalPresentationContext::agentJITDetails(
                              {AgentJITApprovalDescriptor::make(std::move(request))})
                              .first;
        const auto found = std::find_if(rows.begin(), rows.end(), [](auto& d) { return d.label == "Scope"; });
        ASSERT_NE(found, rows.end());
        EXPECT_EQ(found->value, c.scope);
    }
}

// Quorvel's own MCP server runs the command inside itself: the panel names
// the command that gets the values.
TEST(BridgeApprovalModels, AServedRunNamesItsCommand) {
    AgentJITApprovalDescriptor::Request request;
    request.capabilities = {AgentJITCapability::exec};
    request.servedCommand = "quorvel workspace run -- ./deploy.sh";
    // The request is copied into the descriptor here, not moved as in the other tests, because it
    // is changed and used again below.
    const auto rows =
        BridgeApprovalPresentationContext::agentJITDetails({AgentJITApprovalDescriptor::make(request)}).first;
    const auto command = std::find_if(rows.begin(), rows.end(), [](auto& d) { return d.label == "Command"; });
    ASSERT_NE(command, rows.end());
    EXPECT_EQ(command->value, "quorvel workspace run -- ./deploy.sh");

    // Clearing just this field makes the second run differ in one respect, so a Command row that
    // remained could not be blamed on anything else in the request.
    request.servedCommand.reset();
    const auto plain =
        BridgeApprovalPresentationContext::agentJITDetails({AgentJITApprovalDescriptor::make(request)}).first;
    EXPECT_EQ(std::count_if(plain.begin(), plain.end(), [](auto& d) { return d.label == "Command"; }), 0);
}

// A stdio server's admission names the server's launch apart from the
// command line of the program that asks, which the panel shows as well.
TEST(BridgeApprovalModels, AnAdmissionNamesTheServersCommandApartFromTheCallers) {
    AgentJITApprovalDescriptor::Request request;
    request.capabilities = {AgentJITCapability::exec};
    request.mcpUpstreamName = "files";
    request.mcpUpstreamCommand = "node server.js stdio";
    const auto rows =
        BridgeApprovalPresentationContext::agentJITDetails({AgentJITApprovalDescriptor::make(request)}).first;
    // The server's launch has its own label. Rows added by addRequester may also be called
    // "Command", and with a shared label the user could not tell the server's command from the
    // caller's.
    const auto server =
        std::find_if(rows.begin(), rows.end(), [](auto& d) { return d.label == "Server command"; });
    ASSERT_NE(server, rows.end());
    EXPECT_EQ(server->value, "node server.js stdio");
    // The descriptor's rows alone must hold no Command row, since servedCommand is unset; the
    // upstream command must not slip in under that label.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& d) { return d.label == "Command"; }), 0);
}

TEST(BridgeApprovalModels, PairingContextCarriesTheCodeAndTheTerminal) {
    // A terminal name without the device directory is completed, "pts/3" becoming "/dev/pts/3",
    // while one that already has it stays as it is instead of gaining a second prefix. The
    // temporary vector lives for the whole loop because the range binds to it directly.
    for (const auto& [terminal, shown] : std::vector<std::pair<std::string, std::string>>{
             {"pts/3", "/dev/pts/3"}, {"/dev/pts/4", "/dev/pts/4"}}) {
        // The fields are filled by position, so inserting one into the struct shifts the meaning
        // of those after it. The folder, terminal, process number 77 and command return as the
        // four rows below; the code travels separately in pairingCode.
        const TerminalPairingApprovalRequest request{platform::Uuid::random(), "/w",   terminal, 77,
                                                     "quorvel unlock",         "AB12", {}};
        const auto context = BridgeApprovalPresentationContext::terminalPairing(request);
        EXPECT_EQ(context.title, "Pair Terminal");
        EXPECT_EQ(context.pairingCode, std::optional<std::string>("AB12"));
        EXPECT_EQ(context.details, (std::vector<BridgeApprovalDetail>{{"Started in", "/w"},
                                                                      {"Terminal", shown},
                                                                      {"Shell PID", "77"},
                                                                      {"Command", "quorvel unlock"}}));
        // The accessibility summary has to speak the code too, because it is not among the detail
        // rows.
        EXPECT_NE(contextPanelAccessibilitySummary(context).find("Pairing code: AB12"), std::string::npos);
    }
}

TEST(BridgeApprovalModels, SummariesAndSentences) {
    const BridgeApprovalRequestedItem a{"Password", "github", std::nullopt, std::nullopt};
    const BridgeApprovalRequestedItem b{"API key", "stripe", "work/keys", std::nullopt};
    // A single item gives no summary at all, an empty optional and not an empty string.
    EXPECT_FALSE(requestedItemsSummary({a}));
    EXPECT_EQ(requestedItemsSummary({a, b}), std::optional<std::string>("github +1"));
    // The number counts the entries after the first and does not merge equal ones: with b listed
    // twice the result is +2.
    EXPECT_EQ(requestedItemsSummary({a, b, b}), std::optional<std::string>("github +2"));
    // An item without a folder is shown as lying in "Root"; b, with a folder set, is used only for
    // the counts.
    EXPECT_EQ(requestedItemLine(a), "Password · github · Root");
    // Each sentence keeps its closing mark and loses the spaces around it, and the trailing spaces
    // do not yield an extra empty sentence.
    EXPECT_EQ(promptSentences("Read the key. Then close it!  "),
              (std::vector<std::string>{"Read the key.", "Then close it!"}));
    EXPECT_EQ(promptSentences("no punctuation"), std::vector<std::string>{"no punctuation"});
    // Empty text still gives one entry, an empty string, so the result has a first element even
    // then.
    EXPECT_EQ(promptSentences(""), std::vector<std::string>{""});
}

TEST(BridgePendingApprovalCenter, PublishingConsumingAndClearing) {
    BridgePendingApprovalCenter center;
    // Both requests have the same type and differ in their random ids and prompts. The id is what
    // clear and consumeApproval go by, and the prompt is what the checks read.
    const BridgeApprovalRequest first{platform::Uuid::random(), BridgeRequestType::unlock, "one", {}, {}, {}};
    const BridgeApprovalRequest second{
        platform::Uuid::random(), BridgeRequestType::unlock, "two", {}, {}, {}};
    // Consuming an id when nothing has been published reports false instead of failing.
    EXPECT_FALSE(center.consumeApproval(first.id));
    center.publish(first);
    center.publish(second);
    // This is the late clear of a request that a newer one has overtaken. It must compare ids, or
    // finishing the first request would take the second one's panel away.
    center.clear(first.id);
    // The next line dereferences the optional, so an empty one has to end the test here.
    ASSERT_TRUE(center.pendingApproval());
    EXPECT_EQ(center.pendingApproval()->prompt, "two") << "clearing an older one keeps the newer";
    center.clear(second.id);
    EXPECT_FALSE(center.pendingApproval());
}

} // namespace
} // namespace quorvel
