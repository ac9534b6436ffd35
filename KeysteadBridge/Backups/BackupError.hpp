#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

// The backup service's own failures, whose description is what the user
// reads. Failures of the vault client and of JSON coding pass through the
// service unchanged instead.
class BackupError : public std::exception {
public:
    enum class Kind {
        fileNotReadable,
        backupNotFound,
        noBackupFound,
        vaultError,
        // A restore that would write to a relative path or one holding
        // control characters: a manifest is vault data anyone with the
        // vault can have edited.
        unsafeRestorePath,
        // A restore preview whose line table would be too large.
        tooManyDifferences,
    };

    // A file path.
    static BackupError fileNotReadable(std::string path) { return {Kind::fileNotReadable, std::move(path)}; }
    // A backup name or path.
    static BackupError backupNotFound(std::string name) { return {Kind::backupNotFound, std::move(name)}; }
    // The path that was looked up, as the caller gave it.
    static BackupError noBackupFound(std::string path) { return {Kind::noBackupFound, std::move(path)}; }
    static BackupError vaultError(std::string message) { return {Kind::vaultError, std::move(message)}; }
    static BackupError unsafeRestorePath(std::string path) {
        return {Kind::unsafeRestorePath, std::move(path)};
    }
    static BackupError tooManyDifferences() { return {Kind::tooManyDifferences, {}}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    BackupError(Kind kind, std::string payload);

    Kind kind_;
    std::string payload_;
    std::string description_;
};

} // namespace quorvel
