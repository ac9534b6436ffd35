#include "QuorvelBridgeHost/SSHAgent/SSHRequesterInspector.hpp"

#include "KeysteadBridge/SSHAgent/SSHAgentApprovalCopy.hpp"

#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "Platform/Process/Process.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <sys/socket.h>

namespace quorvel {

namespace {

using namespace std::string_view_literals;

constexpr std::array openSSHTools = {"ssh"sv,          "ssh-add"sv,    "ssh-agent"sv,   "scp"sv,
                                     "sftp"sv,         "ssh-keygen"sv, "ssh-keyscan"sv, "ssh-pkcs11-helper"sv,
                                     "ssh-sk-helper"sv};

// The option letters of OpenSSH's client that take a value: the rest of
// their argument, or the next argument.
constexpr std::string_view valueOptionLetters = "bceilmopBDEFIJLOQRSwW";

// Any of these in a resolved configuration makes the client more than a probe.
constexpr std::array probeForbiddenKeys = {"remotecommand"sv,  "localforward"sv, "remoteforward"sv,
                                           "dynamicforward"sv, "localcommand"sv, "proxycommand"sv,
                                           "proxyjump"sv};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> probeRequiredValues = {{
    {"sessiontype", "default"},
    {"requesttty", "false"},
    {"forkafterauthentication", "no"},
    {"batchmode", "yes"},
}};

constexpr std::size_t probeOutputLimit = 65536;

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& set, std::string_view text) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

SSHAgentProcessRef auditRef(const SSHRequesterProcessRef& process) {
    return {process.pid, process.name, process.path};
}

std::vector<std::string> firstArgumentOnly(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) {
        return arguments;
    }
    return {arguments.front()};
}

bool isRequesterSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

SSHAgentAuditInfo SSHRequesterInfo::auditInfo() const {
    SSHAgentAuditInfo info;
    if (peer) {
        info.peer = auditRef(*peer);
    }
    if (instigator) {
        info.instigator = auditRef(*instigator);
    }
    for (const auto& process : ancestry) {
        info.ancestry.push_back(auditRef(process));
    }
    info.targetHost = targetHost;
    info.sessionScope = sessionScope;
    return info;
}

SSHAgentRequester SSHRequesterInfo::requester() const {
    const auto audit = auditInfo();
    return {audit.peer,   audit.instigator, audit.ancestry,   targetHost,
            sessionScope, agentPlatform,    agentDisplayName, sourceOperation};
}

SSHRequesterInspector::SSHRequesterInspector(const platform::ProcessTable& processes,
                                             std::filesystem::path ssh)
    : processes_(processes), ssh_(std::move(ssh)) {}

std::optional<platform::ProcessID> SSHRequesterInspector::peerProcessID(int fd) noexcept {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
        return std::nullopt;
    }
    return credentials.pid;
}

std::optional<SSHRequesterInspector::ProcessArgumentsAndEnvironment>
SSHRequesterInspector::processArguments(platform::ProcessID pid) const {
    auto arguments = processes_.arguments(pid).arguments;
    if (arguments.empty()) {
        return std::nullopt;
    }
    // Empty arguments do not count, as the kernel's own record skips them.
    std::erase_if(arguments, [](const std::string& argument) { return argument.empty(); });
    return ProcessArgumentsAndEnvironment{
        std::move(arguments), processes_.environment(pid).value_or(platform::ProcessEnvironment{})};
}

std::vector<SSHRequesterProcessRef> SSHRequesterInspector::processAncestry(platform::ProcessID pid,
                                                                           int maximumDepth) const {
    std::vector<SSHRequesterProcessRef> ancestry;
    std::set<platform::ProcessID> visited;
    while (pid >= 2 && visited.insert(pid).second) {
        auto path = processes_.executablePath(pid);
        std::string name = path ? AgenticProcessDetector::lastPathComponent(*path) : std::string();
        if (!path || name.empty()) {
            name = "pid " + std::to_string(pid);
        }
        ancestry.push_back({pid, std::move(name), std::move(path)});
        const auto parent = processes_.parentProcessID(pid);
        if (!parent || *parent == 0 || *parent == pid || static_cast<int>(ancestry.size()) >= maximumDepth) {
            break;
        }
        pid = *parent;
    }
    return ancestry;
}

bool SSHRequesterInspector::isSSHClient(const std::vector<std::string>& arguments) {
    return !arguments.empty() && AgenticProcessDetector::lastPathComponent(arguments.front()) == "ssh";
}

std::optional<std::string> SSHRequesterInspector::targetHost(const std::vector<std::string>& arguments) {
    // Only OpenSSH's client names a destination: `ssh-add -T key.pub` names
    // a file, `ssh-keygen -Y sign` a namespace.
    if (arguments.size() < 2 || !isSSHClient(arguments)) {
        return std::nullopt;
    }
    // Options are read as getopt reads them, grouped letters ("-vp 2222")
    // and values joined to their letter ("-p2222") included.
    std::optional<std::string_view> destination;
    for (std::size_t index = 1; index < arguments.size() && !destination; ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--") {
            if (index + 1 < arguments.size()) {
                destination = arguments[index + 1];
            }
            break;
        }
        if (argument.size() < 2 || argument.front() != '-') {
            destination = argument;
            break;
        }
        for (std::size_t letter = 1; letter < argument.size(); ++letter) {
            if (valueOptionLetters.find(argument[letter]) != std::string_view::npos) {
                if (letter + 1 == argument.size()) {
                    ++index;
                }
                break;
            }
        }
    }
    if (!destination) {
        return std::nullopt;
    }
    std::string_view host = *destination;
    if (host.starts_with("ssh://")) {
        // ssh://[user@]host[:port][/]
        host.remove_prefix(6);
        if (host.ends_with('/')) {
            host.remove_suffix(1);
        }
        if (const auto at = host.rfind('@'); at != std::string_view::npos) {
            host.remove_prefix(at + 1);
        }
        if (host.starts_with('[')) {
            const auto close = host.find(']');
            return close == std::string_view::npos ? std::nullopt
                                                   : std::optional<std::string>(host.substr(1, close - 1));
        }
        return std::string(host.substr(0, host.find(':')));
    }
    const auto at = host.rfind('@');
    return std::string(at == std::string_view::npos ? host : host.substr(at + 1));
}

std::optional<SSHClientInvocation> SSHRequesterInspector::sshClient(int fd) const {
    const auto pid = peerProcessID(fd);
    if (!pid) {
        return std::nullopt;
    }
    auto arguments = processArguments(*pid);
    if (!arguments || !isSSHClient(arguments->arguments)) {
        return std::nullopt;
    }
    return SSHClientInvocation{std::move(arguments->arguments), processes_.workingDirectory(*pid)};
}

std::optional<std::string> SSHRequesterInspector::targetHost(int fd) const {
    const auto pid = peerProcessID(fd);
    if (!pid) {
        return std::nullopt;
    }
    const auto arguments = processArguments(*pid);
    return arguments ? targetHost(arguments->arguments) : std::nullopt;
}

platform::ProcessEnvironment SSHRequesterInspector::peerEnvironment(int fd) const {
    const auto pid = peerProcessID(fd);
    if (!pid) {
        return {};
    }
    auto arguments = processArguments(*pid);
    return arguments ? std::move(arguments->environment) : platform::ProcessEnvironment{};
}

SSHRequesterInfo SSHRequesterInspector::requesterInfo(int fd) const {
    SSHRequesterInfo info;
    const auto pid = peerProcessID(fd);
    if (!pid) {
        return info;
    }
    info.ancestry = processAncestry(*pid, requesterAncestryDepth);
    for (const auto& process : info.ancestry) {
        if (!isOneOf(openSSHTools, platform::text::lowercased(process.name))) {
            info.instigator = process;
            break;
        }
    }

    // Each ancestor's arguments are read once for every rule below.
    std::vector<SSHAgentApprovalCopy::PromptProcess> prompts;
    for (const auto& process : info.ancestry) {
        const auto arguments = processArguments(process.pid);
        prompts.push_back(
            {process.name, process.path, arguments ? arguments->arguments : std::vector<std::string>{}});
    }
    const auto attribution = describeSSHAgentCaller(prompts);
    info.agentPlatform = attribution.agentPlatform;
    info.agentDisplayName = attribution.displayName;
    if (!info.ancestry.empty()) {
        info.peer = info.ancestry.front();
    }
    if (!prompts.empty()) {
        info.targetHost = targetHost(prompts.front().arguments);
    }

    // A coding agent anywhere above wins over the terminal it runs in.
    const auto agentScope = [&](auto platformOf) -> std::optional<std::string> {
        for (std::size_t index = info.ancestry.size(); index-- > 0;) {
            const auto& prompt = prompts[index];
            if (const auto platform = platformOf(prompt.name, firstArgumentOnly(prompt.arguments))) {
                return "agent:" + *platform + ":pid:" + std::to_string(info.ancestry[index].pid);
            }
        }
        return std::nullopt;
    };
    info.sessionScope = agentScope([](const std::string& name, const std::vector<std::string>& arguments) {
        return AgenticProcessDetector::agentPlatform(name, std::nullopt, arguments);
    });
    if (!info.sessionScope) {
        for (const auto& process : info.ancestry) {
            if ((info.sessionScope = TerminalSessionScope::scopeForProcess(process.pid, processes_))) {
                break;
            }
        }
    }
    if (!info.sessionScope) {
        info.sessionScope =
            agentScope([](const std::string& name, const std::vector<std::string>& arguments) {
                return AgenticProcessDetector::platformForSSHCaller(name, std::nullopt, arguments);
            });
    }

    for (const auto& prompt : prompts) {
        if ((info.sourceOperation = sshClientGitRemoteKind(prompt.arguments))) {
            break;
        }
    }
    info.isAgentConnectivityProbe = SSHAgentApprovalCopy::isAgentSSHProbe(prompts);
    return info;
}

std::optional<SSHJITAuditReasonCode>
SSHRequesterInspector::probeReasonCode(const SSHRequesterInfo& requester,
                                       const std::optional<SSHJITAuthorizationContext>& context,
                                       bool allowsIDEGitProbe) const {
    if (requester.isAgentConnectivityProbe &&
        isConfirmedConnectivityProbe(requester.peer ? std::optional(requester.peer->pid) : std::nullopt)) {
        return SSHJITAuditReasonCode::agentConnectivityProbe;
    }
    if (allowsIDEGitProbe && context &&
        context->caller.scopeKind == SSHJITCallerScopeKind::sharedIDEProcess && context->observedOperation) {
        const std::string operation = platform::text::lowercased(*context->observedOperation);
        if (operation == "git remote" || operation == "git ls-remote" || operation == "git fetch") {
            return SSHJITAuditReasonCode::backgroundIDEGitProbe;
        }
    }
    return std::nullopt;
}

bool SSHRequesterInspector::isConfirmedConnectivityProbe(std::optional<platform::ProcessID> pid) const {
    if (!pid) {
        return false;
    }
    const auto arguments = processArguments(*pid);
    if (!arguments || arguments->arguments.size() < 2) {
        return false;
    }
    std::vector<std::string> resolve{"-G"};
    resolve.insert(resolve.end(), arguments->arguments.begin() + 1, arguments->arguments.end());
    std::error_code error;
    const auto result = platform::runProcess(
        {.executable = ssh_,
         .arguments = std::move(resolve),
         .standardInput = platform::StandardStream::null},
        {.maximumOutputSize = probeOutputLimit, .timeout = std::chrono::seconds(1)}, error);
    if (!result || result->timedOut || !result->termination.succeeded() ||
        !platform::text::isValidUTF8(result->standardOutput)) {
        return false;
    }
    return isConnectivityProbeConfiguration(result->standardOutput);
}

bool SSHRequesterInspector::isConnectivityProbeConfiguration(std::string_view resolved) {
    std::map<std::string, std::vector<std::string>, std::less<>> values;
    std::size_t start = 0;
    while (start <= resolved.size()) {
        const auto end = std::min(resolved.find('\n', start), resolved.size());
        std::string_view line = resolved.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && isRequesterSpace(line.front())) {
            line.remove_prefix(1);
        }
        if (line.empty()) {
            continue;
        }
        std::size_t wordEnd = 0;
        while (wordEnd < line.size() && !isRequesterSpace(line[wordEnd])) {
            ++wordEnd;
        }
        const std::string key = platform::text::lowercased(line.substr(0, wordEnd));
        const std::string value =
            wordEnd < line.size() ? platform::text::lowercased(line.substr(wordEnd + 1)) : std::string();
        values[key].push_back(value);
    }
    if (!values.contains("hostname")) {
        return false;
    }
    for (const auto key : probeForbiddenKeys) {
        if (values.contains(key)) {
            return false;
        }
    }
    for (const auto& [key, expected] : probeRequiredValues) {
        const auto found = values.find(key);
        if (found == values.end() || found->second.size() != 1 || found->second.front() != expected) {
            return false;
        }
    }
    return true;
}

bool SSHRequesterInspector::isRequestActive(int fd,
                                            const std::optional<SSHJITAuthorizationContext>& context) const {
    char byte = 0;
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EINTR)) {
        return false;
    }
    if (!context) {
        return true;
    }
    return matchesRunningProcess(context->caller,
                                 [this](std::int32_t pid) { return processStartTime(pid, processes_); });
}

} // namespace quorvel
