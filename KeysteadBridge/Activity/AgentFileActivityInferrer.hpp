#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The file accesses that well-known file commands (cat, ls, cp, rm, …) of
// recorded command lines name, marked inferred and merged with the
// accesses recorded directly: an inferred one that a recorded one covers
// (the same file within 30 seconds) is left out. A guess from text: option
// values count as paths, quoting is not read.
namespace AgentFileActivityInferrer {

// The recorded events and the inferred ones, by time, then identifier.
std::vector<AgentFileActivityEvent> merge(const std::vector<AgentCommandEvent>& commands,
                                          const std::vector<AgentFileActivityEvent>& recorded);
std::vector<AgentFileActivityEvent> inferredEvents(const std::vector<AgentCommandEvent>& commands,
                                                   const std::vector<AgentFileActivityEvent>& recorded);
// `merge` of what `inferredEvents` gave for the recorded events.
std::vector<AgentFileActivityEvent> merged(const std::vector<AgentFileActivityEvent>& recorded,
                                           std::vector<AgentFileActivityEvent> inferred);
// By time, then identifier, as `merge` gives them.
bool isInEventOrder(const std::vector<AgentFileActivityEvent>& events);

std::vector<std::string> commandTokens(const AgentCommandEvent& command);
std::optional<std::string> commandName(const AgentCommandEvent& command);
std::vector<std::string> pathArguments(const AgentCommandEvent& command);
std::string resolvePath(std::string_view token, const std::optional<std::string>& workingDirectory);
std::string inferenceKey(const std::optional<platform::Uuid>& grant, const std::string& path,
                         AgentFileActivityAction action, platform::Date at);
platform::Uuid stableEventID(std::string_view key);

} // namespace AgentFileActivityInferrer

} // namespace quorvel
