/*
 * Starts real process trees on Linux, lets the detector walk up from the innermost process, and
 * checks the names, arguments and verdicts that come back. The fixture's start() spawns a tree in
 * a process group of its own and returns the identifier that the tree's shell wrote to a leaf
 * file, so a test holds the bottom of the chain. Ancestry lists run from that leaf at index 0
 * outwards. Group leaders are remembered in started_, and TearDown kills their groups before it
 * removes the folder with the scripts and leaf files.
 */
#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include "TestSupport/ChildProcesses.hpp"
#include "TestSupport/ForwardingProcessTable.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Detector = AgenticProcessDetector;

// Process trees the test starts for real: each runs until the test ends and
// writes the identifier of its innermost process to a file.
class AgenticProcessTreeTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_); }

    void TearDown() override {
        // The spawned process leads its own group, so the negative identifier reaches the shells
        // and sleeps below it as well. Only the leader is a child of this process, so it is the
        // one that waitpid can reap.
        for (const pid_t pid : started_) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // Removed last, because the trees run scripts from this folder and write their leaf files
        // into it.
        fs::remove_all(folder_);
    }

    // Starts `arguments` in a process group of its own, with the agents'
    // environment variables when asked; gives the identifier the tree
    // writes to `leafFile`.
    pid_t start(const std::vector<std::string>& arguments, const fs::path& leafFile,
                bool agentEnvironment = false) {
        // Filled completely before envp takes pointers into it: a later insertion could move the
        // strings and leave those pointers dangling.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            environment.emplace_back(*entry);
        }
        if (agentEnvironment) {
            environment.insert(environment.end(),
                               {"CLAUDECODE=1", "CLAUDE_CODE_ENTRYPOINT=cli", "CODEX_SANDBOX=seatbelt"});
        }
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            // posix_spawn asks for non-const pointers but does not write through them. The strings
            // stay owned by `arguments`, which outlives the call.
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 stands for a new group whose identifier is the child's own, which is what the
        // kill of -pid in TearDown depends on.
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        // There is no search through PATH here, so the first argument has to be the path of an
        // executable. A failure comes back as the returned error number, not through errno.
        const int status = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        if (status != 0) {
            ADD_FAILURE() << "cannot start " << arguments[0];
            return 0;
        }
        // Recorded before the wait for the leaf, so that a tree which never writes its file is
        // still killed in TearDown.
        started_.push_back(pid);
        return leafOf(leafFile);
    }

    // Polls the file until it holds a positive number, then waits for that process to take its
    // final name. One deadline of 20 seconds covers both loops. If it passes before a number
    // appears, the test gets a failure and the result is 0, which the callers stop on with
    // ASSERT_GT.
    static pid_t leafOf(const fs::path& file) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(file);
            pid_t pid = 0;
            // The shell creates the file before echo fills it, so the file may be absent or still
            // empty. Both make the extraction fail, and the loop tries again.
            if (in >> pid && pid > 0) {
                testing::waitForArguments(pid);
                // The shell writes the pid of its fork, which becomes
                // `sleep` a moment later; until then it reads as the shell.
                while (std::chrono::steady_clock::now() < deadline) {
                    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                    std::string name;
                    // A name that cannot be read means the process is gone, so more waiting would
                    // gain nothing.
                    if (!(comm >> name) || name == "sleep") {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no process wrote " << file;
        return 0;
    }

    // The temporary stream is closed at the end of its statement, so the text is in the file
    // before an interpreter starts on it. The file is given no execute permission and has to be
    // passed to an interpreter as an argument.
    fs::path script(const std::string& name, const std::string& body) {
        const fs::path path = folder_ / name;
        std::ofstream(path) << body;
        return path;
    }

    // The innermost process: a sleep that its shell waits for, so the shell
    // never becomes the sleep.
    std::string sleeper(const fs::path& leafFile) const {
        // `$!` is the identifier of the background sleep, and `wait` keeps the shell alive as its
        // parent. The text adds no quotes of its own, so the tests can wrap it in single quotes
        // inside JavaScript, Python or another shell command.
        return "sleep 60 & echo $! > " + leafFile.string() + "; wait";
    }

    platform::ProcessInfo processes_;
    // The random part keeps test runs that go on at the same time from reading each other's leaf
    // files.
    fs::path folder_ = fs::canonical(platform::paths::temporaryDirectory()) /
                       ("trees-" + platform::Uuid::random().uppercaseString());
    std::vector<pid_t> started_;
};

// The interpreter must be reported under the name of the script it runs: /usr/bin/node running a
// file called `claude` has to appear as `claude` and map to `claude-code`.
TEST_F(AgenticProcessTreeTest, AnAgentRunUnderAnInterpreterIsAnAgent) {
    struct Case {
        const char* interpreter;
        std::string scriptName;
        std::string body;
        const char* platform;
    };
    // Named before the table, since the script bodies already contain these paths; the loop later
    // picks the one its case writes to.
    const fs::path nodeLeaf = folder_ / "node.leaf";
    const fs::path pythonLeaf = folder_ / "python.leaf";
    const Case cases[] = {
        {"/usr/bin/node", "claude",
         "require('child_process').spawn('/bin/sh', ['-c', '" + sleeper(nodeLeaf) +
             "'], {stdio: 'inherit'});"
             "setInterval(() => {}, 1000);",
         "claude-code"},
        {"/usr/bin/python3", "codex",
         "import subprocess, time\nsubprocess.Popen(['/bin/sh', '-c', '" + sleeper(pythonLeaf) +
             "'])\ntime.sleep(60)\n",
         "codex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interpreter);
        // An interpreter that is not installed drops its case without a failure.
        if (!fs::exists(c.interpreter)) {
            continue;
        }
        const fs::path leafFile = c.scriptName == "claude" ? nodeLeaf : pythonLeaf;
        const pid_t leaf = start({c.interpreter, script(c.scriptName, c.body).string()}, leafFile, true);
        ASSERT_GT(leaf, 0);
        // sleep, its shell, the interpreter. The leaf names itself just
        // before it becomes `sleep`, so give the exec a moment.
        auto ancestry = Detector::processAncestry(leaf, 3, processes_);
        for (int tries = 0; tries < 100 && (ancestry.empty() || ancestry[0].processName != "sleep");
             ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ancestry = Detector::processAncestry(leaf, 3, processes_);
        }
        ASSERT_EQ(ancestry.size(), 3u);
        EXPECT_EQ(ancestry[0].processName, "sleep");
        EXPECT_EQ(ancestry[2].processName, c.scriptName);
        EXPECT_EQ(Detector::agentPlatform(ancestry[2].processName, std::nullopt, ancestry[2].arguments),
                  c.platform);
        // The two questions differ. An agent somewhere in the chain makes the first true, while
        // the second asks for a host such as an editor, so the editor test expects the opposite
        // pair of answers.
        EXPECT_TRUE(Detector::containsAgenticProcess(ancestry));
        EXPECT_FALSE(Detector::isAgenticAncestry(ancestry));
    }
}

TEST_F(AgenticProcessTreeTest, AShellInAnEditorHasAnAgentHostAndAPlainShellHasNone) {
    // An editor on Linux is known by its executable's name alone.
    const fs::path editor = folder_ / "code";
    // A working dash under the executable name `code`: it can start the inner shell and still be
    // taken for the editor.
    fs::copy_file("/usr/bin/dash", editor);
    const fs::path editorLeaf = folder_ / "editor.leaf";
    // The closing `true` gives the outer shell something left to do. A shell may otherwise replace
    // itself with its last command, and then the process named `code` would be missing from the
    // chain.
    const pid_t inEditor =
        start({editor.string(), "-c", "/bin/sh -c '" + sleeper(editorLeaf) + "'; true"}, editorLeaf);
    ASSERT_GT(inEditor, 0);
    const auto editorAncestry = Detector::processAncestry(inEditor, 3, processes_);
    ASSERT_EQ(editorAncestry.size(), 3u);
    EXPECT_EQ(editorAncestry[2].processName, "code");
    EXPECT_TRUE(Detector::isAgenticAncestry(editorAncestry));
    EXPECT_FALSE(Detector::containsAgenticProcess(editorAncestry));

    const fs::path plainLeaf = folder_ / "plain.leaf";
    const pid_t plain = start({"/bin/sh", "-c", sleeper(plainLeaf)}, plainLeaf);
    ASSERT_GT(plain, 0);
    const auto plainAncestry = Detector::processAncestry(plain, 2, processes_);
    ASSERT_EQ(plainAncestry.size(), 2u);
    // Started as /bin/sh but expected as `dash`, so the test needs a system whose sh is dash.
    EXPECT_EQ(plainAncestry[1].processName, "dash");
    EXPECT_FALSE(Detector::isAgenticAncestry(plainAncestry));
    EXPECT_FALSE(Detector::containsAgenticProcess(plainAncestry));

    // As the bridge sees a caller's relatives: the shell is passed over and
    // the editor is the parent.
    std::vector<ParentProcessInfo> relatives;
    for (const auto& reference : editorAncestry) {
        ParentProcessInfo info;
        info.processName = reference.processName;
        relatives.push_back(info);
    }
    // Drops the sleep, which plays the caller. The inner shell and `code` remain, in that order.
    relatives.erase(relatives.begin());
    EXPECT_EQ(Detector::parentContext(relatives).parent->processName, "code");
}

// The script calls itself with a counter that runs from 10 down to 0, which puts eleven shells
// above the sleep. A walk of depth 8 therefore ends at the sleep and seven shells while more
// ancestors still exist.
TEST_F(AgenticProcessTreeTest, TheWalkStopsAtItsDepthAndSurvivesAParentThatExits) {
    const fs::path leafFile = folder_ / "chain.leaf";
    const fs::path chain =
        script("chain", "if [ \"$1\" -gt 0 ]; then /bin/sh " + (folder_ / "chain").string() +
                            " $(($1 - 1)); true; else " + sleeper(leafFile) + "; fi\n");
    const pid_t leaf = start({"/bin/sh", chain.string(), "10"}, leafFile);
    ASSERT_GT(leaf, 0);
    const auto ancestry = Detector::processAncestry(leaf, 8, processes_);
    ASSERT_EQ(ancestry.size(), 8u);
    EXPECT_EQ(ancestry[0].processName, "sleep");
    for (std::size_t i = 1; i < ancestry.size(); ++i) {
        EXPECT_EQ(ancestry[i].processName, "dash") << i;
        // Argument 0 is the shell and argument 1 the script's path, followed by the counter.
        EXPECT_EQ(ancestry[i].arguments.at(1), chain.string()) << i;
    }

    // The leaf's parent ends just after the walk has learnt its identifier.
    class EndingParent final : public testing::ForwardingProcessTable {
    public:
        EndingParent(const platform::ProcessTable& real, pid_t leaf)
            : ForwardingProcessTable(real), leaf_(leaf) {}
        // Asks the real table first and kills the parent afterwards, so the walk receives the
        // identifier of a process that no longer runs. The kill takes effect a little later, hence
        // the wait of at most 10 seconds. Other processes are answered unchanged.
        std::optional<platform::ProcessID> parentProcessID(platform::ProcessID pid) const override {
            const auto parent = wrapped().parentProcessID(pid);
            if (pid == leaf_ && parent) {
                ::kill(*parent, SIGKILL);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!testing::hasEnded(*parent) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            return parent;
        }

    private:
        pid_t leaf_;
    };
    const auto interrupted = Detector::processAncestry(leaf, 8, EndingParent(processes_, leaf));
    // The shells above finish in turn once their child has died, so how many the walk still meets
    // depends on timing. Only the leaf and its dead parent are certain, and the depth is the upper
    // limit.
    ASSERT_GE(interrupted.size(), 2u);
    ASSERT_LE(interrupted.size(), 8u);
    EXPECT_EQ(interrupted[0].processName, "sleep");
    // The dead parent keeps its place in the list under a placeholder name, without arguments, and
    // does not make the walk fail.
    EXPECT_EQ(interrupted[1].processName, "unknown");
    EXPECT_TRUE(interrupted[1].arguments.empty());
}

} // namespace
} // namespace quorvel
