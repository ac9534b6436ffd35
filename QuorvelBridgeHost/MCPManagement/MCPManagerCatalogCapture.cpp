/*
 * Decides whether a server's tool catalog can be captured, and runs the catalog command as a child
 * process whose end becomes a plain return or a thrown MCPManagementError. While the child runs,
 * one loop both empties its standard error and watches the clock. Exit status decides success; the
 * collected text matters only after a failure, when classifyFailure searches it for known phrases.
 * Standard output is discarded, so nothing the child prints there reaches the caller.
 */
#include "QuorvelBridgeHost/MCPManagement/MCPManagerCatalogCapture.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPProxyPathOverlay.hpp"

#include "Platform/Process/Process.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;
using Case = MCPManagementError::Case;

namespace {

// Appends what the pipe holds now, keeping only the newest bytes.
void drain(int fd, std::string& kept) {
    char chunk[MCPManagerCatalogCapture::errorReadSize];
    // At most 16 reads of 4096 bytes, 65,536 in all, so a child that writes without pause cannot
    // keep the caller from its deadline check.
    for (int read = 0; read < MCPManagerCatalogCapture::readsPerPoll; ++read) {
        const auto got = ::read(fd, chunk, sizeof chunk);
        // The descriptor is non-blocking: -1 with nothing waiting and 0 at the end of the stream
        // both end this round.
        if (got <= 0) {
            break;
        }
        kept.append(chunk, static_cast<std::size_t>(got));
        if (kept.size() > MCPManagerCatalogCapture::keptErrorBytes) {
            kept.erase(0, kept.size() - MCPManagerCatalogCapture::keptErrorBytes);
        }
    }
}

} // namespace

std::optional<MCPManagementError>
MCPManagerCatalogCapture::readiness(const MCPUpstreamConfig& server, const fs::path& workspaceRoot,
                                    int environmentCount, std::string_view path, const fs::path& home) {
    // A server with a URL is judged by its address alone; its command and environment are not
    // looked at.
    if (server.url) {
        if (!MCPLocalHTTPEndpointValidator::isValid(*server.url)) {
            return MCPManagementError(Case::invalidRequest);
        }
        return std::nullopt;
    }
    if (server.transport != MCPUpstreamTransport::stdio) {
        return MCPManagementError(Case::invalidRequest);
    }
    // Checked before the executable, so a server that declares values and also lacks its command
    // reports catalogEnvironmentRequired.
    if (environmentCount != 0 || !server.env.empty()) {
        return MCPManagementError(Case::catalogEnvironmentRequired);
    }
    if (!server.command || !resolveMCPStdioCommand(*server.command, workspaceRoot, path, home)) {
        return MCPManagementError(Case::catalogExecutableMissing);
    }
    return std::nullopt;
}

MCPManagementError MCPManagerCatalogCapture::classifyFailure(std::string_view errorOutput) {
    if (errorOutput.size() > keptErrorBytes) {
        errorOutput.remove_prefix(errorOutput.size() - keptErrorBytes);
    }
    // Cutting by bytes can split a character, hence the cleaning before the search. The phrases
    // below must stay lower case to match, and the first one found wins.
    const std::string text = platform::text::lowercased(platform::text::sanitizeUTF8(errorOutput));
    if (text.find("mcp integrations is off") != std::string::npos) {
        return MCPManagementError(Case::catalogAccessDisabled);
    }
    if (text.find("declares environment values") != std::string::npos) {
        return MCPManagementError(Case::catalogEnvironmentRequired);
    }
    if (text.find("advertised no tools") != std::string::npos) {
        return MCPManagementError(Case::catalogEmpty);
    }
    return MCPManagementError(Case::catalogStartupFailed);
}

void runMCPCatalogHelper(const fs::path& tool, std::string_view upstreamName, const fs::path& workspace,
                         const std::map<std::string, std::string>& environment, const fs::path& home,
                         std::chrono::milliseconds timeLimit) {
    using Capture = MCPManagerCatalogCapture;
    platform::ProcessLaunch launch;
    launch.executable = tool;
    launch.arguments = {"mcp",         "catalog",          "--server", std::string(upstreamName),
                        "--workspace", workspace.string(), "--write"};
    launch.workingDirectory = workspace;
    launch.environment =
        MCPProxyPathOverlay::launchEnvironment(environment, MCPProxyPathOverlay::applyTo(environment, home));
    launch.standardInput = platform::StandardStream::null;
    launch.standardOutput = platform::StandardStream::null;
    launch.standardError = platform::StandardStream::pipe;
    // The command starts the server as its own child: signalling the whole
    // group stops both, so a timed-out capture leaves no server behind.
    launch.ownProcessGroup = true;

    std::error_code error;
    const auto process = platform::Process::launch(launch, error);
    if (!process) {
        throw MCPManagementError(Case::catalogHelperUnavailable);
    }
    const int pipe = process->standardError();
    // drain relies on non-blocking reads: a blocking one would wait on a silent child past the
    // deadline. The child already runs here, so a failure has to kill it and wait for it before
    // throwing.
    const int flags = pipe < 0 ? -1 : ::fcntl(pipe, F_GETFL);
    if (flags < 0 || ::fcntl(pipe, F_SETFL, flags | O_NONBLOCK) != 0) {
        process->kill();
        (void)process->waitUntilExit();
        throw MCPManagementError(Case::catalogHelperUnavailable);
    }

    std::string errorOutput;
    bool timedOut = false;
    if (process->isRunning()) {
        const auto deadline = std::chrono::steady_clock::now() + timeLimit;
        const auto killTime = deadline + Capture::killGrace;
        while (process->isRunning()) {
            drain(pipe, errorOutput);
            const auto now = std::chrono::steady_clock::now();
            // The flag makes the stop request go out once. The loop keeps draining afterwards, so
            // a child that writes while shutting down does not stall on a full pipe.
            if (now >= deadline && !timedOut) {
                process->terminate();
                timedOut = true;
            }
            // With a limit of 30 s the child is asked to stop at 30 s and killed from 32 s on,
            // again at each 20 ms poll until it is gone.
            if (now >= killTime) {
                process->kill();
            }
            std::this_thread::sleep_for(Capture::pollInterval);
        }
    }
    const auto termination = process->waitUntilExit();
    // Picks up what was written after the last poll, or everything if the child had exited before
    // the loop began.
    drain(pipe, errorOutput);
    // Tested before the exit status: a child that exits with 0 after being asked to stop still
    // counts as timed out.
    if (timedOut) {
        throw MCPManagementError(Case::catalogTimedOut);
    }
    if (termination.succeeded()) {
        return;
    }
    throw Capture::classifyFailure(errorOutput);
}

} // namespace quorvel
