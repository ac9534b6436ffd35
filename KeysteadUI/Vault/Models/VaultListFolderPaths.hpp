#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

// What the vault list model's files share: where a folder path lies, and
// the words of a failure of the list's work.
namespace quorvel::vault_list {

// Whether `path` lies below `folder`, not at it.
bool isUnder(std::string_view path, std::string_view folder);
// Whether `path` is `folder` or lies below it.
bool isAtOrUnder(const std::optional<std::string>& path, std::string_view folder);
// A list failure's own words; any other failure's fixed text, its words
// logged.
std::string describe(const std::exception& failure);

} // namespace quorvel::vault_list
