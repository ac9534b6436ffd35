// The Access Center's MCP client entries and the sheets their actions open,
// over two workspaces of the test's own and an MCP Manager that only hears
// what it is asked.

#include "KeysteadUI/AccessCenter/Models/AccessCenterViewModel.hpp"

#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientWrap.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "TestSupport/AccessCenter/InertAccessCenter.hpp"
#include "TestSupport/AccountList/ManualScheduler.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quorvel {
namespace mcp_client_entry_sheets_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Mode = PendingMCPWorkspaceDeclare::Mode;
using Status = MCPClientServerAdmissionStatus;
using Kind = MCPManagementOperationKind;

// A workspace makes the entry a project one with its config file in that folder; without one it is
// user-global under "~". The launch carries an inline token by default, and several tests depend
// on that: it must stay off the cards, and it keeps a declaration from being made by finding id.
MCPClientServerFinding entry(Status status, std::optional<std::string> workspace) {
    MCPClientServerFinding finding;
    finding.source = MCPClientConfigSource::claude;
    finding.serverName = "docs";
    finding.status = status;
    finding.configPathLabel = workspace ? *workspace + "/.mcp.json" : "~/.claude.json";
    finding.configScope = workspace ? MCPClientConfigScope::project : MCPClientConfigScope::userGlobal;
    finding.workspacePathLabel = workspace;
    finding.wrapCommand = "docs-server";
    finding.wrapArguments = {"--stdio", "--token", "sk-inline-1"};
    finding.isWrapEligible = status != Status::admittedWrapped;
    finding.isQuorvelProxyLaunch = status == Status::admittedWrapped;
    if (status != Status::unadmitted) {
        // "Docs" differs from the server name "docs" by case alone, so a server id shows which of
        // the two names it was made from.
        finding.declaredUpstreamName = "Docs";
    }
    return finding;
}

// Requests name a workspace by the checksum of its path, so expected ids are computed the same way
// from the path a test knows.
std::string workspaceID(const std::string& path) {
    return MCPLocalMCPClientWrap::checksum(path);
}

// Builds a view model over real workspace files and recording callbacks. Tests put findings in
// cells_ after the model exists, act on a card, and then read the model's state and what the
// callbacks recorded.
class MCPClientEntrySheetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorvel-mcp-entries.XXXXXX").string();
        // mkdtemp replaces the X's in place, so the string must be writable and is copied to
        // folder_ only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        app_ = folder_ / "app";
        other_ = folder_ / "other";
        for (const auto& [root, name] : {std::pair{app_, "app"}, std::pair{other_, "other"}}) {
            fs::create_directories(root / ".quorvel");
            // The declaration code is run against these files, so both folders need one before
            // candidates are asked for. The stream closes at the end of the statement.
            std::ofstream(root / ".quorvel/workspace.json")
                << R"({"schemaVersion": 1, "workspace": {"name": ")" << name
                << R"(", "quorvelFolder": "x"}})";
        }
        defaults_ = std::make_unique<platform::UserDefaults>("app.quorvel", folder_ / "defaults");
        distributed_ = std::make_unique<platform::DistributedNotificationCenter>(folder_ / "notify");
        auto dependencies = testing::inertAccessCenterDependencies(
            cells_, *defaults_, local_, *distributed_, scheduler_, platform::dateFromSecondsSince1970(1.8e9),
            InsightCalendar::fixedOffset(0s));
        // Home is the test's own folder, which keeps the real user's home out of the results.
        dependencies.homeDirectory = folder_.string();
        dependencies.workspaceCandidateRoots = [this](const std::vector<AgentJITGrant>&) {
            // The other workspace is listed first on purpose: when app_ heads the sheet's
            // candidates, that comes from the entry's preference and not from this order.
            return std::vector<std::string>{other_.string(), app_.string()};
        };
        dependencies.mcpDeclareCandidates = [](const std::vector<std::string>& known,
                                               const std::vector<std::string>& preferred) {
            auto candidates = MCPLocalMCPWorkspaceDeclaration::candidateWorkspaces(known, preferred);
            // The preselection is taken while candidates is still whole; the next line moves it
            // into the result.
            auto chosen = MCPLocalMCPWorkspaceDeclaration::preselectedRoots(candidates);
            return std::pair{std::move(candidates), std::move(chosen)};
        };
        dependencies.refresh = [this](bool metadata) { refreshes_.push_back(metadata); };
        // Nothing is applied here. The requests are kept, and so is the callback, which a test
        // calls by hand; that leaves a moment in between to check the waiting state.
        dependencies.applyMCPChanges = [this](std::vector<MCPManagementOperationRequest> requests,
                                              std::function<void(bool, std::string)> done) {
            asked_.push_back(std::move(requests));
            done_ = std::move(done);
        };
        dependencies.prepareMCPUnprotect =
            [this](const MCPClientServerFinding& finding) -> std::variant<PendingMCPUnprotect, std::string> {
            // A string in the result stands for a refusal with its reason, a PendingMCPUnprotect
            // for a plan to confirm. Setting unprotectRefusal_ switches this from the second to
            // the first.
            if (unprotectRefusal_) {
                return *unprotectRefusal_;
            }
            MCPLocalMCPClientUnwrap::Plan plan;
            plan.finding = finding;
            plan.workspaceRoot = app_;
            return PendingMCPUnprotect{plan, "Remove protection for docs", 0};
        };
        dependencies.mcpManualSetup = [this](const MCPClientServerFinding& finding) {
            // The third argument is left open, so the recipe itself works out whether the entry
            // still has to be declared. The copy test compares the result with explicit true and
            // false.
            return MCPLocalMCPWrapRecipe::recipeText(finding, tool_, std::nullopt, folder_);
        };
        dependencies.copyText = [this](const std::string& text, bool sensitive) {
            copied_.emplace_back(text, sensitive);
        };
        model_ = std::make_unique<AccessCenterViewModel>(std::move(dependencies));
    }
    void TearDown() override {
        // The model goes first, because its callbacks reach into this fixture: members declared
        // after model_, such as refreshes_ and asked_, would otherwise be destroyed before it. The
        // folder goes last, after the notification center that works in it.
        model_.reset();
        distributed_.reset();
        fs::remove_all(folder_);
    }

    // Goes through the card's id, prefix plus finding id, as a press on the card would, so the
    // finding must already be in cells_ for the model to find it.
    void act(const MCPClientServerFinding& finding, std::string_view action) {
        model_->performCardAction(std::string(mcpEntryCardPrefix) + finding.id(), std::string(action));
    }

    fs::path folder_;
    fs::path app_;
    fs::path other_;
    AccessCenterGrantState cells_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    platform::NotificationCenter local_;
    std::unique_ptr<platform::DistributedNotificationCenter> distributed_;
    testing::ManualScheduler scheduler_;
    std::unique_ptr<AccessCenterViewModel> model_;
    std::vector<bool> refreshes_;
    std::vector<std::vector<MCPManagementOperationRequest>> asked_;
    std::function<void(bool, std::string)> done_;
    // While set, asking to remove protection is refused with this text; reset it to let the next
    // attempt through.
    std::optional<std::string> unprotectRefusal_;
    const std::string tool_ = "/opt/quorvel/bin/quorvel";
    std::vector<std::pair<std::string, bool>> copied_;
};

// A direct launch that sets "cwd" offers no Protect, and its card says why
// in the words quorvel mcp wrap uses.
TEST(MCPClientEntryCard, ADirectLaunchWithAWorkingFolderSaysWhyItCannotBeProtected) {
    auto bypassing = entry(Status::directBypass, "/home/u/app");
    // entry() marks a direct bypass as eligible, so the refusal has to be set by hand along with
    // the key that causes it.
    bypassing.isWrapEligible = false;
    bypassing.unsupportedLaunchKeys = {"cwd"};
    const auto card = mcpClientEntryCard(bypassing);
    EXPECT_TRUE(std::none_of(card.actions.begin(), card.actions.end(),
                             [](const CardAction& action) { return action.title == "Protect"; }));
    EXPECT_NE(
        std::find(card.detailLines.begin(), card.detailLines.end(),
                  "Its entry sets \"cwd\", which the Quorvel MCP proxy's launch cannot carry. Take it out "
                  "of the entry, then protect it again."),
        card.detailLines.end());
}

TEST_F(MCPClientEntrySheetsTest, EachEntryOffersWhatItsStateAllowsWithTheProxysGrants) {
    const auto unadmitted = entry(Status::unadmitted, app_.string());
    const auto bypassing = entry(Status::directBypass, app_.string());
    const auto wrapped = entry(Status::admittedWrapped, app_.string());
    auto unreadable = entry(Status::skipped, std::nullopt);
    unreadable.isWrapEligible = false;
    unreadable.commandLabel = "unparsable";
    // Cards come out in the order of these findings, which is what lets the checks below pick them
    // by index.
    cells_.snapshot.mcpAdmissionFindings = {unadmitted, bypassing, wrapped, unreadable};
    EXPECT_TRUE(model_->mcpClientEntryCards().empty()) << "shown with the MCP proxy's grants only";
    model_->setGrantSource(MCPGrantSourceFilter::mcpProxy);
    const auto cards = model_->mcpClientEntryCards();
    ASSERT_EQ(cards.size(), 4U);
    const auto actions = [](const CardDescription& card) {
        std::vector<std::string> ids;
        for (const auto& action : card.actions) {
            ids.push_back(action.id);
        }
        return ids;
    };
    // The offers follow the status: an undeclared entry can be declared or protected, a declared
    // one that bypasses the proxy no longer needs declaring, a wrapped one can only be
    // unprotected, and one that cannot be read offers nothing.
    EXPECT_EQ(actions(cards[0]), (std::vector<std::string>{"declare", "protect", "copy-setup"}));
    EXPECT_EQ(actions(cards[1]), (std::vector<std::string>{"protect", "copy-setup"}));
    // Copying changes no file: it stands apart, at the foot's start.
    EXPECT_TRUE(cards[1].actions.back().leading);
    EXPECT_FALSE(cards[1].actions.front().leading);
    EXPECT_EQ(actions(cards[2]), (std::vector<std::string>{"unprotect"}));
    EXPECT_TRUE(actions(cards[3]).empty());
    EXPECT_EQ(cards[0].title, "Claude · docs");
    EXPECT_EQ(cards[3].subtitle, "Cannot be read: unparsable");
    // A launch's token stays off the screen.
    for (const auto& line : cards[0].detailLines) {
        EXPECT_EQ(line.find("sk-inline-1"), std::string::npos) << line;
    }
}

TEST_F(MCPClientEntrySheetsTest, TheDeclareSheetChoosesWorkspacesAndAppliesThroughMCPManager) {
    const auto unadmitted = entry(Status::unadmitted, app_.string());
    cells_.snapshot.mcpAdmissionFindings = {unadmitted};
    act(unadmitted, mcpEntryProtectAction);
    // Held by reference, so each later check sees the state as the last action left it.
    const auto& state = model_->state();
    ASSERT_TRUE(state.pendingMCPDeclare);
    EXPECT_EQ(state.pendingMCPDeclare->mode, Mode::declareAndWrite);
    // The entry's own workspace first and chosen, the other offered.
    ASSERT_EQ(state.pendingMCPDeclare->candidates.size(), 2U);
    EXPECT_EQ(state.pendingMCPDeclare->candidates[0].root, app_);
    EXPECT_TRUE(state.pendingMCPDeclare->candidates[0].isPreferred);
    EXPECT_EQ(state.selectedMCPDeclareWorkspacePaths, std::set<std::string>{app_.string()});
    EXPECT_EQ(state.mcpDeclareCommand, "docs-server");
    // The sheet edits arguments as text, one to a line; confirming splits them back into the list
    // of three checked below.
    EXPECT_EQ(state.mcpDeclareArguments, "--stdio\n--token\nsk-inline-1");
    // Kept to compare with the sheet's second opening, which has the same entry and needs a higher
    // serial to be told apart.
    const auto first = state.pendingMCPDeclare->serial;

    // The first workspace is already chosen, so this toggle adds the second and makes two
    // declarations instead of one.
    model_->toggleMCPDeclareWorkspace(other_.string());
    model_->confirmMCPDeclare();
    EXPECT_FALSE(state.pendingMCPDeclare) << "the sheet closes as the change goes to MCP Manager";
    EXPECT_TRUE(state.selectedMCPDeclareWorkspacePaths.empty());
    EXPECT_EQ(state.mcpDeclareMessage, std::string(AccessCenterViewModel::mcpChangeWaitingText));
    ASSERT_EQ(asked_.size(), 1U);
    // Two declarations and one protection: each chosen workspace is declared, but the client's
    // entry is a single one and is rewritten once. The declarations precede it, so the name exists
    // before the entry is pointed at it.
    ASSERT_EQ(asked_[0].size(), 3U);
    // Both workspaces from the launch the sheet shows (its arguments hold a
    // token, which MCP Manager does not take from the entry itself), then
    // the protection where the entry belongs.
    EXPECT_EQ(asked_[0][0].kind, Kind::declare);
    EXPECT_EQ(asked_[0][0].workspaceID, workspaceID(app_.string()));
    EXPECT_FALSE(asked_[0][0].findingID);
    EXPECT_EQ(asked_[0][0].arguments, (std::vector<std::string>{"--stdio", "--token", "sk-inline-1"}));
    EXPECT_EQ(asked_[0][1].workspaceID, workspaceID(other_.string()));
    EXPECT_FALSE(asked_[0][1].findingID);
    EXPECT_EQ(asked_[0][1].command, "docs-server");
    EXPECT_EQ(asked_[0][1].arguments, (std::vector<std::string>{"--stdio", "--token", "sk-inline-1"}));
    EXPECT_EQ(asked_[0][2].kind, Kind::wrap);
    // An undeclared entry has no upstream name yet, so the id uses its server name "docs"; entries
    // already declared use "Docs" instead.
    EXPECT_EQ(asked_[0][2].serverID, MCPWorkspaceStore::serverID({app_.string(), "docs"}));
    EXPECT_EQ(asked_[0][2].findingID, unadmitted.id());

    // Stands in for MCP Manager's answer. Its text replaces the waiting message as it is, and
    // success colors it.
    done_(true, "Workspace MCP declaration updated. Client protection applied.");
    EXPECT_EQ(state.mcpDeclareMessage, "Workspace MCP declaration updated. Client protection applied.");
    EXPECT_EQ(state.mcpDeclareMessageColor, ColorToken::success);
    // One refresh in total, asked for with false; confirming alone must not have added another.
    EXPECT_EQ(refreshes_, std::vector<bool>{false});

    // Again, with nothing chosen and the command cleared: the sheet stays
    // and asks for what it lacks; its cancel forgets the choice.
    act(unadmitted, mcpEntryDeclareAction);
    ASSERT_TRUE(state.pendingMCPDeclare);
    EXPECT_GT(state.pendingMCPDeclare->serial, first);
    // The entry's own workspace was preselected again, so this toggle removes it and leaves the
    // choice empty.
    model_->toggleMCPDeclareWorkspace(app_.string());
    model_->setMCPDeclareCommand("  ");
    model_->confirmMCPDeclare();
    EXPECT_TRUE(state.pendingMCPDeclare);
    EXPECT_EQ(state.mcpDeclareMessageColor, ColorToken::warning);
    // Still the one batch from before: an incomplete sheet sends nothing.
    EXPECT_EQ(asked_.size(), 1U);
    // Chooses something first, since clearing an already empty choice would prove nothing about
    // cancel.
    model_->toggleMCPDeclareWorkspace(other_.string());
    model_->cancelMCPDeclare();
    EXPECT_FALSE(state.pendingMCPDeclare);
    EXPECT_TRUE(state.selectedMCPDeclareWorkspacePaths.empty());
}

TEST_F(MCPClientEntrySheetsTest, CopyManualSetupPutsTheEntrysRecipeOnTheClipboardAndNamesItsTitle) {
    const auto unadmitted = entry(Status::unadmitted, app_.string());
    auto bypassing = entry(Status::directBypass, app_.string());
    bypassing.source = MCPClientConfigSource::cursor;
    // The workspace label stays app_ while the file lies under home, so the title in the message
    // must come from the config path and not from the workspace.
    bypassing.configPathLabel = "~/.cursor/mcp.json";
    bypassing.configScope = MCPClientConfigScope::userGlobal;
    bypassing.wrapArguments = {"--stdio"};
    auto wrapped = entry(Status::admittedWrapped, app_.string());
    wrapped.source = MCPClientConfigSource::vscode;
    cells_.snapshot.mcpAdmissionFindings = {unadmitted, bypassing, wrapped};

    act(unadmitted, mcpEntryCopySetupAction);
    ASSERT_EQ(copied_.size(), 1U);
    // Undeclared: the recipe also holds the object for the workspace file,
    // with the launch as written, so the copy is kept out of clipboard
    // histories.
    EXPECT_EQ(copied_[0].first, MCPLocalMCPWrapRecipe::recipeText(unadmitted, tool_, true, folder_));
    EXPECT_NE(copied_[0].first.find("add this object to mcpUpstreams"), std::string::npos);
    EXPECT_NE(copied_[0].first.find(tool_), std::string::npos);
    // The second value is the sensitive flag passed to copyText. It goes with the text in the same
    // call, so the two cannot drift apart.
    EXPECT_TRUE(copied_[0].second);
    EXPECT_EQ(model_->state().mcpDeclareMessage,
              "Copied to the clipboard: Replace Claude docs entry in " + app_.string() + "/.mcp.json.");
    EXPECT_EQ(model_->state().mcpDeclareMessageColor, ColorToken::success);

    act(bypassing, mcpEntryCopySetupAction);
    ASSERT_EQ(copied_.size(), 2U);
    EXPECT_EQ(copied_[1].first, MCPLocalMCPWrapRecipe::recipeText(bypassing, tool_, false, folder_));
    // A declared entry's recipe gives the command that rewrites it, and its copy is not marked
    // sensitive.
    EXPECT_NE(copied_[1].first.find("quorvel mcp wrap --write --server docs"), std::string::npos);
    EXPECT_FALSE(copied_[1].second);
    EXPECT_EQ(model_->state().mcpDeclareMessage,
              "Copied to the clipboard: Replace Cursor docs entry in ~/.cursor/mcp.json.");

    // A protected entry has no recipe: asking copies nothing.
    act(wrapped, mcpEntryCopySetupAction);
    EXPECT_EQ(copied_.size(), 2U);
}

TEST_F(MCPClientEntrySheetsTest, ProtectingADeclaredEntryOnlyRewritesItAndRemovingAsksForItsPlan) {
    const auto bypassing = entry(Status::directBypass, app_.string());
    const auto wrapped = entry(Status::admittedWrapped, app_.string());
    cells_.snapshot.mcpAdmissionFindings = {bypassing, wrapped};
    act(bypassing, mcpEntryProtectAction);
    ASSERT_TRUE(model_->state().pendingMCPDeclare);
    // The workspace already declares this entry, so the sheet only rewrites the client's file, and
    // confirming yields one request where the undeclared entry gave three.
    EXPECT_EQ(model_->state().pendingMCPDeclare->mode, Mode::writeOnly);
    model_->confirmMCPDeclare();
    ASSERT_EQ(asked_.size(), 1U);
    ASSERT_EQ(asked_[0].size(), 1U);
    // Under the name the workspace declares it by.
    EXPECT_EQ(asked_[0][0].kind, Kind::wrap);
    EXPECT_EQ(asked_[0][0].serverID, MCPWorkspaceStore::serverID({app_.string(), "Docs"}));
    EXPECT_FALSE(model_->mcpChangeNotAppliedAlert()) << "nothing to say while the change is asked";
    // A refusal arrives through the same callback as a success. The first flag picks the color
    // and, when false, raises the alert checked next.
    done_(false, "The configuration or authorization changed. Prepare the operation again.");
    EXPECT_EQ(model_->state().mcpDeclareMessageColor, ColorToken::warning);
    // The sheet has closed: what became of the change is said over the
    // screen, until the person closes it.
    for (const auto& [refusal, reason] :
         {std::pair<std::function<void()>, std::string>{
              [] {}, "The configuration or authorization changed. Prepare the operation again."},
          {[&] {
               // The second way to fail comes before any request exists: preparing the plan is
               // refused, so no sheet opens and asked_ stays at one batch.
               unprotectRefusal_ = "The client entry no longer launches through Quorvel.";
               act(wrapped, mcpEntryUnprotectAction);
           },
           "The client entry no longer launches through Quorvel."}}) {
        // The first case does nothing here because its refusal was already delivered by done_
        // above; the second triggers its own. Each alert is dismissed within its round, so the
        // second round cannot pass on the first one's alert.
        refusal();
        const auto alert = model_->mcpChangeNotAppliedAlert();
        ASSERT_TRUE(alert) << reason;
        EXPECT_EQ(alert->title, "Change not applied");
        EXPECT_EQ(alert->message, reason);
        ASSERT_EQ(alert->buttons.size(), 1U);
        alert->onDismiss();
        EXPECT_FALSE(model_->mcpChangeNotAppliedAlert());
    }
    EXPECT_FALSE(model_->state().pendingMCPUnprotect);
    // Dismissing hides the alert but leaves the message in the state, so whether the alert shows
    // cannot depend on the message being empty.
    EXPECT_EQ(model_->state().mcpDeclareMessage, unprotectRefusal_);
    unprotectRefusal_.reset();
    act(wrapped, mcpEntryUnprotectAction);
    ASSERT_TRUE(model_->state().pendingMCPUnprotect);
    EXPECT_EQ(model_->state().pendingMCPUnprotect->preview, "Remove protection for docs");
    model_->confirmMCPUnprotect();
    EXPECT_FALSE(model_->state().pendingMCPUnprotect);
    // One batch from the protection and one from this removal; the refused attempt in between
    // added none.
    ASSERT_EQ(asked_.size(), 2U);
    ASSERT_EQ(asked_[1].size(), 1U);
    EXPECT_EQ(asked_[1][0].kind, Kind::unwrap);
    EXPECT_EQ(asked_[1][0].serverID, MCPWorkspaceStore::serverID({app_.string(), "Docs"}));
    // Unlike the declarations with an inline token, a removal names the finding itself, next to
    // the declared name "Docs".
    EXPECT_EQ(asked_[1][0].findingID, wrapped.id());
}

// In its own workspace, unchanged, an entry is declared from itself, so MCP
// Manager checks it against the client's file; a launch with a secret-looking
// argument, or one the person edited, is declared as the sheet shows it.
TEST(MCPDeclareRequests, AnEntryIsDeclaredFromItselfOnlyWhenMCPManagerTakesItsLaunch) {
    // fromEntry is the expected route: true means the request carries the finding's id and no
    // command, false that it carries the launch from the sheet. The list of declared arguments is
    // read only for the second kind. The token row has sheet text equal to the entry's arguments,
    // so the token alone must turn it away from the first route.
    const struct {
        std::string name;
        std::vector<std::string> entryArguments;
        std::string sheetArguments;
        bool fromEntry;
        std::vector<std::string> declared;
    } cases[] = {
        {"plain", {"--stdio"}, "--stdio", true, {}},
        {"edited", {"--stdio"}, "--stdio\n--verbose", false, {"--stdio", "--verbose"}},
        {"inline token",
         {"web.py", "--token", "sk-live-0123456789abcdef"},
         "web.py\n--token\nsk-live-0123456789abcdef",
         false,
         {"web.py", "--token", "sk-live-0123456789abcdef"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto own = entry(Status::unadmitted, "/w/a");
        own.wrapArguments = c.entryArguments;
        // declareOnly adds no protection request, so one chosen workspace gives exactly one
        // request.
        const PendingMCPWorkspaceDeclare pending{own, {{"/w/a", "a", true}}, Mode::declareOnly, 1};
        const auto requests =
            mcpDeclareRequests(pending, {"/w/a"}, "docs-server", c.sheetArguments, "/home/u");
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].workspaceID, workspaceID("/w/a"));
        // The id and the command exclude each other: with "--stdio" on both sides the id is set
        // and the command absent; with "--verbose" added in the sheet it is the other way round.
        EXPECT_EQ(requests[0].findingID.has_value(), c.fromEntry);
        EXPECT_EQ(requests[0].command.has_value(), !c.fromEntry);
        if (!c.fromEntry) {
            EXPECT_EQ(requests[0].name, "docs");
            EXPECT_EQ(requests[0].arguments, c.declared);
        }
    }
}

TEST(MCPDeclareRequests, AUserWideEntryIsDeclaredFromItsLaunchAndProtectedInTheFirstWorkspaceChosen) {
    const auto global = entry(Status::unadmitted, std::nullopt);
    // Neither candidate is preferred, because a user-wide entry belongs to no workspace. Choosing
    // /w/b, the second in the list, shows that the choice decides and not the order of candidates.
    const PendingMCPWorkspaceDeclare pending{
        global, {{"/w/a", "a", false}, {"/w/b", "b", false}}, Mode::declareAndWrite, 1};
    // The newline at the end must not produce an empty last argument: "--stdio\n" is one argument,
    // not two.
    const auto requests = mcpDeclareRequests(pending, {"/w/b"}, "docs-server", "--stdio\n", "/home/u");
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].workspaceID, workspaceID("/w/b"));
    EXPECT_EQ(requests[0].name, "docs");
    EXPECT_EQ(requests[0].arguments, std::vector<std::string>{"--stdio"});
    EXPECT_EQ(requests[1].serverID, MCPWorkspaceStore::serverID({"/w/b", "docs"}));
    // The protection has no finding id here, so it names the entry by its client and by the server
    // id made from /w/b and "docs".
    EXPECT_EQ(requests[1].client, MCPClientConfigSource::claude);
    EXPECT_FALSE(requests[1].findingID);
    // Nothing chosen: nothing asked.
    EXPECT_TRUE(mcpDeclareRequests(pending, {}, "docs-server", "", "/home/u").empty());
    // A label under "~" is the home folder's.
    EXPECT_EQ(mcpEntryWorkspacePath(entry(Status::unadmitted, "~/app"), "/home/u"), "/home/u/app");
    // A bare "~" gives no workspace path, while "~/app" becomes "/home/u/app" with the home folder
    // put in place of the tilde.
    EXPECT_FALSE(mcpEntryWorkspacePath(entry(Status::unadmitted, "~"), "/home/u"));
}

} // namespace mcp_client_entry_sheets_tests
} // namespace quorvel
