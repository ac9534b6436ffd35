/*
 * Declares the functions that turn an agent's platform, type, session or runtime context into
 * short display texts. They are free functions that take all their input as arguments, and no
 * shared state is declared here. A std::optional result lets a function answer that there is
 * nothing to show, while one that returns a plain std::string has to give some text for any input.
 */
#pragma once

#include "Platform/Files/Date.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A forward declaration is enough because the context appears here only inside reference
// parameters. A file that builds or passes a std::optional of it must include the full class,
// since std::optional needs a complete type once it is instantiated.
class AgentRuntimeContext;

// The texts and symbol names that say which coding agent did something.
namespace AgentAttributionPresentation {

// Both constants view string literals, so the views stay valid for the whole run and may be kept.
inline constexpr std::string_view hookReportedNote = "Reported by the agent's hook; not verified by Quorvel.";
inline constexpr std::string_view hookReportedLabel = "reported by hook";

std::optional<std::string> clientDisplayName(const std::optional<std::string>& platform);
std::string clientSymbolName(const std::optional<std::string>& platform);
std::string clientInitial(const std::optional<std::string>& platform,
                          const std::optional<std::string>& fallbackName);
std::string clientAndAgentTypeLabel(const std::optional<std::string>& platform,
                                    const std::optional<std::string>& agentType, std::string_view fallback);
std::optional<std::string> attributionText(const std::optional<AgentRuntimeContext>& context,
                                           std::string_view separator);
std::optional<std::string> hookReportedAttributionText(const std::optional<AgentRuntimeContext>& context,
                                                       std::string_view separator);
std::optional<std::string> compactAttributionText(const std::optional<AgentRuntimeContext>& context);
std::optional<std::string> inlineAttributionText(const std::optional<AgentRuntimeContext>& context);
// Takes the context itself, not an optional, so the caller must have checked that there is one.
std::optional<std::string> subAgentLabel(const AgentRuntimeContext& context);
std::string subAgentText(const std::optional<AgentRuntimeContext>& context);
std::vector<std::string> otherSubAgentTexts(const std::optional<AgentRuntimeContext>& primary,
                                            const std::vector<std::optional<AgentRuntimeContext>>& contexts);
std::optional<std::string> usedByText(const std::vector<std::string>& texts);
std::string shortSessionIdentifier(std::string_view identifier);

} // namespace AgentAttributionPresentation

std::optional<std::string> agentClientDisplayName(const std::optional<std::string>& platform);
// Shares its name and signature with the function in AgentAttributionPresentation: an unqualified
// call inside that namespace finds the inner one, a call from quorvel finds this one.
std::string shortSessionIdentifier(std::string_view identifier);
std::optional<std::string> agentPlatformForClientName(std::string_view name);
std::optional<std::string> agentAttributionForInsight(const std::optional<std::string>& platform,
                                                      const std::optional<std::string>& agentType);
std::string agentGrantCountText(const std::optional<std::string>& platform,
                                std::string_view sessionIdentifier, long long grantCount,
                                long long subAgentCount);
// The name, when it started and ended ("HH:mm" in the time zone), joined
// with " · ".
std::optional<std::string> processLineageText(const std::optional<std::string>& name,
                                              const std::optional<platform::Date>& startedAt,
                                              const std::optional<platform::Date>& endedAt,
                                              std::string_view timeZone);

} // namespace quorvel
