#pragma once

#include "KeysteadData/Vault/VaultMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadCore/Vault/VaultItemCommon.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvel {

// The lists a snapshot is made from, handed over one after another by one
// owner: what changed in them since the lists of the handover numbered
// `since` (per kind in the vault's kind order: the only identifiers whose
// records can differ, or null when any can), and this handover's number.
// Numbers are unique within the process; 0 names no handover.
struct VaultCLIMetadataSnapshotLists {
    platform::Date savedAt;
    const std::vector<PasswordMetadata>& passwords;
    const std::vector<APIKeyMetadata>& apiKeys;
    const std::vector<CertificateMetadata>& certificates;
    const std::vector<SecureNoteMetadata>& notes;
    const std::vector<SSHKeyMetadata>& sshKeys;
    const VaultFolderMap& folders;
    std::array<const std::unordered_set<platform::Uuid>*, 5> changed{};
    std::uint64_t since = 0;
    std::uint64_t serial = 0;

    // The lists in the kinds' order.
    auto lists() const { return std::tie(passwords, apiKeys, certificates, notes, sshKeys); }
};

// A secret-free copy of the vault's item metadata and folder lists for the
// command-line side. Besides the secrets, the free-text notes and the
// auto-destroy switch stay out. Every record's tags are always in normal
// form.
//
// JSON: one compact object; dates as ISO-8601 text in UTC with whole seconds
// (a fraction fails the read); optional keys left out when absent; unknown
// keys ignored at every level. Reading throws platform::json::JsonError.
struct VaultCLIMetadataSnapshot {
    // The fields every record shares, embedded in each and read and written
    // in the record's own JSON object. The flags are required when reading.
    struct Common {
        std::optional<std::string> folderPath{};
        platform::Date createdAt{};
        platform::Date modifiedAt{};
        bool isFavorite = false;
        bool isCliEnabled = true;
        bool isScraped = false;
        std::optional<std::string> scrapeMachineName{};
        std::optional<std::string> scrapeMachineId{};
        VaultEnvironmentTagList environments{};

        static Common make(const VaultItemCommon& common);
        static Common fromJson(const platform::json::Json& object);
        void writeJson(platform::json::Json& object) const;

        friend bool operator==(const Common&, const Common&) = default;
    };

    struct Password {
        platform::Uuid id{};
        std::string name{};
        std::string username{};
        std::optional<std::string> website{};
        std::optional<platform::Date> expiresAt{};
        Common common{};

        static Password make(const PasswordMetadata& metadata);
        friend bool operator==(const Password&, const Password&) = default;
    };

    struct APIKey {
        platform::Uuid id{};
        std::string name{};
        std::optional<std::string> website{};
        std::optional<platform::Date> expiresAt{};
        Common common{};

        static APIKey make(const APIKeyMetadata& metadata);
        friend bool operator==(const APIKey&, const APIKey&) = default;
    };

    struct Certificate {
        platform::Uuid id{};
        std::string name{};
        std::optional<std::string> issuer{};
        std::optional<std::string> subject{};
        std::optional<platform::Date> expirationDate{};
        Common common{};

        static Certificate make(const CertificateMetadata& metadata);
        friend bool operator==(const Certificate&, const Certificate&) = default;
    };

    struct Note {
        platform::Uuid id{};
        std::string title{};
        Common common{};

        static Note make(const SecureNoteMetadata& metadata);
        friend bool operator==(const Note&, const Note&) = default;
    };

    struct SSHKey {
        platform::Uuid id{};
        std::string name{};
        std::string publicKey{};
        std::string comment{};
        std::string fingerprint{};
        SSHKeyType keyType = SSHKeyType::ed25519;
        SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
        std::vector<std::string> boundHosts{};
        Common common{};

        static SSHKey make(const SSHKeyMetadata& metadata);
        friend bool operator==(const SSHKey&, const SSHKey&) = default;
    };

    platform::Date savedAt;
    std::vector<Password> passwords;
    std::vector<APIKey> apiKeys;
    std::vector<Certificate> certificates;
    std::vector<Note> notes;
    std::vector<SSHKey> sshKeys;
    VaultFolderMap folders;

    // The lists in the kinds' order.
    auto lists() { return std::tie(passwords, apiKeys, certificates, notes, sshKeys); }
    auto lists() const { return std::tie(passwords, apiKeys, certificates, notes, sshKeys); }

    // Each list converted element by element in its order; the folder map
    // taken as it is.
    static VaultCLIMetadataSnapshot
    make(platform::Date savedAt, const std::vector<PasswordMetadata>& passwords,
         const std::vector<APIKeyMetadata>& apiKeys, const std::vector<CertificateMetadata>& certificates,
         const std::vector<SecureNoteMetadata>& notes, const std::vector<SSHKeyMetadata>& sshKeys,
         const VaultFolderMap& folders);

    friend bool operator==(const VaultCLIMetadataSnapshot&, const VaultCLIMetadataSnapshot&) = default;

    // The keychain's records as they are, then the snapshot's records whose
    // identifier is not seen yet, in order: the snapshot only fills gaps,
    // never replaces or updates a keychain record. A record taken from the
    // snapshot has no notes and no auto-destroy.
    static std::vector<PasswordMetadata> passwordSummaries(std::vector<PasswordMetadata> keychain,
                                                           const std::vector<Password>* snapshot);
    static std::vector<APIKeyMetadata> apiKeySummaries(std::vector<APIKeyMetadata> keychain,
                                                       const std::vector<APIKey>* snapshot);

    platform::json::Json toJson() const;
    static VaultCLIMetadataSnapshot fromJson(const platform::json::Json& json);

    // The text of each record last written, so that writing the snapshot
    // again after a few changes encodes only the records that changed.
    class RecordTexts;
    // The compact JSON text of toJson() as the file holds it, built without
    // the whole tree: the members and each record's keys in the order of
    // their tables (the tags last), not sorted.
    std::string toJsonText(RecordTexts& texts) const;

    // The text of each record last handed over, in list order.
    class SplicedText;
};

// A handover that follows the one before it re-encodes only the records it
// names and splices them in among the others' texts; any other compares
// every record with the one its text was made from. The text is always
// make(...).toJsonText() of the lists. Not thread-safe.
class VaultCLIMetadataSnapshot::SplicedText {
public:
    SplicedText();
    ~SplicedText();
    SplicedText(const SplicedText&) = delete;
    SplicedText& operator=(const SplicedText&) = delete;

    // Brings the records' texts up to `lists`.
    void update(const VaultCLIMetadataSnapshotLists& lists);
    // The text of the last update in parts that follow one another, views
    // into this object valid until the next update: a writer can write them
    // where they lie instead of joining them first.
    std::vector<std::string_view> parts() const;
    // Changes whenever the text of the last update differs from the one of
    // the update before in more than the value of "savedAt".
    std::uint64_t revision() const noexcept;

private:
    struct Kinds;
    std::unique_ptr<Kinds> kinds_;
    std::uint64_t handover_ = 0;
    std::string folders_;
    std::uint64_t foldersRevision_ = 0;
    std::string savedAt_;
};

class VaultCLIMetadataSnapshot::RecordTexts {
public:
    RecordTexts();
    ~RecordTexts();
    RecordTexts(const RecordTexts&) = delete;
    RecordTexts& operator=(const RecordTexts&) = delete;

    // Where the value of "savedAt" stands in the text made last: offsets of
    // its first byte and of the byte after it.
    std::pair<std::size_t, std::size_t> savedAtRange() const noexcept { return savedAtRange_; }

private:
    friend struct VaultCLIMetadataSnapshot;
    struct Kinds;
    std::unique_ptr<Kinds> kinds_;
    std::pair<std::size_t, std::size_t> savedAtRange_{};
};

} // namespace quorvel
