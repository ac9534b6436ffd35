/*
 * Builds the import and export failures: each factory pairs a kind with its finished text, and
 * those with a cause also keep the original exception for the caller to inspect or rethrow.
 */
#include "KeysteadData/Vault/VaultImportExportServing.hpp"

namespace quorvel {

// The base class gets the kind as a plain number taken from its place in the enum:
// unsupportedVersion is 0, typeMismatch 1, unsupportedFormat 7. Reordering the enumerators changes
// these codes. The factories' braced returns need this constructor to stay non-explicit.
VaultImportExportError::VaultImportExportError(Kind kind, std::string description,
                                               std::exception_ptr underlying)
    : platform::LocalizedError(static_cast<int>(kind), std::move(description)), kind_(kind),
      underlying_(std::move(underlying)) {}

VaultImportExportError VaultImportExportError::unsupportedVersion(std::int64_t version) {
    return {Kind::unsupportedVersion, "Unsupported vault export version: " + std::to_string(version)};
}

VaultImportExportError VaultImportExportError::typeMismatch(VaultItemType expected, VaultItemType found) {
    return {Kind::typeMismatch, "Selected type " + std::string(displayName(expected)) +
                                    " does not match file type " + std::string(displayName(found))};
}

// The cause's text is passed in beside the exception because an exception_ptr cannot be asked for
// its message without rethrowing it.
VaultImportExportError VaultImportExportError::fileReadError(std::exception_ptr underlying,
                                                             std::string underlyingDescription) {
    return {Kind::fileReadError, "Failed to read file: " + underlyingDescription, std::move(underlying)};
}

VaultImportExportError VaultImportExportError::fileWriteError(std::exception_ptr underlying,
                                                              std::string underlyingDescription) {
    return {Kind::fileWriteError, "Failed to write file: " + underlyingDescription, std::move(underlying)};
}

VaultImportExportError VaultImportExportError::itemSaveFailed(VaultItemType type,
                                                              std::exception_ptr underlying,
                                                              std::string underlyingDescription) {
    return {Kind::itemSaveFailed,
            "Failed to save imported " + std::string(displayName(type)) +
                " item to Keychain: " + underlyingDescription,
            std::move(underlying)};
}

// An empty detail drops the colon too; "notes[2]: expected a date" gives "Invalid JSON format:
// notes[2]: expected a date".
VaultImportExportError VaultImportExportError::invalidJSON(std::string detail) {
    return {Kind::invalidJSON, detail.empty() ? "Invalid JSON format" : "Invalid JSON format: " + detail};
}

VaultImportExportError VaultImportExportError::invalidFolderPath() {
    return {Kind::invalidFolderPath, "Invalid folder path"};
}

VaultImportExportError VaultImportExportError::unsupportedFormat() {
    return {Kind::unsupportedFormat, "Unsupported vault export format"};
}

} // namespace quorvel
