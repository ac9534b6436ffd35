#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Changes one of the person's shell start-up files without losing anything:
// the file keeps its mode and owner, a link is followed only to a regular
// file of the person's own (so managed dotfiles stay links), the newest
// earlier text is kept in a backup, a text bash would not read is never
// written, and an edit saved meanwhile is not overwritten.
namespace quorvel::shell_integration {

struct StartupFileUpdate {
    enum class Outcome { unchanged, written, skipped };
    Outcome outcome = Outcome::unchanged;
    // Why a file was skipped.
    std::string message;
};

struct StartupFileOptions {
    // Where the backups go: one per file name, the newest earlier text,
    // mode 0600 in a folder of mode 0700.
    std::filesystem::path backupFolder;
    // A missing file is made; otherwise it is left missing.
    bool createIfMissing = false;
    // The new text must pass `bash -n` (through the bash at this path).
    std::optional<std::filesystem::path> bashToCheckWith;
};

// Gives `change` the file's text (empty for a missing file) and writes what
// it returns, when that differs, in place of the file at once.
StartupFileUpdate updateStartupFile(const std::filesystem::path& file,
                                    const std::function<std::string(std::string_view)>& change,
                                    const StartupFileOptions& options);

} // namespace quorvel::shell_integration
