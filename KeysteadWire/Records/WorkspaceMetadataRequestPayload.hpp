#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

enum class WorkspaceMetadataMode { status, syncPreview, validate };

std::string_view rawValue(WorkspaceMetadataMode mode) noexcept;
std::optional<WorkspaceMetadataMode> workspaceMetadataModeFromRawValue(std::string_view text) noexcept;

// The item kinds a workspace refers to, with the workspace file's spelling.
enum class WorkspaceMetadataItemType { password, apiKey, certificate, note, ssh };

std::string_view rawValue(WorkspaceMetadataItemType type) noexcept;
std::optional<WorkspaceMetadataItemType>
workspaceMetadataItemTypeFromRawValue(std::string_view text) noexcept;

// One item that a workspace refers to.
struct WorkspaceMetadataReference {
    WorkspaceMetadataItemType itemType = WorkspaceMetadataItemType::password;
    std::string itemName;
    std::optional<std::string> folderPath;

    Json toJson() const;
    static WorkspaceMetadataReference fromJson(const Json& value);

    friend bool operator==(const WorkspaceMetadataReference&, const WorkspaceMetadataReference&) = default;
};

// The body of a workspaceMetadata request.
struct WorkspaceMetadataRequestPayload {
    std::string workspaceFolder;
    WorkspaceMetadataMode mode = WorkspaceMetadataMode::status;
    std::vector<WorkspaceMetadataReference> references;

    Json toJson() const;
    static WorkspaceMetadataRequestPayload fromJson(const Json& value);

    friend bool operator==(const WorkspaceMetadataRequestPayload&,
                           const WorkspaceMetadataRequestPayload&) = default;
};

} // namespace quorvel

template <>
struct std::hash<quorvel::WorkspaceMetadataReference> {
    std::size_t operator()(const quorvel::WorkspaceMetadataReference& reference) const noexcept;
};
