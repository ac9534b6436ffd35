#pragma once

#include "Platform/Files/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// "Permanently delete 3 accounts? This cannot be undone."; the plural is
// always the noun and "s", and the count carries no digit grouping.
std::string bulkDeleteConfirmationMessage(std::int64_t count, std::string_view noun);

// "Password · Updated Jan 5, 2026": the date in the locale's abbreviated
// style without a time.
std::string vaultDetailUpdatedSubtitle(std::string_view prefix, platform::Date date);
std::string vaultDetailUpdatedSubtitle(std::string_view prefix, platform::Date date,
                                       std::string_view localeName);

// The folder path rule every browse list compares by: split at "/", each
// component trimmed of white space and line breaks, empty ones dropped;
// none when nothing is left.
std::optional<std::string> normalizedFolderPath(std::optional<std::string_view> path);

// The vault's "Workspaces" folder or one workspace directly inside it.
bool isWorkspaceFolderPath(std::optional<std::string_view> path);

} // namespace quorvel
