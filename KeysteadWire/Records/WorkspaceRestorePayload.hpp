#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Records/WorkspaceMigrationPayload.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The body and reply of workspaceRestore: the command-line tool asks for
// the backed-up contents of files and for the stored values of the vault
// items its files refer to, and writes what it restores itself. A preview
// reports only what exists and carries no secret.
namespace quorvel {

struct WorkspaceRestorePayload {
    static constexpr std::string_view invalidMessage = "Invalid workspace restore";
    static constexpr std::string_view unreadableMessage =
        "Workspace backups could not be read. Unlock Quorvel and retry.";

    struct Reference {
        WorkspaceMigrationPayload::Kind kind = WorkspaceMigrationPayload::Kind::password;
        // The item's identifier, or its name where names are looked up.
        std::string item{};
        std::optional<std::string> folder{};

        Json toJson() const;
        static Reference fromJson(const Json& value);
        friend bool operator==(const Reference&, const Reference&) = default;
        friend auto operator<=>(const Reference&, const Reference&) = default;
    };

    std::vector<std::string> paths{};
    std::string machineID{};
    std::string hostname{};
    bool preview = false;
    std::optional<std::vector<Reference>> references{};
    std::optional<std::string> workspaceFolder{};
    std::optional<bool> scrapeRevert{};

    // Paths or references asked for, paths distinct, absolute and free of
    // control characters and line breaks, a machine named, and a scrape
    // revert that asks for no path, no preview and no workspace folder.
    bool isAcceptable() const;
    bool isScrapeRevert() const noexcept { return scrapeRevert.value_or(false); }

    Json toJson() const;
    static WorkspaceRestorePayload fromJson(const Json& value);
    friend bool operator==(const WorkspaceRestorePayload&, const WorkspaceRestorePayload&) = default;
};

struct WorkspaceRestoreResult {
    struct File {
        std::string path{};
        bool hasBackup = false;
        // Only in a full answer, and only with a backup.
        std::optional<platform::SecretBytes> content{};
        // Only in a preview, and only with a backup: what restoring would
        // change, secret values concealed.
        std::optional<std::string> changes{};

        Json toJson() const;
        static File fromJson(const Json& value);
        friend bool operator==(const File&, const File&) = default;
    };

    struct Value {
        bool found = false;
        // Only in a full answer, and only when found.
        std::optional<platform::SecretBytes> value{};

        Json toJson() const;
        static Value fromJson(const Json& value);
        friend bool operator==(const Value&, const Value&) = default;
    };

    // One per requested path, in request order.
    std::vector<File> files{};
    // Absent when the request carried no references.
    std::optional<std::vector<Value>> values{};

    Json toJson() const;
    static WorkspaceRestoreResult fromJson(const Json& value);
    friend bool operator==(const WorkspaceRestoreResult&, const WorkspaceRestoreResult&) = default;
};

} // namespace quorvel
