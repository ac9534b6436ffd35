#pragma once

#include <string_view>

// What an adopted SSH key's file in ~/.ssh holds once the import has put a
// stub in its place: the tool writes the stub and the agent reads it, so
// both take these words from here.
namespace quorvel::adopted_key_file {

// Anywhere in a key file: the key is the vault's and the agent serves it.
inline constexpr std::string_view managedMarker = "# This SSH key is managed by Quorvel.";

// The vault folder that keeps the original file.
inline constexpr std::string_view backupFolder = "Quorvel Backups";

} // namespace quorvel::adopted_key_file
