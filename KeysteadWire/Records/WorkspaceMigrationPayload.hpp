#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The body and reply of workspaceMigrate: the command-line tool moves the
// plaintext secrets of a workspace's files into the vault and sends the
// files' present contents along, so that they are kept as rollback backups
// before it rewrites them. Every key is required in both directions.
namespace quorvel {

struct WorkspaceMigrationPayload {
    static constexpr std::string_view invalidMessage = "Invalid workspace migration";

    // Also the kind of a restore reference.
    enum class Kind { password, apiKey };
    enum class Action { create, update, reuse };

    struct Item {
        platform::Uuid id{};
        Kind kind = Kind::password;
        std::string name{};
        platform::SecretBytes value{};
        Action action = Action::create;
        // Empty: the default environment.
        std::vector<std::string> environments{};
        std::string notes{};

        Json toJson() const;
        static Item fromJson(const Json& value);
        friend bool operator==(const Item&, const Item&) = default;
    };

    // A file's content before the tool rewrites it. The content is the
    // file's plaintext, secrets and all.
    struct Backup {
        std::string path{};
        platform::SecretBytes content{};

        Json toJson() const;
        static Backup fromJson(const Json& value);
        friend bool operator==(const Backup&, const Backup&) = default;
    };

    std::vector<Backup> backups{};
    std::string hostname{};
    // Used by the bridge in normal form (VaultFolderPath::normalized).
    std::string folder{};
    std::string machineName{};
    std::string machineID{};
    std::vector<Item> items{};

    // The checks a body must pass before anything is asked or written; the
    // trimmed texts serve only these checks. A backup's path follows the
    // rule of the files a restore hands back, once per body.
    bool isAcceptable() const;

    // A file path a backup may name and a restore may hand back: absolute,
    // without a control character or line break.
    static bool isAcceptableFilePath(std::string_view path);
    // Every backup's path acceptable, none twice.
    static bool hasAcceptableBackupPaths(const std::vector<Backup>& backups);

    Json toJson() const;
    static WorkspaceMigrationPayload fromJson(const Json& value);
    friend bool operator==(const WorkspaceMigrationPayload&, const WorkspaceMigrationPayload&) = default;
};

std::string_view rawValue(WorkspaceMigrationPayload::Kind kind) noexcept;
std::optional<WorkspaceMigrationPayload::Kind>
workspaceMigrationKindFromRawValue(std::string_view text) noexcept;
std::string_view rawValue(WorkspaceMigrationPayload::Action action) noexcept;
std::optional<WorkspaceMigrationPayload::Action>
workspaceMigrationActionFromRawValue(std::string_view text) noexcept;

struct WorkspaceMigrationResult {
    enum class Outcome { added, updated, reused };

    struct Item {
        // The request item's id.
        platform::Uuid sourceID{};
        // The vault item that now holds the secret.
        platform::Uuid itemID{};
        Outcome outcome = Outcome::added;

        Json toJson() const;
        static Item fromJson(const Json& value);
        friend bool operator==(const Item&, const Item&) = default;
    };

    std::vector<Item> items{};

    Json toJson() const;
    static WorkspaceMigrationResult fromJson(const Json& value);
    friend bool operator==(const WorkspaceMigrationResult&, const WorkspaceMigrationResult&) = default;
};

std::string_view rawValue(WorkspaceMigrationResult::Outcome outcome) noexcept;
std::optional<WorkspaceMigrationResult::Outcome>
workspaceMigrationOutcomeFromRawValue(std::string_view text) noexcept;

} // namespace quorvel
