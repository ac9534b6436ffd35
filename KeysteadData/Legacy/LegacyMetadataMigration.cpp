/*
 * Moves metadata from legacy files into keychain items. `jobs` builds the work list from a table
 * of file names and keys, and `run` carries the jobs out one after another, turning each exception
 * into a report. The two adapters give the account store and the vault store one common read and
 * write interface. A job looks at the keychain item first and at the file's content second, and
 * deletes the file only when the item holds data or the file has none worth keeping.
 */
#include "KeysteadData/Legacy/LegacyMetadataMigration.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Metadata/AccountMetadata.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UTF8/UTF8.hpp"

namespace quorvel {

namespace fs = std::filesystem;
namespace json = platform::json;

// Only a missing item becomes nullopt. Any other failure has to reach the job: taken for an empty
// item, it would let the job write the file over data that merely could not be read.
std::optional<platform::SecretBytes> MetadataKeychainAdapter::readValue(const std::string& key) {
    try {
        return store_.readSecretRecord(key);
    } catch (const KeychainError& error) {
        if (error.kind() == KeychainError::Kind::itemNotFound) {
            return std::nullopt;
        }
        throw;
    }
}

void MetadataKeychainAdapter::writeValue(std::span<const std::uint8_t> bytes, const std::string& key) {
    store_.save(bytes, key);
}

std::optional<platform::SecretBytes> VaultMetadataKeychainAdapter::readValue(const std::string& key) {
    return legacyMetadataKeysForMigration(key, store_);
}

void VaultMetadataKeychainAdapter::writeValue(std::span<const std::uint8_t> bytes, const std::string& key) {
    store_.writeKeychainValue(bytes, key);
}

LegacyMetadataMigrationError::LegacyMetadataMigrationError()
    : description_("The legacy metadata file does not hold the data Quorvel expects there, so it was left in "
                   "place.") {}

namespace {

std::vector<std::uint8_t> readWholeFile(const fs::path& path) {
    std::error_code error;
    auto bytes = platform::files::readFile(path, error);
    if (!bytes) {
        throw fs::filesystem_error("Cannot read the legacy metadata file", path, error);
    }
    return std::move(*bytes);
}

// `remove` returns false with no error when the file is already gone, and that counts as success.
// Only a real error throws.
void deleteFile(const fs::path& path) {
    std::error_code error;
    if (!fs::remove(path, error) && error) {
        throw fs::filesystem_error("Cannot delete the legacy metadata file", path, error);
    }
}

// The decoded values are dropped; what matters is whether `decode` throws. An empty array passes,
// an object does not, and one bad element fails the whole document. Exceptions other than
// JsonError go on to the caller.
template <class Decode>
bool isArrayOf(std::string_view bytes, Decode decode) {
    try {
        const auto document = json::parse(bytes);
        if (!document.is_array()) {
            return false;
        }
        for (const auto& element : document) {
            decode(element);
        }
        return true;
    } catch (const json::JsonError&) {
        return false;
    }
}

// Uses the store's own decoder, so the check accepts just what the store can later load.
template <class Record>
bool isVaultList(std::string_view bytes) {
    try {
        VaultMetadataStore::decodeList<Record>(platform::SecretBytes(bytes));
        return true;
    } catch (const MetadataLoadError&) {
        return false;
    }
}

} // namespace

// Can be repeated after a stop at any point: until the item is written the file is still there,
// and once it is written the next run takes the alreadyMigrated path and deletes the file.
LegacyMetadataMigrationOutcome LegacyMetadataMigrationJob::run() const {
    using Outcome = LegacyMetadataMigrationOutcome;
    std::error_code error;
    // A container job ends here before the file system is asked, so its file is neither read nor
    // deleted. For other jobs a missing file leaves `error` clear; it is set when the lookup
    // itself failed.
    if (isApplicationContainer || !fs::exists(fileURL, error)) {
        if (error) {
            throw fs::filesystem_error("Cannot look for the legacy metadata file", fileURL, error);
        }
        return Outcome::nothingToDo;
    }
    // Read before the file is opened, so a keychain that cannot be read ends the job with the file
    // untouched. The value must outlive the view taken from it below.
    const auto existing = keychain->readValue(keychainKey);
    // The item already holds the data: the file is a leftover of an earlier
    // move, whatever it says.
    if (LegacyMetadataMigration::hasMeaningfulContent(existing ? std::optional(existing->view())
                                                               : std::nullopt)) {
        deleteFile(fileURL);
        return Outcome::alreadyMigrated;
    }
    const auto bytes = readWholeFile(fileURL);
    const std::string_view text = platform::text::bytesAsText(bytes);
    const bool meaningful = LegacyMetadataMigration::hasMeaningfulContent(text);
    // Bytes the store cannot read would leave its list unreadable: the file
    // stays where it is, and the item empty, until someone looks at it.
    if (meaningful && !LegacyMetadataMigration::decodesAsDocument(keychainKey, text)) {
        throw LegacyMetadataMigrationError::undecodableFile();
    }
    if (meaningful) {
        // The write has to come before the delete. If it throws, the file remains as the only copy
        // and the next run tries again.
        keychain->writeValue(bytes, keychainKey);
        deleteFile(fileURL);
        return Outcome::migrated;
    }
    // Reached by files that are blank or hold an empty array or object. There is nothing to carry
    // over, so the keychain is not written.
    deleteFile(fileURL);
    return Outcome::nothingToDo;
}

namespace LegacyMetadataMigration {

std::vector<LegacyMetadataMigrationJob>
jobs(const std::shared_ptr<LegacyMetadataMigrationKeychain>& accountKeychain,
     const std::shared_ptr<LegacyMetadataMigrationKeychain>& vaultKeychain,
     const std::optional<fs::path>& base, bool includeContainers) {
    std::optional<fs::path> folder = base;
    std::optional<fs::path> home;
    // Without a home the loop below still works with what was set before the throw: a given `base`
    // keeps its jobs and only the container jobs drop out. With no `base` either, the result is
    // empty.
    try {
        if (!folder) {
            folder = platform::paths::documentsDirectory();
        }
        home = platform::paths::homeDirectory();
    } catch (const platform::paths::MissingHomeError&) {
    }
    std::vector<LegacyMetadataMigrationJob> out;
    // Each row gives one job for the folder and, if asked for, one for each container identifier,
    // all with the same key and keychain.
    for (const auto& row : kTable) {
        const auto& keychain = row.isVault ? vaultKeychain : accountKeychain;
        if (folder) {
            out.push_back({*folder / row.fileName, row.keychainKey, keychain, false});
        }
        if (includeContainers && home) {
            for (const char* identifier : kLegacyContainerIdentifiers) {
                out.push_back(
                    {*home / "Library" / "Containers" / identifier / "Data" / "Documents" / row.fileName,
                     row.keychainKey, keychain, true});
            }
        }
    }
    return out;
}

// One failed job does not stop the others. Reports come in the order of the jobs, one for each,
// with either `outcome` or `errorDescription` set, since a throw skips the assignment of the
// outcome.
std::vector<LegacyMetadataMigrationReport> run(const std::vector<LegacyMetadataMigrationJob>& jobs) {
    std::vector<LegacyMetadataMigrationReport> reports;
    reports.reserve(jobs.size());
    for (const auto& job : jobs) {
        LegacyMetadataMigrationReport report{job.fileURL, job.keychainKey, std::nullopt, std::nullopt};
        try {
            report.outcome = job.run();
        } catch (const std::exception& error) {
            report.errorDescription = error.what();
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

// Used on both the keychain item and the file. Absent, blank, `[]` and `{}` count as empty;
// everything else, `null` included, counts as content.
bool hasMeaningfulContent(const std::optional<std::string_view>& bytes) {
    if (!bytes) {
        return false;
    }
    constexpr std::string_view kBlank = "\t\n\v\f\r ";
    const auto first = bytes->find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return false;
    }
    // For two spaces, `[]` and a newline, `first` is 2 and `last` is 3, so the two characters `[]`
    // are parsed and the answer is false.
    const auto last = bytes->find_last_not_of(kBlank);
    const auto document = json::tryParse(bytes->substr(first, last - first + 1));
    // Text that does not parse counts as content on purpose: an item like that is not overwritten,
    // and a file like that is not deleted as blank but goes on to decodesAsDocument.
    if (!document) {
        return true;
    }
    if (document->is_array() || document->is_object()) {
        return !document->empty();
    }
    return true;
}

// Picks the decoder by keychain key, since each key has its own document shape: arrays of records,
// an array of folder names on the account side, a map of folders on the vault side.
bool decodesAsDocument(const std::string& key, std::string_view bytes) {
    if (key == MetadataStore::kMetadataKey) {
        return isArrayOf(bytes, [](const json::Json& element) {
            AccountMetadata::fromJson(element, DateCoding::secondsSinceReferenceDate);
        });
    }
    if (key == MetadataStore::kFoldersKey) {
        return isArrayOf(bytes, [](const json::Json& element) { json::asString(element, "folder"); });
    }
    if (key == VaultMetadataStore::kPasswordsKey) {
        return isVaultList<PasswordMetadata>(bytes);
    }
    if (key == VaultMetadataStore::kCertificatesKey) {
        return isVaultList<CertificateMetadata>(bytes);
    }
    if (key == VaultMetadataStore::kNotesKey) {
        return isVaultList<SecureNoteMetadata>(bytes);
    }
    if (key == VaultMetadataStore::kSSHKeysKey) {
        return isVaultList<SSHKeyMetadata>(bytes);
    }
    if (key == VaultMetadataStore::kFoldersKey) {
        return VaultMetadataStore::decodeFolderMap(bytes).has_value();
    }
    // An unknown key is refused, so a new table row needs a branch above; without one, a file with
    // content ends its job with undecodableFile and stays in place.
    return false;
}

} // namespace LegacyMetadataMigration

} // namespace quorvel
