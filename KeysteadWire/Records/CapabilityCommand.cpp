/*
 * Turns capability commands into their wire names and back. One switch holds the names, and the
 * reverse lookup searches by calling it, so both directions share a single spelling. The JSON
 * readers for one name, a list and a set all end in the same helper, which turns an unknown name
 * into a JsonError.
 */
#include "KeysteadWire/Records/CapabilityCommand.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

std::string_view rawValue(CapabilityCommand command) noexcept {
    switch (command) {
    case CapabilityCommand::exec:
        return "exec";
    case CapabilityCommand::load:
        return "load";
    case CapabilityCommand::read:
        return "read";
    case CapabilityCommand::get:
        return "get";
    case CapabilityCommand::inject:
        return "inject";
    case CapabilityCommand::ssh:
        return "ssh";
    case CapabilityCommand::list:
        return "list";
    }
    // The switch has no default label, so a compiler can warn when a new enumerator lacks a case.
    return "";
}

std::optional<CapabilityCommand> capabilityCommandFromRawValue(std::string_view text) noexcept {
    // A command missing from allCapabilityCommands would still be written by rawValue but refused
    // here on reading.
    for (const auto command : allCapabilityCommands) {
        if (rawValue(command) == text) {
            return command;
        }
    }
    return std::nullopt;
}

namespace {

CapabilityCommand commandFromText(const std::string& text, std::string_view path) {
    const auto command = capabilityCommandFromRawValue(text);
    if (!command) {
        throw JsonError(std::string(path), "unknown capability command");
    }
    return *command;
}

} // namespace

CapabilityCommand requireCapabilityCommand(const Json& object, std::string_view key) {
    return commandFromText(json::requireString(object, key), key);
}

Json capabilityCommandsToJson(const std::set<CapabilityCommand>& commands) {
    // A set iterates in enumerator order, so {ssh, exec} is written as ["exec","ssh"].
    return capabilityCommandsToJson(std::vector<CapabilityCommand>(commands.begin(), commands.end()));
}

std::set<CapabilityCommand> requireCapabilityCommands(const Json& object, std::string_view key) {
    const auto commands = requireCapabilityCommandList(object, key);
    return {commands.begin(), commands.end()};
}

Json capabilityCommandsToJson(const std::vector<CapabilityCommand>& commands) {
    Json out = Json::array();
    for (const auto command : commands) {
        out.push_back(rawValue(command));
    }
    return out;
}

std::vector<CapabilityCommand> requireCapabilityCommandList(const Json& object, std::string_view key) {
    const auto names = json::requireStringArray(object, key);
    std::vector<CapabilityCommand> out;
    out.reserve(names.size());
    for (std::size_t index = 0; index < names.size(); ++index) {
        // The path carries the element's index, so the error points at the bad entry rather than
        // at the whole array.
        out.push_back(commandFromText(names[index], json::elementPath(key, index)));
    }
    return out;
}

} // namespace quorvel
