#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

// Replaces a file so that a reader sees either the old file or the whole new
// one, never a half-written file, and so that the file keeps its permissions.
namespace quorvel::AtomicFileWriter {

// For a file that does not exist yet and no permissions given: the file may
// hold user data.
inline constexpr mode_t defaultPermissions = 0600;

// Writes `contents` to a hidden temporary sibling of `path` created with its
// final permissions, flushes it, renames it over `path` and flushes the
// folder. An existing file's permissions win over `permissions`.
//
// Throws std::filesystem::filesystem_error with the error of the step that
// failed. A failure before the rename leaves the target as it was and removes
// the temporary file; a failure to flush the folder after the rename is still
// reported although the new contents are in place.
void write(std::string_view contents, const std::filesystem::path& path,
           std::optional<mode_t> permissions = std::nullopt);

} // namespace quorvel::AtomicFileWriter
