/*
 * Import sessions are driven here from the helper process up to the wizard's texts. The process
 * tests write a shell script, start it through the model and pump the executor by hand, since the
 * helper's lines and its end reach the model only while pending work is run. The other tests start
 * no working helper: they decode or build a preview event and apply it under the current session
 * id, then check choices, matching, row presentation and wording. The executor is created before
 * the models that refer to it and must outlive them.
 */
#include "KeysteadUI/VaultImport/Models/VaultImportConflict.hpp"
#include "KeysteadUI/VaultImport/Models/VaultImportViewModel.hpp"
#include "KeysteadUI/VaultImport/Models/VaultImportWizard.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Phase = VaultImportViewModel::Phase;

// Helpers are small shell scripts: a real child with real pipes, saying
// exactly what a case needs, with the line it is sent kept in a file.
class ScriptedHelper {
public:
    // The generated script first stores the path of the received file in a variable that the body
    // can use, then writes its arguments to a file, one per line, and then runs the body. HOME
    // must be set, as the folders are made under it.
    explicit ScriptedHelper(const std::string& body) {
        // The counter gives each helper of this process its own folder, so two helpers in one test
        // do not overwrite each other's files.
        folder_ = fs::path(std::getenv("HOME")) / ("helper-" + std::to_string(counter_++));
        fs::create_directories(folder_);
        path_ = folder_ / "quorvel";
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete on disk before it is made executable and started.
        std::ofstream(path_) << "#!/bin/sh\nreceived=\"" << (folder_ / "received").string() << "\"\n"
                             << "printf '%s\\n' \"$@\" > \"" << (folder_ / "arguments").string() << "\"\n"
                             << body << "\n";
        ::chmod(path_.c_str(), 0700);
    }
    const fs::path& path() const noexcept { return path_; }
    // A file that was never written reads as an empty string, which lets a test check that nothing
    // was sent.
    std::string received() const { return read(folder_ / "received"); }
    std::string arguments() const { return read(folder_ / "arguments"); }

private:
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static inline int counter_ = 0;
    fs::path folder_;
    fs::path path_;
};

// A preview of rows a (password, /p/.env), b (no category, /p/.env) and
// c (API key, /q/.env).
constexpr const char* kPreview =
    R"({"kind":"preview","items":[)"
    R"({"id":"a","name":"DB_PASSWORD","source":"/p/.env","kind":"Password","change":"Replace with a lookup","category":"password","changesByCategory":["apiKey","Store as API key"]},)"
    R"({"id":"b","name":"PORT","source":"/p/.env","kind":"Value","change":"Keep"},)"
    R"({"id":"c","name":"API_TOKEN","source":"/q/.env","kind":"API key","change":"Replace","category":"apiKey"}],"message":"Found 3 items"})";

// Builds the shell command that prints one line with its line feed. The text goes in as an
// argument of '%s', so percent signs and backslashes in it are not interpreted.
std::string echoLine(const std::string& line) {
    std::string quoted;
    for (const char c : line) {
        // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
        // escaped quote and opens the string again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return "printf '%s\\n' '" + quoted + "'";
}

// Whether the process runs: neither gone nor a zombie.
bool alive(int pid) {
    // A process reaped between the open and the read fails the read with
    // ESRCH, which the stream library throws as an exception.
    std::string text;
    try {
        // When the process is gone the file cannot be opened, the text stays empty, and the search
        // below finds no parenthesis.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false;
    }
    // The command name stands in parentheses and may contain one itself, so the last one marks its
    // end. In "12 (sh) S 1" the text from there is ") S", a running process; ") Z" is a zombie,
    // which has ended and just waits to be reaped.
    const auto end = text.rfind(')');
    return end != std::string::npos && text.compare(end, 3, ") Z") != 0;
}

// Runs a model against real child processes. Nothing reaches the model between calls to the
// executor, so a test decides when events are delivered.
class VaultImportSessionProcesses : public ::testing::Test {
protected:
    template <class Predicate>
    bool pumpUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // The steady clock keeps the deadline right when the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Pending work is run before the condition is tested, so a condition made true by that
            // work is seen in the same round. The short sleep below keeps the loop from spinning.
            executor.runPending();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One last look after the deadline, for a condition that became true during the final
        // sleep.
        return done();
    }
    void start(const ScriptedHelper& helper, VaultImportMode mode = VaultImportMode::scrape) {
        model.start(mode, "/p", "", false, false, helper.path());
    }
    // Waits for the helper's end to reach the model.
    bool ended() {
        // Covers the exit as well as the output: a session can reach its last phase before the end
        // of the process has been delivered.
        return pumpUntil([&] { return !model.isSessionRunning(); });
    }

    // Declared before the model, which keeps using it, and therefore destroyed after it.
    platform::MainExecutor executor;
    VaultImportViewModel model{executor};
};

TEST_F(VaultImportSessionProcesses, APreviewSelectsEveryRowAndTakesTheProposedCategories) {
    // The script prints the preview, blocks until a line arrives on its input, keeps that line in
    // the received file and only then reports completion. The file is thus complete once the
    // finished phase is seen.
    ScriptedHelper helper(echoLine(kPreview) +
                          "\nread selection\nprintf '%s\\n' \"$selection\" > \"$received\"\n" +
                          echoLine(R"({"kind":"complete","items":[],"message":"Saved 2 items"})"));
    // Set before the start on purpose: the selection read back below must still say false, so
    // starting a session does not turn the switch on again.
    model.setReplaceOriginals(false);
    start(helper);
    // Nothing has been pumped yet, so this is the phase that start itself sets.
    EXPECT_EQ(model.phase(), Phase::scanning);
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == Phase::preview; }));
    EXPECT_EQ(model.message(), "Found 3 items");
    EXPECT_EQ(model.selectedIDs(), (std::set<std::string>{"a", "b", "c"}));
    // Row b came without a category and has no entry in the map, rather than an entry with some
    // default.
    EXPECT_EQ(model.categories(),
              (std::map<std::string, VaultImportCategory>{{"a", VaultImportCategory::password},
                                                          {"c", VaultImportCategory::apiKey}}));
    // Rows a and b share a file, which is listed once.
    EXPECT_EQ(model.sources(), (std::vector<std::string>{"/p/.env", "/q/.env"}));

    // Chosen c then a, b left out, one target and one environment.
    model.setRowSelected("b", false);
    // The two names are one tag after trimming and folding case, and the first spelling stays.
    // Only row c belongs to this file.
    model.setFileEnvironments({" Prod ", "prod"}, "/q/.env");
    const auto target = *platform::Uuid::parse("00000000-0000-4000-8000-0000000000AA");
    model.setOverwriteTarget(target, "a");
    model.submitSelection();
    // Saving begins at once, before the helper has answered.
    EXPECT_EQ(model.phase(), Phase::saving);
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == Phase::finished; }));
    EXPECT_EQ(model.message(), "Saved 2 items");
    // The exit that follows a completion event is delivered too, and must not turn the finished
    // phase into a failure.
    ASSERT_TRUE(ended());
    EXPECT_EQ(model.phase(), Phase::finished);

    // Cuts off the line feed that printf added, because decodeLine takes the line without it. If
    // the file were empty, the length would wrap around, substr would still return an empty
    // string, and the assertion below would report it.
    const auto sent =
        VaultImportSelection::decodeLine(helper.received().substr(0, helper.received().size() - 1));
    ASSERT_TRUE(sent);
    // Row b was deselected, so it is missing from the ids here and from each map below.
    EXPECT_EQ(sent->ids, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(sent->categories,
              (std::map<std::string, VaultImportCategory>{{"a", VaultImportCategory::password},
                                                          {"c", VaultImportCategory::apiKey}}));
    EXPECT_FALSE(sent->replaceOriginals);
    EXPECT_EQ(sent->overwriteItemIDs, (std::map<std::string, platform::Uuid>{{"a", target}}));
    // Both sent rows have an entry; an empty list tells the helper that row a stays in the default
    // environment.
    EXPECT_EQ(sent->environments,
              (std::map<std::string, std::vector<std::string>>{{"a", {}}, {"c", {"Prod"}}}));
    // The empty folder text and the two false switches passed by start add no arguments at all.
    EXPECT_EQ(helper.arguments(), "vault-import-session\n--mode\nscrape\n--path\n/p\n");
}

TEST_F(VaultImportSessionProcesses, LinesAreAppliedWhenTheirLineFeedArrivesAndInOrder) {
    const std::string preview = kPreview;
    // Cutting after 40 characters lands inside the first row, so neither half can be read as an
    // event. The text has no single quotes and can be put into the script as it is.
    const std::string half = preview.substr(0, 40);
    const std::string rest = preview.substr(40);
    // One event split over two writes, then two events in one write, then a
    // line without its line feed that must never count.
    ScriptedHelper helper(
        "printf '%s' '" + half + "'\nsleep 0.3\nprintf '%s\\n' '" + rest +
        "'\nsleep 0.3\nprintf 'not json\\n\\n{\"kind\":\"failed\",\"items\":[],\"message\":\"one\"}\\n"
        "{\"kind\":\"failed\",\"items\":[],\"message\":\"two\"}\\n'\n"
        "printf '{\"kind\":\"complete\",\"items\":[],\"message\":\"never\"}'\nsleep 0.2\nexit 0");
    std::vector<std::pair<Phase, std::string>> seen;
    // The flags tell what changed. Recording the phase and the message together shows that both
    // already belong to the same event when the callback runs.
    model.onChange = [&](unsigned changes) {
        if (changes & VaultImportViewModel::messageChanged) {
            seen.emplace_back(model.phase(), model.message());
        }
    };
    start(helper);
    // Reached once the second write has brought the rest of the line and its line feed; the half
    // line before it must not have failed the session.
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == Phase::preview; }));
    EXPECT_EQ(model.items().size(), 3u);
    ASSERT_TRUE(ended());
    // The helper's end after its failure event changes nothing.
    EXPECT_EQ(model.phase(), Phase::failed);
    // The line that is not JSON and the empty line are skipped, the two failures are applied in
    // order, and the completion without a line feed is dropped when the output ends.
    EXPECT_EQ(model.message(), "two");
    // The preview and both failures each report a message, so three entries are the least there
    // can be; the check also protects the index below.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[seen.size() - 2], std::make_pair(Phase::failed, std::string("one")));
}

TEST_F(VaultImportSessionProcesses, AHelperThatEndsEarlyFailsTheSessionSayingWhetherAnythingWasSaved) {
    struct Case {
        const char* what;
        std::string script;
        bool submits;
        std::string message;
    };
    // The ending depends on whether a selection was submitted. Before that nothing can have been
    // stored; afterwards the model cannot know how far the helper got, so it must not promise that
    // nothing was saved.
    const std::string unsaved = " No items were saved.";
    const std::string maybeSaved =
        " Review the vault before retrying; some items may already have been saved.";
    // Exit code 0 is a failure as well, since an end counts as success only after a completion
    // event. A signal is reported by its number in place of an exit code. Lines that are not
    // events, such as "{}", leave the session scanning.
    for (const auto& [what, script, submits, message] : {
             Case{"exit during the preview", echoLine(kPreview) + "\nexit 3", false,
                  "The import helper stopped unexpectedly (exit code 3). Reopen Quorvel and preview again." +
                      unsaved},
             Case{"a clean exit during the preview", echoLine(kPreview) + "\nexit 0", false,
                  "The import helper stopped unexpectedly (exit code 0). Reopen Quorvel and preview again." +
                      unsaved},
             Case{"killed while scanning", "kill -9 $$", false,
                  "The import helper stopped unexpectedly (signal 9). Reopen Quorvel and preview again." +
                      unsaved},
             Case{"only lines that are not events", "echo scanning\necho '{}'\nexit 1", false,
                  "The import helper stopped unexpectedly (exit code 1). Reopen Quorvel and preview again." +
                      unsaved},
             Case{"exit while saving", echoLine(kPreview) + "\nread selection\nexit 4", true,
                  "The import helper stopped unexpectedly (exit code 4). Reopen Quorvel and preview again." +
                      maybeSaved},
         }) {
        SCOPED_TRACE(what);
        // The fixture's model is reused: each case waits for its helper to end, and the next start
        // opens a new session from the failed phase.
        ScriptedHelper helper(script);
        start(helper);
        if (submits) {
            // A selection is accepted in the preview phase alone, so the submitting case has to
            // wait for it. The others go straight to the helper's end.
            ASSERT_TRUE(pumpUntil([&] { return model.phase() == Phase::preview; }));
            model.submitSelection();
        }
        ASSERT_TRUE(ended());
        EXPECT_EQ(model.phase(), Phase::failed);
        EXPECT_EQ(model.message(), message);
    }
}

TEST_F(VaultImportSessionProcesses, AReplacedSessionIsNeitherHeardNorItsEndSeen) {
    // The old helper speaks and exits after the second session has begun, giving the model both a
    // line and an exit code that it has to ignore.
    ScriptedHelper slow("sleep 0.4\n" + echoLine(R"({"kind":"failed","items":[],"message":"old"})") +
                        "\nexit 7");
    // Waiting for a selection keeps this helper alive, so the session is still running when that
    // is checked.
    ScriptedHelper current(echoLine(kPreview) + "\nread selection");
    start(slow);
    // Starting again is all it takes to replace a session; the test does not stop the first one
    // itself.
    start(current);
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == Phase::preview; }));
    // Long enough for the old helper's line and exit to have arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // The sleep ran no pending work, so whatever the old helper caused has piled up and is
    // delivered here in one go.
    executor.runPending();
    EXPECT_EQ(model.phase(), Phase::preview);
    EXPECT_EQ(model.message(), "Found 3 items");
    EXPECT_TRUE(model.isSessionRunning());

    // Closing the wizard stops the helper; its end reaches nobody.
    model.stopSession();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Delivers anything the stopped helper left behind. The phase stays at preview, because a stop
    // asked for by the user is not reported as a failure.
    executor.runPending();
    EXPECT_EQ(model.phase(), Phase::preview);
    EXPECT_FALSE(model.isSessionRunning());
}

TEST_F(VaultImportSessionProcesses, NothingIsSentOutsideAPreviewOrWithoutAChosenRow) {
    // At the end of its input read fails and the part after && is skipped, so the received file
    // comes into being only if a line was really sent.
    ScriptedHelper helper(echoLine(kPreview) +
                          "\nread selection && printf '%s\\n' \"$selection\" > \"$received\"");
    // With no session there is nothing to submit to, and the call must leave the setup phase
    // alone.
    model.submitSelection();
    EXPECT_EQ(model.phase(), Phase::setup);
    start(helper);
    model.submitSelection();
    EXPECT_EQ(model.phase(), Phase::scanning);
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == Phase::preview; }));
    // No source given means the rows of every file, so nothing is selected after this.
    model.setSelected(false, std::nullopt);
    model.submitSelection();
    EXPECT_EQ(model.phase(), Phase::preview);
    // An id that is not among the rows alone is no choice either.
    model.setRowSelected("zz", true);
    // The selection now holds an id without a row. What counts is the selected rows, not the size
    // of the set, so this submission is ignored too.
    model.submitSelection();
    EXPECT_EQ(model.phase(), Phase::preview);
    model.stopSession();
    // The file does not exist, which reads as an empty string.
    EXPECT_EQ(helper.received(), "");
}

TEST_F(VaultImportSessionProcesses, AHelperThatCannotStartOrReadsNothingFailsWithItsOwnMessage) {
    // The failure to launch is known before start returns, so the phase is checked without
    // pumping.
    model.start(VaultImportMode::ssh, "~/.ssh", "", false, false, "/nonexistent/quorvel");
    EXPECT_EQ(model.phase(), Phase::failed);
    EXPECT_EQ(model.message(), VaultImportViewModel::launchFailedMessage);

    // A helper that is gone before the selection is written: the app
    // neither dies of SIGPIPE nor waits.
    ScriptedHelper helper(echoLine(kPreview) + "\nexec 0<&-\nsleep 1");
    // The script closes its own input after the preview and then sleeps for a second. The process
    // is thus still alive when the selection is written, and it is the write that finds nobody
    // reading.
    start(helper);
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == Phase::preview; }));
    model.submitSelection();
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == Phase::failed; }));
    EXPECT_EQ(model.message(), VaultImportViewModel::sessionEndedMessage);
}

TEST_F(VaultImportSessionProcesses, AHelperThatIgnoresTheStopIsKilledWithItsChildren) {
    // The helper and its child ignore SIGTERM; both are gone soon after two
    // seconds, and nothing of theirs reaches the model.
    const fs::path pids = fs::path(std::getenv("HOME")) / "stubborn-pids";
    // An ignored signal stays ignored in child processes, so the sleep survives SIGTERM along with
    // its shell. The pids are written before the preview is printed, which means the file is ready
    // once that phase is reached.
    ScriptedHelper helper("trap '' TERM\nsleep 60 &\necho $$ $! > '" + pids.string() + "'\n" +
                          echoLine(kPreview) + "\nwait");
    start(helper);
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == Phase::preview && fs::exists(pids); }));
    // Zero is no valid pid here, so a file that could not be read is caught by the assertions
    // below and not mistaken for a process that is gone.
    int shell = 0;
    int child = 0;
    std::ifstream(pids) >> shell >> child;
    ASSERT_GT(shell, 0);
    ASSERT_GT(child, 0);
    model.stopSession();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // One second after the stop the helper has had its SIGTERM and ignored it; it is still alive
    // because the kill follows later.
    EXPECT_TRUE(alive(shell));
    // Both processes must go, which shows that the kill reaches the child and not just the shell.
    // Five seconds leave room for the remaining wait, and pumping goes on in case the executor has
    // work to do for it.
    EXPECT_TRUE(pumpUntil([&] { return !alive(shell) && !alive(child); }, std::chrono::seconds(5)));
    EXPECT_EQ(model.phase(), Phase::preview);
}

TEST(VaultImportSessionEnd, AnExecutorThatEndsWithAStubbornHelperRunningEndsItFirst) {
    // The app quitting mid-import: the helper ignores SIGTERM, and nothing
    // after the executor's end would ever kill it.
    const fs::path pids = fs::path(std::getenv("HOME")) / "quitting-pids";
    ScriptedHelper helper("trap '' TERM\necho $$ > '" + pids.string() + "'\n" + echoLine(kPreview) +
                          "\nsleep 60 & wait");
    // Held in optionals so that the test can end the model and the executor at chosen points and
    // look at the process afterwards.
    std::optional<platform::MainExecutor> executor(std::in_place);
    std::optional<VaultImportViewModel> model(std::in_place, *executor);
    model->start(VaultImportMode::scrape, "/p", "", false, false, helper.path());
    // Does the work of pumpUntil, which belongs to the fixture and its own executor.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         model->phase() != Phase::preview && std::chrono::steady_clock::now() < until;) {
        executor->runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(model->phase(), Phase::preview);
    int shell = 0;
    std::ifstream(pids) >> shell;
    ASSERT_GT(shell, 0);
    // The model goes first, as it refers to the executor.
    model.reset();
    executor.reset();
    // Checked at once, without waiting: the executor's destructor may not return before the
    // stubborn helper is dead.
    EXPECT_FALSE(alive(shell));
}

TEST_F(VaultImportSessionProcesses, AnEndlessLineStopsTheHelper) {
    // 17 MiB without a line feed.
    ScriptedHelper helper("head -c 17825792 /dev/zero | tr '\\0' 'x'\nsleep 30");
    start(helper);
    // The script would sleep for 30 seconds after its output, so an end within the 10 seconds
    // allowed here comes from the model stopping it.
    ASSERT_TRUE(ended());
    EXPECT_EQ(model.phase(), Phase::failed);
    // Signal 15 is SIGTERM, sent by the model itself. Unlike a stop asked for by the user, this
    // one is reported as a failure.
    EXPECT_EQ(
        model.message(),
        "The import helper stopped unexpectedly (signal 15). Reopen Quorvel and preview again. No items were "
        "saved.");
}

// The choices without a helper: a preview applied by hand.
class VaultImportChoices : public ::testing::Test {
protected:
    // Also called by hand inside tests, so it has to bring a used model back to the same three
    // rows before it applies the preview.
    void SetUp() override {
        model.reset();
        preview(*VaultImportEvent::decodeLine(kPreview));
    }
    // The session id is read at the moment of the call, so the event belongs to the session that
    // is current then, also after a reset.
    void preview(const VaultImportEvent& event) { model.apply(event, model.sessionID()); }
    // A row with fixed texts and no change texts by category, for tests that care about the id,
    // name, source and category alone.
    static VaultImportPreviewItem row(std::string id, std::string name, std::string source,
                                      std::optional<VaultImportCategory> category) {
        return {std::move(id), std::move(name), std::move(source), "Value",
                "Replace",     category,        std::nullopt};
    }

    platform::MainExecutor executor;
    VaultImportViewModel model{executor};
};

TEST_F(VaultImportChoices, EditsThatMoveARowDropItsOverwriteTarget) {
    const auto target = platform::Uuid::random();
    struct Case {
        const char* what;
        std::function<void(VaultImportViewModel&)> edit;
        bool keepsTarget;
    };
    // A target was chosen for a row with a given category and environment. An edit that changes
    // one of these, or takes the row out of the selection, makes the choice stale and drops it.
    // Edits to the other file, or selecting a row that is already selected, leave it in place.
    for (const auto& [what, edit, keepsTarget] : {
             Case{"deselecting the row", [](auto& m) { m.setRowSelected("a", false); }, false},
             Case{"deselecting its file", [](auto& m) { m.setSelected(false, "/p/.env"); }, false},
             Case{"deselecting another file", [](auto& m) { m.setSelected(false, "/q/.env"); }, true},
             Case{"another category", [](auto& m) { m.setCategory("a", VaultImportCategory::apiKey); },
                  false},
             Case{"an environment of its own", [](auto& m) { m.setEnvironmentOverride("a", {"Dev"}); },
                  false},
             Case{"its file's environment", [](auto& m) { m.setFileEnvironments({"Dev"}, "/p/.env"); },
                  false},
             Case{"another file's environment", [](auto& m) { m.setFileEnvironments({"Dev"}, "/q/.env"); },
                  true},
             Case{"selecting it again", [](auto& m) { m.setRowSelected("a", true); }, true},
         }) {
        SCOPED_TRACE(what);
        // Each case starts from a fresh preview, as the edits of the one before would otherwise
        // carry over.
        SetUp();
        model.setOverwriteTarget(target, "a");
        // Makes sure that the target was accepted; otherwise the cases that expect it to be gone
        // would pass without testing anything.
        ASSERT_EQ(model.overwriteItemIDs().size(), 1u);
        edit(model);
        EXPECT_EQ(model.overwriteItemIDs().contains("a"), keepsTarget);
    }

    // A file's environment leaves a row with its own environment alone.
    SetUp();
    // The order matters: giving the row its own environment drops a target, so the target is set
    // after it.
    model.setEnvironmentOverride("a", {"Dev"});
    model.setOverwriteTarget(target, "a");
    model.setFileEnvironments({"Prod"}, "/p/.env");
    EXPECT_TRUE(model.overwriteItemIDs().contains("a"));
    EXPECT_EQ(model.environments(*model.item("a")), std::vector<std::string>{"Dev"});
    // "Use File Environment" goes back to the file's, and drops the target.
    model.useFileEnvironment("a");
    // The file's environment was stored while the row still had its own, and applies as soon as
    // that is removed.
    EXPECT_EQ(model.environments(*model.item("a")), std::vector<std::string>{"Prod"});
    EXPECT_FALSE(model.overwriteItemIDs().contains("a"));
    // "All" among the names stores the catch-all alone, which every row of
    // the file then carries: every environment, not the default one only.
    model.setFileEnvironments({"Prod", "all"}, "/p/.env");
    EXPECT_EQ(model.fileEnvironments().at("/p/.env"), std::vector<std::string>{"All"});
    EXPECT_EQ(model.environments(*model.item("a")), std::vector<std::string>{"All"});
    // A row's own list is normalised like a file's: " all " is trimmed, recognised as the
    // catch-all, and Dev beside it is dropped.
    model.setEnvironmentOverride("a", {" all ", "Dev"});
    EXPECT_EQ(model.environmentOverrides().at("a"), std::vector<std::string>{"All"});
}

TEST_F(VaultImportChoices, OneExistingItemIsOverwrittenFromOneSelectedRowAtMost) {
    const auto target = platform::Uuid::random();
    model.setOverwriteTarget(target, "a");
    // The second argument names the row that is asking. For c the answer is a, which holds the
    // target; for a itself it is null, since a row does not stand in its own way.
    EXPECT_EQ(model.overwriteClaimant(target, "c"), model.item("a"));
    EXPECT_EQ(model.overwriteClaimant(target, "a"), nullptr);
    // The second claim is ignored and does not move the target: a keeps it.
    model.setOverwriteTarget(target, "c");
    EXPECT_FALSE(model.overwriteItemIDs().contains("c"));
    // Not for an unselected row or an unknown one; clearing always works.
    model.setRowSelected("b", false);
    model.setOverwriteTarget(platform::Uuid::random(), "b");
    model.setOverwriteTarget(platform::Uuid::random(), "zz");
    // The one entry is still a's; neither the unselected row nor the unknown id got in.
    EXPECT_EQ(model.overwriteItemIDs().size(), 1u);
    model.setOverwriteTarget(std::nullopt, "a");
    EXPECT_TRUE(model.overwriteItemIDs().empty());
    // Deselecting the claimant frees the target.
    model.setOverwriteTarget(target, "a");
    model.setRowSelected("a", false);
    // Works now, although the same call was refused above, because deselecting a gave up its
    // claim.
    model.setOverwriteTarget(target, "c");
    EXPECT_EQ(model.overwriteItemIDs().at("c"), target);
}

TEST_F(VaultImportChoices, ALaterPreviewKeepsTheChoicesButNotTheSelection) {
    const auto target = platform::Uuid::random();
    model.setFileEnvironments({"Dev"}, "/p/.env");
    model.setOverwriteTarget(target, "a");
    // The preview proposed an API key for c, so this choice can be told apart from the proposal
    // when the preview comes again.
    model.setCategory("c", VaultImportCategory::password);
    model.setReplaceOriginals(false);
    model.setRowSelected("c", false);
    // The same rows again, without a reset in between.
    preview(*VaultImportEvent::decodeLine(kPreview));
    // Row c is selected again and its category is back to the proposed one, whereas the overwrite
    // target and the file's environment survive.
    EXPECT_EQ(model.selectedIDs().size(), 3u);
    EXPECT_EQ(model.categories().at("c"), VaultImportCategory::apiKey);
    EXPECT_EQ(model.overwriteItemIDs().at("a"), target);
    EXPECT_EQ(model.fileEnvironments().at("/p/.env"), std::vector<std::string>{"Dev"});
    // reset empties everything but the originals switch.
    model.reset();
    EXPECT_EQ(model.phase(), Phase::setup);
    EXPECT_TRUE(model.items().empty() && model.overwriteItemIDs().empty() &&
                model.fileEnvironments().empty());
    // The switch was turned off before the reset and is still off.
    EXPECT_FALSE(model.replaceOriginals());
}

TEST_F(VaultImportChoices, APreviewThatRepeatsAnIdFailsTheSession) {
    // Ids are the keys of the selection, the categories and the targets, so two rows called x
    // could not be told apart.
    VaultImportEvent event{
        VaultImportEvent::Kind::preview,
        {row("x", "A", "/p", VaultImportCategory::password), row("x", "B", "/p", std::nullopt)},
        ""};
    preview(event);
    EXPECT_EQ(model.phase(), Phase::failed);
    EXPECT_EQ(model.message(), VaultImportViewModel::repeatedItemMessage);
    // The three rows applied in SetUp are gone as well; a preview that is refused does not leave
    // the previous one on show.
    EXPECT_TRUE(model.items().empty());
}

TEST_F(VaultImportChoices, RowsThatSaveIntoOneItemAreEachOthersDuplicates) {
    using C = VaultImportCategory;
    preview({VaultImportEvent::Kind::preview,
             {row("1", "API_TOKEN", "/a/.env", C::password), row("2", "api_token", "/b/.env", C::password),
              row("3", "API_TOKEN ", "/c/.env", C::password), row("4", "API_TOKEN", "/d/.env", C::apiKey),
              row("5", "API_TOKEN", "/e/.env", std::nullopt)},
             ""});
    // Lists the files of a row's duplicates, which is enough to identify them because each row
    // here has a file of its own.
    const auto duplicateSources = [&](const std::string& id) {
        std::vector<std::string> out;
        for (const auto* other : model.duplicates(*model.item(id))) {
            out.push_back(other->source);
        }
        return out;
    };
    // Case is folded, white space is not trimmed, the category must match
    // and a row without one has no duplicates.
    EXPECT_EQ(duplicateSources("1"), std::vector<std::string>{"/b/.env"});
    // Asked from the other side as well: the relation holds both ways.
    EXPECT_EQ(duplicateSources("2"), std::vector<std::string>{"/a/.env"});
    EXPECT_TRUE(duplicateSources("3").empty());
    EXPECT_TRUE(duplicateSources("4").empty());
    EXPECT_TRUE(duplicateSources("5").empty());
    // An environment for one file separates them; so does deselecting.
    model.setFileEnvironments({"Prod"}, "/b/.env");
    // Row 1 is still untagged while row 2 is now in Prod, so they would be saved as two items.
    EXPECT_TRUE(duplicateSources("1").empty());
    // An empty list puts the file back into the default environment, and the two rows fall
    // together again.
    model.setFileEnvironments({}, "/b/.env");
    EXPECT_EQ(duplicateSources("1"), std::vector<std::string>{"/b/.env"});
    model.setRowSelected("2", false);
    EXPECT_TRUE(duplicateSources("1").empty());
    // A deselected row is no duplicate of others and has none itself.
    EXPECT_TRUE(duplicateSources("2").empty());
}

// A match needs the right kind, folder, environment and name together; most cases spoil one of
// them.
TEST(VaultImportMatching, ExistingItemsMatchByKindEnvironmentFolderAndName) {
    platform::MainExecutor executor;
    using C = VaultImportCategory;
    const auto item = [](std::string name, VaultItemType kind, std::optional<std::string> folder,
                         std::vector<std::string> environments) {
        return VaultImportExistingItem{
            platform::Uuid::random(), std::move(name), kind, std::move(folder), true,
            std::move(environments)};
    };
    struct Case {
        const char* what;
        VaultImportExistingItem existing;
        std::optional<C> category;
        VaultImportMode mode;
        std::string folderText;
        std::vector<std::string> rowEnvironments;
        bool matches;
    };
    // Names are trimmed and compared without case, unlike the check for duplicates among rows,
    // which does not trim. Folders are compared by their components, so "Team//Infra " equals
    // "Team/Infra" and " / " is the root. Environments match when both sides are untagged or share
    // a tag: {"Dev", "Prod"} and {"prod"} do. In ssh mode the kind must be an SSH key and the
    // row's category is not looked at.
    for (const auto& [what, existing, category, mode, folderText, rowEnvironments, matches] : {
             Case{"name and folder written differently",
                  item(" Deploy Token ", VaultItemType::password, "Team//Infra ", {}),
                  C::password,
                  VaultImportMode::scrape,
                  "Team/Infra",
                  {},
                  true},
             Case{"another kind",
                  item("deploy token", VaultItemType::apiKey, "Team/Infra", {}),
                  C::password,
                  VaultImportMode::scrape,
                  "Team/Infra",
                  {},
                  false},
             Case{"no category",
                  item("deploy token", VaultItemType::password, std::nullopt, {}),
                  std::nullopt,
                  VaultImportMode::scrape,
                  "",
                  {},
                  false},
             Case{"both untagged at the root",
                  item("deploy token", VaultItemType::password, std::nullopt, {}),
                  C::password,
                  VaultImportMode::scrape,
                  "",
                  {},
                  true},
             Case{"a tagged item for an untagged row",
                  item("deploy token", VaultItemType::password, std::nullopt, {"Prod"}),
                  C::password,
                  VaultImportMode::scrape,
                  "",
                  {},
                  false},
             Case{"an untagged item for a tagged row",
                  item("deploy token", VaultItemType::password, std::nullopt, {}),
                  C::password,
                  VaultImportMode::scrape,
                  "",
                  {"Prod"},
                  false},
             Case{"overlapping tags in another case",
                  item("deploy token", VaultItemType::password, std::nullopt, {"Dev", "Prod"}),
                  C::password,
                  VaultImportMode::scrape,
                  "",
                  {"prod"},
                  true},
             Case{"a folder for a row at the root",
                  item("deploy token", VaultItemType::password, "Team", {}),
                  C::password,
                  VaultImportMode::scrape,
                  " / ",
                  {},
                  false},
             Case{"ssh mode matches keys whatever the category",
                  item("deploy token", VaultItemType::sshKey, std::nullopt, {}),
                  C::password,
                  VaultImportMode::ssh,
                  "",
                  {},
                  true},
             Case{"ssh mode never matches a password",
                  item("deploy token", VaultItemType::password, std::nullopt, {}),
                  std::nullopt,
                  VaultImportMode::ssh,
                  "",
                  {},
                  false},
         }) {
        SCOPED_TRACE(what);
        // A new model for each case, so that no environment set for row r reaches the next one.
        VaultImportViewModel model(executor);
        VaultImportPreviewItem preview{"r",       "deploy token", "/p/.env",   "Value",
                                       "Replace", category,       std::nullopt};
        model.apply({VaultImportEvent::Kind::preview, {preview}, ""}, model.sessionID());
        // Left alone when empty, so the row then takes its file's environment, which is untagged
        // here.
        if (!rowEnvironments.empty()) {
            model.setEnvironmentOverride("r", rowEnvironments);
        }
        const VaultImportConflictMatcher matcher({existing});
        EXPECT_EQ(matcher.matchingExistingItems(*model.item("r"), mode, folderText, model).size(),
                  matches ? 1u : 0u);
    }
}

TEST(VaultImportReviewRows, EachRowShowsItsConflictAndWhatSavingDoes) {
    platform::MainExecutor executor;
    VaultImportViewModel model(executor);
    const auto claimed = platform::Uuid::random();
    // Each entry sets up one kind of conflict. LOCKED differs from DB_PASSWORD in its flag, which
    // is what makes its row report cliDisabled. TWICE and twice are one name without case, so a
    // single row finds two matches. The SSH key is there for the last part of the test.
    const VaultImportConflictMatcher matcher({
        {claimed, "DB_PASSWORD", VaultItemType::password, std::nullopt, true, {}},
        {platform::Uuid::random(), "LOCKED", VaultItemType::password, std::nullopt, false, {}},
        {platform::Uuid::random(), "TWICE", VaultItemType::apiKey, std::nullopt, true, {}},
        {platform::Uuid::random(), "twice", VaultItemType::apiKey, std::nullopt, true, {}},
        {platform::Uuid::random(), "deploy", VaultItemType::sshKey, std::nullopt, true, {}},
    });
    const auto row = [](std::string id, std::string name, std::string source,
                        std::optional<VaultImportCategory> c) {
        std::optional<std::map<VaultImportCategory, std::string>> changes;
        // The only alternative text is for an API key, so a row found as a password falls back to
        // the general "As found".
        if (c) {
            changes =
                std::map<VaultImportCategory, std::string>{{VaultImportCategory::apiKey, "As an API key"}};
        }
        return VaultImportPreviewItem{
            std::move(id), std::move(name), std::move(source), "Value", "As found", c, changes};
    };
    using C = VaultImportCategory;
    model.apply({VaultImportEvent::Kind::preview,
                 {row("a", "DB_PASSWORD", "/p/.env", C::password),
                  row("b", "db_password", "/q/.env", C::password), row("c", "LOCKED", "/p/.env", C::password),
                  row("d", "TWICE", "/p/.env", C::apiKey), row("e", "PORT", "/p/.env", std::nullopt)},
                 ""},
                model.sessionID());
    // Claimed before any row is presented, so that b, which matches the same item, finds it taken
    // by a.
    model.setOverwriteTarget(claimed, "a");
    using Conflict = VaultImportRowPresentation::Conflict;
    struct Case {
        const char* id;
        Conflict conflict;
        bool overwriteOn;
        bool overwriteEnabled;
        std::string conflictText;
        std::optional<std::string> duplicateTitle;
    };
    // Only a can turn its overwrite off or on. Row b is blocked by the claim of a, c by the item's
    // own setting, d because two items match and neither can be singled out, and e has no category
    // and so no match.
    for (const auto& [id, conflict, on, enabled, text, duplicate] : {
             Case{"a", Conflict::overwrite, true, true,
                  std::string(VaultImportRowPresentation::unclaimedOverwriteText),
                  "Also selected from /q/.env"},
             Case{"b", Conflict::overwrite, false, false,
                  "Overwrite is already selected from /p/.env. Choose one source for this vault item.",
                  "Also selected from /p/.env"},
             Case{"c", Conflict::cliDisabled, false, false,
                  std::string(VaultImportRowPresentation::cliDisabledText), std::nullopt},
             Case{"d", Conflict::multiple, false, false,
                  std::string(VaultImportRowPresentation::multipleMatchesText), std::nullopt},
             Case{"e", Conflict::none, false, false, "", std::nullopt},
         }) {
        SCOPED_TRACE(id);
        // The last argument is the folder text; empty means the vault root, where all the existing
        // items are.
        const auto shown = presentImportRow(*model.item(id), model, matcher, VaultImportMode::scrape, "");
        EXPECT_EQ(shown.conflict, conflict);
        EXPECT_EQ(shown.overwriteOn, on);
        EXPECT_EQ(shown.overwriteEnabled, enabled);
        EXPECT_EQ(shown.conflictText, text);
        EXPECT_EQ(shown.duplicateTitle, duplicate);
        EXPECT_EQ(shown.conflictTitle, conflict == Conflict::none ? "" : "Existing item in Vault root");
        // The id is a plain character pointer, so it is made a string first; comparing it with the
        // literal directly would compare addresses. A row without a category, like e, has no
        // picker.
        EXPECT_EQ(shown.showsCategoryPicker, std::string(id) != "e");
    }

    // The change line follows the category chosen and the originals switch.
    const auto change = [&](const std::string& id) {
        // The existing items are at the root, so in the folder Team no row has a conflict; the
        // change text is the same either way.
        return presentImportRow(*model.item(id), model, matcher, VaultImportMode::scrape, "Team").changeText;
    };
    EXPECT_EQ(change("a"), "As found");
    model.setCategory("a", C::apiKey);
    EXPECT_EQ(change("a"), "As an API key");
    // With originals kept, the switch decides the text whatever the category says.
    model.setReplaceOriginals(false);
    EXPECT_EQ(change("a"), VaultImportRowPresentation::keepOriginalChange);

    // Deselecting disables and clears the checkbox; in ssh mode there is no
    // picker and no duplicate warning, and keys are matched.
    model.setReplaceOriginals(true);
    // Back to the category that b has, so the missing duplicate below can only come from
    // deselecting b. Changing the category also dropped the claim of a, which therefore no longer
    // blocks b.
    model.setCategory("a", C::password);
    model.setRowSelected("b", false);
    const auto deselected = presentImportRow(*model.item("b"), model, matcher, VaultImportMode::scrape, "");
    EXPECT_FALSE(deselected.overwriteEnabled);
    EXPECT_FALSE(deselected.duplicateTitle);
    // Replaces the rows with two keys of one name in different case. They have no category, yet k1
    // matches the existing key, because ssh mode does not need one.
    model.apply(
        {VaultImportEvent::Kind::preview,
         {row("k1", "Deploy", "/home/u/.ssh/id", std::nullopt), row("k2", "deploy", "/srv/id", std::nullopt)},
         ""},
        model.sessionID());
    const auto key = presentImportRow(*model.item("k1"), model, matcher, VaultImportMode::ssh, "");
    EXPECT_EQ(key.conflict, Conflict::overwrite);
    EXPECT_FALSE(key.showsEnvironmentPicker);
    EXPECT_FALSE(key.showsCategoryPicker);
    EXPECT_FALSE(key.duplicateTitle);
    EXPECT_EQ(key.selectionAccessibilityLabel, "Import Deploy from /home/u/.ssh/id");
}

TEST(VaultImportWizardTexts, TheFrameFollowsTheModeAndThePhase) {
    platform::MainExecutor executor;
    const auto bash = VaultImportShellFile::forLoginShell("/bin/bash");
    // The helper path does not exist. That does not matter until a preview is started, and the
    // texts can be read without one.
    VaultImportWizardModel scrape(VaultImportMode::scrape, {}, {}, std::nullopt, "/nonexistent", bash,
                                  executor);
    VaultImportWizardModel ssh(VaultImportMode::ssh, {}, {}, std::string("Team"), "/nonexistent", bash,
                               executor);
    EXPECT_EQ(VaultImportShellFile::forLoginShell("/usr/bin/zsh").path, "~/.zshrc");
    EXPECT_EQ(scrape.title(), "Import files");
    EXPECT_EQ(scrape.headerSymbol(), "doc.text.magnifyingglass");
    EXPECT_EQ(scrape.source(), "~/.bashrc");
    EXPECT_EQ(scrape.sourceLabel(), "Bash configuration");
    // The source already is the default, so there is nothing to go back to.
    EXPECT_FALSE(scrape.useDefaultEnabled());
    EXPECT_EQ(ssh.title(), "Adopt SSH Keys");
    EXPECT_EQ(ssh.headerSymbol(), "key.horizontal");
    EXPECT_EQ(ssh.source(), "~/.ssh");
    EXPECT_EQ(ssh.sourceLabel(), "SSH key directory");
    EXPECT_EQ(ssh.folder(), "Team");
    EXPECT_FALSE(ssh.showsScanToggles());

    // The source is compared exactly as typed: one trailing space is enough to make it a chosen
    // source, which also enables the way back to the default.
    scrape.setSource("~/.bashrc ");
    EXPECT_EQ(scrape.sourceLabel(), "Selected source");
    EXPECT_TRUE(scrape.useDefaultEnabled());
    scrape.useDefaultSource();
    EXPECT_EQ(scrape.source(), "~/.bashrc");
    scrape.setSource("   ");
    // The button stays the preview button for a blank source and is merely disabled.
    EXPECT_EQ(scrape.primaryButton(), VaultImportWizardModel::PrimaryButton::preview);
    EXPECT_FALSE(scrape.primaryEnabled());
    scrape.setFolder(" Team / Infrastructure ");
    // The path is put together from trimmed components, so the spaces around the slash do not end
    // up in the folder name.
    EXPECT_EQ(scrape.currentFolderPath(), "Team/Infrastructure");
    scrape.setFolder("");
    EXPECT_EQ(scrape.folderAccessibilityValue(), "Vault root");
    EXPECT_EQ(scrape.folderLabel(), "Vault root");

    // A helper that cannot start fails the wizard and tells its creator.
    int finished = 0;
    scrape.onFinish = [&] { ++finished; };
    scrape.setSource(" ~/.env ");
    // The launch fails before this call returns, so the phase and the count are right without
    // running the executor. The callback must have run exactly once.
    scrape.startPreview();
    EXPECT_EQ(scrape.session().phase(), Phase::failed);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(scrape.statusText(), "Review the result before retrying");
    // A failure this early leaves the first step active; with a preview on show it is the second.
    EXPECT_EQ(scrape.steps().front().active, true);
}

TEST(VaultImportWizardTexts, TheSaveConfirmationCountsOnlySelectedOverwrites) {
    platform::MainExecutor executor;
    VaultImportWizardModel wizard(VaultImportMode::scrape, {}, {}, std::nullopt, "/nonexistent",
                                  VaultImportShellFile::forLoginShell("/bin/zsh"), executor);
    auto& session = wizard.session();
    // The preview is applied directly to the wizard's session, which starts no helper, and the
    // wizard's texts follow from the session's state.
    session.apply(*VaultImportEvent::decodeLine(kPreview), session.sessionID());
    EXPECT_EQ(wizard.primaryTitle(), "Save 3 to Vault…");
    EXPECT_EQ(wizard.statusText(), "Review before applying changes");
    EXPECT_EQ(wizard.steps()[1].active, true);
    const std::string scrapeBody = "Selected secrets will be saved. Supported environment and shell files "
                                   "will be backed up in the vault and "
                                   "rewritten to use Quorvel references. Matching CLI-enabled passwords and "
                                   "API keys may be reused; conflicts "
                                   "without an overwrite choice are skipped.";
    EXPECT_EQ(wizard.confirmationMessage(), scrapeBody);
    // One target adds one sentence in front of the text that was there before; the rest stays word
    // for word.
    session.setOverwriteTarget(platform::Uuid::random(), "a");
    EXPECT_EQ(wizard.confirmationMessage(),
              "Overwrite the saved values of 1 selected existing items with the values from these files. " +
                  scrapeBody);
    EXPECT_EQ(wizard.confirmationTitle(), "Save selected items and replace originals?");
    EXPECT_EQ(wizard.confirmationActionTitle(), "Save and Replace Originals");
    session.setReplaceOriginals(false);
    EXPECT_EQ(wizard.confirmationActionTitle(), "Save to Vault");
    // Deselecting the rows also drops the target of a, so the sentence about overwriting is gone.
    // The shorter text comes from the originals switch, turned off just above.
    session.setSelected(false, std::nullopt);
    EXPECT_EQ(wizard.primaryTitle(), "Save 0 to Vault…");
    EXPECT_FALSE(wizard.primaryEnabled());
    EXPECT_EQ(wizard.confirmationMessage(),
              "Selected items will be saved to the vault. Original files, SSH config, "
              "and shell integration will remain unchanged.");
    // With nothing selected there is nothing to confirm, so the request must not open the dialog.
    wizard.requestSave();
    EXPECT_FALSE(wizard.confirmingSave());

    // With the box on, adopted keys become stubs, and both texts say so.
    VaultImportWizardModel keys(VaultImportMode::ssh, {}, {}, std::nullopt, "/nonexistent",
                                VaultImportShellFile::forLoginShell("/bin/bash"), executor);
    // The rows are the same as for the files wizard; the different wording comes from the mode.
    keys.session().apply(*VaultImportEvent::decodeLine(kPreview), keys.session().sessionID());
    // The switch was not touched, so it starts on. The two texts below depend on that.
    ASSERT_TRUE(keys.session().replaceOriginals());
    EXPECT_EQ(keys.confirmationMessage(),
              "Selected private keys will be stored and verified in the vault, then replaced on disk with "
              "Quorvel stubs. SSH config and shell integration may change.");
    EXPECT_EQ(keys.originalsExplanation(),
              "When enabled, verified private keys become Quorvel stubs. SSH config and shell integration "
              "may be updated.");
}

TEST(VaultAddSecretsChooser, OffersTheRoutesItsPresenterSupports) {
    using D = VaultAddSecretsContent::Destination;
    // Reduces the cards to their destinations, so that their presence and order are compared
    // without their texts.
    const auto destinations = [](const VaultAddSecretsContent& content) {
        std::vector<D> out;
        for (const auto& card : content.cards) {
            out.push_back(card.destination);
        }
        return out;
    };
    // The files card is there without either option. The first argument adds the clipboard card
    // and the second the project card, in that order.
    EXPECT_EQ(destinations(VaultAddSecretsContent::make(false, false, true, StoreClipboardPlace::trayIcon)),
              std::vector<D>{D::files});
    EXPECT_EQ(destinations(VaultAddSecretsContent::make(true, true, false, StoreClipboardPlace::trayIcon)),
              (std::vector<D>{D::files, D::clipboard, D::project}));
}

// The clipboard card names where Store Clipboard in Quorvel is: the tray's
// menu, without a tray the main window's own menu of the same items, and
// nothing where a run has neither.
TEST(VaultAddSecretsChooser, TheClipboardCardSaysWhereTheStoreClipboardItemIs) {
    using Place = StoreClipboardPlace;
    const struct {
        // Whether the global shortcut is registered. If not, the text must not mention the keys.
        bool registered;
        Place place;
        const char* detail;
    } cases[] = {
        {true, Place::trayIcon,
         "Works from any app: press Super+Shift+I, or use Store Clipboard in Quorvel from the tray icon."},
        {false, Place::trayIcon, "You can also use Store Clipboard in Quorvel from the tray icon."},
        {true, Place::mainWindowMenu,
         "Works from any app: press Super+Shift+I, or use Store Clipboard in Quorvel from the main window's "
         "Developer Control Center menu."},
        {false, Place::mainWindowMenu,
         "You can also use Store Clipboard in Quorvel from the main window's Developer Control Center menu."},
        {true, Place::none, "Works from any app: press Super+Shift+I."},
        {false, Place::none, "Choose this card after you copy secrets."},
    };
    // The two conditions are independent: the shortcut decides the first half of the text and the
    // place the second. With neither, the text says when to choose the card.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.detail);
        // The files card comes first and the project card is switched off, so index 1 is the
        // clipboard card.
        EXPECT_EQ(VaultAddSecretsContent::make(true, false, each.registered, each.place).cards[1].detail,
                  each.detail);
    }
}

// Only exactly one takes the singular; zero is worded like a larger number.
TEST(VaultImportWizardTexts, TheCountLineAgreesWithItsNumber) {
    EXPECT_EQ(vaultImportItemCountText(0), "0 items found");
    EXPECT_EQ(vaultImportItemCountText(1), "1 item found");
    EXPECT_EQ(vaultImportItemCountText(2), "2 items found");
}

} // namespace
} // namespace quorvel
