#pragma once

#include "KeysteadCore/Workspace/TemporaryWorkspaceRecord.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A store operation failed: the file could not be read, decoded, locked or
// written, or it was written by a newer version (unsupportedSchema).
class TemporaryWorkspaceStoreError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    static TemporaryWorkspaceStoreError unsupportedSchema(std::int64_t version);
    // The version found, for an unsupportedSchema failure.
    std::optional<std::int64_t> unsupportedSchemaVersion() const { return unsupportedSchemaVersion_; }

private:
    std::optional<std::int64_t> unsupportedSchemaVersion_;
};

// The temporary workspaces, in one file that the bridge and the app share.
// Every operation holds the instance's lock and then an exclusive flock on
// the lock file beside the data file, and reads the file afresh, so two
// operations, in one process or two, never interleave a read-change-write.
// The folder is 0700 and the files 0600 from their creation.
class TemporaryWorkspaceStore {
public:
    static constexpr std::int64_t schemaVersion = 1;

    // The files lie in Workspaces/ of `applicationSupportDirectory`.
    explicit TemporaryWorkspaceStore(std::filesystem::path applicationSupportDirectory = defaultDirectory());

    // The folder the protection boundary keeps (the application-support
    // folder in development mode): a record's dates decide when a secret is
    // deleted, and its bindings what is, so no program of the user may
    // change either.
    static std::filesystem::path defaultDirectory();
    // "temporary_workspaces.json"; the lock file is this path with ".lock".
    const std::filesystem::path& fileURL() const { return file_; }

    // In stored order; empty when there is no file.
    std::vector<TemporaryWorkspaceRecord> records() const;
    // The first record whose root equals the normalised path, whatever its
    // phase.
    std::optional<TemporaryWorkspaceRecord> recordForRepoRoot(std::string_view path) const;
    // Changes the first record with the id and writes the file; nothing,
    // and no write, when no record has it.
    std::optional<TemporaryWorkspaceRecord>
    updateRecord(const platform::Uuid& id, const std::function<void(TemporaryWorkspaceRecord&)>& change);
    std::optional<TemporaryWorkspaceRecord> removeRecord(const platform::Uuid& id);
    // Gives the stored record of the same id the bindings of variables it
    // does not bind yet, or appends the record.
    void upsertRecord(const TemporaryWorkspaceRecord& record);
    // Merges the bindings into the stored record of the same id, root and
    // folder (a binding of the same variable is replaced), or replaces every
    // record of the id by `record` with only these bindings; the grace date
    // is cleared either way. Gives the stored record.
    TemporaryWorkspaceRecord attachBindings(const TemporaryWorkspaceRecord& record,
                                            const std::vector<TemporaryWorkspaceBinding>& bindings);

private:
    template <class Work>
    auto locked(Work&& work) const;
    std::vector<TemporaryWorkspaceRecord> load() const;
    std::vector<TemporaryWorkspaceRecord> movedFromEarlierFile() const;
    void save(const std::vector<TemporaryWorkspaceRecord>& records) const;

    std::filesystem::path applicationSupportDirectory_;
    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

} // namespace quorvel
