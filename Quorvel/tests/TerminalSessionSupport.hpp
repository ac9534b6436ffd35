#pragma once

#include "AgentProcessTree.hpp"
#include "InstalledProgramSupport.hpp"
#include "XServerSupport.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include "TestSupport/PlainUser.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// A person's terminal running the installed tool, and the test build's
// bridge serving that install.
namespace quorvel::testing {

// What a command typed into the shell printed, and its exit status.
struct Typed {
    std::string output;
    int status = -1;
};

// A person at a terminal: an interactive bash in a pseudo-terminal of the
// test terminal application, with the installed tool on its PATH.
class PersonsShell {
public:
    explicit PersonsShell(const fs::path& toolFolder)
        : shell_({.executable = built("Quorvel/quorvel-test-terminal"),
                  .arguments = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"},
                  .environment =
                      environmentWith({"PATH=" + toolFolder.string() + ":/usr/bin:/bin", "PS1=", "TERM=dumb"},
                                      {"PROMPT_COMMAND"})},
                 Watched::Reading::dialogue) {}

    // The same shell started as `launch` says: the test terminal application
    // with bash in it, as another user's login would start it.
    explicit PersonsShell(platform::ProcessLaunch launch)
        : shell_(std::move(launch), Watched::Reading::dialogue) {}

    ~PersonsShell() { (void)shell_.process().writeToStandardInput("exit\n"); }

    // Types `command`, then waits for it to end.
    Typed type(const std::string& command) {
        start(command);
        return finish(command);
    }

    // Types `command` and leaves it running. The status line is typed so
    // that the terminal's echo of it cannot be taken for the line itself.
    void start(const std::string& command) {
        (void)shell_.process().writeToStandardInput(command + "; echo \"@@\"\"" +
                                                    std::to_string(++commands_) + " status=$?\"\n");
    }

    // Types a line for the running command to read.
    void answer(const std::string& line) { (void)shell_.process().writeToStandardInput(line + "\n"); }

    // Waits until the running command has written `text`.
    bool waitFor(const std::string& text) {
        const bool seen = shell_.waitUntil(
            [&](const std::string& output) { return output.find(text, read_) != std::string::npos; });
        if (!seen) {
            ADD_FAILURE() << "\"" << text << "\" never came:\n" << shell_.output();
        }
        return seen;
    }

    // Waits for the running command to end.
    Typed finish(const std::string& command) {
        const std::string marker = "@@" + std::to_string(commands_) + " status=";
        const auto ended = [&](const std::string& output) {
            const auto at = output.find(marker, read_);
            return at != std::string::npos && output.find('\n', at) != std::string::npos;
        };
        Typed typed;
        if (!shell_.waitUntil(ended)) {
            ADD_FAILURE() << "\"" << command << "\" did not end:\n" << shell_.output();
            return typed;
        }
        const std::string output = shell_.output();
        const auto at = output.find(marker, read_);
        for (const char character : output.substr(read_, at - read_)) {
            if (character != '\r') {
                typed.output += character;
            }
        }
        typed.status = std::atoi(output.c_str() + at + marker.size());
        read_ = output.find('\n', at) + 1;
        return typed;
    }

private:
    Watched shell_;
    int commands_ = 0;
    std::size_t read_ = 0;
};

// An editor's agent host (a program named "cursor") that gives the person an
// interactive shell in the same terminal: the shell the tool then runs in.
// The trailing command keeps the host from replacing itself with the shell.
inline std::string agentHostsShell() {
    const auto folder = home() / "agent-host";
    fs::create_directories(folder);
    const auto host = folder / "cursor";
    if (!fs::exists(host)) {
        fs::copy_file("/bin/bash", host);
    }
    return host.string() + " --norc --noprofile -c 'bash --norc --noprofile --noediting -i; true'";
}
inline constexpr std::string_view enterTheCode = "Enter the pairing code shown in the Quorvel app.";

// The argument vector of every running process, as /proc shows it: each
// argument ended by a NUL character.
inline std::vector<std::string> runningCommandLines() {
    std::vector<std::string> commandLines;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process that ended meanwhile reads as empty, or as far as it
        // got: the kernel answers its reads with ESRCH, which a stream's
        // buffer would throw.
        std::string commandLine;
        const int file = ::open((entry->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (file >= 0) {
            char buffer[4096];
            for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) > 0;) {
                commandLine.append(buffer, static_cast<std::size_t>(got));
            }
            ::close(file);
        }
        commandLines.push_back(std::move(commandLine));
    }
    return commandLines;
}

// Puts `program` where `install`'s command-line tool is, with the tool's
// code identity, as an install of it would have: its digest replaces the
// tool's in the install's manifest. The tool is replaced, not written over,
// since a view's tool is the run's install's file.
inline void putInToolsPlace(const TemporaryInstall& install, const fs::path& program) {
    const auto tool = fs::canonical(install.prefix() / "bin/quorvel");
    fs::remove(tool);
    fs::copy_file(program, tool);
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    std::error_code error;
    const auto bytes = platform::files::readFile(tool, error);
    ASSERT_TRUE(bytes) << error.message();
    std::string digest;
    for (const auto byte : platform::crypto::sha256(*bytes)) {
        constexpr char digits[] = "0123456789abcdef";
        digest += digits[byte >> 4];
        digest += digits[byte & 0xf];
    }
    const auto text = platform::files::readTextFile(install.manifest(), error);
    ASSERT_TRUE(text) << error.message();
    auto manifest = platform::json::parse(*text);
    for (auto& entry : manifest.at("executables")) {
        if (entry.at("path").get<std::string>() == tool.string()) {
            entry[platform::json::JsonString("sha256")] = platform::json::JsonString(digest);
        }
    }
    ASSERT_FALSE(platform::files::replaceFile(install.manifest(), platform::json::dump(manifest), 0644));
}

// The regular files under `root` that hold `text`, `skipped` and what it
// holds left out.
inline std::vector<fs::path> filesHoldingUnder(const fs::path& root, const fs::path& skipped,
                                               std::string_view text) {
    std::vector<fs::path> holding;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator();
         ++entry) {
        if (entry->path() == skipped) {
            entry.disable_recursion_pending();
            continue;
        }
        if (!entry->is_regular_file()) {
            continue;
        }
        std::ifstream file(entry->path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (bytes.find(text) != std::string::npos) {
            holding.push_back(entry->path());
        }
    }
    return holding;
}

// The build installed into a prefix of the test's own and served by the
// test build's bridge, which recognises the test terminal application as a
// terminal and answers every approval as the test says.
class TerminalSessions : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: only root's install gives the tool the code identity that a "
                            "person's terminal needs";
        }
        ASSERT_NO_FATAL_FAILURE(install_.install());
        tools_ = install_.prefix() / "bin";
    }

    void TearDown() override { stopBridge(); }

    void startBridge(const std::string& approval, std::vector<std::string> more = {}) {
        stopBridge();
        std::vector<std::string> arguments = {"--install",  install_.prefix().string(),
                                              "--approval", approval,
                                              "--terminal", built("Quorvel/quorvel-test-terminal").string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        bridge_ = std::make_unique<Watched>(
            platform::ProcessLaunch{.executable = built("Quorvel/quorvel-test-bridge"),
                                    .arguments = std::move(arguments)},
            approval == "ask" ? Watched::Reading::standardErrorAnswered : Watched::Reading::standardError);
        ASSERT_TRUE(bridge_->waitFor("The bridge serves Quorvel.Bridge at"))
            << bridge_->output() << displayFacts();
    }

    // The approvals the bridge has been asked for so far, each as its
    // request type and prompt.
    std::vector<std::string> approvalsAsked() { return approvalsIn(bridge_->output()); }

    static std::vector<std::string> approvalsIn(const std::string& output) {
        static constexpr std::string_view label = "Approval asked for ";
        std::vector<std::string> asked;
        for (auto at = output.find(label); at != std::string::npos; at = output.find(label, at)) {
            const auto end = output.find('\n', at);
            if (end == std::string::npos) {
                break;
            }
            at += label.size();
            asked.push_back(output.substr(at, end - at));
        }
        return asked;
    }

    // Waits until the bridge has been asked for `count` approvals in all.
    void waitForApprovals(std::size_t count) {
        ASSERT_TRUE(bridge_->waitUntil([&](const std::string& output) {
            return approvalsIn(output).size() >= count;
        })) << bridge_->output();
    }

    // Answers the approval that a bridge started with "ask" holds.
    void answerApproval(std::string_view answer) {
        ASSERT_FALSE(bridge_->process().writeToStandardInput(std::string(answer) + "\n"));
    }

    // The records of the bridge's audit log, oldest first. The test bridge
    // is no set-group-ID program of the install, so it keeps the log where
    // a development build does.
    std::vector<platform::json::Json> auditRecords() const {
        std::error_code error;
        const auto text = platform::files::readTextFile(
            platform::paths::applicationSupportDirectory() / "bridge_audit.log", error);
        std::vector<platform::json::Json> records;
        std::istringstream lines(text.value_or(""));
        for (std::string line; std::getline(lines, line);) {
            records.push_back(platform::json::parse(line).at("record"));
        }
        return records;
    }

    // The files of the test's home, its data and its temporary folders that
    // hold `text`; the installed programs are left out.
    std::vector<fs::path> filesHolding(std::string_view text) const {
        return filesHoldingUnder(home().parent_path(), install_.prefix(), text);
    }

    void stopBridge() {
        if (!bridge_) {
            return;
        }
        bridge_->process().terminate();
        EXPECT_TRUE(bridge_->process().waitUntilExit(
            std::chrono::duration_cast<std::chrono::milliseconds>(patience)));
        bridge_.reset();
    }

    // The scopes the bridge's session status file lists; under the test
    // host, the file is the bridge process's own.
    std::vector<std::string> listedScopes() const {
        std::error_code error;
        const auto text = platform::files::readTextFile(
            platform::paths::temporaryDirectory() / "quorvel-tests" /
                ("cli-session-status-" + std::to_string(bridge_->process().processIdentifier()) + ".json"),
            error);
        std::vector<std::string> scopes;
        if (text) {
            const auto document = platform::json::parse(*text);
            for (const auto& session : document.at("sessions")) {
                scopes.push_back(session.at("scope").get<std::string>());
            }
        }
        return scopes;
    }

    // The code the bridge's pairing panel showed the `count`th time.
    std::string pairingCode(std::size_t count) {
        static constexpr std::string_view label = "Pairing code: ";
        // Where the code of the `count`th showing begins, once its line is whole.
        const auto codeAt = [&](const std::string& output) -> std::optional<std::size_t> {
            std::size_t at = 0;
            for (std::size_t seen = 0; seen < count; ++seen) {
                at = output.find(label, at);
                if (at == std::string::npos || output.find('\n', at) == std::string::npos) {
                    return std::nullopt;
                }
                at += label.size();
            }
            return at;
        };
        if (!bridge_->waitUntil([&](const std::string& output) { return codeAt(output).has_value(); })) {
            ADD_FAILURE() << "no pairing code shown:\n" << bridge_->output();
            return {};
        }
        const auto output = bridge_->output();
        const auto at = *codeAt(output);
        return output.substr(at, output.find('\n', at) - at);
    }

    // Puts `program` where the install's command-line tool is, with the
    // tool's code identity, as an install of it would have.
    void putInToolsPlace(const fs::path& program) { testing::putInToolsPlace(install_, program); }

    // The test bridge is no set-group-ID program of the install: the tool
    // finds it where a development build's bridge serves.
    TemporaryInstall install_{home(), TemporaryInstall::Sockets::inRuntimeFolder};
    fs::path tools_;
    std::unique_ptr<Watched> bridge_;
};

// The build installed as an administrator installs it, used by a normal
// user: the test build's bridge, the person's shell and whatever else the
// test starts run as that user (setpriv), with the user's own home, runtime
// and temporary folders, where every journal, log and store the walk makes
// then lies.
class InstalledForAUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why =
                preparePlainUserRun(user_, "quorvel-for-a-user", {"setpriv", "groupadd", "groupdel"})) {
            GTEST_SKIP() << *why;
        }
        for (const char* folder : {"runtime", "tmp", "work"}) {
            const fs::path made = user_->path() / folder;
            ASSERT_TRUE(fs::create_directory(made));
            ASSERT_EQ(::chown(made.c_str(), user_->user(), user_->group()), 0);
            ASSERT_EQ(::chmod(made.c_str(), 0700), 0);
        }
        fs::create_directories(user_->path() / "install");
        install_.emplace(user_->path() / "install", TemporaryInstall::Sockets::inRuntimeFolder);
        ASSERT_NO_FATAL_FAILURE(install_->install());
        tools_ = install_->prefix() / "bin";
    }
    void TearDown() override {
        stopBridge();
        install_.reset();
        user_.reset();
    }

    // The user's login as setpriv gives it, with the session's folders.
    platform::ProcessLaunch asUser(const fs::path& program, const std::vector<std::string>& arguments,
                                   std::vector<std::string> environment = {}) const {
        environment.insert(environment.end(), {"XDG_RUNTIME_DIR=" + (user_->path() / "runtime").string(),
                                               "TMPDIR=" + (user_->path() / "tmp").string(),
                                               "QT_QPA_PLATFORM=offscreen", "QUORVEL_TEST_HOST=1", "TZ=UTC"});
        return user_->asUser(program, arguments, environment);
    }

    // The user's bridge, every approval answered yes.
    void startBridge() {
        bridge_ = std::make_unique<Watched>(
            asUser(built("Quorvel/quorvel-test-bridge"),
                   {"--install", install_->prefix().string(), "--approval", "approve", "--terminal",
                    built("Quorvel/quorvel-test-terminal").string()}));
        ASSERT_TRUE(bridge_->waitFor("The bridge serves Quorvel.Bridge at")) << bridge_->output();
    }
    // What it wrote, once it has ended.
    std::string stopBridge() {
        if (!bridge_) {
            return {};
        }
        bridge_->process().terminate();
        (void)bridge_->process().waitUntilExit(std::chrono::seconds(10));
        std::string output = bridge_->output();
        bridge_.reset();
        return output;
    }

    // The person at a terminal of the user's, whose typing leaves no shell
    // history.
    PersonsShell personsShell() const {
        return PersonsShell(asUser(built("Quorvel/quorvel-test-terminal"),
                                   {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"},
                                   {"PS1=", "TERM=dumb", "HISTFILE=/dev/null"}));
    }

    // The person types `secret` into the installed tool, as an item of
    // `kind` named `name` in `folder`.
    void addAsThePerson(const std::string& secret, const std::string& kind, const std::string& name,
                        const std::string& folder) const {
        PersonsShell shell = personsShell();
        const auto added = shell.type("printf %s '" + secret + "' | " + (tools_ / "quorvel").string() +
                                      " add " + kind + " " + name + " --folder " + folder);
        ASSERT_EQ(added.status, 0) << added.output << (bridge_ ? bridge_->output() : "");
    }

    // The user's coding agent running the installed tool with `arguments`,
    // without a terminal.
    platform::ProcessLaunch agentAsUser(const std::vector<std::string>& arguments) const {
        return asUser("/usr/bin/python3", agentsWords(tools_, arguments), agentsVariables);
    }

    // The files under the user's folders that hold `text`; the install is
    // left out.
    std::vector<fs::path> filesHolding(std::string_view text) const {
        return filesHoldingUnder(user_->path(), user_->path() / "install", text);
    }
    fs::path appSupport() const { return user_->home() / ".local" / "share" / "Quorvel"; }

    std::optional<PlainUserRoot> user_;
    std::optional<TemporaryInstall> install_;
    fs::path tools_;
    std::unique_ptr<Watched> bridge_;
};

} // namespace quorvel::testing
