/*
 * Turns a folder path and an optional kind into the opening part of an export's file name, in
 * plain string steps: join the pieces, lower-case them, filter, cut, then add the kind's word.
 */
#include "KeysteadUI/VaultBrowser/Models/VaultPlacement.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

namespace quorvel {

std::string_view vaultKindWord(std::optional<VaultItemType> type) noexcept {
    return type ? rawValue(*type) : std::string_view("all");
}

std::string folderExportFileNamePrefix(std::string_view path, std::optional<VaultItemType> type) {
    namespace text = platform::text;
    std::string joined;
    for (const auto piece : text::components(path, '/')) {
        // Leading, trailing and doubled slashes give empty pieces, which must add no dash:
        // "/Work//Keys/" becomes "Work-Keys".
        if (piece.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += '-';
        }
        joined += piece;
    }
    const auto lowered = text::lowercased(joined);
    std::string slug;
    for (std::size_t offset = 0; offset < lowered.size();) {
        const auto [scalar, length] = text::decodeScalar(lowered, offset);
        const auto category = text::generalCategory(scalar);
        const bool kept = scalar == '-' || category == text::GeneralCategory::letter ||
                          category == text::GeneralCategory::mark ||
                          category == text::GeneralCategory::number;
        const auto before = slug.size();
        if (kept) {
            text::appendUTF8(slug, scalar);
        } else {
            slug += '-';
        }
        // Taking back the whole last scalar keeps the UTF-8 intact: at 149 bytes a two-byte letter
        // makes 151, so the slug returns to 149 and ends there.
        if (slug.size() > folderExportSlugLimit) {
            slug.resize(before);
            break;
        }
        offset += length;
    }
    if (slug.empty()) {
        slug = "folder";
    }
    return "quorvel-vault-" + std::string(vaultKindWord(type)) + "-folder-" + slug + "-backup";
}

} // namespace quorvel
