/*
 * Moves accounts between a repository and one JSON document, in both directions. Export pairs each
 * record in memory with its secret from the keychain and encodes the lot. Import decodes the whole
 * document first, sorts its items into overwrites, additions, skips and failures, and only then
 * changes the repository. The lookups that do the sorting are built from the accounts just loaded,
 * so loading has to come before them. Preview shares the decoding and the identifier check with
 * import but stops at counting.
 */
#include "KeysteadData/Accounts/ImportExportService.hpp"

#include "KeysteadData/Accounts/AccountRepository.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/ProtectionBoundary/OutsideFiles.hpp"
#include "Platform/Text/Text.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

using platform::Uuid;

namespace {

// The view borrows the bytes, so they must outlive it and whatever is parsed from it.
std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A separate copy, so that importAccounts can add the identifiers it accepts without touching the
// repository.
std::set<Uuid> storedIDs(const AccountRepository& repository) {
    std::set<Uuid> ids;
    for (const auto& record : repository.accounts()) {
        ids.insert(record.id());
    }
    return ids;
}

// The stored accounts an imported one duplicates, as the repository's
// findDuplicate finds them (the first with its issuer and label, letter case
// aside, else the first with its secret), but with every stored secret read
// once per import instead of once per imported account: only their digests
// are kept.
class StoredAccounts {
public:
    // Names are indexed at once because they need no keychain access; the secrets wait for the
    // first candidate that no name matches.
    explicit StoredAccounts(AccountRepository& repository) : repository_(repository) {
        const auto& records = repository.accounts();
        for (std::size_t index = 0; index < records.size(); ++index) {
            names_.try_emplace(nameKey(records[index].issuer, records[index].label), index);
        }
    }

    // With "Mail"/"ann" stored, a candidate "MAIL"/"Ann" is a duplicate whatever its secret, while
    // "Mail"/"bob" is one only if its secret's digest is among the stored ones.
    bool holdsDuplicate(const Account& candidate) {
        if (names_.contains(nameKey(candidate.issuer, candidate.label))) {
            return true;
        }
        // The optional tells "not read yet" from "read, nothing found": without it, an empty
        // result would send every later candidate back to the keychain.
        if (!digests_) {
            digests_.emplace();
            for (const auto& record : repository_.accounts()) {
                try {
                    // The temporary secret lives until the end of this expression, so its span
                    // stays valid while it is hashed, and just the digest outlasts the iteration.
                    digests_->insert(
                        platform::crypto::sha256(repository_.keychain().readSecret(record.id()).span()));
                } catch (const std::exception&) {
                    // A secret that cannot be read matches nothing.
                }
            }
        }
        return digests_->contains(platform::crypto::sha256(candidate.secret.span()));
    }

private:
    // A pair rather than one joined string keeps issuer "a" with label "bc" apart from issuer "ab"
    // with label "c".
    static std::pair<std::string, std::string> nameKey(std::string_view issuer, std::string_view label) {
        return {platform::text::caseFold(issuer), platform::text::caseFold(label)};
    }

    // Must outlive this object and stay unchanged until the digests are read, or accounts added
    // meanwhile would count as stored before.
    AccountRepository& repository_;
    std::map<std::pair<std::string, std::string>, std::size_t> names_;
    std::optional<std::set<platform::crypto::Bytes>> digests_;
};

} // namespace

ImportExportService::ImportExportService(CoreLogger& logger, platform::NotificationCenter& notifications,
                                         const platform::Clock& clock)
    : logger_(logger), notifications_(notifications), clock_(clock) {}

// MARK: export

platform::SecretBytes ImportExportService::exportAccountsData(AccountRepository& repository) {
    ExportContainer container;
    for (const auto& record : repository.accounts()) {
        // Declared outside both try blocks because the two failures differ: an unreadable secret
        // costs one account, a record that cannot be converted ends the export.
        platform::SecretBytes secret;
        try {
            secret = repository.keychain().readSecret(record.id());
        } catch (const std::exception& error) {
            logger_.error("Failed to export account " + record.id().uppercaseString() + ": " + error.what());
            continue;
        }
        try {
            container.items.push_back(ExportableAccount::make(record, secret.span()));
        } catch (const platform::json::JsonError&) {
            throw ImportExportError::invalidJSON();
        }
    }
    return container.encode();
}

void ImportExportService::exportAccounts(const std::filesystem::path& file, AccountRepository& repository) {
    // The content is complete before the file is touched, so a failed export leaves an earlier
    // file as it was.
    const auto bytes = exportAccountsData(repository);
    try {
        // Never the mode of a file that was there: the export holds every
        // secret in the clear.
        platform::OutsideFiles::replace(file, bytes.span(), {.mode = 0600, .keepExistingMode = false});
    } catch (const std::filesystem::filesystem_error& error) {
        throw ImportExportError::fileWriteError(error.code());
    }
    logger_.info("Exported accounts to " + file.string());
}

// MARK: import

ExportContainer ImportExportService::decodeContainer(std::span<const std::uint8_t> bytes) {
    auto decoded = ExportContainer::decode(textOf(bytes));
    if (!decoded) {
        logger_.error(std::string("Failed to decode JSON: ") + decoded.error().what());
        throw ImportExportError::invalidJSON(decoded.error().what());
    }
    return std::move(decoded).value();
}

platform::SecretBytes ImportExportService::readImportFile(const std::filesystem::path& file) {
    std::error_code error;
    // A failed read yields no value and leaves its cause in error, from which the exception is
    // built.
    auto bytes = platform::OutsideFiles::read(file, ExportContainer::kMaxDocumentBytes, error);
    if (!bytes) {
        throw ImportExportError::fileReadError(error);
    }
    return std::move(*bytes);
}

std::int64_t ImportExportService::importAccounts(std::span<const std::uint8_t> bytes,
                                                 AccountRepository& repository,
                                                 AccountImportConflictPolicy policy) {
    repository.load();
    const auto container = decodeContainer(bytes);
    // One time serves all items, so accounts of the same import do not differ by how long the loop
    // ran.
    const auto now = clock_.now();

    auto known = storedIDs(repository);
    StoredAccounts stored(repository);
    std::vector<Account> additions;
    std::vector<Account> overwrites;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;
    for (const auto& item : container.items) {
        std::optional<Account> account;
        try {
            account = item.toAccount(now);
        } catch (const ImportExportError& error) {
            logger_.error("Failed to import account " + item.issuer + " - " + item.account + ": " +
                          error.description());
            ++failed;
            continue;
        }
        // Checked before the content, so for an identifier already known the policy alone decides
        // and no secret is read.
        if (known.contains(account->id())) {
            if (policy == AccountImportConflictPolicy::overwriteExisting) {
                overwrites.push_back(std::move(*account));
            } else {
                logger_.info("Skipping duplicate account ID: " + account->id().uppercaseString());
                ++skipped;
            }
            continue;
        }
        // Only accounts stored before the import count as content
        // duplicates; two new items alike are both added.
        if (stored.holdsDuplicate(*account)) {
            logger_.info("Skipping duplicate account: " + account->issuer + " - " + account->label);
            // The policy plays no part here: the matching account has another identifier, so this
            // item has nothing to replace.
            ++skipped;
            continue;
        }
        // A later item with the same identifier now takes the branch above instead of entering the
        // batch a second time.
        known.insert(account->id());
        additions.push_back(std::move(*account));
    }

    std::int64_t imported = 0;
    for (auto& account : overwrites) {
        // Copied before the move, because the log line in the handler still needs it.
        const auto id = account.id();
        try {
            repository.updateAccount(std::move(account));
            ++imported;
        } catch (const std::exception& error) {
            logger_.error("Failed to overwrite account " + id.uppercaseString() + ": " + error.what());
        }
    }
    if (!additions.empty()) {
        // Counted before the move, after which the vector's size can no longer be relied on.
        const auto count = static_cast<std::int64_t>(additions.size());
        try {
            repository.addAccounts(std::move(additions));
        } catch (const std::exception& error) {
            logger_.error(std::string("Failed to save batch accounts: ") + error.what());
            throw;
        }
        imported += count;
    }

    // Of five items, one that fails conversion, one with a stored identifier under keepExisting,
    // one with a stored name and two new ones give imported 2, skipped 2, failed 1.
    logger_.info("Import summary:\n- Imported: " + std::to_string(imported) + "\n- Skipped (duplicates): " +
                 std::to_string(skipped) + "\n- Failed: " + std::to_string(failed));
    if (imported > 0) {
        notifications_.post(kAccountsDidChangeNotification);
    }
    return imported;
}

std::int64_t ImportExportService::importAccountsFromFile(const std::filesystem::path& file,
                                                         AccountRepository& repository,
                                                         AccountImportConflictPolicy policy) {
    // The file is read before the repository is loaded, so an unreadable file leaves the
    // repository untouched. The bytes stay alive here while importAccounts works on a span of
    // them.
    const auto bytes = readImportFile(file);
    logger_.info("Importing accounts from " + file.string());
    return importAccounts(bytes.span(), repository, policy);
}

AccountImportPreview ImportExportService::previewImport(std::span<const std::uint8_t> bytes,
                                                        AccountRepository& repository) {
    const auto container = decodeContainer(bytes);
    const auto known = storedIDs(repository);
    AccountImportPreview preview;
    preview.totalItems = static_cast<std::int64_t>(container.items.size());
    for (const auto& item : container.items) {
        // Looks at the identifier alone: content duplicates are not counted, and text that is no
        // UUID counts as new. Three items, two of them sharing one stored identifier, give
        // totalItems 3 and duplicateIDCount 2.
        const auto id = Uuid::parse(item.primary);
        if (id && known.contains(*id)) {
            ++preview.duplicateIDCount;
        }
    }
    return preview;
}

AccountImportPreview ImportExportService::previewImportFromFile(const std::filesystem::path& file,
                                                                AccountRepository& repository) {
    const auto bytes = readImportFile(file);
    return previewImport(bytes.span(), repository);
}

} // namespace quorvel
