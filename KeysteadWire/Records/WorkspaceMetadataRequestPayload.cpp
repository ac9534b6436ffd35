#include "KeysteadWire/Records/WorkspaceMetadataRequestPayload.hpp"

#include "Platform/Files/Json.hpp"

#include <array>
#include <utility>

namespace quorvel {

namespace json = platform::json;

namespace {

constexpr std::array<std::pair<WorkspaceMetadataMode, std::string_view>, 3> modeTexts{{
    {WorkspaceMetadataMode::status, "status"},
    {WorkspaceMetadataMode::syncPreview, "syncPreview"},
    {WorkspaceMetadataMode::validate, "validate"},
}};

constexpr std::array<std::pair<WorkspaceMetadataItemType, std::string_view>, 5> itemTypeTexts{{
    {WorkspaceMetadataItemType::password, "password"},
    {WorkspaceMetadataItemType::apiKey, "api-key"},
    {WorkspaceMetadataItemType::certificate, "cert"},
    {WorkspaceMetadataItemType::note, "note"},
    {WorkspaceMetadataItemType::ssh, "ssh"},
}};

template <typename Enum, std::size_t N>
std::string_view textOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) noexcept {
    for (const auto& [candidate, text] : table) {
        if (candidate == value) {
            return text;
        }
    }
    return table.front().second;
}

template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, std::string_view>, N>& table,
                            std::string_view text) noexcept {
    for (const auto& [candidate, candidateText] : table) {
        if (candidateText == text) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view rawValue(WorkspaceMetadataMode mode) noexcept {
    return textOf(modeTexts, mode);
}

std::optional<WorkspaceMetadataMode> workspaceMetadataModeFromRawValue(std::string_view text) noexcept {
    return valueOf(modeTexts, text);
}

std::string_view rawValue(WorkspaceMetadataItemType type) noexcept {
    return textOf(itemTypeTexts, type);
}

std::optional<WorkspaceMetadataItemType>
workspaceMetadataItemTypeFromRawValue(std::string_view text) noexcept {
    return valueOf(itemTypeTexts, text);
}

Json WorkspaceMetadataReference::toJson() const {
    Json out = Json::object();
    out["itemType"] = rawValue(itemType);
    out["itemName"] = itemName;
    json::putOptional(out, "folderPath", folderPath);
    return out;
}

WorkspaceMetadataReference WorkspaceMetadataReference::fromJson(const Json& value) {
    json::requireObject(value, "reference");
    const auto type = workspaceMetadataItemTypeFromRawValue(json::requireString(value, "itemType"));
    if (!type) {
        throw JsonError("itemType", "unknown item type");
    }
    return {*type, json::requireString(value, "itemName"), json::optionalString(value, "folderPath")};
}

Json WorkspaceMetadataRequestPayload::toJson() const {
    Json out = Json::object();
    out["workspaceFolder"] = workspaceFolder;
    out["mode"] = rawValue(mode);
    Json list = Json::array();
    for (const auto& reference : references) {
        list.push_back(reference.toJson());
    }
    out["references"] = std::move(list);
    return out;
}

WorkspaceMetadataRequestPayload WorkspaceMetadataRequestPayload::fromJson(const Json& value) {
    json::requireObject(value);
    const auto mode = workspaceMetadataModeFromRawValue(json::requireString(value, "mode"));
    if (!mode) {
        throw JsonError("mode", "unknown workspace metadata mode");
    }
    auto references = json::readArrayMember(value, "references", WorkspaceMetadataReference::fromJson);
    return {json::requireString(value, "workspaceFolder"), *mode, std::move(references)};
}

} // namespace quorvel

std::size_t std::hash<quorvel::WorkspaceMetadataReference>::operator()(
    const quorvel::WorkspaceMetadataReference& reference) const noexcept {
    const std::hash<std::string_view> hashText;
    std::size_t seed = hashText(quorvel::rawValue(reference.itemType));
    const auto combine = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(hashText(reference.itemName));
    // An absent folder hashes apart from every present one, the empty one too.
    combine(reference.folderPath ? hashText(*reference.folderPath) + 1 : 0);
    return seed;
}
