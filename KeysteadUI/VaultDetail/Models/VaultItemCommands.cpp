#include "KeysteadUI/VaultDetail/Models/VaultItemCommands.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <climits>
#include <unistd.h>

namespace quorvel {

namespace {

using Action = QuorvelCommandAction;
using ItemType = QuorvelCommandItemType;

struct TypeWords {
    std::string_view plural;
    std::string_view singular;
};

TypeWords typeWords(ItemType type) {
    switch (type) {
    case ItemType::otp:
        return {"otp", "otp"};
    case ItemType::password:
        return {"passwords", "password"};
    case ItemType::apiKey:
        return {"api-keys", "api-key"};
    case ItemType::certificate:
        return {"certs", "cert"};
    case ItemType::note:
        return {"notes", "note"};
    case ItemType::sshKey:
        return {"ssh", "ssh"};
    case ItemType::workspace:
        break;
    }
    return {};
}

// Characters that a terminal or an editor acts on rather than shows.
bool isUnsafeInCommand(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto decoded = platform::text::decodeScalar(text, index);
        const char32_t scalar = decoded.scalar;
        if (platform::text::isControlCharacter(scalar) || (scalar >= 0x202A && scalar <= 0x202E) ||
            (scalar >= 0x2066 && scalar <= 0x2069) || scalar == 0x200E || scalar == 0x200F ||
            scalar == 0x061C) {
            return true;
        }
        index += decoded.length;
    }
    return false;
}

std::string joinedCommandWords(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

std::optional<std::string> trimmedHost(std::optional<std::string> host) {
    if (!host) {
        return std::nullopt;
    }
    auto text = platform::text::trimWhitespace(*host);
    if (text.ends_with(".local")) {
        text.resize(text.size() - 6);
    }
    if (platform::text::isBlank(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace

QuorvelCommandItemType commandItemType(VaultItemType type) noexcept {
    switch (type) {
    case VaultItemType::password:
        return ItemType::password;
    case VaultItemType::apiKey:
        return ItemType::apiKey;
    case VaultItemType::certificate:
        return ItemType::certificate;
    case VaultItemType::secureNote:
        return ItemType::note;
    case VaultItemType::sshKey:
        return ItemType::sshKey;
    }
    return ItemType::password;
}

std::string shellQuoted(std::string_view value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'') {
            quoted += "'\"'\"'";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::vector<QuorvelGeneratedCommand>
commandGeneratorVerb(QuorvelCommandItemType type, const QuorvelCommandScope& scope, bool includeAllMachines) {
    if (type == ItemType::workspace || isUnsafeInCommand(scope.itemName) ||
        (scope.folderPath && isUnsafeInCommand(*scope.folderPath))) {
        return {};
    }
    const auto words = typeWords(type);
    const bool hasExec = type != ItemType::otp && type != ItemType::sshKey;
    const auto folder = [&](std::vector<std::string>& line) {
        if (scope.folderPath) {
            line.push_back("--folder");
            line.push_back(shellQuoted(*scope.folderPath));
        }
    };
    std::vector<QuorvelGeneratedCommand> commands;

    std::vector<std::string> list{"quorvel", "list", std::string(words.plural)};
    folder(list);
    if (includeAllMachines) {
        list.push_back("--all-machines");
    }
    list.insert(list.end(), {"--format", "table"});
    commands.push_back({Action::list, "List", joinedCommandWords(list)});

    std::vector<std::string> get{"quorvel", "get", std::string(words.singular), shellQuoted(scope.itemName)};
    if (type == ItemType::otp) {
        get.push_back("--copy");
    } else {
        folder(get);
    }
    commands.push_back({Action::get, "Get", joinedCommandWords(get)});

    if (hasExec) {
        std::vector<std::string> exec{"quorvel", "exec", std::string(words.singular),
                                      shellQuoted(scope.itemName)};
        folder(exec);
        if (includeAllMachines) {
            exec.push_back("--all-machines");
        }
        exec.insert(exec.end(), {"--", "<command>"});
        commands.push_back({Action::exec, "Exec", joinedCommandWords(exec)});
    }
    return commands;
}

std::vector<QuorvelGeneratedCommand> copyChipChoices(const VaultItemCommandRequest& request) {
    std::vector<QuorvelGeneratedCommand> choices;
    for (auto& command :
         commandGeneratorVerb(request.selectedType, request.scope, request.includeAllMachines)) {
        if (command.action == Action::list || command.action == Action::get ||
            command.action == Action::exec) {
            choices.push_back(std::move(command));
        }
    }
    return choices;
}

std::string copyChipDefaultCommand(const std::vector<QuorvelGeneratedCommand>& choices) {
    for (const auto& choice : choices) {
        if (choice.action == Action::get) {
            return choice.command;
        }
    }
    return choices.empty() ? std::string() : choices.front().command;
}

QuorvelCommandMachineIdentity QuorvelCommandMachineIdentity::read(const std::filesystem::path& homeFolder,
                                                                  std::optional<std::string> systemHostName) {
    QuorvelCommandMachineIdentity identity;
    std::optional<std::string> recordedHost;
    std::error_code error;
    if (const auto text =
            platform::files::readRegularFile(homeFolder / ".quorvel" / "machine.json", 64 * 1024, error)) {
        if (const auto value = platform::json::tryParse(*text); value && value->is_object()) {
            try {
                identity.machineId = platform::json::optionalString(*value, "machineId");
                recordedHost = platform::json::optionalString(*value, "hostname");
            } catch (const std::exception&) {
                identity.machineId.reset();
                recordedHost.reset();
            }
        }
    }
    identity.hostName = trimmedHost(recordedHost);
    if (!identity.hostName) {
        identity.hostName = trimmedHost(std::move(systemHostName));
    }
    return identity;
}

QuorvelCommandMachineIdentity QuorvelCommandMachineIdentity::current() {
    char name[HOST_NAME_MAX + 1] = {};
    std::optional<std::string> host;
    if (::gethostname(name, sizeof name - 1) == 0) {
        host = std::string(name);
    }
    const char* home = std::getenv("HOME");
    return read(home ? std::filesystem::path(home) : std::filesystem::path(), std::move(host));
}

bool QuorvelCommandMachineIdentity::isOtherMachine(bool isScraped,
                                                   const std::optional<std::string>& scrapeMachineName,
                                                   const std::optional<std::string>& scrapeMachineId,
                                                   const QuorvelCommandMachineIdentity& identity) {
    if (!isScraped || !scrapeMachineId || platform::text::isBlank(*scrapeMachineId)) {
        return false;
    }
    const auto recordedId = platform::text::trimWhitespace(*scrapeMachineId);
    if (identity.machineId && !platform::text::isBlank(*identity.machineId)) {
        if (platform::text::trimWhitespace(*identity.machineId) == recordedId) {
            return false;
        }
    }
    const auto recordedName = trimmedHost(scrapeMachineName);
    const auto hostName = trimmedHost(identity.hostName);
    if (recordedName && hostName &&
        platform::text::lowercased(*recordedName) == platform::text::lowercased(*hostName)) {
        return false;
    }
    return true;
}

std::optional<std::string> workspaceFolderBadgeText(std::string_view folderPath) {
    std::vector<std::string> parts;
    for (const auto part : platform::text::components(folderPath, '/')) {
        auto trimmed = platform::text::trimWhitespace(part);
        if (!trimmed.empty()) {
            parts.push_back(std::move(trimmed));
        }
    }
    if (parts.size() >= 2 && parts[0] == "Workspaces") {
        return "Workspaces/" + parts[1];
    }
    return std::nullopt;
}

} // namespace quorvel
