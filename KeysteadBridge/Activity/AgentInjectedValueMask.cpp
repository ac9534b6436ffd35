#include "KeysteadBridge/Activity/AgentInjectedValueMask.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <mutex>

namespace quorvel {

namespace {

constinit platform::ProcessWide<AgentInjectedValueMask> gInstalled("AgentInjectedValueMask");

template <class Text>
bool maskHeld(const std::vector<platform::SecretBytes>& held, Text& text) {
    bool changed = false;
    for (const platform::SecretBytes& value : held) {
        const std::string_view needle = value.view();
        for (std::size_t at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at + AgentCommandRedactor::redactedText.size())) {
            text.replace(at, needle.size(), AgentCommandRedactor::redactedText.data(),
                         AgentCommandRedactor::redactedText.size());
            changed = true;
        }
    }
    return changed;
}

void maskTree(const std::vector<platform::SecretBytes>& held, platform::json::Json& value) {
    using Json = platform::json::Json;
    if (value.is_string()) {
        maskHeld(held, value.get_ref<Json::string_t&>());
    } else if (value.is_array()) {
        for (Json& element : value) {
            maskTree(held, element);
        }
    } else if (value.is_object()) {
        Json rebuilt = Json::object();
        for (auto& [key, member] : value.items()) {
            Json::string_t name(key);
            maskHeld(held, name);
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
    for (const platform::SecretBytes& held : values_) {
        if (held.view() == value.view()) {
            return;
        }
    }
    values_.emplace_back(value.view());
    std::stable_sort(values_.begin(), values_.end(),
                     [](const auto& left, const auto& right) { return left.size() > right.size(); });
    empty_ = false;
}

void AgentInjectedValueMask::clear() noexcept {
    const std::unique_lock guard(lock_);
    values_.clear();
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
    maskHeld(values_, text);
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
