// quorvel: the command-line client of the Quorvel bridge.

#include "QuorvelCLI/AccessCommands.hpp"
#include "QuorvelCLI/AgentRules.hpp"
#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ChromeAutofillCommand.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ExecCommand.hpp"
#include "QuorvelCLI/ExportCommand.hpp"
#include "QuorvelCLI/ListCommand.hpp"
#include "QuorvelCLI/ReadCommands.hpp"
#include "QuorvelCLI/RequestCommand.hpp"
#include "QuorvelCLI/SessionCommands.hpp"
#include "QuorvelCLI/SessionTokenStore.hpp"
#include "QuorvelCLI/ShellSetup.hpp"
#include "QuorvelCLI/VaultImportSession.hpp"
#include "QuorvelCLI/WorkspaceCommands.hpp"
#include "QuorvelCLI/WorkspaceGuardCommand.hpp"
#include "QuorvelCLI/WriteCommands.hpp"

#include "Platform/Clipboard/Clipboard.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <variant>
#include <vector>

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION names the version of this build"
#endif

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer's exit check traces the process's own threads, which the
// tool forbids once it has made itself non-dumpable: a sanitizer build of
// the tool goes without it.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

namespace {

// The MCP verbs read workspace and client files with the whole MCP model,
// and the workspace commands that resolve environments the workspace
// model, which need the Unicode database this tool keeps out of its start;
// they live in a program of their own, also named quorvel, that this one
// becomes with the same arguments: beside it in a build tree, in the
// install's helper folder otherwise.
[[noreturn]] void becomeMCPTool(char** argv) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        for (const auto& candidate : {self.parent_path() / "mcp" / "quorvel",
                                      self.parent_path().parent_path() / "libexec" / "quorvel" / "quorvel"}) {
            if (::access(candidate.c_str(), X_OK) == 0) {
                ::execv(candidate.c_str(), argv);
            }
        }
    }
    std::cerr << "quorvel: the program of the " << argv[1]
              << " commands is not installed with this copy of quorvel.\n";
    std::exit(quorvel::cli::ExitStatus::failure);
}

// The app's import helper: its lines go to the app on standard output, its
// standard error to nowhere. The connection is taken before any file is
// read, so the process can close itself to the user's other programs
// before it holds a secret.
int runImportHelper(const std::vector<std::string>& arguments) {
    using namespace quorvel;
    using namespace quorvel::cli;
    const auto parsed = parseVaultImportSessionArguments(arguments);
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        return reportUnusableImportArguments(*message, std::cout);
    }
    platform::XPCRuntime runtime(platform::XPCRuntime::callerDriven);
    const auto installation = platform::XPCRuntime::install(runtime);
    BridgeClient bridge(platform::XPCRuntime::shared());
    (void)bridge.waitUntilAccepted(quickRequestTimeout);
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return reportUnusableImportArguments("The import helper cannot close itself to other programs.",
                                             std::cout);
    }
    const platform::ProcessInfo processes;
    const auto program = findSSHKeygen();
    try {
        return runVaultImportSession(
            std::get<VaultImportSessionArguments>(parsed), std::cin, std::cout,
            bridgeImportSaver(bridge, ClientFacts::current(processes)),
            [&program](std::string_view privateKey) { return deriveSSHPublicKey(program, privateKey); },
            currentImportMachine());
    } catch (const std::exception&) {
        // What went wrong may quote what was being read.
        std::cout << VaultImportEvent{VaultImportEvent::Kind::failed,
                                      {},
                                      "The import helper stopped on an internal error."}
                         .encodeLine()
                  << std::flush;
        return ExitStatus::failure;
    }
}

// A list of a large vault arrives as megabytes of text and is read into
// tens of thousands of summaries, all in fresh memory: one page fault for
// each 4 KiB of it took more of the tool's time than reading the text. The
// heap is made room for at once instead, every block the list needs taken
// from it rather than mapped on its own, and the kernel is asked to back it
// with large pages where it can, so the whole list faults in a few times.
// Only where the allocator's blocks fall differs: a system that gives no
// large pages, or an allocator that places them otherwise, faults as before.
void prepareHeapForALargeReply() {
    constexpr std::uintptr_t largePage = 2 * 1024 * 1024;
    // The largest block the allocator takes from the heap; room for the
    // text, the summaries' lists and the table of a large vault.
    constexpr int heapBlocksUpTo = 32 * 1024 * 1024;
    constexpr int heapRoom = 64 * 1024 * 1024;
    if (::mallopt(M_MMAP_THRESHOLD, heapBlocksUpTo) == 0 || ::mallopt(M_TOP_PAD, heapRoom) == 0 ||
        ::mallopt(M_TRIM_THRESHOLD, 2 * heapRoom) == 0) {
        return;
    }
    // A block beyond what the heap has left grows it by the room at once;
    // held in a volatile, so the compiler cannot drop it. The allocator
    // marks the heap's end just past the block, and the large page that
    // mark falls in is then made of small ones: the block is long, so that
    // page lies beyond what a list uses.
    void* volatile grown = std::malloc(heapBlocksUpTo - largePage);
    if (grown == nullptr) {
        return;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(grown);
    const std::uintptr_t boundary = (at + largePage - 1) & ~(largePage - 1);
    // The block shrinks to end where a large page begins and is kept for
    // the process's life, so what the heap hands out next lies in large
    // pages from its first byte; it is never written, so it never takes a
    // page.
    constexpr std::uintptr_t header = 2 * sizeof(std::size_t);
    if (boundary - at > 2 * header) {
        grown = std::realloc(grown, boundary - at - sizeof(std::size_t));
    } else {
        std::free(grown);
    }
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(largePage - 1);
    if (end > boundary) {
        (void)::madvise(reinterpret_cast<void*>(boundary), end - boundary, MADV_HUGEPAGE);
    }
}

// The export lines of a guarded shell, from this folder and the
// environment alone.
int runGuard() {
    using namespace quorvel;
    using namespace quorvel::cli;
    WorkspaceGuardFacts facts{std::filesystem::current_path(), {}, platform::paths::runtimeDirectory()};
    for (const char* name :
         {"PATH", "QUORVEL_WORKSPACE_GUARD_SHIM_DIR", "QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH"}) {
        if (const char* value = std::getenv(name)) {
            facts.environment[name] = value;
        }
    }
    return runWorkspaceGuard(facts, std::cout, std::cerr);
}

// The workspace commands this tool runs itself: connected to the bridge
// when one may ask it, closed to the user's other programs before a file
// is read.
int runWorkspaceWords(const std::vector<std::string>& words) {
    using namespace quorvel;
    using namespace quorvel::cli;
    const auto command = std::get<WorkspaceCommand>(parseWorkspaceCommand(words));
    std::optional<platform::XPCRuntime> runtime;
    std::optional<platform::ProcessWideInstallation> installation;
    std::optional<BridgeClient> bridge;
    const auto connect = [&] {
        runtime.emplace(platform::XPCRuntime::callerDriven);
        installation.emplace(platform::XPCRuntime::install(*runtime));
        bridge.emplace(platform::XPCRuntime::shared());
        (void)bridge->waitUntilAccepted(quickRequestTimeout);
    };
    // The bridge reads what this process runs as it takes the
    // connection, which it can no longer once the process is closed:
    // a command that may ask the bridge connects first.
    if (!command.localPreview) {
        connect();
    }
    // Values pass through this process: it closes itself to the
    // user's other programs before it reads a file.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        std::cerr << "quorvel: cannot close this process to other programs.\n";
        return ExitStatus::failure;
    }
    const platform::ProcessInfo processes;
    return runWorkspaceCommand(
        command, WorkspaceHost::current(),
        [&]() -> BridgeCaller& {
            if (!bridge) {
                connect();
            }
            return *bridge;
        },
        ClientFacts::current(processes), std::cout, std::cerr);
}

// The commands that ask the bridge, once this process is connected and,
// where it handles secrets, closed.
int runBridgeVerb(const quorvel::cli::Invocation& invocation, quorvel::cli::BridgeClient& bridge,
                  const std::vector<std::string>& arguments) {
    using namespace quorvel;
    using namespace quorvel::cli;
    const auto verb = invocation.verb;
    const platform::ProcessInfo processes;
    if (verb == Verb::request) {
        const auto facts = ClientFacts::current(processes);
        const auto parsedRequest =
            parseRequest(requestArguments(arguments).value_or(std::vector<std::string>{}),
                         facts.workingDirectory.value_or(""));
        if (const auto* payload = std::get_if<TemporarySecretRequestPayload>(&parsedRequest)) {
            return runRequest(*payload, invocation.format, bridge, facts, std::cout, std::cerr);
        }
        std::cerr << "quorvel: " << std::get<UsageError>(parsedRequest).message << "\n";
        return ExitStatus::usage;
    }
    if (invocation.chromeAutofill) {
        return runChromeAutofill(*invocation.chromeAutofill, bridge, ClientFacts::current(processes),
                                 std::cout, std::cerr);
    }
    if (invocation.access) {
        return runAccess(*invocation.access, invocation.format, bridge, ClientFacts::current(processes),
                         std::cout, std::cerr);
    }
    if (invocation.write || invocation.read || invocation.list || invocation.exec ||
        invocation.exportAccounts || verb == Verb::unlock || verb == Verb::lock) {
        SessionTokenStore tokens(SessionTokenStore::defaultFolder());
        SessionTools session{tokens, askForCodeAtTheTerminal};
        if (invocation.list) {
            prepareHeapForALargeReply();
            return runList(*invocation.list, invocation.format, bridge, ClientFacts::current(processes),
                           session, std::cout, std::cerr);
        }
        if (invocation.write) {
            return runWrite(*verb, *invocation.write, invocation.format, bridge,
                            ClientFacts::current(processes), readSecretFromStandardInput, session, std::cout,
                            std::cerr);
        }
        if (invocation.exec) {
            return runExec(*invocation.exec, bridge, ClientFacts::current(processes), session, startCommand,
                           std::cerr);
        }
        if (invocation.exportAccounts) {
            return runExport(*invocation.exportAccounts, invocation.format, bridge,
                             ClientFacts::current(processes), readSecretFromStandardInput,
                             ::isatty(STDIN_FILENO) == 1, session, std::cout, std::cerr);
        }
        if (invocation.read) {
            return runRead(*verb, *invocation.read, invocation.format, bridge,
                           ClientFacts::current(processes), session, platform::copySecretToClipboard,
                           std::cout, std::cerr);
        }
        return runSessionVerb(*verb, invocation.format, bridge, ClientFacts::current(processes), session,
                              std::cout, std::cerr);
    }
    return runVerb(*invocation.verb, invocation.format, bridge, ClientFacts::current(processes), std::cout,
                   std::cerr);
}

} // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    using namespace quorvel::cli;
    if (argc > 1 && std::string_view(argv[1]) == "mcp") {
        becomeMCPTool(argv);
    }
    if (argc > 2 && std::string_view(argv[1]) == "workspace" &&
        isWorkspaceModelCommand(std::vector<std::string>(argv + 2, argv + argc))) {
        becomeMCPTool(argv);
    }
    // Every new terminal runs these: no bridge, no log, no working folder.
    if (argc > 1) {
        if (const auto kind = shellSetupKind(argv[1])) {
            return runShellSetup(*kind, std::vector<std::string>(argv + 2, argv + argc), std::cout,
                                 std::cerr);
        }
    }
    // The rule files are the person's own: no bridge is asked.
    if (argc > 1 && std::string_view(argv[1]) == "agent") {
        try {
            return runAgentRulesCommand(std::vector<std::string>(argv + 2, argv + argc),
                                        platform::paths::homeDirectory(), std::cout, std::cerr);
        } catch (const std::exception& error) {
            std::cerr << "quorvel: " << error.what() << "\n";
            return ExitStatus::failure;
        }
    }
    try {
        if (argc > 1 && std::string_view(argv[1]) == quorvel::VaultImportContext::commandName) {
            platform::setMinimumLogLevel(platform::LogLevel::fault);
            return runImportHelper(std::vector<std::string>(argv + 2, argv + argc));
        }
        // The transport's own notes are for the bridge's log, not this
        // tool's user; failures reach the user as the tool's messages.
        platform::setMinimumLogLevel(platform::LogLevel::fault);
        const auto parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (const auto* error = std::get_if<UsageError>(&parsed)) {
            std::cerr << "quorvel: " << error->message << "\n";
            return ExitStatus::usage;
        }
        const auto& invocation = std::get<Invocation>(parsed);
        if (invocation.help) {
            std::cout << helpText(invocation.verb);
            return ExitStatus::success;
        }
        if (invocation.version) {
            std::cout << "quorvel " << QUORVEL_VERSION << "\n";
            return ExitStatus::success;
        }
        if (invocation.verb == Verb::workspaceGuard) {
            // Run at every guarded shell's start: the bridge is not asked.
            return runGuard();
        }
        if (invocation.workspaceWords) {
            return runWorkspaceWords(*invocation.workspaceWords);
        }
        // One call at a time, each waited for: the waiting thread reads
        // the reply itself.
        platform::XPCRuntime runtime(platform::XPCRuntime::callerDriven);
        const auto installation = platform::XPCRuntime::install(runtime);
        BridgeClient bridge(platform::XPCRuntime::shared());
        (void)bridge.waitUntilAccepted(quickRequestTimeout);
        if (const auto refused = bridge.refusedServer()) {
            std::cerr << "quorvel: The Quorvel bridge at " << refused->string()
                      << " is not the installed one.\n";
            return ExitStatus::failure;
        }
        const auto verb = invocation.verb;
        // The bridge has read what this process runs as it took the
        // connection; now, before anything secret is read or received, the
        // tool closes itself to the user's other programs (no ptrace, no
        // /proc/PID/mem). Other commands stay open, so the bridge can still
        // see their working folder.
        const bool handlesSecrets = invocation.write || invocation.read || invocation.access ||
                                    invocation.exec || invocation.exportAccounts || verb == Verb::unlock;
        if (handlesSecrets && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            std::cerr << "quorvel: cannot close this process to other programs.\n";
            return ExitStatus::failure;
        }
        return runBridgeVerb(invocation, bridge, std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "quorvel: " << error.what() << "\n";
    }
    return ExitStatus::failure;
}
