#pragma once

#include "Platform/Keychain/KeychainBackend.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

enum class KeychainOperation { add, update, remove, copyMatching };

// A status to answer instead of the real one. Unset filters match every
// call; `times` limits how often it fires (unset: always).
struct KeychainFault {
    KeychainOperation operation = KeychainOperation::copyMatching;
    OSStatus status = errSecSuccess;
    std::optional<KeychainPartition> partition;
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<int> times;
};

// Wraps a backend and answers chosen statuses for chosen calls, so tests can
// show how the layers above meet a busy, locked or broken keychain. Calls
// that no fault matches go to the wrapped backend. Existence probes, version
// reads and account listings count as copy-matching; a listing also answers
// the status of a fault that names one of the accounts it would list (without
// using up the fault), so that callers turn to that account on its own.
class FaultInjectingKeychainBackend final : public KeychainBackend {
public:
    explicit FaultInjectingKeychainBackend(std::shared_ptr<KeychainBackend> inner);

    void inject(KeychainFault fault);
    // Lets `passing` calls of any operation through, then answers `status`
    // for the next one, and for every call after it too when `persisting`:
    // a sweep over `passing` fails each call an operation makes in turn.
    // Test hook: a test scripts the keychain's failures.
    void failCallAfter(std::size_t passing, OSStatus status, bool persisting = false);
    // Removes the faults of both kinds.
    // Test hook: as failCallAfter.
    void clearFaults();
    // Every call so far, answered by a fault or not.
    // Test hook: a test counts the calls a sweep fails in turn.
    std::size_t callCount() const;

    OSStatus insert(const KeychainItemAttributes& attributes, std::span<const std::uint8_t> data) override;
    // The items before the first one a fault answers go to the wrapped
    // backend's run together; each counts as the add it stands for.
    std::size_t insertInOrder(const KeychainInserts& items, OSStatus& status) override;
    OSStatus update(const KeychainSelector& selector, std::span<const std::uint8_t> data,
                    Date modificationDate) override;
    OSStatus updateChanged(const KeychainSelector& selector, std::span<const std::uint8_t> data,
                           Date modificationDate, const KeychainDataChange& change) override;
    OSStatus remove(const KeychainSelector& selector) override;
    OSStatus copyFirst(const KeychainSelector& selector, KeychainItem& result) override;
    OSStatus probe(const KeychainSelector& selector) override;
    OSStatus version(const KeychainSelector& selector, KeychainItemVersion& result) override;
    OSStatus accounts(const KeychainSelector& selector, std::vector<std::string>& result) override;
    // The wrapped backend's, never faulted nor counted.
    std::optional<KeychainChangeStamp> changeStamp() override { return inner_->changeStamp(); }
    // The wrapped backend's too: a fault inside a batch fails one write,
    // and the batch's end decides what the others come to.
    OSStatus beginWriteBatch() override { return inner_->beginWriteBatch(); }
    OSStatus endWriteBatch(bool keep) override { return inner_->endWriteBatch(keep); }
    OSStatus beginReadBatch() override { return inner_->beginReadBatch(); }
    void endReadBatch() override { inner_->endReadBatch(); }
    std::optional<KeychainChangeStamp> changeStamp(std::span<const std::string> services) override {
        return inner_->changeStamp(services);
    }

private:
    std::optional<OSStatus> fault(KeychainOperation operation, KeychainPartition partition,
                                  const std::optional<std::string>& service,
                                  const std::optional<std::string>& account);
    // The fault that would answer the call numbered `call`, under the lock;
    // faults_.end() for the call fault, none when no fault would.
    std::optional<std::vector<KeychainFault>::iterator>
    answering(std::size_t call, KeychainOperation operation, KeychainPartition partition,
              const std::optional<std::string>& service, const std::optional<std::string>& account);

    struct CallFault {
        std::size_t index = 0;
        OSStatus status = errSecSuccess;
        bool persisting = false;
    };

    std::shared_ptr<KeychainBackend> inner_;
    mutable std::mutex mutex_;
    std::vector<KeychainFault> faults_;
    std::optional<CallFault> callFault_;
    std::size_t calls_ = 0;
};

} // namespace quorvel::platform
