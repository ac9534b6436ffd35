#pragma once

#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"
#include "KeysteadWire/Records/WorkspaceMetadataRequestPayload.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What a workspace command of the command-line tool may see of the vault:
// the items its references name, or the passwords and API keys of the
// workspace's folder, and only for the commands that need them. The body's
// folder must be the request's own workspace folder. Items without the
// command-line flag and OTP accounts are never passed on. Keeps no state.
namespace BridgeWorkspaceMetadataFilter {

class Failure : public platform::LocalizedError {
public:
    enum class Kind { invalidRequest };

    explicit Failure(std::string message)
        : LocalizedError(static_cast<int>(Kind::invalidRequest), std::move(message)) {}

    Kind kind() const noexcept { return Kind::invalidRequest; }
    const std::string& description() const noexcept { return localizedDescription(); }
};

inline constexpr std::size_t maximumReferences = 512;
inline constexpr std::size_t maximumReferenceNameLength = 512;

inline constexpr std::string_view scopeMismatchMessage =
    "Workspace metadata scope does not match the active workspace.";

// Throws Failure.
BridgeListPayload filter(const BridgeListPayload& payload, const BridgeRequest& request);

// `label` is "status" or "validation". Throws Failure.
BridgeListPayload referencedItems(const BridgeListPayload& payload,
                                  const std::vector<WorkspaceMetadataReference>& references,
                                  std::string_view label);

// The name trimmed (a UUID in canonical upper case) and the folder
// normalised; "/" is the top level. A name that is no UUID needs a folder.
// Throws Failure.
WorkspaceMetadataReference normalizedReference(const WorkspaceMetadataReference& reference);

std::optional<std::string> normalizedFolderPath(const std::optional<std::string>& path);

// The command-line passwords and API keys in `folder` and below it.
BridgeListPayload folderScopedItems(const std::vector<BridgePassword>& passwords,
                                    const std::vector<BridgeAPIKey>& apiKeys, const std::string& folder);

} // namespace BridgeWorkspaceMetadataFilter

} // namespace quorvel
