#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one rule by which the whole system normalises and compares vault
// folder paths, so that every component agrees on which folder an item is
// in.
namespace quorvel::VaultFolderPath {

// Split at "/", each component trimmed of Unicode white space (line breaks
// included), empty components dropped, the rest joined with "/". Letter case
// and inner spaces stay. No value when no component is left, so the top
// level of the vault has no path.
std::optional<std::string> normalized(std::optional<std::string_view> path);

// Whether `path` is `folder` or lies below it: equal, or beginning with
// `folder` followed by "/". Exact and case-sensitive; both are taken as
// already normalised.
bool isAtOrUnder(std::string_view path, std::string_view folder) noexcept;

} // namespace quorvel::VaultFolderPath
