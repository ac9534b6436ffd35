// quorvel-bench-exec-floor REFERENCE... -- COMMAND [ARGUMENT...]
//
// The floor under an agent's `quorvel exec` in bench/agent-exec.sh: the
// requests the record of an agent's run needs and nothing more. One
// preflight (answered from the grant), one read per reference (the first
// of which opens the run's record), the command started and reaped as a
// plain child with the secrets in its environment, and one report of its
// start and end. What `quorvel exec` does beyond these (following the
// command's tree through the kernel, looking at its sockets and the files
// it changed, its pairing and its messages) is left out. The benchmarks'
// bridge counts this program as the install's command-line tool ("cli
// PROGRAM"). Built only with the benchmarks and never installed.

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/ExecCommand.hpp"
#include "QuorvelCLI/KindReplies.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Records/AgentActivityReport.hpp"

#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvel;
using namespace quorvel::cli;
using Type = BridgeRequestType;
using namespace std::chrono_literals;

constexpr auto timeout = 10s;

template <VaultItemType Kind>
std::optional<platform::SecretBytes> readOne(BridgeClient& bridge, BridgeRequest draft) {
    constexpr auto ReadType = readRequestOf<Kind>();
    const auto reply = BridgeClientCall<ReadType>::call(bridge, std::move(draft), timeout);
    if (!reply || !reply.value().response.payload) {
        return std::nullopt;
    }
    return secretOfReply<Kind>(*reply.value().response.payload);
}

int fail(const std::string& why) {
    std::cerr << "quorvel-bench-exec-floor: " << why << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words{"exec"};
    for (int index = 1; index < argc; ++index) {
        words.emplace_back(argv[index]);
    }
    const auto parsed = parseCommandLine(words);
    const auto* invocation = std::get_if<Invocation>(&parsed);
    if (invocation == nullptr || !invocation->exec) {
        return fail("usage: quorvel-bench-exec-floor REFERENCE... -- COMMAND [ARGUMENT...]");
    }
    const ExecArguments& arguments = *invocation->exec;

    platform::XPCRuntime runtime(platform::XPCRuntime::callerDriven);
    const auto installation = platform::XPCRuntime::install(runtime);
    BridgeClient bridge(platform::XPCRuntime::shared());
    const platform::ProcessInfo processes;
    ClientFacts facts = ClientFacts::current(processes);
    facts.commandLine.front() = "quorvel";
    const auto agent = agentSessionContext(facts);
    const auto draft = [&] {
        BridgeRequest request;
        request.id = platform::Uuid::random();
        request.context = makeContext(facts, "exec");
        request.context.agentRuntimeContext = agent;
        return request;
    };

    AgentJITPreflightPayload preflight;
    preflight.requestedCommand = "exec";
    preflight.references = arguments.references;
    const auto granted = BridgeClientCall<Type::agentJITPreflight>::call(bridge, draft(), preflight, timeout);
    if (!granted || !granted.value().response.payload || granted.value().response.payload->grantIDs.empty()) {
        return fail("the preflight was not granted");
    }

    std::vector<std::string> environment;
    for (char** variable = ::environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    for (const auto& reference : arguments.references) {
        const auto* kind = vaultItemKindOfTypeWord(reference.type);
        if (kind == nullptr) {
            return fail("no kind is named \"" + reference.type + "\"");
        }
        auto request = draft();
        request.query = reference.query;
        const auto secret = withVaultItemType(
            kind->type, [&]<VaultItemType Kind>() { return readOne<Kind>(bridge, std::move(request)); });
        if (!secret) {
            return fail("the read of " + reference.query + " was refused");
        }
        environment.push_back(environmentVariableName(reference.query) + "=" + std::string(secret->view()));
    }

    AgentActivityReport report;
    report.runID = platform::Uuid::random();
    report.grantIDs = granted.value().response.payload->grantIDs;
    report.startedAt = platform::systemClock().now();
    report.workingDirectory = facts.workingDirectory;
    report.rootArguments = arguments.command;
    std::vector<char*> argv_;
    for (const auto& word : arguments.command) {
        argv_.push_back(const_cast<char*>(word.c_str()));
    }
    argv_.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvpe(argv_.front(), argv_.data(), envp.data());
        ::_exit(127);
    }
    if (child < 0) {
        return fail("the command could not be started");
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    report.rootPID = child;
    const auto now = platform::systemClock().now();
    AgentActivityEvent ran;
    ran.kind = AgentActivityEvent::Kind::executed;
    ran.at = report.startedAt;
    ran.pid = child;
    ran.arguments = arguments.command;
    ran.workingDirectory = facts.workingDirectory;
    AgentActivityEvent ended;
    ended.kind = AgentActivityEvent::Kind::exited;
    ended.at = now;
    ended.pid = child;
    ended.status = exitStatus;
    report.events = {ran, ended};
    report.ending = AgentActivityReport::Ending{now, exitStatus, {}};
    const auto recorded = BridgeClientCall<Type::agentActivity>::call(bridge, draft(), report, timeout);
    if (!recorded || !recorded.value().response.payload || !recorded.value().response.payload->recorded) {
        return fail("the run's report was not recorded");
    }
    return exitStatus;
}
