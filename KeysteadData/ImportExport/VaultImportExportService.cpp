/*
 * Moves vault items between the repository and export documents. An export lists the records,
 * reads each one's secrets and passes the items to VaultExportFormat; an import decodes a document
 * and hands its records to the repository's add and update operations. Entry points turn a
 * run-time item type into a template argument (withVaultItemType, forEachVaultItemType or
 * std::visit) and end in exportKind, importKind or previewKind. Imports run inside
 * changeAllOrNothing, so an error from importKind has to leave that callback for the change to be
 * undone. Previews and imports both judge what exists through existingSecretIDs.
 */
#include "KeysteadData/ImportExport/VaultImportExportService.hpp"

#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultKindAccess.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/ProtectionBoundary/OutsideFiles.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace quorvel {

using platform::Date;
using platform::Uuid;
using Error = VaultImportExportError;

namespace {

// Whether an item's secrets still count as there: an answer the keychain
// cannot give counts as there, so an import keeping existing items never
// replaces one it could not see; an item with a secret it always has gone
// (and the others answered) is no item to keep.
template <VaultItemType Type>
bool secretsThere(VaultSecretListing& secrets, const Uuid& id) {
    // Starts true, so a kind with no part that is both required and of the item counts as there
    // for every record.
    bool present = true;
    for (const VaultSecretPart& part : vaultItemKind(Type).secretParts) {
        // A missing optional part does not make an item lost, so only required parts of the item
        // itself are asked about.
        if (!part.isRequired || !part.isOfItem) {
            continue;
        }
        const auto existence = secrets.existence(VaultKeychainStore::secretKey(part.prefix, id));
        if (existence == SecretExistence::unavailable) {
            return true;
        }
        // The loop goes on after a missing part because a later unavailable one still decides:
        // absent then unavailable gives true, absent then present gives false.
        present = present && existence == SecretExistence::present;
    }
    return present;
}

// The kind's word in the log ("secure note").
template <VaultItemType Type>
std::string kindWord() {
    return std::string(vaultItemKind(Type).recordName);
}

// The identifiers of the kind's stored items whose secret is still there,
// from one listing of the keychain. Hashed: an import adds each of its
// thousands of records to it.
template <VaultItemType Type>
std::unordered_set<Uuid> existingSecretIDs(VaultRepository& vault, VaultSecretListing& secrets) {
    std::unordered_set<Uuid> ids;
    for (const auto& record : VaultKindAccess<Type>::list(vault)) {
        // A record whose secret is gone is left out, which lets an import replace it even when it
        // keeps existing items.
        if (secretsThere<Type>(secrets, record.id())) {
            ids.insert(record.id());
        }
    }
    return ids;
}

// Compares the document with the vault, not with itself. Two records sharing an identifier that is
// not stored give a duplicateCount of 0, while importKind keeping existing items would add the
// first and skip the second.
template <VaultItemType Type, class Item>
VaultImportPreview previewKind(const std::vector<Item>& records, VaultRepository& vault,
                               VaultSecretListing& secrets) {
    const auto existing = existingSecretIDs<Type>(vault, secrets);
    // The total is the document's record count whatever is stored: 5 records, 2 of them existing,
    // give {5, 2}.
    VaultImportPreview preview{static_cast<std::int64_t>(records.size()), 0};
    for (const auto& record : records) {
        preview.duplicateCount += existing.contains(record.id()) ? 1 : 0;
    }
    return preview;
}

// Lets previewAllItems add up its kinds: {5, 2} and {3, 0} make {8, 2}.
VaultImportPreview& operator+=(VaultImportPreview& sum, const VaultImportPreview& more) {
    sum.totalItems += more.totalItems;
    sum.duplicateCount += more.duplicateCount;
    return sum;
}

} // namespace

// Both are kept as references, so the logger and the clock must outlive the service.
VaultImportExportService::VaultImportExportService(CoreLogger& logger, const platform::Clock& clock)
    : logger_(logger), clock_(clock) {}

std::optional<std::string>
VaultImportExportService::normalizedFolderPath(std::optional<std::string_view> path) {
    return VaultFolderPath::normalized(path);
}

// Uses the injected clock, the same source that dates exports and replacements.
void VaultImportExportService::reload(VaultRepository& repository) {
    repository.reload(clock_.now());
}

// The size limit goes into the read itself, so it applies before any decoding. Both callers read
// the file before they reload the repository, so a read failure leaves the repository untouched.
platform::SecretBytes VaultImportExportService::readFile(const std::filesystem::path& file) {
    std::error_code error;
    auto read = platform::OutsideFiles::read(file, kMaxDocumentBytes, error);
    if (!read) {
        throw Error::fileReadError(std::make_exception_ptr(std::system_error(error)), error.message());
    }
    // The optional's content is not moved implicitly on return; the explicit move keeps the secret
    // bytes from being copied.
    return std::move(*read);
}

// MARK: export

template <VaultItemType Type>
auto VaultImportExportService::exportKind(VaultRepository& repository,
                                          const std::optional<std::string>& folder) {
    std::vector<VaultItemOf<Type>> items;
    // An upper bound: the folder filter and failed reads can only make the list shorter.
    items.reserve(VaultKindAccess<Type>::list(repository).size());
    // Every secret from one snapshot of the keychain, in one read of it
    // instead of one per item.
    repository.keychain().readTogether([&] {
        for (const auto& record : VaultKindAccess<Type>::list(repository)) {
            if (folder) {
                // The record's path goes through the same normalisation as the requested folder,
                // so the two are compared in one form. A record without a path, or with one that
                // normalises to nothing, is in no folder and is left out.
                const auto own = VaultFolderPath::normalized(
                    record.common.folderPath ? std::optional<std::string_view>(*record.common.folderPath)
                                             : std::nullopt);
                if (!own || !VaultFolderPath::isAtOrUnder(*own, *folder)) {
                    continue;
                }
            }
            // The try sits inside the loop, so a failure costs one item: 10 records with one
            // failing read give 9 items and a normal return, and the log entry is what tells of
            // the tenth.
            try {
                // A certificate's private key that cannot be read is left out,
                // not a failure; an SSH key's passphrase is never exported.
                items.push_back(VaultKindAccess<Type>::read(repository, record));
            } catch (const std::exception& failure) {
                // One item whose secret cannot be read does not stop the rest.
                logger_.error("Failed to export " + kindWord<Type>() + " item " +
                              record.id().uppercaseString() + ": " + failure.what());
            }
        }
    });
    return items;
}

// Expects a repository that is already reloaded; both callers do that first.
VaultExportAllContainer VaultImportExportService::exportAll(VaultRepository& repository,
                                                            const std::optional<std::string>& folder) {
    VaultExportAllContainer container;
    container.format = std::string(VaultExportFormat::kAllFormat);
    container.version = VaultExportFormat::kVersion;
    // The five kinds from one snapshot too.
    repository.keychain().readTogether([&] {
        // exportKind opens its own readTogether inside this one, so those calls nest.
        forEachVaultItemType(
            [&]<VaultItemType Type>() { container.list<Type>() = exportKind<Type>(repository, folder); });
    });
    container.exportedAt = clock_.now();
    return container;
}

platform::SecretBytes VaultImportExportService::exportItemsData(VaultItemType type,
                                                                VaultRepository& repository) {
    reload(repository);
    // exportKind returns a different vector type for each kind; the spelled-out return type turns
    // them into the one variant that encodeExport takes.
    const auto items = withVaultItemType(type, [&]<VaultItemType Type>() -> VaultExportItems {
        return exportKind<Type>(repository, std::nullopt);
    });
    return VaultExportFormat::encodeExport(items, clock_.now());
}

platform::SecretBytes VaultImportExportService::exportAllItemsData(VaultRepository& repository) {
    reload(repository);
    return VaultExportFormat::encodeAllExport(exportAll(repository, std::nullopt));
}

platform::SecretBytes VaultImportExportService::exportFolderData(std::string_view folderPath,
                                                                 std::optional<VaultItemType> type,
                                                                 VaultRepository& repository) {
    // Checked before the reload, so a path with nothing left in it throws without touching the
    // repository. A folder that holds no records is not an error: the item lists are just empty.
    const auto folder = normalizedFolderPath(folderPath);
    if (!folder) {
        throw Error::invalidFolderPath();
    }
    reload(repository);
    if (!type) {
        return VaultExportFormat::encodeAllExport(exportAll(repository, folder));
    }
    const auto items = withVaultItemType(*type, [&]<VaultItemType Type>() -> VaultExportItems {
        return exportKind<Type>(repository, folder);
    });
    return VaultExportFormat::encodeExport(items, clock_.now());
}

void VaultImportExportService::exportItems(VaultItemType type, const std::filesystem::path& file,
                                           VaultRepository& repository) {
    // Encoded in full before the file is touched, so a failure up to here leaves a file already
    // there as it was.
    const auto data = exportItemsData(type, repository);
    // Only a filesystem_error becomes fileWriteError, with the first exception kept inside it;
    // anything else passes through unchanged.
    try {
        // Never the mode of a file that was there: the export holds every
        // secret of the kind in the clear.
        platform::OutsideFiles::replace(file, data.span(), {.mode = 0600, .keepExistingMode = false});
    } catch (const std::filesystem::filesystem_error& failure) {
        throw Error::fileWriteError(std::current_exception(), failure.code().message());
    }
    logger_.info("Exported " + std::string(rawValue(type)) + " items to " + file.string());
}

// MARK: import

template <VaultItemType Type, class Item>
std::int64_t VaultImportExportService::importKind(const std::vector<Item>& records,
                                                  VaultImportConflictPolicy policy,
                                                  VaultRepository& repository) {
    using T = VaultKindAccess<Type>;
    // Holds every stored record of the kind, while existing below holds just those whose secrets
    // still count as there. A record in the first but not the second is replaced under either
    // policy.
    std::unordered_map<Uuid, Date> stored;
    for (const auto& record : T::list(repository)) {
        stored.emplace(record.id(), record.common.modifiedAt);
    }
    const auto secrets = repository.keychain().listSecrets();
    auto existing = existingSecretIDs<Type>(repository, *secrets);
    std::int64_t count = 0;
    // The new items between two replacements are added together, in their
    // order: the keychain stores their secrets while their records are made
    // beside it.
    std::vector<const Item*> adds;
    // The list points into records, which must stay in place until the adds are done. Each call
    // empties it, so the index given to the callback counts from the last flush and not from the
    // start of the document.
    const auto addWaiting = [&] {
        repository.addInOrder<Type>(adds, [&](std::size_t index) {
            try {
                // Rethrows the exception being handled so that its text can be read. The callback
                // must therefore be called from within a catch block; with no exception active,
                // this statement would end the process.
                throw;
            } catch (const std::exception& failure) {
                logger_.error("Failed to import " + kindWord<Type>() + " item " +
                              adds[index]->id().uppercaseString() + ": " + failure.what());
                // Leaves addInOrder and then changeAllOrNothing, which gives up the whole import,
                // not just this item.
                throw Error::itemSaveFailed(Type, std::current_exception(), failure.what());
            }
        });
        adds.clear();
    };
    for (const auto& record : records) {
        const auto id = record.id();
        const auto found = stored.find(id);
        Date modifiedAt = record.common.modifiedAt;
        // Three outcomes: an unknown identifier is queued as new with its own date, a kept one is
        // skipped, and any other is replaced.
        if (found == stored.end()) {
            adds.push_back(&record);
        } else if (policy == VaultImportConflictPolicy::keepExisting && existing.contains(id)) {
            // Skips the counting below, so the result is the number of records written and not the
            // number read.
            continue;
        } else {
            // The stored item may still be waiting in the list. For a document holding the same
            // new identifier twice, under a policy that overwrites, the first record is only
            // queued when the second arrives, and the update needs it in the repository.
            addWaiting();
            // The record replaces the stored item whole, and is dated after
            // it, so that no other copy of the old one wins a merge.
            const Date now = clock_.now();
            // With the clock at 12:00:00.000, an item stored at 11:00 is replaced with the date
            // 12:00:00.000, and one dated 12:00:05.000 with 12:00:05.001. The date in the document
            // is not used for a replacement.
            modifiedAt = found->second >= now ? found->second + std::chrono::milliseconds(1) : now;
            Item replacement = record;
            replacement.common.modifiedAt = modifiedAt;
            try {
                T::update(repository, replacement);
            } catch (const std::exception& failure) {
                logger_.error("Failed to overwrite " + kindWord<Type>() + " item " + id.uppercaseString() +
                              ": " + failure.what());
                throw Error::itemSaveFailed(Type, std::current_exception(), failure.what());
            }
        }
        // Makes later records of the same document see this one as stored. The same new identifier
        // twice gives a count of 1 when existing items are kept, and 2 when they are overwritten,
        // with the second dated after the first.
        stored[id] = modifiedAt;
        existing.insert(id);
        ++count;
    }
    // Stores the new items that came after the last replacement; without this they would be
    // counted but not added.
    addWaiting();
    return count;
}

std::int64_t VaultImportExportService::importAll(const VaultExportAllContainer& container,
                                                 VaultImportConflictPolicy policy,
                                                 VaultRepository& repository) {
    std::int64_t count = 0;
    // One change around all kinds: a failure in the last kind also undoes the kinds before it, and
    // the count is lost with the exception.
    repository.changeAllOrNothing([&] {
        forEachVaultItemType([&]<VaultItemType Type>() {
            count += importKind<Type>(container.list<Type>(), policy, repository);
        });
    });
    return count;
}

VaultImportPayloadKind VaultImportExportService::detectPayloadKind(std::span<const std::uint8_t> data) {
    return VaultExportFormat::detectPayloadKind(data);
}

VaultExportItems VaultImportExportService::decodeContainer(VaultItemType type,
                                                           std::span<const std::uint8_t> data) {
    return VaultExportFormat::decodeContainer(type, data);
}

// Does not reload the repository, unlike the imports that start from bytes or a file; those reload
// before they call it.
std::int64_t VaultImportExportService::importDecodedItems(const VaultExportItems& items,
                                                          VaultImportConflictPolicy policy,
                                                          VaultRepository& repository) {
    std::int64_t count = 0;
    repository.changeAllOrNothing([&] { count = importDecoded(items, policy, repository); });
    return count;
}

std::int64_t VaultImportExportService::importDecoded(const VaultExportItems& items,
                                                     VaultImportConflictPolicy policy,
                                                     VaultRepository& repository) {
    // The kind is taken from the element type of the list the variant holds, so records cannot be
    // imported as another kind.
    return std::visit(
        [&](const auto& records) -> std::int64_t {
            using Item = typename std::decay_t<decltype(records)>::value_type;
            return importKind<Item::type>(records, policy, repository);
        },
        items);
}

std::int64_t VaultImportExportService::importAllItems(std::span<const std::uint8_t> data,
                                                      VaultImportConflictPolicy policy,
                                                      VaultRepository& repository) {
    // Reloads before decoding, so a document that fails to decode leaves the repository reloaded
    // but the vault's items unchanged.
    reload(repository);
    return importAll(VaultExportFormat::decodeAllContainer(data), policy, repository);
}

std::int64_t VaultImportExportService::importData(std::span<const std::uint8_t> data,
                                                  VaultImportConflictPolicy policy,
                                                  VaultRepository& repository) {
    // A large vault's document is read once, not once to detect its kind
    // and again to decode it.
    auto payload = VaultExportFormat::readPayload(data);
    // A document of every kind comes back already decoded. For a document of one kind only the
    // kind comes back, and decodeContainer reads the items further down.
    if (const auto* all = std::get_if<VaultExportAllContainer>(&payload)) {
        reload(repository);
        return importAll(*all, policy, repository);
    }
    // Detection names no other document of every kind.
    const auto kind = std::get<VaultImportPayloadKind>(payload);
    reload(repository);
    // The arguments are evaluated first, so a document that does not decode throws before the
    // all-or-nothing change begins.
    return importDecodedItems(decodeContainer(*kind.itemType, data), policy, repository);
}

std::int64_t VaultImportExportService::importData(std::span<const std::uint8_t> data,
                                                  VaultRepository& repository) {
    // Importing the same document a second time returns 0 as long as the stored items' secrets are
    // still there.
    return importData(data, VaultImportConflictPolicy::keepExisting, repository);
}

std::int64_t VaultImportExportService::importItems(VaultItemType type, std::span<const std::uint8_t> data,
                                                   VaultRepository& repository) {
    reload(repository);
    return importDecodedItems(decodeContainer(type, data), VaultImportConflictPolicy::keepExisting,
                              repository);
}

std::int64_t VaultImportExportService::importItems(const std::filesystem::path& file, VaultItemType type,
                                                   VaultImportConflictPolicy policy,
                                                   VaultRepository& repository) {
    const auto data = readFile(file);
    // Logged before decoding, so an import that fails on its document still leaves this line.
    logger_.info("Importing " + std::string(rawValue(type)) + " items from " + file.string());
    reload(repository);
    return importDecodedItems(decodeContainer(type, data.span()), policy, repository);
}

// MARK: preview

VaultImportPreview VaultImportExportService::previewImport(VaultItemType type,
                                                           std::span<const std::uint8_t> data,
                                                           VaultRepository& repository) {
    reload(repository);
    const auto items = decodeContainer(type, data);
    // One listing answers for every record, instead of one question to the keychain per item.
    const auto secrets = repository.keychain().listSecrets();
    return std::visit(
        [&](const auto& records) {
            using Item = typename std::decay_t<decltype(records)>::value_type;
            return previewKind<Item::type>(records, repository, *secrets);
        },
        items);
}

VaultImportPreview VaultImportExportService::previewAllItems(std::span<const std::uint8_t> data,
                                                             VaultRepository& repository) {
    reload(repository);
    const auto container = VaultExportFormat::decodeAllContainer(data);
    // The same listing serves every kind, so the sums describe one state of the keychain.
    const auto secrets = repository.keychain().listSecrets();
    VaultImportPreview preview;
    forEachVaultItemType([&]<VaultItemType Type>() {
        preview += previewKind<Type>(container.list<Type>(), repository, *secrets);
    });
    return preview;
}

VaultImportPreview VaultImportExportService::previewImport(std::span<const std::uint8_t> data,
                                                           VaultRepository& repository) {
    const auto kind = detectPayloadKind(data);
    // itemType is read only for a document of one kind; one of every kind has its own path.
    return kind.isAll() ? previewAllItems(data, repository) : previewImport(*kind.itemType, data, repository);
}

VaultImportPreview VaultImportExportService::previewImport(const std::filesystem::path& file,
                                                           VaultItemType type, VaultRepository& repository) {
    // Owns the bytes that the call below sees only as a span, so it must live until that call
    // returns.
    const auto data = readFile(file);
    return previewImport(type, data.span(), repository);
}

} // namespace quorvel
