/*
 * Answers scripted statuses in place of the wrapped backend's. Single operations ask fault(),
 * which numbers the call, looks for a match through answering() and returns a status or nothing;
 * only on nothing does the call go on to the wrapped backend. insertInOrder() instead looks ahead
 * with answering() to split a run around the faults. The fault list, the call fault and the call
 * counter share one mutex, which is released before the wrapped backend is called, so a slow
 * backend doesn't hold up other threads here.
 */
#include "Platform/Keychain/FaultInjectingKeychainBackend.hpp"

namespace quorvel::platform {

FaultInjectingKeychainBackend::FaultInjectingKeychainBackend(std::shared_ptr<KeychainBackend> inner)
    : inner_(std::move(inner)) {}

void FaultInjectingKeychainBackend::inject(KeychainFault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FaultInjectingKeychainBackend::failCallAfter(std::size_t passing, OSStatus status, bool persisting) {
    std::lock_guard lock(mutex_);
    // Stored as an absolute call number, counted from zero. With calls_ at 5 and passing at 2,
    // calls 5 and 6 go through and call 7 is answered. A second use replaces the first.
    callFault_ = CallFault{calls_ + passing, status, persisting};
}

void FaultInjectingKeychainBackend::clearFaults() {
    std::lock_guard lock(mutex_);
    // The call counter is kept, so a later failCallAfter() counts on from the calls already made.
    faults_.clear();
    callFault_.reset();
}

std::size_t FaultInjectingKeychainBackend::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::optional<std::vector<KeychainFault>::iterator> FaultInjectingKeychainBackend::answering(
    std::size_t call, KeychainOperation operation, KeychainPartition partition,
    const std::optional<std::string>& service, const std::optional<std::string>& account) {
    // The call fault takes precedence over injected ones. A fault that doesn't persist needs no
    // removal once answered, because calls_ only grows and its number doesn't come up again.
    if (callFault_ && (call == callFault_->index || (callFault_->persisting && call > callFault_->index))) {
        return faults_.end();
    }
    // The first match in injection order wins. A filter that is set doesn't match a call that
    // leaves the same field unset, so a fault naming an account passes over a selector without
    // one.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->operation == operation && (!it->partition || *it->partition == partition) &&
            (!it->service || it->service == service) && (!it->account || it->account == account)) {
            return it;
        }
    }
    return std::nullopt;
}

std::optional<OSStatus> FaultInjectingKeychainBackend::fault(KeychainOperation operation,
                                                             KeychainPartition partition,
                                                             const std::optional<std::string>& service,
                                                             const std::optional<std::string>& account) {
    std::lock_guard lock(mutex_);
    // The call takes the old counter value as its number, and is counted whether or not a fault
    // answers it.
    const auto found = answering(calls_++, operation, partition, service, account);
    if (!found) {
        return std::nullopt;
    }
    if (*found == faults_.end()) {
        return callFault_->status;
    }
    const auto it = *found;
    const OSStatus status = it->status;
    // Counts down after a match: with times at 2 the first answer leaves 1 and the second reaches
    // 0 and erases the fault. The status was copied beforehand because erasing invalidates the
    // iterator.
    if (it->times && --*it->times <= 0) {
        faults_.erase(it);
    }
    return status;
}

OSStatus FaultInjectingKeychainBackend::insert(const KeychainItemAttributes& attributes,
                                               std::span<const std::uint8_t> data) {
    if (auto status =
            fault(KeychainOperation::add, attributes.partition, attributes.service, attributes.account)) {
        return *status;
    }
    return inner_->insert(attributes, data);
}

std::size_t FaultInjectingKeychainBackend::insertInOrder(const KeychainInserts& items, OSStatus& status) {
    const auto account = [&](std::size_t index) { return std::optional<std::string>(items.accounts[index]); };
    std::size_t clear = 0;
    {
        std::lock_guard lock(mutex_);
        // Measures how many leading items no fault would answer, giving each the call number it
        // would have as a separate add. Looking ahead neither counts calls nor uses up faults.
        while (clear < items.size() &&
               !answering(calls_ + clear, KeychainOperation::add, items.shared.partition,
                          items.shared.service, account(clear))) {
            ++clear;
        }
    }
    status = errSecSuccess;
    const std::size_t added = clear > 0 ? inner_->insertInOrder(items.subrun(0, clear), status) : 0;
    {
        std::lock_guard lock(mutex_);
        // An add that the wrapped backend refused is a call too, while the items after it were not
        // tried. With clear at 3 and added at 1, two calls are counted.
        calls_ += added < clear ? added + 1 : clear;
    }
    if (added < clear || clear == items.size()) {
        return added;
    }
    // Only now is the fault on the item at clear used up and its call counted. fault() takes the
    // mutex itself, so this must run outside the locked blocks.
    status = fault(KeychainOperation::add, items.shared.partition, items.shared.service, account(clear))
                 .value_or(errSecSuccess);
    // A fault that answers success stands for an add that went in.
    if (status == errSecSuccess) {
        // The faulted item counts as added without reaching the wrapped backend, and the rest goes
        // through the same steps. With five items and such a fault at index 2, this is 3 plus
        // whatever the last two give. An empty rest adds 0 and leaves success.
        return clear + 1 + insertInOrder(items.subrun(clear + 1, items.size() - clear - 1), status);
    }
    return clear;
}

OSStatus FaultInjectingKeychainBackend::update(const KeychainSelector& selector,
                                               std::span<const std::uint8_t> data, Date modificationDate) {
    if (auto status =
            fault(KeychainOperation::update, selector.partition, selector.service, selector.account)) {
        return *status;
    }
    return inner_->update(selector, data, modificationDate);
}

OSStatus FaultInjectingKeychainBackend::updateChanged(const KeychainSelector& selector,
                                                      std::span<const std::uint8_t> data,
                                                      Date modificationDate,
                                                      const KeychainDataChange& change) {
    // Shares the update operation with update(), so one injected fault can answer either kind.
    if (auto status =
            fault(KeychainOperation::update, selector.partition, selector.service, selector.account)) {
        return *status;
    }
    return inner_->updateChanged(selector, data, modificationDate, change);
}

OSStatus FaultInjectingKeychainBackend::remove(const KeychainSelector& selector) {
    if (auto status =
            fault(KeychainOperation::remove, selector.partition, selector.service, selector.account)) {
        return *status;
    }
    return inner_->remove(selector);
}

OSStatus FaultInjectingKeychainBackend::copyFirst(const KeychainSelector& selector, KeychainItem& result) {
    if (auto status =
            fault(KeychainOperation::copyMatching, selector.partition, selector.service, selector.account)) {
        return *status;
    }
    return inner_->copyFirst(selector, result);
}

OSStatus FaultInjectingKeychainBackend::probe(const KeychainSelector& selector) {
    if (auto status =
            fault(KeychainOperation::copyMatching, selector.partition, selector.service, selector.account)) {
        return *status;
    }
    return inner_->probe(selector);
}

OSStatus FaultInjectingKeychainBackend::version(const KeychainSelector& selector,
                                                KeychainItemVersion& result) {
    if (auto status =
            fault(KeychainOperation::copyMatching, selector.partition, selector.service, selector.account)) {
        return *status;
    }
    return inner_->version(selector, result);
}

OSStatus FaultInjectingKeychainBackend::accounts(const KeychainSelector& selector,
                                                 std::vector<std::string>& result) {
    if (auto status =
            fault(KeychainOperation::copyMatching, selector.partition, selector.service, selector.account)) {
        return *status;
    }
    {
        // fault() has already counted this call and passed over faults that name an account, as
        // the selector names none. This second look finds them by partition and service, without
        // checking that the account is stored.
        std::lock_guard lock(mutex_);
        for (const auto& fault : faults_) {
            if (fault.operation == KeychainOperation::copyMatching && fault.account && !selector.account &&
                (!fault.partition || *fault.partition == selector.partition) &&
                (!fault.service || fault.service == selector.service)) {
                return fault.status;
            }
        }
    }
    return inner_->accounts(selector, result);
}

} // namespace quorvel::platform
