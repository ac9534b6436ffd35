/*
 * Builds the wording of browse screens and tests folder paths, keeping no state between calls. The
 * shorter subtitle overload looks up the process's date locale and hands over to the longer one,
 * so a caller that needs a fixed locale names it. The workspace test runs on the normalized path.
 */
#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Text.hpp"

namespace quorvel {

std::string bulkDeleteConfirmationMessage(std::int64_t count, std::string_view noun) {
    std::string phrase =
        count == 1 ? "1 " + std::string(noun) : std::to_string(count) + " " + std::string(noun) + "s";
    return "Permanently delete " + phrase + "? This cannot be undone.";
}

std::string vaultDetailUpdatedSubtitle(std::string_view prefix, platform::Date date,
                                       std::string_view localeName) {
    return std::string(prefix) + " \u00B7 Updated " +
           platform::text::formatDate(platform::secondsSince1970(date), "yMMMd", localeName);
}

std::string vaultDetailUpdatedSubtitle(std::string_view prefix, platform::Date date) {
    return vaultDetailUpdatedSubtitle(prefix, date, platform::text::processDateLocaleName());
}

std::optional<std::string> normalizedFolderPath(std::optional<std::string_view> path) {
    return VaultFolderPath::normalized(path);
}

bool isWorkspaceFolderPath(std::optional<std::string_view> path) {
    const auto normalized = normalizedFolderPath(path);
    if (!normalized) {
        return false;
    }
    const auto components = platform::text::components(*normalized, '/');
    // A normalized path has at least one component, so `front()` has something to read.
    // "Workspaces" and "Workspaces/A" pass; "Workspaces/A/B" has three components and fails.
    return components.size() <= 2 && components.front() == "Workspaces";
}

} // namespace quorvel
