#pragma once

#include "Platform/Result/LocalizedError.hpp"

#include <string>

namespace quorvel {

// Why a folder move or a workspace conversion was refused or could not be
// undone, each with the text shown to the user.
class VaultWorkspaceConversionError : public platform::LocalizedError {
public:
    enum class Kind {
        destinationExists,
        invalidSource,
        invalidName,
        missingSource,
        restoreFailed,
        // A folder cannot become part of itself, and a move needs somewhere
        // to go.
        invalidDestination
    };

    // `destination` as the caller passed it.
    static VaultWorkspaceConversionError destinationExists(std::string destination);
    static VaultWorkspaceConversionError invalidSource();
    static VaultWorkspaceConversionError invalidName();
    static VaultWorkspaceConversionError missingSource();
    static VaultWorkspaceConversionError restoreFailed();
    static VaultWorkspaceConversionError invalidDestination();

    Kind kind() const noexcept { return kind_; }
    // The destination of `destinationExists`; empty otherwise.
    const std::string& destination() const noexcept { return destination_; }

    const std::string& description() const noexcept { return localizedDescription(); }

    friend bool operator==(const VaultWorkspaceConversionError& a, const VaultWorkspaceConversionError& b) {
        return a.kind_ == b.kind_ && a.destination_ == b.destination_;
    }

private:
    VaultWorkspaceConversionError(Kind kind, std::string destination);

    Kind kind_;
    std::string destination_;
};

} // namespace quorvel
