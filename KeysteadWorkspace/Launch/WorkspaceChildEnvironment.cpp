#include "KeysteadWorkspace/Launch/WorkspaceChildEnvironment.hpp"

#include "KeysteadCore/Workspace/WorkspaceGuardEnvironment.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <unistd.h>

namespace quorvel::WorkspaceChildEnvironment {

namespace {

std::string upperCased(std::string_view name) {
    std::string upper(name);
    std::ranges::transform(upper, upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

} // namespace

Environment currentProcessEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos && equals > 0) {
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
    }
    return environment;
}

bool isSensitiveEnvironmentName(std::string_view name) {
    static constexpr std::array<std::string_view, 8> words{
        "SECRET", "TOKEN", "PASSWORD", "PASSWD", "API_KEY", "ACCESS_KEY", "PRIVATE_KEY", "CREDENTIAL"};
    const std::string upper = upperCased(name);
    return std::ranges::any_of(words,
                               [&](std::string_view word) { return upper.find(word) != std::string::npos; });
}

bool isQuorvelVariable(std::string_view name) {
    return upperCased(name).starts_with("QUORVEL_");
}

Environment terminalEnvironment(const Environment& inherited) {
    Environment environment = WorkspaceGuardEnvironment::unguardedEnvironment(inherited);
    std::erase_if(environment, [](const auto& entry) { return isQuorvelVariable(entry.first); });
    return environment;
}

Environment agentToolEnvironment(const Environment& inherited, std::string_view agentPlatform) {
    Environment environment = terminalEnvironment(inherited);
    std::erase_if(environment, [](const auto& entry) { return isSensitiveEnvironmentName(entry.first); });
    environment["QUORVEL_AGENT_PLATFORM"] = std::string(agentPlatform);
    environment["QUORVEL_AGENT_INVOKES_QUORVEL"] = "1";
    return environment;
}

std::vector<std::string> entries(const Environment& environment) {
    std::vector<std::string> list;
    list.reserve(environment.size());
    for (const auto& [name, value] : environment) {
        list.push_back(name + "=" + value);
    }
    return list;
}

} // namespace quorvel::WorkspaceChildEnvironment
