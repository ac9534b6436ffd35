#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"
#include "KeysteadWire/Coding/RawValueTable.hpp"

namespace quorvel {

namespace json = platform::json;

namespace {

using Kind = SSHJITCallerScopeKind;
using SourceKind = SSHJITApprovalSourceKind;
using Mode = SSHJITApprovalMode;

constexpr auto scopeKinds = rawValueTable<Kind>({{Kind::agentProcess, "agentProcess"},
                                                 {Kind::process, "process"},
                                                 {Kind::terminal, "terminal"},
                                                 {Kind::sharedIDEProcess, "sharedIDEProcess"}});

constexpr auto sourceKinds = rawValueTable<SourceKind>({{SourceKind::macBiometric, "macBiometric"},
                                                        {SourceKind::macPanel, "macPanel"},
                                                        {SourceKind::pairedIPhone, "pairedIPhone"}});

constexpr auto modes = rawValueTable<Mode>({{Mode::once, "once"}, {Mode::session, "session"}});

} // namespace

std::string_view rawValue(SSHJITCallerScopeKind kind) noexcept {
    return scopeKinds.text(kind);
}
std::optional<SSHJITCallerScopeKind> sshJITCallerScopeKindFromRawValue(std::string_view text) noexcept {
    return scopeKinds.value(text);
}
std::string_view rawValue(SSHJITApprovalSourceKind kind) noexcept {
    return sourceKinds.text(kind);
}
std::optional<SSHJITApprovalSourceKind> sshJITApprovalSourceKindFromRawValue(std::string_view text) noexcept {
    return sourceKinds.value(text);
}
std::string_view rawValue(SSHJITApprovalMode mode) noexcept {
    return modes.text(mode);
}
std::optional<SSHJITApprovalMode> sshJITApprovalModeFromRawValue(std::string_view text) noexcept {
    return modes.value(text);
}

Json SSHJITDestination::toJson() const {
    return Json{{"hostKeyFingerprint", json::base64Value(hostKeyFingerprint)},
                {"hostLabel", hostLabel},
                {"username", username}};
}

SSHJITDestination SSHJITDestination::fromJson(const Json& value) {
    json::requireObject(value, "destination");
    return {json::requireBase64(value, "hostKeyFingerprint"), json::requireString(value, "hostLabel"),
            json::requireString(value, "username")};
}

Json SSHJITCallerBinding::toJson() const {
    Json out{{"scopeID", scopeID},
             {"scopeKind", rawValue(scopeKind)},
             {"processID", processID},
             {"processStartTimeSeconds", processStartTimeSeconds},
             {"displayName", displayName}};
    json::putOptional(out, "agentPlatform", agentPlatform);
    json::putOptional(out, "attributionLabel", attributionLabel);
    return out;
}

SSHJITCallerBinding SSHJITCallerBinding::fromJson(const Json& value) {
    json::requireObject(value, "caller");
    SSHJITCallerBinding binding;
    binding.scopeID = json::requireString(value, "scopeID");
    binding.scopeKind = json::requireRawValue(value, "scopeKind", sshJITCallerScopeKindFromRawValue);
    binding.processID = bridge_json::requireInt32(value, "processID");
    binding.processStartTimeSeconds = json::requireUInt64(value, "processStartTimeSeconds");
    binding.displayName = json::requireString(value, "displayName");
    binding.agentPlatform = json::optionalString(value, "agentPlatform");
    binding.attributionLabel = json::optionalString(value, "attributionLabel");
    return binding;
}

Json SSHJITApprovalSource::toJson() const {
    Json out{{"kind", rawValue(kind)}};
    bridge_json::putOptionalUuid(out, "pairingGenerationID", pairingGenerationID);
    if (signingKeyFingerprint) {
        out["signingKeyFingerprint"] = json::base64Value(*signingKeyFingerprint);
    }
    return out;
}

SSHJITApprovalSource SSHJITApprovalSource::fromJson(const Json& value) {
    json::requireObject(value, "approvalSource");
    return {json::requireRawValue(value, "kind", sshJITApprovalSourceKindFromRawValue),
            json::optionalUuid(value, "pairingGenerationID"),
            json::optionalBase64(value, "signingKeyFingerprint")};
}

} // namespace quorvel
