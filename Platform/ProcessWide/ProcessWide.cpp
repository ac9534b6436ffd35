/*
 * Keeps one pointer per slot in an atomic that is null while nothing is installed. Installing
 * swaps null for the instance and hands back a handle that swaps it out again, so the slot has to
 * outlive its handles. The release on install pairs with the acquire in get(), so a thread that
 * sees the pointer also sees the instance as built.
 */
#include "Platform/ProcessWide/ProcessWide.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel::platform {

// Emptying the source makes its destructor do nothing; otherwise it would remove the instance now
// held here.
ProcessWideInstallation::ProcessWideInstallation(ProcessWideInstallation&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), instance_(std::exchange(other.instance_, nullptr)) {}

ProcessWideInstallation& ProcessWideInstallation::operator=(ProcessWideInstallation&& other) noexcept {
    if (this != &other) {
        // The installation held so far ends first, or its instance would stay in the slot with no
        // handle left to remove it.
        end();
        slot_ = std::exchange(other.slot_, nullptr);
        instance_ = std::exchange(other.instance_, nullptr);
    }
    return *this;
}

void ProcessWideInstallation::end() noexcept {
    if (slot_ != nullptr) {
        // Only this installation's own instance is taken out.
        void* expected = instance_;
        slot_->compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
        slot_ = nullptr;
        instance_ = nullptr;
    }
}

ProcessWideInstallation ProcessWideSlot::install(void* instance) {
    if (instance == nullptr) {
        throw std::logic_error(std::string("Nothing was given to install for ") + accessor_);
    }
    void* expected = nullptr;
    // Check and store are one step, so of two threads installing at once exactly one succeeds and
    // the other throws.
    if (!instance_.compare_exchange_strong(expected, instance, std::memory_order_acq_rel)) {
        throw std::logic_error(std::string(accessor_) +
                               " has an installed instance already; end that installation first");
    }
    return ProcessWideInstallation(instance_, instance);
}

void* ProcessWideSlot::get() const {
    void* instance = instance_.load(std::memory_order_acquire);
    if (instance == nullptr) {
        throw std::logic_error(std::string(accessor_) +
                               " was called before the program (or the test) installed an instance");
    }
    return instance;
}

} // namespace quorvel::platform
