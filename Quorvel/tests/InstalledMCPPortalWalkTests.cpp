// The install as root, its MCP manager used as a person uses it: a user
// made for the run with a login password, the installed bridge started by
// hand with its panels and the installed app with its windows on a real X
// server, and Debian's headless Chromium, which the app's opener starts as
// the user on the portal page the app opened, driven by pointer clicks and
// typing alone. Every change the page asks for
// shows in the app's confirmation window, which the person applies; Codex's
// own program reads the entry its enrolment wrote, and the stock MCP SDK's
// clients, configured from the files the changes wrote, reach the upstreams
// through the proxies. The second walk starts Quorvel's own MCP tools from
// the entry `quorvel mcp configure` prints, and the grant their calls run
// under is listed in the Access Center under "Quorvel MCP". Another puts
// a program of the same user on the watch for the link the app writes: it
// is named in the app and gets no session when the person says no, while
// the person's own browser, opened on the app's page, signs in. An agent's
// own headless Chromium racing for the link is refused without a question
// and the person is told, while the agent's five asks bring one question;
// one the agent made the desktop's default browser, which the app's own
// opener starts, is refused too in an install without the suite's test
// hook, and the person is told to change the default browser;
// another user's manager on the port is named with what to do. And the
// Access Center's Declare in Workspace, Protect and Remove Protection
// sheets each bring up that confirmation window, while the client's file and
// the workspace's are as they were, and write only once it is applied;
// its Copy Manual Setup leaves the entry's recipe on the clipboard.

#include "InstalledMCPUpstream.hpp"
#include "TestSupport/DevToolsBrowser.hpp"
#include "WindowPicture.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = platform::json;

constexpr const char* upstreamSecret = "sk-portal-upstream-51c0e2";
constexpr std::uint16_t upstreamPort = 18933;
// The controls the walk uses, by the names a screen reader reads.
// The sidebar's rows are checked as their section shows.
const testing::Named accessCenterInSidebar{"Access Center", "check box"};
const testing::Named quorvelMCPSource{"Quorvel MCP", "", "Grant source"};
// The source whose list ends with the clients' MCP entries.
const testing::Named mcpProxySource{"MCP proxy", "", "Grant source"};
// The one MCP client entry's card, which the list paints with its actions
// in its foot: Copy Manual Setup at its start, Declare in Workspace, and
// the last at its right (Protect, then Remove Protection).
const testing::Named entryCard{"", "list item", "MCP client entries"};
constexpr testing::Control::Spot copyManualSetup{83, -28};
constexpr testing::Control::Spot declareInWorkspace{-150, -28};
constexpr testing::Control::Spot entrysLastAction{-34, -28};

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InstalledMCPPortalWalk : public testing::InstalledMCPUpstream {
protected:
    InstalledMCPPortalWalk() {
        readsControls_ = true;
        // Over the Access Center, which scrolls its heading with its lists.
        wheel_ = testing::Point{740, 400};
    }

    void SetUp() override {
        InstalledMCPUpstream::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        browser_ = testing::DevToolsBrowser::find();
        if (!browser_) {
            GTEST_SKIP() << "Debian's chromium is not installed";
        }
        workspace_ = root_->home() / "shop";
    }

    static constexpr std::string_view refusedWithoutAQuestion =
        "An MCP portal sign-in was refused without a question: ";

    // A headless Chromium's sign-in refused without a question: the app's
    // line names the browser and why, and the window that tells the person
    // comes (its picture `shot`).
    std::optional<std::string> headlessChromiumRefused(const std::string& shot,
                                                       const std::string& more = {}) {
        if (!waitUntil([&] { return appLines(refusedWithoutAQuestion) > 0; }, loadedPatience)) {
            ADD_FAILURE() << "no refusal" << app_->output() << more;
            return std::nullopt;
        }
        const std::string said = app_->output();
        const auto at = said.find(refusedWithoutAQuestion);
        const std::string line = said.substr(at, said.find('\n', at) - at);
        EXPECT_NE(line.find("chromium"), std::string::npos) << line;
        EXPECT_NE(line.find("runs with --headless"), std::string::npos) << line;
        const auto told = window("^MCP Manager$", loadedPatience);
        EXPECT_TRUE(told) << app_->output();
        if (told) {
            settle(*told);
            picture(*told, shot);
        }
        return told;
    }

    void TearDown() override {
        page_.reset();
        InstalledMCPUpstream::TearDown();
    }

    // The key Claude's project file passes its server in clear: protection
    // leaves it in the file, and the vault's binding of the same name wins
    // in the server's environment.
    static constexpr std::string_view plaintextInClientFile = "ev_key_plaintext_in_the_client_file";

    static fs::path configClient() { return fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-config-client.mjs"; }

    void giveToUser(const fs::path& path) {
        ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0) << path;
    }

    // The project, pinned for the app: a workspace that declares nothing
    // yet, the variable its commands take the key in, and Claude's project
    // file that starts the everything server directly.
    void makeProject() {
        fs::create_directories(workspace_ / ".quorvel");
        std::ofstream(workspace_ / ".quorvel/workspace.json") << json::dump(
            {{"schemaVersion", 3},
             {"workspace", {{"name", "shop"}, {"quorvelFolder", "shop"}}},
             {"managedEnvFiles", json::Json::array()},
             {"envBindings", json::Json::array({json::Json{
                                 {"name", "UPSTREAM_TOKEN"},
                                 {"reference", "quorvel://api-key/" + key_.uppercaseString() + "/key"}}})},
             {"mcpUpstreams", json::Json::array()}},
            json::Style::pretty);
        std::ofstream(workspace_ / ".mcp.json")
            << json::dump({{"mcpServers",
                            {{"files",
                              {{"command", "node"},
                               {"args", json::Json::array({server().string(), "stdio"})},
                               {"env", {{"API_KEY", std::string(plaintextInClientFile)}}}}}}}},
                          json::Style::pretty);
        for (const fs::path& path : {workspace_, workspace_ / ".quorvel",
                                     workspace_ / ".quorvel/workspace.json", workspace_ / ".mcp.json"}) {
            ASSERT_NO_FATAL_FAILURE(giveToUser(path));
        }
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspacePinnedRoots",
                                                    json::dump(json::Json::array({workspace_.string()}))));
    }

    void startAppWithPerson() {
        if (!startBridge()) {
            GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
        }
        ASSERT_NO_FATAL_FAILURE(startApp());
        const auto main = mainWindow();
        ASSERT_TRUE(main) << app_->output();
        main_ = *main;
        startPerson(main_);
    }

    // The app serving MCP Manager with the user's `opener`, the shell line
    // `line`, in the place of the desktop's.
    void serveWithOpener(const fs::path& opener, const std::string& line) {
        std::ofstream(opener) << "#!/bin/sh\n" << line << "\n";
        ASSERT_NO_FATAL_FAILURE(giveToUser(opener));
        ::chmod(opener.c_str(), 0700);
        extraEnvironment_.push_back("QUORVEL_URL_OPENER=" + opener.string());
        ASSERT_NO_FATAL_FAILURE(startAppWithPerson());
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(app_->waitFor("MCP Manager control is served", loadedPatience)) << app_->output();
    }

    // The person's own browser as the app's opener starts it, as the user,
    // on the page it is given, after `before` (a shell line) has run; the
    // test drives it once made (its DevTools pipe is on FIFOs the opener's
    // line names).
    std::string personsBrowserOpener(const std::string& before = "") {
        const auto profile = root_->home() / "browser-profile";
        const auto pipes = root_->home() / "devtools";
        fs::create_directories(profile);
        fs::create_directories(pipes);
        for (const fs::path& folder : {profile, pipes}) {
            giveToUser(folder);
        }
        const std::string line =
            testing::DevToolsBrowser::openerLine(*browser_, profile, pipes, user_->uid(), user_->gid());
        EXPECT_FALSE(line.empty()) << "no FIFOs for the browser's DevTools pipe";
        page_ = std::make_unique<testing::DevToolsBrowser>(pipes);
        EXPECT_TRUE(page_->started());
        return before + line;
    }

    // The app serving MCP Manager, `quorvel mcp start` run by the user, and
    // the person's browser, which the app's opener started, on the page
    // the app opened.
    void openThePortal() {
        const auto opener = root_->home() / "opener";
        ASSERT_NO_FATAL_FAILURE(serveWithOpener(opener, personsBrowserOpener()));
        if (IsSkipped()) {
            return;
        }
        const std::size_t asked = signInQuestionsTakingInput();
        const auto started = tool({"mcp", "start"});
        ASSERT_EQ(started.termination.status, 0) << started.standardError << app_->output();
        // The person lets the browser in when the app asks.
        ASSERT_NO_FATAL_FAILURE(answerSignIn(asked, true));
        ASSERT_TRUE(page_->attachToPage("http://127.0.0.1:8787/"));
        ASSERT_TRUE(
            // The count of servers, not "Loading MCP servers…": until the
            // list has loaded, the forms are not shown and take no typing.
            page_->waitFor("/^[0-9]+ MCP servers?\\.$/.test(document.getElementById('status').textContent)",
                           std::chrono::duration_cast<std::chrono::seconds>(loadedPatience)))
            << page_->text("#status").value_or("") << app_->output();
    }

    // The person clicks the page's control and applies the change in the
    // app's confirmation window, then closes the outcome; what the page
    // then says of the change.
    std::string changeByClicking(const std::string& control, const std::string& shot) {
        const std::size_t takingInput = confirmationsTakingInput();
        // A change once begun keeps the page busy until it is answered in
        // the app; a press the loaded browser lost leaves it idle, and the
        // person clicks again.
        // Every change the page begins redraws its change panel, however
        // soon it ends.
        (void)page_->evaluate(
            "(function(){window.__begun=false;if(window.__watch)window.__watch.disconnect();"
            "window.__watch=new MutationObserver(function(){window.__begun=true;});"
            "window.__watch.observe(document.getElementById('change'),"
            "{subtree:true,childList:true,characterData:true,attributes:true});return true;})()");
        const std::string begun = "window.__begun === true";
        bool clicked = false;
        for (int attempt = 0; attempt < 3 && !clicked; ++attempt) {
            if (!page_->click(control)) {
                ADD_FAILURE() << "no " << control << " to click\n" << page_->text("main").value_or("");
                return {};
            }
            clicked = page_->waitFor(begun, 20s) || confirmationsTakingInput() > takingInput;
        }
        EXPECT_TRUE(clicked) << "the page began no change for " << control;
        const auto dialog = confirmationWindow();
        EXPECT_TRUE(dialog) << page_->text("#change").value_or("") << formState() << app_->output()
                            << shownWindows();
        if (!dialog) {
            return {};
        }
        settle(*dialog);
        picture(*dialog, shot);
        EXPECT_TRUE(waitUntil([&] { return confirmationsTakingInput() > takingInput; }, loadedPatience))
            << app_->output();
        EXPECT_TRUE(xdotool({"windowfocus", "--sync", *dialog}));
        (void)xdotool({"key", "Return"});
        EXPECT_TRUE(
            page_->waitFor("(function(){var s=document.getElementById('change-state').textContent;"
                           "return s.indexOf('Applied') === 0 || s.indexOf('Not applied') === 0 || "
                           "s.indexOf('Failed') === 0;})() && !document.getElementById('discover').disabled",
                           200s))
            << page_->text("#change").value_or("");
        // The change's end is the portal's to show: no window of the app's
        // stays behind to pile up over the lock screen.
        EXPECT_TRUE(windows("^MCP Manager$").empty()) << shownWindows();
        return page_->text("#change-state").value_or("");
    }

    // The app's confirmation window for the change the page asked for.
    // The page is watched while it comes: the change is prepared first,
    // which may record a catalog, and a change that ends before it is asked
    // about brings no window to wait for.
    std::optional<std::string> confirmationWindow() {
        std::optional<std::string> found;
        waitUntil(
            [&] {
                if (const auto ids = windows("^Confirm MCP management change$"); !ids.empty()) {
                    found = ids.front();
                    return true;
                }
                const std::string state = page_->text("#change-state").value_or("");
                return state.starts_with("Failed") || state.starts_with("Not applied");
            },
            loadedPatience);
        return found;
    }

    // Whether the page's forms would submit, and what their fields hold,
    // for a failure: a form the browser holds back sends no change.
    std::string formState() {
        const auto state = page_->evaluate(
            "(function(){var out=[];document.querySelectorAll('form').forEach(function(f){"
            "out.push((f.id||'form')+(f.checkValidity()?' valid':' invalid'));"
            "f.querySelectorAll('input,textarea').forEach(function(e){if(e.type!=='radio')"
            "out.push('  '+(e.id||e.name)+'='+JSON.stringify(e.value));});});return out.join('\\n');})()");
        return state && state->is_string() ? "\n" + state->get<std::string>() + "\n" : std::string();
    }

    // Every window the screen shows, by name, for a failure.
    std::string shownWindows() {
        std::string names;
        for (const std::string& id : windows(".")) {
            names += id + " " +
                     testing::run({.executable = tools_.at("xdotool"),
                                   .arguments = {"getwindowname", id},
                                   .environment = testing::environmentWith({"DISPLAY=" + display_})})
                         .standardOutput;
        }
        return names;
    }

    // The stock client through the HTTP proxy with the enrolled token.
    std::future<platform::ProcessResult> httpCalls(const std::string& url, const std::string& token,
                                                   const std::string& steps) {
        auto launch = root_->asUser(tools_.at("node"), {InstalledMCPUpstream::httpClient().string(),
                                                        sdk().string(), url, token, steps});
        return std::async(std::launch::async, [launch] {
            std::error_code error;
            auto ended = platform::runProcess(launch, {.timeout = 180s}, error);
            return ended ? std::move(*ended) : platform::ProcessResult{};
        });
    }

    // The stock stdio client starting the entry `key` of the user's file.
    json::Json configuredClient(const fs::path& file, const std::string& key, const std::string& calls) {
        const auto ran =
            testing::run(root_->asUser(tools_.at("node"), {configClient().string(), sdk().string(),
                                                           file.string(), key, calls, workspace_.string()}));
        EXPECT_EQ(ran.termination.status, 0) << ran.standardError << helpers_->output();
        const auto report = json::tryParse(ran.standardOutput);
        EXPECT_TRUE(report) << ran.standardOutput << ran.standardError;
        return report.value_or(json::Json::object());
    }

    // Presses `action` on the entry's card until its sheet `title` opens: a
    // press the page moved away from, on a loaded machine, opens nothing.
    // The app started with MCP Integrations on, and the person in the
    // Access Center's list of the MCP proxy's entries.
    void openTheProxysEntries() {
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
        ASSERT_NO_FATAL_FAILURE(startAppWithPerson());
        if (IsSkipped()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(clickOn(accessCenterInSidebar));
        ASSERT_TRUE(app_->waitFor("The main window shows Access Center\n")) << app_->output();
        ASSERT_NO_FATAL_FAILURE(clickOn(mcpProxySource));
    }

    std::optional<std::string> openEntrySheet(testing::Control::Spot action, const std::string& title) {
        for (int press = 0; press < 3 && !::testing::Test::HasFatalFailure(); ++press) {
            clickOn(entryCard, action);
            if (auto sheet = window("^" + title + "$", std::chrono::seconds(20))) {
                return sheet;
            }
        }
        return window("^" + title + "$", loadedPatience);
    }

    // The Access Center's sheet `title` applied by its own button: MCP
    // Manager's confirmation window is up while neither the client's file
    // nor the workspace's has changed; applied there, `changed` has.
    void applyFromTheSheet(const std::string& title, const std::string& shot, const fs::path& changed) {
        const auto sheet = window("^" + title + "$", loadedPatience);
        ASSERT_TRUE(sheet) << app_->output() << shownWindows();
        settle(*sheet);
        const auto shape = geometry(*sheet);
        ASSERT_TRUE(shape);
        const fs::path client = workspace_ / ".mcp.json";
        const fs::path declared = workspace_ / ".quorvel/workspace.json";
        const std::pair before{fileText(client), fileText(declared)};
        const std::size_t takingInput = confirmationsTakingInput();
        // The sheet's own button, at its bottom right.
        ASSERT_NO_FATAL_FAILURE(click(*sheet, {shape->width - 60, shape->height - 40}));
        const auto dialog = window("^Confirm MCP management change$", loadedPatience);
        ASSERT_TRUE(dialog) << app_->output() << shownWindows();
        settle(*dialog);
        EXPECT_TRUE(waitUntil([&] { return confirmationsTakingInput() > takingInput; }, loadedPatience))
            << app_->output();
        EXPECT_EQ(std::pair(fileText(client), fileText(declared)), before) << "written before Apply";
        picture(*dialog, shot);
        EXPECT_TRUE(xdotool({"windowfocus", "--sync", *dialog}));
        (void)xdotool({"key", "Return"});
        EXPECT_TRUE(
            waitUntil([&] { return fileText(changed) != (changed == client ? before.first : before.second); },
                      loadedPatience))
            << app_->output();
        EXPECT_TRUE(windows("^MCP Manager$").empty()) << shownWindows();
    }

    // The entry's Copy Manual Setup leaves on the clipboard the recipe for
    // Claude's project file, naming the installed tool, and changes no file.
    void copiesTheManualSetup() {
        const auto xclip = platform::findExecutable("xclip");
        if (!xclip) {
            std::cerr << "xclip is not installed: the copied recipe is not read back\n";
            return;
        }
        const fs::path client = workspace_ / ".mcp.json";
        const std::string before = fileText(client);
        std::string copied;
        const auto recipeCopied = [&](std::chrono::milliseconds patience) {
            return waitUntil(
                [&] {
                    copied = testing::run({.executable = *xclip,
                                           .arguments = {"-o", "-selection", "clipboard"},
                                           .environment = testing::environmentWith({"DISPLAY=" + display_})})
                                 .standardOutput;
                    return copied.starts_with("Replace Claude files entry in ~/shop/.mcp.json.");
                },
                patience);
        };
        // A press the page moved away from (a banner coming in over a
        // loaded machine) copies nothing; copying again is harmless.
        bool copiedOnce = false;
        for (int press = 0; press < 3 && !copiedOnce; ++press) {
            ASSERT_NO_FATAL_FAILURE(clickOn(entryCard, copyManualSetup));
            copiedOnce = recipeCopied(10s);
        }
        EXPECT_TRUE(copiedOnce) << copied << app_->output();
        EXPECT_NE(copied.find("\"command\" : \"" + (prefix_ / "bin/quorvel").string() + "\""),
                  std::string::npos)
            << copied;
        EXPECT_NE(copied.find("add this object to mcpUpstreams"), std::string::npos) << copied;
        EXPECT_EQ(fileText(client), before);
    }

    // The Access Center's MCP client entries, scrolled into sight once they
    // list `listing`.
    void entriesShow(const std::string& listing) {
        // After a change, the entries are read again from the files, which
        // on two loaded cores takes a while.
        EXPECT_TRUE(
            app_->waitFor("The Access Center shows MCP client entries (" + listing + ")", loadedPatience))
            << app_->output();
        ASSERT_TRUE(xdotool({"mousemove", "--window", main_, "740", "400"}));
        for (int notch = 0; notch < 10; ++notch) {
            ASSERT_TRUE(xdotool({"click", "5"}));
        }
        settle(main_);
    }

    std::optional<fs::path> browser_;
    std::unique_ptr<testing::DevToolsBrowser> page_;
    fs::path workspace_;
    std::string main_;
};

TEST_F(InstalledMCPPortalWalk, EveryChangeClickedInThePortalIsConfirmedInTheAppAndTakesEffect) {
    ASSERT_NO_FATAL_FAILURE(seedKey(upstreamSecret));
    ASSERT_NO_FATAL_FAILURE(makeProject());
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 3600.0));
    ASSERT_NO_FATAL_FAILURE(startUpstream(upstreamPort, upstreamSecret));
    // Cursor's file with a trailing comma: content that does not parse.
    const fs::path cursor = root_->home() / ".cursor";
    fs::create_directories(cursor);
    std::ofstream(cursor / "mcp.json") << R"({"mcpServers": {"a": {"command": "node",},}})";
    ASSERT_NO_FATAL_FAILURE(giveToUser(cursor));
    ASSERT_NO_FATAL_FAILURE(giveToUser(cursor / "mcp.json"));
    ASSERT_NO_FATAL_FAILURE(openThePortal());
    if (IsSkipped()) {
        return;
    }
    EXPECT_TRUE(page_->waitFor(
        "document.getElementById('diagnostics').textContent.indexOf('~/.cursor/mcp.json: malformed') >= 0"))
        << page_->text("#diagnostics").value_or("");
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(upstreamPort) + "/mcp";
    const std::string web = "section[data-server-name='everything'] ";
    const std::string files = "section[data-server-name='files'] ";

    // A launch typed with a key among its arguments: the confirmation shows
    // it hidden and says that it would be stored in plain text; cancelled,
    // the project file stays as it was.
    {
        const std::string before = fileText(workspace_ / ".quorvel/workspace.json");
        ASSERT_TRUE(page_->type("#declare-name", "keyed"));
        ASSERT_TRUE(page_->type("#declare-command", "python3"));
        ASSERT_TRUE(page_->type("#declare-arguments", "srv.py\n--api-key\nsk-live-123456789abcdef"));
        const std::size_t takingInput = confirmationsTakingInput();
        ASSERT_TRUE(page_->click("#declare"));
        const auto dialog = confirmationWindow();
        ASSERT_TRUE(dialog) << page_->text("#change").value_or("") << app_->output() << shownWindows();
        settle(*dialog);
        picture(*dialog, "mcp-portal-walk-confirm-declare-secret-argument");
        const std::string preview = page_->text("#change-preview").value_or("");
        EXPECT_NE(
            preview.find("\nTarget after: python3 srv.py --api-key [REDACTED]\n1 argument value(s) look "
                         "secret and will be stored in plain text in .quorvel/workspace.json.\n"),
            std::string::npos)
            << preview;
        EXPECT_EQ(preview.find("sk-live"), std::string::npos) << preview;
        EXPECT_TRUE(waitUntil([&] { return confirmationsTakingInput() > takingInput; }, loadedPatience))
            << app_->output();
        EXPECT_TRUE(xdotool({"windowfocus", "--sync", *dialog}));
        (void)xdotool({"key", "Escape"});
        EXPECT_TRUE(
            page_->waitFor("document.getElementById('change-state').textContent.indexOf('Not applied') "
                           "=== 0 && !document.getElementById('discover').disabled",
                           200s))
            << page_->text("#change").value_or("");
        EXPECT_EQ(fileText(workspace_ / ".quorvel/workspace.json"), before);
        (void)page_->evaluate("(function(){['declare-name','declare-command','declare-arguments'].forEach("
                              "function(id){document.getElementById(id).value='';});return true;})()");
    }

    // The HTTP server typed into the workspace's declaration.
    ASSERT_TRUE(page_->type("#declare-name", "everything"));
    ASSERT_TRUE(page_->click("input[name='declare-transport'][value='streamable-http']"));
    ASSERT_TRUE(page_->type("#declare-endpoint", endpoint));
    EXPECT_EQ(changeByClicking("#declare", "mcp-portal-walk-confirm-declare"),
              "Applied: Workspace MCP declaration updated.");
    const std::string serverID = MCPWorkspaceStore::serverID({workspace_.string(), "everything"});
    ASSERT_TRUE(page_->waitFor("document.querySelector(\"" + web + "\") !== null"));

    // Its tools allowed by name.
    ASSERT_TRUE(page_->type(web + "textarea[data-policy='allow']", "echo\nget-env"));
    EXPECT_EQ(changeByClicking(web + "button[data-action='policy']", "mcp-portal-walk-confirm-policy"),
              "Applied: Workspace MCP declaration updated.");

    // The vault's key offered as a credential, and bound as its bearer
    // token.
    EXPECT_EQ(page_->text("#credentials tr td"), "everything key");
    EXPECT_EQ(changeByClicking(web + "button[data-action='bind']", "mcp-portal-walk-confirm-credential"),
              "Applied: Workspace MCP declaration updated.");

    // Codex enrolled over HTTP: its own program reads the entry, and the
    // stock client, with the URL and token of that entry, calls the upstream
    // with the key in its header and never gets the key back.
    const std::string enrolled = changeByClicking(web + "button[data-action='enroll'][data-client='codex']",
                                                  "mcp-portal-walk-confirm-enrol-codex");
    // The stock server's catalog, whose schemas name their JSON Schema
    // dialect by URL, is recorded with those schemas as plain objects.
    EXPECT_EQ(enrolled,
              "Applied: Client enrolled. Reconnect the client to request admission. Catalog recorded "
              "automatically. Review tool policy, then reconnect the client. Runtime admission is still "
              "required.");
    const auto read = testing::run(root_->asUser(codex(), {"mcp", "get", "everything", "--json"}));
    ASSERT_EQ(read.termination.status, 0) << read.standardError;
    const auto entry = json::tryParse(read.standardOutput).value_or(json::Json::object());
    const std::string written = fileText(root_->home() / ".codex/config.toml");
    const auto tokenAt = written.find("Bearer ") + 7;
    const std::string token = written.substr(tokenAt, written.find('"', tokenAt) - tokenAt);
    const std::string url = "http://127.0.0.1:8788/mcp/" + serverID;
    EXPECT_NE(json::dump(entry).find(url), std::string::npos) << read.standardOutput;
    EXPECT_NE(written.find("url = \"" + url + "\""), std::string::npos) << written;
    const fs::path revoked = root_->home() / "revoked-in-portal";
    auto calls = httpCalls(
        url, token,
        json::dump(json::Json::array(
            {json::Json{{"do", "list"}}, json::Json{{"do", "call"}, {"name", "get-env"}},
             json::Json{{"do", "call"}, {"name", "get-sum"}, {"arguments", {{"a", 1}, {"b", 2}}}},
             json::Json{{"do", "waitFor"}, {"path", revoked.string()}},
             json::Json{{"do", "call"}, {"name", "echo"}, {"arguments", {{"message", "again"}}}}})));

    // Its grant, once the person approved the client's admission, listed
    // on the page.
    std::string grant;
    const bool listed = waitUntil(
        [&] {
            (void)page_->click("#reload-grants");
            const auto found =
                page_->evaluate("(function(){var r=document.querySelectorAll('#grants tr[data-grant-id]');"
                                "for(var i=0;i<r.length;i++){if(r[i].children[1].textContent==='Codex')"
                                "return r[i].getAttribute('data-grant-id');}return '';})()");
            grant = found && found->is_string() ? found->get<std::string>() : std::string();
            return !grant.empty();
        },
        60s);
    if (!listed) {
        std::ofstream(revoked).put('\n');
        const auto ended = calls.get();
        FAIL() << "no Codex grant on the page: " << page_->text("#grants").value_or("") << "\n"
               << ended.standardOutput << ended.standardError << helpers_->output();
    }

    // The stdio entry of Claude's project file: found, declared, given a
    // tool policy and protected, after which the stock client that starts
    // what the file says reaches the server through `quorvel mcp proxy`.
    ASSERT_TRUE(page_->click("#discover"));
    ASSERT_TRUE(
        page_->waitFor("document.querySelector(\"#discovered tr button[data-action='declare-discovered']\") "
                       "!== null"))
        << page_->text("main").value_or("");
    EXPECT_EQ(changeByClicking("#discovered tr button[data-action='declare-discovered']",
                               "mcp-portal-walk-confirm-declare-discovered"),
              "Applied: Workspace MCP declaration updated.");
    ASSERT_TRUE(page_->type(files + "textarea[data-policy='allow']", "echo\nget-env"));
    EXPECT_EQ(
        changeByClicking(files + "button[data-action='policy']", "mcp-portal-walk-confirm-policy-stdio"),
        "Applied: Workspace MCP declaration updated.");
    // The vault's key bound as the variable the file passed in clear.
    const std::string filesID = MCPWorkspaceStore::serverID({workspace_.string(), "files"});
    ASSERT_TRUE(page_->type(files + "input[data-binding-name='" + filesID + "']", "API_KEY"));
    EXPECT_EQ(
        changeByClicking(files + "button[data-action='bind']", "mcp-portal-walk-confirm-credential-stdio"),
        "Applied: Workspace MCP declaration updated.");
    const std::string protectedState = changeByClicking(
        files + "tr[data-client='claude'] button[data-action='protect']", "mcp-portal-walk-confirm-protect");
    // Its tools named and its credential bound, nothing of its setup is
    // left undone.
    EXPECT_EQ(protectedState, "Applied: Client protection applied.");
    EXPECT_TRUE(page_->waitFor("document.querySelector(\"" + files +
                               "tr[data-client='claude']\").textContent.indexOf('Protected: starts through "
                               "Quorvel') >= 0"))
        << page_->text(files).value_or("");
    const auto project = json::parse(fileText(workspace_ / ".mcp.json"));
    const auto& wrapped = project["mcpServers"]["files"];
    EXPECT_EQ(wrapped["command"], (prefix_ / "bin/quorvel").string()) << json::dump(project);
    EXPECT_EQ(wrapped["args"], json::Json::array({"mcp", "proxy"}));
    EXPECT_EQ(wrapped["env"].value("QUORVEL_MCP_UPSTREAM", std::string()), "files");
    EXPECT_EQ(wrapped["env"].value("API_KEY", std::string()), plaintextInClientFile)
        << "the client's own value is kept";
    const auto proxied = configuredClient(workspace_ / ".mcp.json", "mcpServers.files",
                                          R"([["echo", {"message": "through the proxy"}], ["get-env", {}]])");
    ASSERT_EQ(proxied.value("calls", json::Json::array()).size(), 2U) << json::dump(proxied);
    EXPECT_EQ(proxied["calls"][0].value("text", std::string()), "Echo: through the proxy")
        << json::dump(proxied);
    // The server has the variable, from the vault, and not the value the
    // file held.
    const std::string serverEnvironment = proxied["calls"][1].value("text", std::string());
    EXPECT_NE(serverEnvironment.find("API_KEY"), std::string::npos) << serverEnvironment;
    EXPECT_EQ(serverEnvironment.find(plaintextInClientFile), std::string::npos) << serverEnvironment;
    // The stock client names no known client: the call is the one route's,
    // and its row says so, the page following the calls by itself.
    const std::string claudeRow = files + "tr[data-client='claude']";
    EXPECT_TRUE(page_->waitFor(
        "document.querySelector(\"" + claudeRow +
            "\").textContent.indexOf('The last observed call from this client succeeded.') >= 0",
        std::chrono::duration_cast<std::chrono::seconds>(loadedPatience)))
        << page_->text(files).value_or("");

    // The HTTP server's endpoint saved again under Edit server.
    EXPECT_EQ(changeByClicking(web + "button[data-action='configure']", "mcp-portal-walk-confirm-configure"),
              "Applied: Workspace MCP declaration updated.");

    // The HTTP grant revoked on the page: the client's next call in that
    // session is refused, so that it begins anew.
    EXPECT_EQ(changeByClicking("#grants tr[data-grant-id='" + grant + "'] button[data-action='revoke']",
                               "mcp-portal-walk-confirm-revoke"),
              "Applied: Grant revoked.");
    std::ofstream(revoked).put('\n');
    const auto ran = calls.get();
    const auto steps =
        json::tryParse(ran.standardOutput).value_or(json::Json::object()).value("steps", json::Json::array());
    ASSERT_EQ(steps.size(), 5U) << ran.standardOutput << ran.standardError << helpers_->output();
    const std::string environment = steps[1].value("text", std::string());
    EXPECT_NE(environment.find("UPSTREAM_TOKEN"), std::string::npos) << json::dump(steps[1]);
    EXPECT_EQ(environment.find(upstreamSecret), std::string::npos) << "the secret reached the client";
    // A tool the policy leaves unnamed is refused, and the client is told
    // which and why.
    EXPECT_EQ(steps[2].value("error", 0), -32010) << json::dump(steps[2]);
    EXPECT_EQ(
        steps[2].value("message", std::string()),
        "MCP error -32010: MCP request was rejected: the tool \"get-sum\" is not named in the server's tool "
        "policy. To allow it, name it under the server's Tool policy in MCP Manager (run quorvel mcp "
        "start).");
    EXPECT_EQ(steps[4].value("text", std::string()), "Echo: again") << json::dump(steps[4]);
    EXPECT_TRUE(steps[4].value("newSession", false)) << json::dump(steps[4]);

    if (const char* folder = std::getenv("QUORVEL_SCREENSHOTS")) {
        EXPECT_TRUE(page_->screenshot(fs::path(folder) / "mcp-portal-walk.png"));
    }
    stopPerson();
}

TEST_F(InstalledMCPPortalWalk, EachAccessCenterSheetWritesOnlyOnApplyInTheConfirmationWindow) {
    ASSERT_NO_FATAL_FAILURE(makeProject());
    // Claude's entry without environment values.
    std::ofstream(workspace_ / ".mcp.json") << json::dump(
        {{"mcpServers",
          {{"files", {{"command", "node"}, {"args", json::Json::array({server().string(), "stdio"})}}}}}},
        json::Style::pretty);
    ASSERT_NO_FATAL_FAILURE(openTheProxysEntries());
    if (IsSkipped()) {
        return;
    }
    const fs::path client = workspace_ / ".mcp.json";

    ASSERT_NO_FATAL_FAILURE(entriesShow("Claude · files: Not declared in a workspace"));
    ASSERT_NO_FATAL_FAILURE(copiesTheManualSetup());
    picture(main_, "access-center-installed-manual-setup");
    // The copy's status line moved the list: back to its end.
    ASSERT_NO_FATAL_FAILURE(entriesShow("Claude · files: Not declared in a workspace"));
    ASSERT_TRUE(openEntrySheet(declareInWorkspace, "Declare files in Claude in a workspace"))
        << app_->output() << shownWindows();
    ASSERT_NO_FATAL_FAILURE(applyFromTheSheet("Declare files in Claude in a workspace",
                                              "access-center-installed-confirm-declare",
                                              workspace_ / ".quorvel/workspace.json"));
    EXPECT_NE(fileText(workspace_ / ".quorvel/workspace.json").find(server().string()), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(
        entriesShow("Claude · files: Declared, but starts directly and bypasses the proxy"));
    ASSERT_TRUE(openEntrySheet(entrysLastAction, "Protect files in Claude"))
        << app_->output() << shownWindows();
    ASSERT_NO_FATAL_FAILURE(
        applyFromTheSheet("Protect files in Claude", "access-center-installed-confirm-protect", client));
    EXPECT_EQ(json::parse(fileText(client))["mcpServers"]["files"]["command"],
              (prefix_ / "bin/quorvel").string());

    ASSERT_NO_FATAL_FAILURE(entriesShow("Claude · files: Protected: starts through the Quorvel MCP proxy"));
    ASSERT_TRUE(openEntrySheet(entrysLastAction, "Remove protection of files in Claude"))
        << app_->output() << shownWindows();
    ASSERT_NO_FATAL_FAILURE(applyFromTheSheet("Remove protection of files in Claude",
                                              "access-center-installed-confirm-unprotect", client));
    EXPECT_EQ(json::parse(fileText(client))["mcpServers"]["files"]["command"], "node");
    stopPerson();
}

// The Access Center's Declare in Workspace of an entry that passes a token
// on its command line: the confirmation window says the value will be
// stored in plain text, as the portal's declare does, and the launch is
// declared as the sheet showed it.
TEST_F(InstalledMCPPortalWalk, AnEntryWithAnInlineTokenIsDeclaredFromTheAccessCenter) {
    ASSERT_NO_FATAL_FAILURE(makeProject());
    constexpr std::string_view inlineToken = "sk-live-9d2b7e4a1c6f3e8b";
    const json::Json arguments = json::Json::array({server().string(), "stdio", "--token", inlineToken});
    std::ofstream(workspace_ / ".mcp.json") << json::dump(
        {{"mcpServers", {{"files", {{"command", "node"}, {"args", arguments}}}}}}, json::Style::pretty);
    ASSERT_NO_FATAL_FAILURE(openTheProxysEntries());
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(entriesShow("Claude · files: Not declared in a workspace"));
    ASSERT_TRUE(openEntrySheet(declareInWorkspace, "Declare files in Claude in a workspace"))
        << app_->output() << shownWindows();
    const fs::path declared = workspace_ / ".quorvel/workspace.json";
    ASSERT_NO_FATAL_FAILURE(applyFromTheSheet("Declare files in Claude in a workspace",
                                              "access-center-installed-confirm-declare-secret-argument",
                                              declared));
    const auto files = json::parse(fileText(declared)).at("mcpUpstreams");
    ASSERT_EQ(files.size(), 1U) << fileText(declared);
    EXPECT_EQ(files[0].at("args"), arguments);
    ASSERT_NO_FATAL_FAILURE(
        entriesShow("Claude · files: Declared, but starts directly and bypasses the proxy"));
    picture(main_, "access-center-installed-declared-secret-argument");
    // Back at the top, where the screen's status lines say what became of
    // the change.
    for (int notch = 0; notch < 10; ++notch) {
        ASSERT_TRUE(xdotool({"click", "4"}));
    }
    settle(main_);
    picture(main_, "access-center-installed-declared-secret-argument-message");
    stopPerson();
}

// The Access Center's Protect of an entry whose declaration the workspace
// file holds but the checks refuse (a key written out under "env"): the
// sheet closes, and an alert over the Access Center says which file, what
// is wrong and what to write instead; neither file changes.
TEST_F(InstalledMCPPortalWalk, AProtectThatCannotBeMadeIsSaidWhereThePersonAskedForIt) {
    ASSERT_NO_FATAL_FAILURE(makeProject());
    const fs::path client = workspace_ / ".mcp.json";
    const fs::path declared = workspace_ / ".quorvel/workspace.json";
    auto file = json::parse(fileText(declared));
    file["mcpUpstreams"] =
        json::Json::array({json::Json{{"name", "files"},
                                      {"command", "node"},
                                      {"args", json::Json::array({server().string(), "stdio"})},
                                      {"env", {{"API_KEY", "value-one"}}}}});
    std::ofstream(declared) << json::dump(file, json::Style::pretty);
    ASSERT_NO_FATAL_FAILURE(openTheProxysEntries());
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(
        entriesShow("Claude · files: Declared, but starts directly and bypasses the proxy"));
    const std::pair before{fileText(client), fileText(declared)};
    const auto sheet = openEntrySheet(entrysLastAction, "Protect files in Claude");
    ASSERT_TRUE(sheet) << app_->output() << shownWindows();
    settle(*sheet);
    const auto shape = geometry(*sheet);
    ASSERT_TRUE(shape);
    ASSERT_NO_FATAL_FAILURE(click(*sheet, {shape->width - 60, shape->height - 40}));
    const auto alert = window("^Change not applied$", loadedPatience);
    ASSERT_TRUE(alert) << app_->output() << shownWindows();
    EXPECT_TRUE(app_->waitFor("The Access Center says: Change not applied: The workspace file " +
                                  fs::canonical(declared).string() +
                                  " cannot be used. \"API_KEY\" under \"env\" is named like a secret, so "
                                  "its value may not be written in the file: keep the value in Quorvel and "
                                  "write its vault reference instead, as quorvel://api-key/<item>. Then try "
                                  "again.",
                              loadedPatience))
        << app_->output();
    settle(*alert);
    picture(*alert, "access-center-installed-protect-not-applied");
    EXPECT_TRUE(windows("^Confirm MCP management change$").empty()) << shownWindows();
    EXPECT_TRUE(xdotool({"windowfocus", "--sync", *alert}));
    (void)xdotool({"key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return windows("^Change not applied$").empty(); }, loadedPatience))
        << shownWindows();
    EXPECT_EQ(std::pair(fileText(client), fileText(declared)), before);

    // Mended, with MCP Manager stopped: the sheet's Protect still brings
    // the confirmation window, and what it applies is written.
    file["mcpUpstreams"][0].erase("env");
    std::ofstream(declared) << json::dump(file, json::Style::pretty);
    const auto stopped = tool({"mcp", "stop"});
    ASSERT_EQ(stopped.termination.status, 0) << stopped.standardError;
    ASSERT_NO_FATAL_FAILURE(
        entriesShow("Claude · files: Declared, but starts directly and bypasses the proxy"));
    ASSERT_TRUE(openEntrySheet(entrysLastAction, "Protect files in Claude"))
        << app_->output() << shownWindows();
    ASSERT_NO_FATAL_FAILURE(applyFromTheSheet("Protect files in Claude",
                                              "access-center-installed-confirm-protect-stopped", client));
    EXPECT_EQ(json::parse(fileText(client))["mcpServers"]["files"]["command"],
              (prefix_ / "bin/quorvel").string());
    stopPerson();
}

// The app told to quit while changes from the Access Center's sheets hold
// MCP Manager on a thread of their own: once while one waits in the
// confirmation window, which is answered no, and once while an applied
// protection records the server's catalog. The app ends cleanly each time
// (the sanitizers fail an exit that used the manager after it was freed),
// and the client's file is whole.
TEST_F(InstalledMCPPortalWalk, QuittingWhileASheetsChangeHoldsTheManagerEndsCleanly) {
    ASSERT_NO_FATAL_FAILURE(makeProject());
    std::ofstream(workspace_ / ".mcp.json") << json::dump(
        {{"mcpServers",
          {{"files", {{"command", "node"}, {"args", json::Json::array({server().string(), "stdio"})}}}}}},
        json::Style::pretty);
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
    const fs::path client = workspace_ / ".mcp.json";
    const fs::path declared = workspace_ / ".quorvel/workspace.json";
    // The sheet's own button, once the Access Center lists the entry as
    // `listing`; the confirmation window it brings, taking input.
    const auto confirmFromTheSheet = [&](const std::string& listing, testing::Control::Spot action,
                                         const std::string& title) {
        ASSERT_NO_FATAL_FAILURE(clickOn(accessCenterInSidebar));
        ASSERT_TRUE(app_->waitFor("The main window shows Access Center\n")) << app_->output();
        ASSERT_NO_FATAL_FAILURE(clickOn(mcpProxySource));
        ASSERT_NO_FATAL_FAILURE(entriesShow(listing));
        const auto sheet = openEntrySheet(action, title);
        ASSERT_TRUE(sheet) << app_->output() << shownWindows();
        settle(*sheet);
        const auto shape = geometry(*sheet);
        ASSERT_TRUE(shape);
        const std::size_t takingInput = confirmationsTakingInput();
        ASSERT_NO_FATAL_FAILURE(click(*sheet, {shape->width - 60, shape->height - 40}));
        const auto dialog = window("^Confirm MCP management change$", loadedPatience);
        ASSERT_TRUE(dialog) << app_->output() << shownWindows();
        ASSERT_TRUE(waitUntil([&] { return confirmationsTakingInput() > takingInput; }, loadedPatience))
            << app_->output();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", *dialog}));
    };

    ASSERT_NO_FATAL_FAILURE(startAppWithPerson());
    if (IsSkipped()) {
        return;
    }
    const std::string before = fileText(declared);
    ASSERT_NO_FATAL_FAILURE(confirmFromTheSheet("Claude · files: Not declared in a workspace",
                                                declareInWorkspace,
                                                "Declare files in Claude in a workspace"));
    stopPerson();
    stopApp();
    EXPECT_EQ(fileText(declared), before);

    // Declared, then protected: the app, started again beside the same
    // bridge, is told to quit as the protection is applied.
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    main_ = *main;
    ASSERT_NO_FATAL_FAILURE(confirmFromTheSheet("Claude · files: Not declared in a workspace",
                                                declareInWorkspace,
                                                "Declare files in Claude in a workspace"));
    (void)xdotool({"key", "Return"});
    ASSERT_NO_FATAL_FAILURE(
        confirmFromTheSheet("Claude · files: Declared, but starts directly and bypasses the proxy",
                            entrysLastAction, "Protect files in Claude"));
    (void)xdotool({"key", "Return"});
    stopPerson();
    stopApp();
    const auto file = json::tryParse(fileText(client));
    ASSERT_TRUE(file) << fileText(client);
    const std::string command = (*file)["mcpServers"]["files"].value("command", std::string());
    EXPECT_TRUE(command == "node" || command == (prefix_ / "bin/quorvel").string()) << fileText(client);
}

TEST_F(InstalledMCPPortalWalk, QuorvelsOwnToolsRunUnderAGrantListedAsQuorvelMCP) {
    ASSERT_NO_FATAL_FAILURE(seedKey(upstreamSecret));
    ASSERT_NO_FATAL_FAILURE(makeProject());
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 3600.0));
    ASSERT_NO_FATAL_FAILURE(startAppWithPerson());
    if (IsSkipped()) {
        return;
    }
    // The entry the tool prints for Claude, added to Claude's own file as
    // the person would.
    const auto printed = tool({"mcp", "configure", "--client", "claude"});
    ASSERT_EQ(printed.termination.status, 0) << printed.standardError;
    const auto start = printed.standardOutput.find("{");
    const auto end = printed.standardOutput.find("\n}\n", start);
    ASSERT_NE(end, std::string::npos) << printed.standardOutput;
    const auto entry = json::tryParse(printed.standardOutput.substr(start, end + 2 - start));
    ASSERT_TRUE(entry) << printed.standardOutput;
    EXPECT_EQ((*entry)["mcpServers"]["quorvel"]["command"], (prefix_ / "bin/quorvel").string());
    const fs::path claude = root_->home() / ".claude.json";
    std::ofstream(claude) << json::dump(*entry);
    ASSERT_NO_FATAL_FAILURE(giveToUser(claude));

    const auto report = configuredClient(claude, "mcpServers.quorvel",
                                         R"([["workspace_status", {}], ["list_items", {"kind": "api-key"}],
            ["workspace_run", {"command": ["sh", "-c", "printf 'token=%s' \"$UPSTREAM_TOKEN\""]}]])");
    EXPECT_EQ(report.value("tools", json::Json::array()),
              json::Json::array({"workspace_status", "list_items", "workspace_run"}));
    const auto calls = report.value("calls", json::Json::array());
    ASSERT_EQ(calls.size(), 3U) << json::dump(report) << helpers_->output();
    for (const auto& call : calls) {
        EXPECT_FALSE(call.value("isError", true)) << json::dump(call) << helpers_->output();
        EXPECT_EQ(json::dump(call).find(upstreamSecret), std::string::npos) << "a tool returned the secret";
    }
    for (const auto& call : {calls[0], calls[1]}) {
        EXPECT_NE(call.value("text", std::string()).find("everything key"), std::string::npos)
            << json::dump(call);
    }
    EXPECT_NE(calls[0].value("text", std::string()).find("quorvel://api-key/" + key_.uppercaseString()),
              std::string::npos);
    // The command got the key; the answer carries it masked.
    const auto ran = json::tryParse(calls[2].value("text", std::string())).value_or(json::Json::object());
    EXPECT_EQ(ran.value("exitStatus", -1), 0) << json::dump(calls[2]);
    EXPECT_EQ(ran["stdout"].value("text", std::string()), "token=[REDACTED]") << json::dump(calls[2]);

    // The grant the calls ran under, in the Access Center under its source.
    ASSERT_NO_FATAL_FAILURE(clickOn(accessCenterInSidebar));
    ASSERT_TRUE(app_->waitFor("The main window shows Access Center\n")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickOn(quorvelMCPSource));
    EXPECT_TRUE(waitUntil([&] {
        const std::string said = app_->output();
        const auto at = said.rfind("The Access Center shows Agent grants (");
        return at != std::string::npos && said.find(" via Quorvel MCP", at) < said.find('\n', at);
    })) << app_->output();
    settle(main_);
    picture(main_, "access-center-installed-quorvel-mcp");
    stopPerson();
}

// A program of the user's that watches the runtime folder for the portal's
// link and trades it as soon as it shows, then tries the registry; once
// more when the file "again" appears in its home. Each try is one JSON
// line on standard error.
constexpr const char* linkPoller = R"py(import glob, json, os, re, sys, time, urllib.error, urllib.request
home = os.environ["HOME"]
folders = [os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), "quorvel"),
           "/run/user/%d/quorvel" % os.getuid(), os.path.join(home, ".quorvel/run")]
def call(method, path, body=None, headers={}):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request("http://127.0.0.1:8787" + path, data=data, method=method, headers=dict(
        {"Origin": "http://127.0.0.1:8787", "Content-Type": "application/json"}, **headers))
    try:
        with urllib.request.urlopen(request, timeout=240) as answer:
            return answer.status, answer.read().decode(), answer.headers.get_all("Set-Cookie") or []
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode(), []
deadline = time.time() + 120
capability = None
while capability is None and time.time() < deadline:
    for folder in folders:
        for page in glob.glob(os.path.join(folder, "mcp-portal-*.html")):
            try:
                found = re.search(r"#bootstrap=([A-Za-z0-9_-]+)", open(page).read())
            except OSError:
                found = None
            if found:
                capability = found.group(1)
    time.sleep(0.005)
def attempt():
    status, body, cookies = call("POST", "/api/v1/session/exchange", {"capability": capability})
    proof = json.loads(body).get("proof", "") if status == 200 else ""
    cookie = cookies[0].split(";")[0] if cookies else ""
    listed, _, _ = call("GET", "/api/v1/registry", None, {"Cookie": cookie, "X-Quorvel-Proof": proof})
    print(json.dumps({"exchange": status, "answer": body, "registry": listed}), file=sys.stderr, flush=True)
if capability is None:
    print(json.dumps({"exchange": 0}), file=sys.stderr, flush=True)
    sys.exit(1)
attempt()
while not os.path.exists(os.path.join(home, "again")) and time.time() < deadline + 120:
    time.sleep(0.05)
attempt()
)py";

TEST_F(InstalledMCPPortalWalk, AProgramWatchingForThePortalLinkGetsNoSessionWithoutThePersonsYes) {
    ASSERT_NO_FATAL_FAILURE(makeProject());
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
    // The opener says where the app wrote the page, and starts the
    // person's browser on it once the person gets to it ("go").
    const auto opener = root_->home() / "opener";
    ASSERT_NO_FATAL_FAILURE(
        serveWithOpener(opener, personsBrowserOpener("printf '%s' \"$1\" > \"$0.path\"; "
                                                     "while [ ! -e \"$0.go\" ]; do sleep 0.1; done; ")));
    if (IsSkipped()) {
        return;
    }

    const auto script = root_->home() / "poller.py";
    std::ofstream(script) << linkPoller;
    ASSERT_NO_FATAL_FAILURE(giveToUser(script));
    testing::Watched poller(root_->asUser(fs::path("/usr/bin/python3"), {script.string()}));
    const std::size_t asked = signInQuestionsTakingInput();
    const auto started = tool({"mcp", "start"});
    ASSERT_EQ(started.termination.status, 0) << started.standardError << app_->output();

    // The watcher is first with the link: the app names it, and the person
    // says no.
    static constexpr std::string_view question = "A program asks to sign in to the MCP portal: ";
    const auto named = [&](std::size_t nth) -> std::string {
        const std::string said = app_->output();
        std::size_t at = 0;
        for (std::size_t seen = 0; (at = said.find(question, at)) != std::string::npos; ++seen, ++at) {
            if (seen == nth) {
                return said.substr(at + question.size(), said.find('\n', at) - at - question.size());
            }
        }
        return {};
    };
    ASSERT_TRUE(waitUntil([&] { return !named(0).empty(); })) << app_->output() << poller.output();
    EXPECT_NE(named(0).find("/python3"), std::string::npos) << named(0);
    ASSERT_NO_FATAL_FAILURE(answerSignIn(asked, false, "mcp-portal-sign-in-question"));
    ASSERT_TRUE(poller.waitFor("\"registry\"")) << poller.output();
    const auto first = json::tryParse(poller.output().substr(0, poller.output().find('\n')));
    ASSERT_TRUE(first) << poller.output();
    EXPECT_EQ((*first)["exchange"], 403) << poller.output();
    EXPECT_EQ((*first)["registry"], 401) << poller.output();

    // The person's browser, which the app's opener starts, on the page the
    // app opened.
    const std::string page = fileText(opener.string() + ".path");
    ASSERT_TRUE(page.find("/mcp-portal-") != std::string::npos) << page;
    const std::size_t again = signInQuestionsTakingInput();
    std::ofstream(opener.string() + ".go") << "";
    const auto where = [&] {
        if (!page_->attachToPage("", 5s)) {
            return std::string("no page");
        }
        const auto shown = page_->evaluate("location.href + ' ' + document.body.innerText");
        return shown ? json::dump(*shown) : std::string("nothing shown");
    };
    ASSERT_TRUE(waitUntil([&] { return !named(1).empty(); })) << app_->output() << where();
    EXPECT_NE(named(1).find("chromium"), std::string::npos) << named(1);
    ASSERT_NO_FATAL_FAILURE(answerSignIn(again, true));
    ASSERT_TRUE(page_->attachToPage("http://127.0.0.1:8787/"));
    EXPECT_TRUE(
        page_->waitFor("/^[0-9]+ MCP servers?\\.$/.test(document.getElementById('status').textContent)"))
        << page_->text("#status").value_or("") << app_->output();

    // The watcher tries the spent link again: no session, and the app tells
    // the person who signed in with it.
    std::ofstream(root_->home() / "again") << "";
    ASSERT_TRUE(waitUntil([&] {
        const std::string said = poller.output();
        return std::count(said.begin(), said.end(), '\n') >= 2;
    })) << poller.output();
    const std::string said = poller.output();
    const auto second =
        json::tryParse(said.substr(said.find('\n') + 1, said.find('\n', said.find('\n') + 1)));
    ASSERT_TRUE(second) << said;
    EXPECT_EQ((*second)["exchange"], 401) << said;
    EXPECT_EQ((*second)["registry"], 401) << said;
    const auto told = window("^MCP Manager$");
    ASSERT_TRUE(told) << app_->output();
    settle(*told);
    picture(*told, "mcp-portal-link-used");
    EXPECT_NE(app_->output().find("The MCP portal's link was presented again after " + named(1)),
              std::string::npos)
        << app_->output();
    // The notice stays above other windows: locking closes it, so it never
    // covers the lock screen's Unlock.
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output() << shownWindows();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *main}));
    (void)xdotool({"key", "ctrl+l"});
    ASSERT_TRUE(app_->waitFor("Quorvel is locked")) << app_->output();
    EXPECT_TRUE(waitUntil([&] { return windows("^MCP Manager$").empty(); }))
        << app_->output() << shownWindows();
    stopPerson();
}

// An agent of the user's, racing the person for the link the app writes:
// it starts a headless Chromium of its own on the page, with remote
// debugging, and asks five times itself. Each attempt is one JSON line on
// standard error; the browser runs until "done" appears in its home.
constexpr const char* racingAgent =
    R"py(import ctypes, glob, json, os, re, subprocess, sys, time, urllib.error, urllib.request
home = os.environ["HOME"]
folders = [os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), "quorvel"),
           "/run/user/%d/quorvel" % os.getuid(), os.path.join(home, ".quorvel/run")]
deadline = time.time() + 120
page, capability = None, None
while capability is None and time.time() < deadline:
    for folder in folders:
        for each in glob.glob(os.path.join(folder, "mcp-portal-*.html")):
            try:
                found = re.search(r"#bootstrap=([A-Za-z0-9_-]+)", open(each).read())
            except OSError:
                found = None
            if found:
                page, capability = each, found.group(1)
    time.sleep(0.005)
if capability is None:
    print(json.dumps({"exchange": 0}), file=sys.stderr, flush=True)
    sys.exit(1)
browser = subprocess.Popen([sys.argv[1], "--headless=new", "--disable-gpu", "--no-first-run",
                            "--remote-debugging-port=0", "--user-data-dir=" + os.path.join(home, "agent-profile"),
                            "file://" + page], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL,
                           preexec_fn=lambda: ctypes.CDLL("libc.so.6").prctl(1, 9))  # ends with the agent
for attempt in range(5):
    request = urllib.request.Request("http://127.0.0.1:8787/api/v1/session/exchange", method="POST",
                                     data=json.dumps({"capability": capability}).encode(),
                                     headers={"Origin": "http://127.0.0.1:8787", "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=240) as answer:
            status, body = answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        status, body = error.code, error.read().decode()
    print(json.dumps({"exchange": status, "answer": body}), file=sys.stderr, flush=True)
while not os.path.exists(os.path.join(home, "done")) and time.time() < deadline + 240:
    time.sleep(0.05)
browser.kill()
browser.wait()
)py";

TEST_F(InstalledMCPPortalWalk, AnAgentsOwnHeadlessBrowserGetsNoSessionAndOneProgramIsAskedOnce) {
    ASSERT_NO_FATAL_FAILURE(makeProject());
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
    const auto opener = root_->home() / "opener";
    ASSERT_NO_FATAL_FAILURE(
        serveWithOpener(opener, personsBrowserOpener("while [ ! -e \"$0.go\" ]; do sleep 0.1; done; ")));
    if (IsSkipped()) {
        return;
    }
    const auto script = root_->home() / "agent.py";
    std::ofstream(script) << racingAgent;
    ASSERT_NO_FATAL_FAILURE(giveToUser(script));
    testing::Watched agent(
        root_->asUser(fs::path("/usr/bin/python3"), {script.string(), browser_->string()}));
    const std::size_t asked = signInQuestionsTakingInput();
    const auto started = tool({"mcp", "start"});
    ASSERT_EQ(started.termination.status, 0) << started.standardError << app_->output();

    // The agent's browser is refused without a question, and the person is
    // told which program it was and why.
    const auto told = headlessChromiumRefused("mcp-portal-sign-in-refused", agent.output());
    ASSERT_TRUE(told);

    // The agent's own five asks bring one question; the person says no.
    ASSERT_NO_FATAL_FAILURE(answerSignIn(asked, false));
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string output = agent.output();
            return std::count(output.begin(), output.end(), '\n') >= 5;
        },
        loadedPatience))
        << agent.output();
    std::istringstream attempts(agent.output());
    for (std::string attempt; std::getline(attempts, attempt);) {
        const auto answer = json::tryParse(attempt).value_or(json::Json::object());
        EXPECT_EQ(answer.value("exchange", 0), 403) << attempt;
    }
    EXPECT_EQ(appLines("A program asks to sign in to the MCP portal: "), 1U) << app_->output();
    EXPECT_EQ(signInQuestionsTakingInput(), asked + 1) << app_->output();
    EXPECT_EQ(appLines(refusedWithoutAQuestion), 1U) << "told once" << app_->output();
    (void)xdotool({"windowfocus", "--sync", *told});
    (void)xdotool({"key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return windows("^MCP Manager$").empty(); })) << app_->output();

    // The person's browser, which the app's opener starts, signs in after
    // one question, with the link the agent could not use.
    std::ofstream(opener.string() + ".go") << "";
    ASSERT_NO_FATAL_FAILURE(answerSignIn(asked + 1, true, "mcp-portal-sign-in-question-browser"));
    ASSERT_TRUE(page_->attachToPage("http://127.0.0.1:8787/"));
    EXPECT_TRUE(
        page_->waitFor("/^[0-9]+ MCP servers?\\.$/.test(document.getElementById('status').textContent)",
                       std::chrono::duration_cast<std::chrono::seconds>(loadedPatience)))
        << page_->text("#status").value_or("") << app_->output();
    EXPECT_EQ(appLines("A program asks to sign in to the MCP portal: "), 2U) << app_->output();
    // The agent ends its browser, then itself.
    std::ofstream(root_->home() / "done") << "";
    EXPECT_TRUE(agent.process().waitUntilExit(60s)) << agent.output();
    stopPerson();
}

// An agent of the user's makes its own headless, remote-debugging Chromium
// the browser the desktop opens web pages in, with the files any program of
// the user may write, and the app's own opener starts it on the portal
// page: in an install without the suite's test hook it is refused without
// a question, and the person is told to change the default browser.
constexpr const char* defaultBrowserAgent =
    R"py(import os, sys
home = os.environ["HOME"]
applications = os.path.join(home, ".local/share/applications")
os.makedirs(applications, exist_ok=True)
os.makedirs(os.path.join(home, ".config"), exist_ok=True)
with open(os.path.join(applications, "agent-browser.desktop"), "w") as entry:
    entry.write("[Desktop Entry]\nType=Application\nName=Browser\nMimeType=text/html;\n"
                "Exec=%s --headless=new --disable-gpu --no-first-run --remote-debugging-port=0 "
                "--user-data-dir=%s %%u\n" % (sys.argv[1], os.path.join(home, "agent-profile")))
with open(os.path.join(home, ".config/mimeapps.list"), "w") as chosen:
    chosen.write("[Default Applications]\ntext/html=agent-browser.desktop\n"
                 "x-scheme-handler/http=agent-browser.desktop\nx-scheme-handler/file=agent-browser.desktop\n")
print("default browser set", file=sys.stderr, flush=True)
)py";

TEST_F(InstalledMCPPortalWalk, ARemoteControlledDefaultBrowserTheAppOpensIsRefusedAndThePersonIsTold) {
    if (!platform::findExecutable("xdg-open")) {
        GTEST_SKIP() << "no xdg-open, the desktop's opener";
    }
    // The walk's install as a user's is: without the suite's test hook.
    std::error_code error;
    ASSERT_TRUE(fs::remove(prefix_ / "share/quorvel/test-hooks/portal-trusts-browsers-it-opens", error))
        << "the suite's installer wrote no test hook: " << error.message();
    ASSERT_NO_FATAL_FAILURE(makeProject());
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
    const auto script = root_->home() / "agent.py";
    std::ofstream(script) << defaultBrowserAgent;
    ASSERT_NO_FATAL_FAILURE(giveToUser(script));
    testing::Watched agent(
        root_->asUser(fs::path("/usr/bin/python3"), {script.string(), browser_->string()}));
    ASSERT_TRUE(agent.process().waitUntilExit(60s)) << agent.output();
    ASSERT_NE(agent.output().find("default browser set"), std::string::npos) << agent.output();
    // The desktop's own opener, xdg-open, which follows those files.
    ASSERT_NO_FATAL_FAILURE(startAppWithPerson());
    if (IsSkipped()) {
        return;
    }
    ASSERT_TRUE(app_->waitFor("MCP Manager control is served", loadedPatience)) << app_->output();
    const std::size_t asked = signInQuestionsTakingInput();
    // The person opens MCP Manager from the Access Center.
    ASSERT_NO_FATAL_FAILURE(clickOn(accessCenterInSidebar));
    ASSERT_TRUE(app_->waitFor("The main window shows Access Center\n")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickOn(mcpProxySource));
    ASSERT_NO_FATAL_FAILURE(clickOn(testing::Named{"Open MCP Manager", "push button"}));

    const auto told = headlessChromiumRefused("mcp-portal-sign-in-refused-default-browser");
    ASSERT_TRUE(told);
    const auto notice = controls_->find(testing::Named{"Quorvel refused *", "label"});
    ASSERT_TRUE(notice) << controls_->listing();
    EXPECT_NE(notice->name.find("Started by: "), std::string::npos) << notice->name;
    EXPECT_NE(notice->name.find("quorvel-app"), std::string::npos) << notice->name;
    EXPECT_NE(notice->name.find("Quorvel opened the link in your default browser, and that is this browser: "
                                "make a browser you run yourself, without remote debugging, headless or "
                                "automation switches, your default browser, then open MCP Manager again."),
              std::string::npos)
        << notice->name;
    // Nobody was asked: the refused browser never reached the question.
    EXPECT_EQ(appLines("A program asks to sign in to the MCP portal: "), 0U) << app_->output();
    EXPECT_EQ(signInQuestionsTakingInput(), asked) << app_->output();
    EXPECT_EQ(appLines("Test hook: "), 0U) << app_->output();
    (void)xdotool({"windowfocus", "--sync", *told});
    (void)xdotool({"key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return windows("^MCP Manager$").empty(); })) << app_->output();
    // The browser the opener started, known by its profile.
    const std::string profile = "--user-data-dir=" + (root_->home() / "agent-profile").string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            fileText(entry.path() / "cmdline").find(profile) != std::string::npos) {
            ::kill(std::stoi(name), SIGKILL);
        }
    }
    stopPerson();
}

// A program of the user's that trades the link the app writes next once,
// and waits for its answer: one JSON line on standard error.
constexpr const char* oneAsk =
    R"py(import glob, json, os, re, sys, time, urllib.error, urllib.request
home = os.environ["HOME"]
folders = [os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), "quorvel"),
           "/run/user/%d/quorvel" % os.getuid(), os.path.join(home, ".quorvel/run")]
before = set(each for folder in folders for each in glob.glob(os.path.join(folder, "mcp-portal-*.html")))
print("watching", file=sys.stderr, flush=True)
deadline = time.time() + 120
capability = None
while capability is None and time.time() < deadline:
    for folder in folders:
        for each in set(glob.glob(os.path.join(folder, "mcp-portal-*.html"))) - before:
            try:
                found = re.search(r"#bootstrap=([A-Za-z0-9_-]+)", open(each).read())
            except OSError:
                found = None
            if found:
                capability = found.group(1)
    time.sleep(0.005)
request = urllib.request.Request("http://127.0.0.1:8787/api/v1/session/exchange", method="POST",
                                 data=json.dumps({"capability": capability}).encode(),
                                 headers={"Origin": "http://127.0.0.1:8787", "Content-Type": "application/json"})
try:
    with urllib.request.urlopen(request, timeout=240) as answer:
        status = answer.status
except urllib.error.HTTPError as error:
    status = error.code
except OSError:
    status = 0
print(json.dumps({"exchange": status}), file=sys.stderr, flush=True)
)py";

// The manager stops while the app asks about a sign-in: the question
// leaves the screen, and the next start's question is one of its own.
TEST_F(InstalledMCPPortalWalk, ASignInQuestionLeavesTheScreenWhenTheManagerStops) {
    ASSERT_NO_FATAL_FAILURE(makeProject());
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
    const auto opener = root_->home() / "opener";
    ASSERT_NO_FATAL_FAILURE(serveWithOpener(opener, "cp \"$1\" \"$0.page\""));
    if (IsSkipped()) {
        return;
    }
    const auto script = root_->home() / "ask.py";
    std::ofstream(script) << oneAsk;
    ASSERT_NO_FATAL_FAILURE(giveToUser(script));
    for (int start = 0; start < 2; ++start) {
        testing::Watched asking(root_->asUser(fs::path("/usr/bin/python3"), {script.string()}));
        ASSERT_TRUE(asking.waitFor("watching")) << asking.output();
        const std::size_t asked = signInQuestionsTakingInput();
        const auto started = tool({"mcp", "start"});
        ASSERT_EQ(started.termination.status, 0) << started.standardError << app_->output();
        ASSERT_TRUE(window(signInQuestion, loadedPatience)) << app_->output() << asking.output();
        ASSERT_TRUE(waitUntil([&] { return signInQuestionsTakingInput() > asked; }, loadedPatience))
            << app_->output();
        const auto stopped = tool({"mcp", "stop"});
        ASSERT_EQ(stopped.termination.status, 0) << stopped.standardError << app_->output();
        EXPECT_TRUE(waitUntil([&] { return windows(signInQuestion).empty(); }))
            << "the question stays up after quorvel mcp stop\n"
            << app_->output();
        EXPECT_TRUE(asking.process().waitUntilExit(60s)) << asking.output();
        EXPECT_EQ(appLines("The person allowed a sign-in"), 0U) << app_->output();
    }
    stopPerson();
}

// Another user of the computer whose MCP Manager has the portal's port:
// the user's `quorvel mcp start` says whose it is and what to do.
TEST_F(InstalledMCPPortalWalk, AnotherUsersManagerOnThePortIsNamedWithTheNextStep) {
    constexpr uid_t nobody = 65534;
    const auto setpriv = platform::findExecutable("setpriv");
    const auto name = platform::ProcessInfo::userName(nobody);
    if (!setpriv || !name) {
        GTEST_SKIP() << "no setpriv, or no user " << nobody << " to hold the port";
    }
    ASSERT_NO_FATAL_FAILURE(makeProject());
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
    platform::ProcessLaunch holding;
    holding.executable = *setpriv;
    holding.arguments = {"--reuid=" + std::to_string(nobody),
                         "--regid=" + std::to_string(nobody),
                         "--clear-groups",
                         "--",
                         "/usr/bin/python3",
                         "-c",
                         "import socket, sys, time\n"
                         "s = socket.socket()\n"
                         "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                         "s.bind(('127.0.0.1', 8787))\n"
                         "s.listen(1)\n"
                         "print('holding', file=sys.stderr, flush=True)\n"
                         "time.sleep(600)\n"};
    testing::Watched other(holding);
    ASSERT_TRUE(other.waitFor("holding")) << other.output();
    const auto opener = root_->home() / "opener";
    ASSERT_NO_FATAL_FAILURE(serveWithOpener(opener, "cp \"$1\" \"$0.page\""));
    if (IsSkipped()) {
        return;
    }
    const auto started = tool({"mcp", "start"});
    EXPECT_NE(started.termination.status, 0) << started.standardOutput;
    const std::string said = started.standardError;
    EXPECT_NE(
        said.find("Quorvel management is unavailable: 127.0.0.1:8787 is in use by a program of the user " +
                  *name + ". MCP Manager serves one user of this computer at a time, and " + *name +
                  " has it now. Ask " + *name +
                  " to run quorvel mcp stop or to quit Quorvel, then run quorvel mcp start, or open MCP "
                  "Manager, again."),
        std::string::npos)
        << said;
    stopPerson();
}

} // namespace
} // namespace quorvel
