#pragma once

#include "KeysteadData/Vault/VaultCLIMetadataSnapshot.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {

// How the vault repository hands its snapshot over.
class VaultCLIMetadataSnapshotStoring {
public:
    virtual ~VaultCLIMetadataSnapshotStoring() = default;
    virtual void save(const VaultCLIMetadataSnapshot& snapshot) = 0;
    // The snapshot of `lists`; unless a store does better, made whole and
    // saved.
    virtual void saveLists(const VaultCLIMetadataSnapshotLists& lists) {
        save(VaultCLIMetadataSnapshot::make(lists.savedAt, lists.passwords, lists.apiKeys, lists.certificates,
                                            lists.notes, lists.sshKeys, lists.folders));
    }
    // Brings what a later saveLists writes up to `lists` without writing,
    // on any thread; true when that later call may tell its changes
    // relative to `lists.serial`.
    virtual bool prepareLists(const VaultCLIMetadataSnapshotLists& /*lists*/) { return false; }
};

// The snapshot file "Quorvel/CLI/vault_metadata_snapshot.json" under the
// user's data folder. The file is only ever created with mode 0600, inside a
// "CLI" folder of mode 0700, and replaced whole, so a reader sees the old or
// the new document and nobody else sees either. No lock: the last save wins.
class VaultCLIMetadataSnapshotStore final : public VaultCLIMetadataSnapshotStoring {
public:
    // The one of the installed DataServices (std::logic_error when none is
    // installed). Composition roots only.
    static VaultCLIMetadataSnapshotStore& shared();

    // Under the user's data folder ($XDG_DATA_HOME, default ~/.local/share);
    // throws platform::paths::MissingHomeError when there is none.
    VaultCLIMetadataSnapshotStore();
    explicit VaultCLIMetadataSnapshotStore(std::filesystem::path applicationSupportDirectory);

    const std::filesystem::path& applicationSupportDirectory() const noexcept {
        return applicationSupportDirectory_;
    }
    std::filesystem::path fileURL() const;

    // Throws std::filesystem::filesystem_error when the folder cannot be
    // made or the file cannot be written; the previous file then stays whole.
    // Writes nothing when the file this store wrote last is still there and
    // differs only in `savedAt`.
    void save(const VaultCLIMetadataSnapshot& snapshot) override;
    // The same file as save() of the whole snapshot writes; a handover that
    // follows the one before encodes only the records it names.
    void saveLists(const VaultCLIMetadataSnapshotLists& lists) override;
    bool prepareLists(const VaultCLIMetadataSnapshotLists& lists) override;
    // No value when there is no file. Throws std::filesystem::filesystem_error
    // when the file cannot be read and platform::json::JsonError when it does
    // not decode.
    std::optional<VaultCLIMetadataSnapshot> load() const;

    // Names the file as it stands, read without reading the file: it is only
    // ever replaced whole, by this process or another, so one written since
    // has another name. Two equal names, one document.
    struct Revision {
        bool exists = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t changedNanoseconds = 0;
        // Which of the files this store has held open it is; none when the
        // name rests on the times alone.
        std::uint64_t heldFile = 0;
        friend bool operator==(const Revision&, const Revision&) = default;
    };
    // None when that cannot be told: the file cannot be examined, or it
    // cannot be held open and was written so recently that a replacement
    // reusing its inode could carry the same modification time and size
    // (the file system's clock runs in ticks). A file this store holds open
    // keeps its inode to itself, so a file found at that inode is the one
    // held, however recently it was written: the name of a file held is
    // told at once and stays the same while the file stays in place
    // unchanged.
    std::optional<Revision> revision() const;

private:
    // Under textsMutex_.
    void write(std::string text, std::pair<std::size_t, std::size_t> savedAt);
    static void prepareFolder(const std::filesystem::path& folder);

    std::filesystem::path applicationSupportDirectory_;
    std::mutex textsMutex_;
    VaultCLIMetadataSnapshot::RecordTexts texts_;
    VaultCLIMetadataSnapshot::SplicedText spliced_;
    // The text this store wrote last and where its "savedAt" value stands,
    // when save() wrote it.
    std::optional<std::string> lastText_;
    std::pair<std::size_t, std::size_t> lastSavedAt_{};
    // The revision of spliced_ this store wrote last, when saveLists() did.
    std::optional<std::uint64_t> writtenRevision_;

    // The file last found at fileURL(), held open, and its name.
    struct HeldFile {
        ~HeldFile();
        int descriptor = -1;
        Revision revision;
    };
    mutable std::mutex heldMutex_;
    mutable HeldFile held_;
    mutable std::uint64_t heldFiles_ = 0;
};

} // namespace quorvel
