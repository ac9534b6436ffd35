#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace quorvel {

// The command-line capability a request exercises and a credential may
// allow. The wire text of each case is its name.
enum class CapabilityCommand { exec, load, read, get, inject, ssh, list };

inline constexpr std::array<CapabilityCommand, 7> allCapabilityCommands{
    CapabilityCommand::exec,   CapabilityCommand::load, CapabilityCommand::read, CapabilityCommand::get,
    CapabilityCommand::inject, CapabilityCommand::ssh,  CapabilityCommand::list};

std::string_view rawValue(CapabilityCommand command) noexcept;
// Exact, case-sensitive.
std::optional<CapabilityCommand> capabilityCommandFromRawValue(std::string_view text) noexcept;

// One name; an unknown name throws JsonError.
CapabilityCommand requireCapabilityCommand(const Json& object, std::string_view key);

// A set travels as a JSON array of names. Reading collapses repeats; an
// unknown name fails the whole set.
Json capabilityCommandsToJson(const std::set<CapabilityCommand>& commands);
std::set<CapabilityCommand> requireCapabilityCommands(const Json& object, std::string_view key);

// A list as its sender wrote it: order and repeats kept, an unknown name
// fails the whole list.
Json capabilityCommandsToJson(const std::vector<CapabilityCommand>& commands);
std::vector<CapabilityCommand> requireCapabilityCommandList(const Json& object, std::string_view key);

} // namespace quorvel
