/*
 * Plays back signing answers held in maps, filled either by the setters or by fromJson from a
 * recorded document. The queries only look up what was stored and hand out copies, so a pid or
 * peer that was never recorded gives no value. fromJson fills processes and the own signing;
 * boundary peers and the trust generation come only through their setters.
 */
#include "Platform/CodeSigning/RecordedCodeSigning.hpp"

#include "Platform/Files/Json.hpp"

#include <limits>

namespace quorvel::platform {

namespace {

// An empty object gives information without names and with the platform flag false, which differs
// from having no information.
SigningInformation readSigning(const json::Json& value) {
    json::requireObject(value, "signing");
    return {json::optionalString(value, "identifier"), json::optionalString(value, "team"),
            json::optionalString(value, "identity"),
            json::optionalBool(value, "platformBinary").value_or(false)};
}

} // namespace

// A second call for the same pid replaces the first, so the last entry of a recording wins.
void RecordedCodeSigning::set(std::int32_t pid, SigningInformation signing) {
    processes_.insert_or_assign(pid, std::move(signing));
}

void RecordedCodeSigning::setOwn(SigningInformation signing) {
    own_ = std::move(signing);
}

void RecordedCodeSigning::addBoundaryPeer(std::uint32_t groupID, std::string identifier, BoundaryPeer peer) {
    boundaryPeers_.insert_or_assign({groupID, std::move(identifier)}, std::move(peer));
}

RecordedCodeSigning RecordedCodeSigning::fromJson(const json::Json& value) {
    json::requireObject(value, "process table");
    RecordedCodeSigning recorded;
    if (const json::Json* processes = json::optionalArray(value, "processes")) {
        for (const json::Json& process : *processes) {
            json::requireObject(process, "process");
            const std::int64_t pid = json::requireInt64(process, "pid");
            // Checked before the cast below, which would otherwise narrow 4294967297 to pid 1 and
            // file the answer under another process.
            if (pid < std::numeric_limits<std::int32_t>::min() ||
                pid > std::numeric_limits<std::int32_t>::max()) {
                throw json::JsonError("pid", "out of range");
            }
            if (const json::Json* signing = json::optionalObjectMember(process, "signing")) {
                recorded.set(static_cast<std::int32_t>(pid), readSigning(*signing));
            }
        }
    }
    if (const json::Json* own = json::optionalObjectMember(value, "self")) {
        recorded.setOwn(readSigning(*own));
    }
    return recorded;
}

std::optional<SigningInformation> RecordedCodeSigning::signingInformation(std::int32_t pid) const {
    const auto found = processes_.find(pid);
    return found == processes_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<SigningInformation> RecordedCodeSigning::ownSigningInformation() const {
    return own_;
}

std::optional<BoundaryPeer> RecordedCodeSigning::boundaryPeer(std::uint32_t groupID,
                                                              std::string_view statedIdentifier) const {
    // The key owns its string, so the stated identifier is copied for the lookup; group and
    // identifier must both match.
    const auto found = boundaryPeers_.find(std::pair<std::uint32_t, std::string>{groupID, statedIdentifier});
    return found == boundaryPeers_.end() ? std::nullopt : std::optional(found->second);
}

} // namespace quorvel::platform
