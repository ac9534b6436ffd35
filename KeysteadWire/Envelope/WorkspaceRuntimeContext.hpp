#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include <optional>
#include <string>

namespace quorvel {

// The project workspace a bridge client runs in.
struct WorkspaceRuntimeContext {
    static constexpr std::size_t maximumNameLength = 128;
    static constexpr std::size_t maximumRootLabelLength = 128;
    static constexpr std::size_t maximumFolderLength = 256;

    std::string name;
    std::string rootLabel;
    // The vault folder that holds the workspace's items.
    std::optional<std::string> quorvelFolder;

    // Cleans what a client found on disk so that it is safe to show: trimmed,
    // no control characters, bounded in length (in user-perceived
    // characters), with fallbacks for what is left empty. Only the service
    // links it (KeysteadBridge/Records/WorkspaceContextCleaning.cpp): it
    // needs the Unicode database, which the wire clients do without.
    WorkspaceRuntimeContext(std::string_view name, std::string_view rootLabel,
                            std::optional<std::string_view> quorvelFolder);

    // How audit records and activity views name the workspace.
    std::string displayLabel() const;

    Json toJson() const;
    // Takes the values as sent, without the constructor's clean-up.
    static WorkspaceRuntimeContext fromJson(const Json& value);

    friend bool operator==(const WorkspaceRuntimeContext&, const WorkspaceRuntimeContext&) = default;

private:
    struct Unchecked {};
    WorkspaceRuntimeContext(Unchecked, std::string name, std::string rootLabel,
                            std::optional<std::string> quorvelFolder);
};

} // namespace quorvel
