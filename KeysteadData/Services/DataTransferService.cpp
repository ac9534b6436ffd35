/*
 * Runs each transfer as a closure, either on the pool or on the main thread, and hands the
 * completion an Outcome made from what the closure returned or threw. An import goes from
 * `readImportFile`, through `decrypt` when the file is encrypted, to a preview and then the
 * import. The service keeps nothing between these steps: each call takes its own bytes, and its
 * closure owns them because the call returns before the work runs.
 */
#include "KeysteadData/Services/DataTransferService.hpp"

#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/ImportExport/ExportEncryptor.hpp"
#include "KeysteadData/ImportExport/ImportExportError.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/ProtectionBoundary/OutsideFiles.hpp"

#include <future>
#include <memory>
#include <system_error>
#include <utility>

namespace quorvel {

namespace {

// The outcome of running `work`, its failure described as the screen
// shows it.
template <class Value, class Work>
DataTransferService::Outcome<Value> outcomeOf(Work& work) {
    // Ends with either a value or a failure, never both: when the work throws, `value` stays
    // empty, which is what `succeeded()` tests.
    DataTransferService::Outcome<Value> outcome;
    try {
        outcome.value.emplace(work());
    } catch (const ExportEncryptionError& error) {
        // Handlers are tried in order, so the envelope's error is caught first, while its own
        // description and kind can still be read.
        outcome.failure = std::current_exception();
        outcome.description = error.description();
        // Any kind except encryptionFailed counts as a decryption failure, so a kind added later
        // does too unless it is excluded here.
        outcome.isDecryptionFailure = error.kind() != ExportEncryptionError::Kind::encryptionFailed;
    } catch (const std::exception& error) {
        // The text of `what()` reaches the screen unchanged.
        outcome.failure = std::current_exception();
        outcome.description = error.what();
    } catch (...) {
        // What was thrown carries no text that can be read here, but the pointer still lets a
        // caller rethrow it.
        outcome.failure = std::current_exception();
        outcome.description = "Unknown error";
    }
    return outcome;
}

} // namespace

// Only references are kept, and the main-thread closures capture `this`: the service and both
// repositories must outlive any work still queued. The pool closures do not use the service.
DataTransferService::DataTransferService(AccountRepository& accounts, VaultRepository& vault,
                                         platform::MainExecutor& executor)
    : accounts_(accounts), vault_(vault), executor_(executor) {}

// Work and completion run in one posted task, one directly after the other, and the main thread is
// busy until both end. Only the work is covered by `outcomeOf`; an exception from `done` goes on
// to the executor.
template <class Value, class Work>
void DataTransferService::onMain(Work work, Completion<Value> done) {
    executor_.post(
        [work = std::move(work), done = std::move(done)]() mutable { done(outcomeOf<Value>(work)); });
}

// A failed decryption, for example, throws on the pool, becomes an Outcome with
// `isDecryptionFailure` set, and comes out of `get()` as an ordinary value for `done`.
template <class Value, class Work>
void DataTransferService::onPool(Work work, Completion<Value> done) {
    // The outcome is made on the pool, so nothing there throws past it.
    executor_.runOnPool(
        [work = std::move(work)]() mutable { return outcomeOf<Value>(work); },
        [done = std::move(done)](std::future<Outcome<Value>> outcome) { done(outcome.get()); });
}

void DataTransferService::readImportFile(std::filesystem::path file, Completion<ImportFile> done) {
    onPool<ImportFile>(
        [file = std::move(file)] {
            std::error_code error;
            // A failed read gives no data and fills `error`; throwing it below sends it the same
            // way as other failures. The limit is 536,870,912 bytes.
            auto data = platform::OutsideFiles::read(file, kMaxImportFileBytes, error);
            if (!data) {
                throw ImportExportError::fileReadError(error);
            }
            // Asked before the bytes are moved: braces are evaluated left to right, so asking
            // inside them would look at data already moved away.
            const bool encrypted = ExportEncryptor::isEncryptedExport(data->span());
            return ImportFile{std::move(*data), encrypted};
        },
        std::move(done));
}

void DataTransferService::encrypt(platform::SecretBytes payload, platform::SecretBytes password,
                                  Completion<platform::crypto::Bytes> done) {
    // Both secrets move into the closure and stay in memory until it is destroyed, which is after
    // this call has returned.
    onPool<platform::crypto::Bytes>(
        [payload = std::move(payload), password = std::move(password)] {
            return ExportEncryptor::encrypt(payload.span(), password.view());
        },
        std::move(done));
}

void DataTransferService::decrypt(platform::SecretBytes envelope, platform::SecretBytes password,
                                  Completion<platform::SecretBytes> done) {
    // The opened payload is secret again, so it comes back as SecretBytes, where `encrypt` returns
    // plain Bytes.
    onPool<platform::SecretBytes>(
        [envelope = std::move(envelope), password = std::move(password)] {
            return ExportEncryptor::decrypt(envelope.span(), password.view());
        },
        std::move(done));
}

// The accounts are read when the posted task runs, so a change made by a task queued earlier is
// part of the export.
void DataTransferService::exportAccounts(Completion<platform::SecretBytes> done) {
    onMain<platform::SecretBytes>([this] { return accounts_.exportAccountsData(); }, std::move(done));
}

void DataTransferService::exportVaultItems(VaultItemType type, Completion<platform::SecretBytes> done) {
    onMain<platform::SecretBytes>([this, type] { return vault_.exportItemsData(type); }, std::move(done));
}

void DataTransferService::exportAllVaultItems(Completion<platform::SecretBytes> done) {
    onMain<platform::SecretBytes>([this] { return vault_.exportAllItemsData(); }, std::move(done));
}

void DataTransferService::previewAccountImport(platform::SecretBytes data,
                                               Completion<AccountImportPreview> done) {
    onMain<AccountImportPreview>(
        [this, data = std::move(data)] { return accounts_.previewImport(data.span()); }, std::move(done));
}

void DataTransferService::importAccounts(platform::SecretBytes data, AccountImportConflictPolicy policy,
                                         Completion<std::int64_t> done) {
    onMain<std::int64_t>(
        [this, data = std::move(data), policy] { return accounts_.importAccounts(data.span(), policy); },
        std::move(done));
}

void DataTransferService::previewVaultImport(platform::SecretBytes data, Completion<VaultPreview> done) {
    onMain<VaultPreview>(
        [this, data = std::move(data)] {
            // Both calls run in one task on the same bytes; if either throws, the screen gets no
            // preview rather than half of one.
            const auto kind = vault_.detectImportPayloadKind(data.span());
            return VaultPreview{kind, vault_.previewImport(data.span())};
        },
        std::move(done));
}

void DataTransferService::importVault(platform::SecretBytes data, VaultImportConflictPolicy policy,
                                      Completion<std::int64_t> done) {
    // The kind and counts of an earlier preview are not passed on: the import works from the bytes
    // and the policy alone, on the vault as it stands when the task runs.
    onMain<std::int64_t>(
        [this, data = std::move(data), policy] { return vault_.importData(data.span(), policy); },
        std::move(done));
}

} // namespace quorvel
