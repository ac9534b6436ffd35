/*
 * Holds the description of the agent run behind a request, cleans its texts and converts it to and
 * from JSON. Contexts built directly and contexts decoded from JSON both pass through the
 * constructor, which runs each text, the nested caller's included, through sanitizedField. A
 * per-thread flag, raised by DefaultConfidenceScope, decides whether toJson() also writes the
 * confidence when it has its default value.
 */
#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;

namespace {

// Kept per thread so that a scope opened on one thread does not alter what another is encoding.
thread_local bool defaultConfidenceEncoded = false;

std::optional<AgentAttributionConfidence> parseConfidence(std::string_view text) noexcept {
    return agentAttributionConfidenceFromRawValue(text);
}

// Cleans the texts but keeps the confidence. A caller whose texts are all dropped is still a
// caller, so the context holding it does not count as empty.
AgentCallerIdentity sanitized(const AgentCallerIdentity& caller) {
    return {AgentRuntimeContext::sanitizedField(caller.sessionID),
            AgentRuntimeContext::sanitizedField(caller.agentID),
            AgentRuntimeContext::sanitizedField(caller.agentType),
            AgentRuntimeContext::sanitizedField(caller.toolUseID), caller.attributionConfidence};
}

} // namespace

std::string_view rawValue(AgentAttributionConfidence confidence) noexcept {
    return confidence == AgentAttributionConfidence::high ? "high" : "ambiguous";
}

std::optional<AgentAttributionConfidence>
agentAttributionConfidenceFromRawValue(std::string_view text) noexcept {
    if (text == "high") {
        return AgentAttributionConfidence::high;
    }
    if (text == "ambiguous") {
        return AgentAttributionConfidence::ambiguous;
    }
    return std::nullopt;
}

// The confidence is written whatever its value, because fromJson requires the key here; in the
// enclosing context it may be absent.
Json AgentCallerIdentity::toJson() const {
    Json out = Json::object();
    json::putOptional(out, "sessionID", sessionID);
    json::putOptional(out, "agentID", agentID);
    json::putOptional(out, "agentType", agentType);
    json::putOptional(out, "toolUseID", toolUseID);
    out["attributionConfidence"] = rawValue(attributionConfidence);
    return out;
}

AgentCallerIdentity AgentCallerIdentity::fromJson(const Json& value) {
    json::requireObject(value, "caller");
    AgentCallerIdentity caller;
    caller.sessionID = json::optionalString(value, "sessionID");
    caller.agentID = json::optionalString(value, "agentID");
    caller.agentType = json::optionalString(value, "agentType");
    caller.toolUseID = json::optionalString(value, "toolUseID");
    caller.attributionConfidence = json::requireRawValue(value, "attributionConfidence", parseConfidence);
    return caller;
}

// A text with a forbidden character is dropped whole, not stripped of it. Trimming comes first, so
// line breaks at the ends do no harm: " run-1\n" gives "run-1", while "run\n1" gives none.
std::optional<std::string> AgentRuntimeContext::sanitizedField(const std::optional<std::string>& raw) {
    if (!raw) {
        return std::nullopt;
    }
    // White_Space is exactly the separators (Z) with U+0009 to U+000D and
    // U+0085.
    const std::string trimmed = text::trimWhitespace(text::sanitizeUTF8(*raw));
    if (trimmed.empty() || text::containsControlOrFormatCharacter(trimmed)) {
        return std::nullopt;
    }
    // The cut comes after the character test, so a control character beyond the limit still drops
    // the field.
    return trimmed.substr(0, text::graphemePrefixLength(trimmed, maximumFieldLength));
}

AgentRuntimeContext::AgentRuntimeContext(
    std::optional<std::string> platform, std::optional<std::string> sessionID,
    std::optional<std::string> turnID, std::optional<std::string> agentID,
    std::optional<std::string> agentType, std::optional<std::string> toolUseID,
    AgentAttributionConfidence attributionConfidence, std::optional<AgentCallerIdentity> caller)
    : platform_(sanitizedField(platform)), sessionID_(sanitizedField(sessionID)),
      turnID_(sanitizedField(turnID)), agentID_(sanitizedField(agentID)),
      agentType_(sanitizedField(agentType)), toolUseID_(sanitizedField(toolUseID)),
      caller_(caller ? std::optional(sanitized(*caller)) : std::nullopt),
      attributionConfidence_(attributionConfidence) {}

// The confidence is left out, so a context that is merely ambiguous is empty here and yet has a
// value for hasAnyValue().
bool AgentRuntimeContext::isEmpty() const noexcept {
    return !platform_ && !sessionID_ && !turnID_ && !agentID_ && !agentType_ && !toolUseID_ && !caller_;
}

bool AgentRuntimeContext::hasAnyValue() const noexcept {
    return !isEmpty() || attributionConfidence_ == AgentAttributionConfidence::ambiguous;
}

Json AgentRuntimeContext::toJson() const {
    Json out = Json::object();
    if (caller_) {
        out["caller"] = caller_->toJson();
    }
    json::putOptional(out, "platform", platform_);
    json::putOptional(out, "sessionID", sessionID_);
    json::putOptional(out, "turnID", turnID_);
    json::putOptional(out, "agentID", agentID_);
    json::putOptional(out, "agentType", agentType_);
    json::putOptional(out, "toolUseID", toolUseID_);
    // A missing key is read back as high, so leaving it out loses nothing; the flag serves
    // encodings that must spell the default out.
    if (attributionConfidence_ != AgentAttributionConfidence::high || defaultConfidenceEncoded) {
        out["attributionConfidence"] = rawValue(attributionConfidence_);
    }
    return out;
}

// A wrongly shaped object and an unwelcome text fare differently: the JSON readers throw for a
// value that is no object, whereas a platform of "a\tb" decodes and is then dropped by the
// constructor.
AgentRuntimeContext AgentRuntimeContext::fromJson(const Json& value) {
    json::requireObject(value, "agentRuntimeContext");
    std::optional<AgentCallerIdentity> caller;
    if (const Json* member = json::optionalObjectMember(value, "caller")) {
        caller = AgentCallerIdentity::fromJson(*member);
    }
    return AgentRuntimeContext(
        json::optionalString(value, "platform"), json::optionalString(value, "sessionID"),
        json::optionalString(value, "turnID"), json::optionalString(value, "agentID"),
        json::optionalString(value, "agentType"), json::optionalString(value, "toolUseID"),
        json::optionalRawValue(value, "attributionConfidence", parseConfidence)
            .value_or(AgentAttributionConfidence::high),
        std::move(caller));
}

bool AgentRuntimeContext::encodesDefaultConfidence() noexcept {
    return defaultConfidenceEncoded;
}

// Remembers the earlier setting instead of assuming false, so scopes can nest: an inner one saves
// true and puts true back, and only the outermost returns the flag to false.
AgentRuntimeContext::DefaultConfidenceScope::DefaultConfidenceScope() noexcept
    : saved_(defaultConfidenceEncoded) {
    defaultConfidenceEncoded = true;
}

// Restores the flag of the thread it runs on, so a scope must end on the thread that opened it,
// and nested scopes in reverse order.
AgentRuntimeContext::DefaultConfidenceScope::~DefaultConfidenceScope() {
    defaultConfidenceEncoded = saved_;
}

} // namespace quorvel
