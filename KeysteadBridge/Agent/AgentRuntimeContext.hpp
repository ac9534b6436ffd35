#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel {

// How sure the agent is that a request belongs to the caller it names.
enum class AgentAttributionConfidence { high, ambiguous };

std::string_view rawValue(AgentAttributionConfidence confidence) noexcept;
std::optional<AgentAttributionConfidence>
agentAttributionConfidenceFromRawValue(std::string_view text) noexcept;

// The sub-agent or tool invocation that made a call, as the agent reports it.
// Its own decoding takes the texts as sent; a context that carries it cleans
// them.
struct AgentCallerIdentity {
    std::optional<std::string> sessionID;
    std::optional<std::string> agentID;
    std::optional<std::string> agentType;
    std::optional<std::string> toolUseID;
    AgentAttributionConfidence attributionConfidence = AgentAttributionConfidence::high;

    // Always writes "attributionConfidence"; reading requires it.
    Json toJson() const;
    static AgentCallerIdentity fromJson(const Json& value);

    friend bool operator==(const AgentCallerIdentity&, const AgentCallerIdentity&) = default;
};

// The attribution an AI coding agent reports with a request: platform,
// session, turn and the caller within it. Every text comes from the calling
// process, so each is cleaned whenever a context is made or read: trimmed,
// dropped when empty or holding a control or format character, cut to
// maximumFieldLength user-perceived characters.
class AgentRuntimeContext {
public:
    static constexpr std::size_t maximumFieldLength = 128;

    // The cleaning rule, also used on its own for agent-supplied identifiers.
    static std::optional<std::string> sanitizedField(const std::optional<std::string>& text);

    AgentRuntimeContext(std::optional<std::string> platform, std::optional<std::string> sessionID,
                        std::optional<std::string> turnID, std::optional<std::string> agentID,
                        std::optional<std::string> agentType, std::optional<std::string> toolUseID,
                        AgentAttributionConfidence attributionConfidence = AgentAttributionConfidence::high,
                        std::optional<AgentCallerIdentity> caller = std::nullopt);

    const std::optional<std::string>& platform() const noexcept { return platform_; }
    const std::optional<std::string>& sessionID() const noexcept { return sessionID_; }
    const std::optional<std::string>& turnID() const noexcept { return turnID_; }
    const std::optional<std::string>& agentID() const noexcept { return agentID_; }
    const std::optional<std::string>& agentType() const noexcept { return agentType_; }
    const std::optional<std::string>& toolUseID() const noexcept { return toolUseID_; }
    const std::optional<AgentCallerIdentity>& caller() const noexcept { return caller_; }
    AgentAttributionConfidence attributionConfidence() const noexcept { return attributionConfidence_; }

    // No text and no caller; the confidence is not looked at.
    bool isEmpty() const noexcept;
    // Some text, a caller, or an ambiguous confidence.
    bool hasAnyValue() const noexcept;

    // Leaves "attributionConfidence" out when it is high, unless the
    // current thread runs inside withDefaultConfidenceEncoded.
    Json toJson() const;
    // A missing confidence reads as high; the texts are cleaned.
    static AgentRuntimeContext fromJson(const Json& value);

    // Runs `operation` with the default confidence written out on this
    // thread (older audit entries were hashed that way), and restores the
    // previous setting however the operation ends.
    template <class Operation>
    static decltype(auto) withDefaultConfidenceEncoded(Operation&& operation) {
        const DefaultConfidenceScope scope;
        return std::forward<Operation>(operation)();
    }
    static bool encodesDefaultConfidence() noexcept;

    friend bool operator==(const AgentRuntimeContext&, const AgentRuntimeContext&) = default;

private:
    class DefaultConfidenceScope {
    public:
        DefaultConfidenceScope() noexcept;
        ~DefaultConfidenceScope();
        DefaultConfidenceScope(const DefaultConfidenceScope&) = delete;
        DefaultConfidenceScope& operator=(const DefaultConfidenceScope&) = delete;

    private:
        bool saved_;
    };

    std::optional<std::string> platform_;
    std::optional<std::string> sessionID_;
    std::optional<std::string> turnID_;
    std::optional<std::string> agentID_;
    std::optional<std::string> agentType_;
    std::optional<std::string> toolUseID_;
    std::optional<AgentCallerIdentity> caller_;
    AgentAttributionConfidence attributionConfidence_;
};

} // namespace quorvel
