/*
 * Wraps another code signing provider and answers differently for one executable path: a process
 * running that path gets a fixed identity, and all else is passed on to the wrapped provider. Both
 * signing lookups apply the same test, so a caller gets the same identity whichever way it asks.
 */
#pragma once

#include "Platform/CodeSigning/CodeSigningProviding.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvel::testing {

// The install's code identities, but for the planted terminal: a process
// running it is signed as the system's xterm, so the bridge takes it for a
// person's terminal.
class PlantedTerminalCodeSigning final : public platform::CodeSigningProviding {
public:
    // The provider is kept by reference and must outlive this object. With no terminal given,
    // every question goes to it.
    PlantedTerminalCodeSigning(const platform::CodeSigningProviding& installed,
                               std::optional<std::filesystem::path> terminal)
        : installed_(installed), terminal_(std::move(terminal)) {}

    // The paths are compared as plain strings, with no links resolved here, so the terminal must
    // be spelled as executablePath reports it.
    std::optional<platform::SigningInformation> signingInformation(std::int32_t pid) const override {
        if (terminal_ && processes_.executablePath(pid) == terminal_->string()) {
            return platform::SigningInformation{"xterm", std::nullopt, std::nullopt, true};
        }
        return installed_.signingInformation(pid);
    }
    std::optional<platform::SigningInformation>
    signingInformationSighted(std::int32_t pid, const platform::ExecutableSighting& seen) const override {
        // Judges by the path already recorded in the sighting instead of looking the process up
        // again.
        if (terminal_ && seen.path == terminal_->string()) {
            return platform::SigningInformation{"xterm", std::nullopt, std::nullopt, true};
        }
        return installed_.signingInformationSighted(pid, seen);
    }
    std::optional<platform::SigningInformation> ownSigningInformation() const override {
        return installed_.ownSigningInformation();
    }
    std::optional<platform::BoundaryPeer> boundaryPeer(std::uint32_t groupID,
                                                       std::string_view statedIdentifier) const override {
        return installed_.boundaryPeer(groupID, statedIdentifier);
    }

private:
    const platform::CodeSigningProviding& installed_;
    std::optional<std::filesystem::path> terminal_;
    platform::ProcessInfo processes_;
};

} // namespace quorvel::testing
