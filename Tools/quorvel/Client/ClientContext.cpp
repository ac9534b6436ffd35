/*
 * Gathers what this process can see of its own surroundings into a ClientFacts, and turns such
 * facts into the BridgeContext sent with a request. ClientFacts::current does the looking;
 * makeContext takes everything but the fixed protocol version from its parameters, so facts put
 * together by hand work as well as those of this process. SSH and CI are judged from the
 * environment held in the facts. The facts keep the command line as it was typed, and makeContext
 * masks it on the way into the context.
 */
#include "QuorvelCLI/ClientContext.hpp"

#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <array>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cli {

namespace {

constexpr std::array<std::string_view, 12> ciVariables = {"CI",
                                                          "CONTINUOUS_INTEGRATION",
                                                          "GITHUB_ACTIONS",
                                                          "GITLAB_CI",
                                                          "BUILDKITE",
                                                          "CIRCLECI",
                                                          "TRAVIS",
                                                          "JENKINS_URL",
                                                          "TEAMCITY_VERSION",
                                                          "TF_BUILD",
                                                          "BITBUCKET_BUILD_NUMBER",
                                                          "DRONE"};

// An environment variable, so the token never has to stand among the arguments.
constexpr std::string_view credentialVariable = "QUORVEL_ACCESS_CREDENTIAL";

std::optional<std::string> variable(const platform::ProcessEnvironment& environment, std::string_view name) {
    const auto found = environment.find(name);
    if (found == environment.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Input redirected from a file is neither kind and answers false, as does a descriptor fstat
// cannot read, such as a closed one.
bool isPipe(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

} // namespace

ClientFacts ClientFacts::current(const platform::ProcessTable& processes) {
    ClientFacts facts;
    // From memory: once the tool is non-dumpable its /proc environ is root's.
    facts.environment = platform::ProcessInfo::currentEnvironment();
    facts.standardInputIsTerminal = ::isatty(STDIN_FILENO) == 1;
    facts.standardInputIsPipe = isPipe(STDIN_FILENO);
    facts.standardErrorIsTerminal = ::isatty(STDERR_FILENO) == 1;
    facts.sessionScope = TerminalSessionScope::currentScope(processes);
    // With an error_code the call does not throw: when the folder cannot be told, workingDirectory
    // stays unset and the run goes on.
    std::error_code error;
    const auto folder = std::filesystem::current_path(error);
    if (!error) {
        facts.workingDirectory = folder.string();
    }
    facts.commandLine = processes.arguments(platform::ProcessInfo::currentProcessID()).arguments;
    // The first word is whatever path the tool was started by, so a fixed name replaces it.
    // front() on an empty list is undefined, hence the check.
    if (!facts.commandLine.empty()) {
        facts.commandLine.front() = "quorvel";
    }
    facts.now = platform::systemClock().now();
    return facts;
}

// Being set is enough here, even to an empty value.
bool isSSHSession(const platform::ProcessEnvironment& environment) {
    return variable(environment, "SSH_CONNECTION") || variable(environment, "SSH_TTY");
}

std::span<const std::string_view> continuousIntegrationVariables() {
    return ciVariables;
}

bool isContinuousIntegration(const platform::ProcessEnvironment& environment) {
    for (const auto name : ciVariables) {
        const auto value = variable(environment, name);
        // CI=false together with BUILDKITE=true is still CI: a variable that says no is passed
        // over, and the next ones are tried.
        if (value && !value->empty() && *value != "false" && *value != "0") {
            return true;
        }
    }
    return false;
}

BridgeContext makeContext(const ClientFacts& facts, std::string_view requestedCommand,
                          const InjectedValues& injected) {
    BridgeContext context;
    // `printf %s "$SECRET" | quorvel add …` typed by a person is still the
    // person's: the bridge tells people from agents by the process tree, and
    // this says only that someone sees the prompts and errors.
    context.isTTY = facts.standardErrorIsTerminal;
    context.isPiped = facts.standardInputIsPipe;
    context.isSSH = isSSHSession(facts.environment);
    context.isCI = isContinuousIntegration(facts.environment);
    context.timestamp = facts.now;
    // A variable that is set but empty counts as no credential.
    if (auto credential = variable(facts.environment, credentialVariable);
        credential && !credential->empty()) {
        context.automationCredentialToken = platform::SecretBytes(*credential);
        // The wipe has to follow the construction above, which reads the same string.
        platform::secureWipe(*credential);
    }
    context.requestedCommand = std::string(requestedCommand);
    if (!facts.commandLine.empty()) {
        context.fullCommand = maskedCommandLine(facts.commandLine, injected);
    }
    context.sessionScope = facts.sessionScope;
    context.workingDirectory = facts.workingDirectory;
    context.agentRuntimeContext = facts.agentRuntimeContext;
    context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
    return context;
}

} // namespace quorvel::cli
