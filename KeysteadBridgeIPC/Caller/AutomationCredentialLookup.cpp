/*
 * Reduces stored credential metadata to the record a request is judged by, works out its status at
 * a given moment, and reads the machine identifier from a JSON file.
 */
#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

namespace quorvel::AutomationCredentialLookup {

CredentialRecord CredentialRecord::fromMetadata(const AutomationCredentialMetadata& metadata) {
    // Filled by position: the order must follow the field declarations of CredentialRecord.
    return {metadata.id,        metadata.scope,           metadata.expiresAt,       metadata.revokedAt,
            metadata.machineId, metadata.allowedCommands, metadata.environmentScope};
}

CredentialRecord::Status CredentialRecord::status(platform::Date at) const noexcept {
    // Tested before the expiry, so a credential that is both revoked and expired reports revoked.
    if (revokedAt) {
        return Status::revoked;
    }
    return expiresAt > at ? Status::active : Status::expired;
}

std::filesystem::path machineIdentityFile(const std::filesystem::path& homeDirectory) {
    return homeDirectory / ".quorvel" / "machine.json";
}

std::optional<std::string> readMachineID(const std::filesystem::path& file) {
    try {
        std::error_code error;
        const auto contents = platform::files::readTextFile(file, error);
        if (!contents) {
            return std::nullopt;
        }
        const auto document = platform::json::tryParse(*contents);
        if (!document || !document->is_object()) {
            return std::nullopt;
        }
        const auto found = document->find("machineId");
        if (found == document->end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    } catch (const std::exception&) {
        // An exception becomes the same empty result as a missing file, so callers have one
        // failure case to handle.
        return std::nullopt;
    }
}

} // namespace quorvel::AutomationCredentialLookup
