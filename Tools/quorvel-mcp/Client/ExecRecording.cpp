#include "QuorvelMCPCLI/ExecRecording.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentCommandProcessMonitor.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentInjectedValueMask.hpp"
#include "KeysteadBridge/Activity/AgentLeakResponsePolicy.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeSampler.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeWatcher.hpp"
#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <thread>

namespace quorvel::cli {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Often enough to see most steps of a script (a process that starts and
// ends between two looks is not seen), seldom enough that watching costs
// the machine next to nothing: each look reads only the command's own tree.
constexpr double pollInterval = 0.05;
constexpr double networkCheckpointInterval = 1;
constexpr double treeCheckpointInterval = 10;
// The inspection after the run reads no more than this.
constexpr std::size_t maximumInspectedEntries = 20'000;
constexpr std::uintmax_t maximumInspectedFileSize = 8u * 1024u * 1024u;

struct Journals {
    AgentCommandHistoryStore history;
    AgentFileActivityStore files;
    InjectedProcessTreeStore trees;
    AgentNetworkActivityStore network;
};

Journals journalsOf(const ExecRun& run) {
    if (run.journalFolder.empty()) {
        return {AgentCommandHistoryStore::standard(), AgentFileActivityStore(agentFileActivityJournalURL()),
                InjectedProcessTreeStore(injectedProcessTreeJournalURL()),
                AgentNetworkActivityStore(agentNetworkActivityJournalURL(), agentNetworkActiveJournalURL())};
    }
    const fs::path& folder = run.journalFolder;
    return {AgentCommandHistoryStore(folder / std::string(AgentCommandHistoryStore::fileName)),
            AgentFileActivityStore(folder / std::string(AgentFileActivityStore::fileName)),
            InjectedProcessTreeStore(folder / std::string(InjectedProcessTreeStore::fileName)),
            AgentNetworkActivityStore(folder / std::string(AgentNetworkActivityStore::historyFileName),
                                      folder / std::string(AgentNetworkActivityStore::activeFileName))};
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

// The process has run already: the leak response can only be recorded.
void addLeakResponse(AgentCommandEvent& event) {
    const AgentLeakResponseDecision answer = AgentLeakResponsePolicy::decision(
        event.command, std::string("PostToolUse"), AgentLeakResponseMode::observe);
    if (answer.evidence) {
        event.responseOutcome = answer.outcome;
        event.responseEvidence = answer.evidence;
        event.responsePreventedAction = answer.preventedAction;
    }
}

// The name the tree journal and the command events give a program: the
// last part of the path it was started by.
std::string programName(const std::string& word) {
    const std::string name = fs::path(word).filename().string();
    return name.empty() ? word : name;
}

void record(AgentCommandHistoryStore& history, const AgentCommandEvent& event, std::ostream& err) {
    try {
        history.append(event);
    } catch (const std::exception& error) {
        err << "quorvel: the agent command history could not be written: " << error.what() << "\n";
        return;
    }
    // Once it is in the journal, the app's Access Center shows the incident
    // and tells the person.
    if (event.responseEvidence) {
        platform::DistributedNotificationCenter center(
            platform::DistributedNotificationCenter::defaultFolder());
        center.post(std::string(agentLeakIncidentDidRecordName));
    }
}

bool holdsAnyValue(const fs::path& path,
                   const std::vector<std::pair<std::string, platform::SecretBytes>>& variables) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    platform::SecretBytes content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uintmax_t>(info.st_size) <= maximumInspectedFileSize) {
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
        content = platform::SecretBytes(bytes);
        std::fill(bytes.begin(), bytes.end(), '\0');
    }
    ::close(fd);
    const std::string_view text = content.view();
    return std::any_of(variables.begin(), variables.end(), [&](const auto& variable) {
        return !variable.second.view().empty() && text.find(variable.second.view()) != std::string_view::npos;
    });
}

// The files below the working folder changed since the start that hold an
// injected value; cleanup is not asked for, so they stay as they are.
void inspectFiles(const ExecRun& run, AgentFileActivityStore& files,
                  const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                  fs::file_time_type started, std::ostream& err) {
    if (!run.workingDirectory) {
        return;
    }
    std::error_code error;
    fs::recursive_directory_iterator walk(*run.workingDirectory,
                                          fs::directory_options::skip_permission_denied, error);
    std::size_t entries = 0;
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (++entries > maximumInspectedEntries) {
            break;
        }
        const fs::directory_entry& entry = *walk;
        if (entry.is_symlink(error)) {
            continue;
        }
        if (entry.is_directory(error)) {
            if (entry.path().filename() == ".git") {
                walk.disable_recursion_pending();
            }
            continue;
        }
        if (!entry.is_regular_file(error) || entry.last_write_time(error) < started || error) {
            error.clear();
            continue;
        }
        if (!holdsAnyValue(entry.path(), variables)) {
            continue;
        }
        AgentFileActivityEvent event;
        event.id = platform::Uuid::random();
        event.recordedAt = platform::systemClock().now();
        event.agentJITGrantID = run.grantID;
        event.captureSource = AgentFileActivitySource::injectedExec;
        event.workingDirectory = run.workingDirectory;
        event.terminalSessionScope = run.sessionScope;
        event.workspaceRoot = run.workingDirectory;
        event.path = entry.path().string();
        event.kind = AgentFileActivityKind::file;
        event.action = AgentFileActivityAction::modify;
        event.status = AgentFileActivityStatus::succeeded;
        event.confidence = AgentFileActivityConfidence::confirmed;
        event.detail = std::string(InjectedSecretFileActivityDetail::secretDetected);
        try {
            files.append(AgentFileActivityEvent::sanitized(std::move(event)));
        } catch (const std::exception& failure) {
            err << "quorvel: the file activity journal could not be written: " << failure.what() << "\n";
        }
    }
}

// The command the runner stays with, for the handler below.
volatile sig_atomic_t runningChild = 0;

// A runner told to end passes it on: the command decides, as it would
// without the runner in between.
void forwardToChild(int signal) {
    if (runningChild > 0) {
        ::kill(static_cast<pid_t>(runningChild), signal);
    }
}

} // namespace

int runAndRecord(const std::vector<std::string>& command,
                 const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                 const ExecRun& run, std::ostream& err) {
    // Whatever the journals write while the run records passes the values
    // it injects through this mask.
    AgentInjectedValueMask injected;
    for (const auto& variable : variables) {
        injected.add(variable.second);
    }
    const platform::ProcessWideInstallation masking = AgentInjectedValueMask::install(injected);
    Journals journals = journalsOf(run);
    // File times come from the kernel's coarse clock, a tick behind.
    const fs::file_time_type started = fs::file_time_type::clock::now() - 20ms;

    // The child tells through this pipe why its program did not start.
    int failure[2];
    if (::pipe2(failure, O_CLOEXEC) != 0) {
        return 126;
    }
    std::vector<char*> argv;
    for (const auto& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(failure[0]);
        ::close(failure[1]);
        return 126;
    }
    if (child == 0) {
        ::close(failure[0]);
        for (const auto& [name, value] : variables) {
            const std::string text(value.view());
            ::setenv(name.c_str(), text.c_str(), 1);
        }
        ::execvp(argv.front(), argv.data());
        const int why = errno;
        (void)!::write(failure[1], &why, sizeof why);
        ::_exit(127);
    }
    ::close(failure[1]);
    int why = 0;
    const bool notStarted = ::read(failure[0], &why, sizeof why) == static_cast<ssize_t>(sizeof why);
    ::close(failure[0]);

    // Ctrl-C at the terminal reaches the command, which decides; the runner
    // stays until it ends.
    struct sigaction ignore {
    }, forward{}, interrupt{}, quit{}, terminate{}, hangUp{};
    ignore.sa_handler = SIG_IGN;
    forward.sa_handler = forwardToChild;
    runningChild = child;
    ::sigaction(SIGINT, &ignore, &interrupt);
    ::sigaction(SIGQUIT, &ignore, &quit);
    ::sigaction(SIGTERM, &forward, &terminate);
    ::sigaction(SIGHUP, &forward, &hangUp);
    const platform::ProcessInfo table;
    const InjectedProcessTreeWatchContext context{
        {run.grantID},
        AgentCommandProcessMonitor::ancestryAgentPlatform(
            AgenticProcessDetector::processAncestry(::getpid(), 8, table)),
        run.sessionScope,
        run.workingDirectory};
    std::shared_ptr<InjectedProcessTreeWatcher> watcher;
    if (!notStarted) {
        auto sampler = std::make_shared<InjectedProcessTreeChildrenSampler>();
        watcher = InjectedProcessTreeWatcher::make(
            journals.trees, journals.history, journals.network,
            [sampler](std::int32_t root) { return (*sampler)(root); },
            [lister = AgentNetworkSocketInspector::rememberingSystemLister()](
                const std::vector<InjectedProcessTreeSample>& samples, platform::Date at) {
                return AgentNetworkSocketInspector::inspect(
                    samples, at, AgentNetworkSocketInspector::standardProcessLimit,
                    AgentNetworkSocketInspector::standardSocketBudget, lister);
            },
            pollInterval, networkCheckpointInterval, treeCheckpointInterval, context, addLeakResponse);
        watcher->start(child, programName(command.front()), command, platform::systemClock().now());
    }
    std::optional<std::int32_t> ended;
    for (;;) {
        // Seen ended but not yet reaped: until it is, its number is still
        // the command's, so a signal passed on meanwhile reaches no other.
        siginfo_t seen{};
        if (::waitid(P_PID, static_cast<id_t>(child), &seen, WEXITED | WNOWAIT) == 0) {
            ended = seen.si_code == CLD_EXITED ? seen.si_status : 128 + seen.si_status;
            break;
        }
        if (errno != EINTR) {
            break;
        }
    }
    // The tree's last look sees the command gone; what still runs below it
    // is no longer its tree.
    if (watcher) {
        watcher->finish(ended, platform::systemClock().now());
    }
    int status = 0;
    runningChild = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGINT, &interrupt, nullptr);
    ::sigaction(SIGQUIT, &quit, nullptr);
    ::sigaction(SIGTERM, &terminate, nullptr);
    ::sigaction(SIGHUP, &hangUp, nullptr);
    if (notStarted) {
        err << "quorvel: \"" << command.front() << "\" could not be started.\n";
        return why == ENOENT ? 127 : 126;
    }
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The command once more with its exit status, under the key of the
    // event its start made, which it replaces.
    AgentCommandEvent root;
    root.id = platform::Uuid::random();
    root.recordedAt = platform::systemClock().now();
    root.agentPlatform = context.agentPlatform;
    root.agentJITGrantID = run.grantID;
    root.captureSource = AgentCommandCaptureSource::injectedTree;
    root.workingDirectory = run.workingDirectory;
    root.terminalSessionScope = run.sessionScope;
    root.executable = programName(command.front());
    root.arguments = command;
    root.command = joined(command);
    root.exitStatus = exitStatus;
    addLeakResponse(root);
    record(journals.history, AgentCommandEvent::sanitized(std::move(root)), err);
    inspectFiles(run, journals.files, variables, started, err);
    return exitStatus;
}

} // namespace quorvel::cli

namespace quorvel::cli {

int runRecordedExec(const std::vector<std::string>& arguments, std::ostream& err) {
    std::optional<platform::Uuid> grant;
    ExecRun run{};
    std::vector<std::pair<std::string, platform::SecretBytes>> variables;
    std::size_t index = 0;
    for (; index < arguments.size() && arguments[index] != "--"; ++index) {
        const bool hasValue = index + 1 < arguments.size();
        if (!hasValue) {
            break;
        }
        const std::string& option = arguments[index];
        const std::string& value = arguments[++index];
        if (option == "--grant") {
            grant = platform::Uuid::parse(value);
        } else if (option == "--scope") {
            run.sessionScope = value;
        } else if (option == "--directory") {
            run.workingDirectory = value;
        } else if (option == "--inject") {
            const char* held = std::getenv(value.c_str());
            variables.emplace_back(value, platform::SecretBytes(std::string_view(held ? held : "")));
        } else {
            break;
        }
    }
    if (!grant || index >= arguments.size() || arguments[index] != "--" || index + 1 >= arguments.size()) {
        err << "quorvel: exec was handed over without its grant or command.\n";
        return 2;
    }
    run.grantID = *grant;
    return runAndRecord({arguments.begin() + static_cast<std::ptrdiff_t>(index) + 1, arguments.end()},
                        variables, run, err);
}

} // namespace quorvel::cli
