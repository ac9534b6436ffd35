#include "KeysteadBridge/Activity/AgentInjectedValueMask.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <mutex>

namespace quorvel {

namespace {

constinit platform::ProcessWide<AgentInjectedValueMask> gInstalled("AgentInjectedValueMask");

void maskTree(const InjectedValues& held, platform::json::Json& value) {
    using Json = platform::json::Json;
    if (value.is_string()) {
        held.mask(value.get_ref<Json::string_t&>());
    } else if (value.is_array()) {
        for (Json& element : value) {
            maskTree(held, element);
        }
    } else if (value.is_object()) {
        Json rebuilt = Json::object();
        for (auto& [key, member] : value.items()) {
            Json::string_t name(key);
            held.mask(name);
            maskTree(held, member);
            rebuilt[name] = std::move(member);
        }
        value = std::move(rebuilt);
    }
}

} // namespace

void AgentInjectedValueMask::add(const platform::SecretBytes& value) {
    if (value.size() == 0) {
        return;
    }
    const std::unique_lock guard(lock_);
    values_.add(value);
    empty_ = values_.empty();
}

void AgentInjectedValueMask::clear() noexcept {
    const std::unique_lock guard(lock_);
    values_ = InjectedValues();
    empty_ = true;
}

bool AgentInjectedValueMask::isEmpty() const noexcept {
    return empty_.load(std::memory_order_acquire);
}

void AgentInjectedValueMask::mask(std::string& text) const {
    if (isEmpty()) {
        return;
    }
    const std::shared_lock guard(lock_);
    values_.mask(text);
}

void AgentInjectedValueMask::maskStrings(platform::json::Json& value) const {
    if (isEmpty()) {
        return;
    }
    const std::shared_lock guard(lock_);
    maskTree(values_, value);
}

platform::ProcessWideInstallation AgentInjectedValueMask::install(AgentInjectedValueMask& mask) {
    return gInstalled.install(mask);
}

void AgentInjectedValueMask::maskInstalled(std::string& text) {
    if (gInstalled.isInstalled()) {
        gInstalled.get().mask(text);
    }
}

void AgentInjectedValueMask::maskStringsInstalled(platform::json::Json& value) {
    if (gInstalled.isInstalled()) {
        gInstalled.get().maskStrings(value);
    }
}

} // namespace quorvel
