/*
 * Each factory here hands its kind to the one private constructor, which has the message composed
 * from it before the error exists, so the text and the kind always agree.
 */
#include "KeysteadData/Vault/VaultWorkspaceConversionError.hpp"

#include <utility>

namespace quorvel {

namespace {

// Only `destinationExists` reads `destination`: "Work/Team" gives "Work/Team already exists.
// Choose another name; ...".
std::string describe(VaultWorkspaceConversionError::Kind kind, const std::string& destination) {
    using Kind = VaultWorkspaceConversionError::Kind;
    switch (kind) {
    case Kind::destinationExists:
        return destination + " already exists. Choose another name; existing folders will not be merged.";
    case Kind::invalidSource:
        return "Choose a vault folder outside Workspaces.";
    case Kind::invalidName:
        return "Enter a workspace name without slashes or control characters.";
    case Kind::missingSource:
        return "This vault folder no longer exists. Refresh the vault and try again.";
    case Kind::restoreFailed:
        return "The move could not finish or fully roll back. Refresh the vault and check both folders "
               "before retrying. Secret values were not changed.";
    case Kind::invalidDestination:
        return "Choose a destination folder that is not empty and not inside the folder being moved.";
    }
    // Reached only by a value outside the enumerators. With no `default` above, compilers can warn
    // when a new kind has no text.
    return "The folder could not be moved.";
}

} // namespace

// The base is initialised before the members, so `describe` reads `destination` before it is moved
// from. The error code is the enumerator's position, 0 for `destinationExists` and 5 for
// `invalidDestination`, so reordering `Kind` changes the codes.
VaultWorkspaceConversionError::VaultWorkspaceConversionError(Kind kind, std::string destination)
    : LocalizedError(static_cast<int>(kind), describe(kind, destination)), kind_(kind),
      destination_(std::move(destination)) {}

VaultWorkspaceConversionError VaultWorkspaceConversionError::destinationExists(std::string destination) {
    return {Kind::destinationExists, std::move(destination)};
}
VaultWorkspaceConversionError VaultWorkspaceConversionError::invalidSource() {
    // The empty destination makes two errors of this kind compare equal.
    return {Kind::invalidSource, {}};
}
VaultWorkspaceConversionError VaultWorkspaceConversionError::invalidName() {
    return {Kind::invalidName, {}};
}
VaultWorkspaceConversionError VaultWorkspaceConversionError::missingSource() {
    return {Kind::missingSource, {}};
}
VaultWorkspaceConversionError VaultWorkspaceConversionError::restoreFailed() {
    return {Kind::restoreFailed, {}};
}
VaultWorkspaceConversionError VaultWorkspaceConversionError::invalidDestination() {
    return {Kind::invalidDestination, {}};
}

} // namespace quorvel
