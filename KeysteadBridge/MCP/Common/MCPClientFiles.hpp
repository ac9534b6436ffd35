#pragma once

#include "Platform/Files/JsonFwd.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Reading and writing the AI clients' JSON files the way the clients expect
// them back: pretty-printed, keys sorted, and the whole file replaced at once.
namespace quorvel {

// Strict JSON; none for a parse failure (the text is never quoted).
std::optional<platform::json::Json> parseClientJSON(std::string_view bytes);
// Throws platform::json::JsonError for a parse failure.
platform::json::Json parseClientJSONOrThrow(std::string_view bytes);

enum class ClientJSONSlashes { plain, escaped };
// Two-space indentation, " : " between key and value, keys sorted at every
// level. Invalid UTF-8 in a text is replaced.
std::string clientJSONText(const platform::json::Json& value,
                           ClientJSONSlashes slashes = ClientJSONSlashes::plain);

// Replaces the file through a temporary sibling: an existing file keeps its
// access bits, a new one is 0600. A symbolic link in place of the file is
// refused rather than replaced. Throws std::filesystem::filesystem_error.
void replaceClientFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace quorvel
