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
        vaultError,
    };

    // A file path.
    static BackupError fileNotReadable(std::string path) { return {Kind::fileNotReadable, std::move(path)}; }
    // A backup name or path.
    static BackupError backupNotFound(std::string name) { return {Kind::backupNotFound, std::move(name)}; }
    static BackupError vaultError(std::string message) { return {Kind::vaultError, std::move(message)}; }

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
