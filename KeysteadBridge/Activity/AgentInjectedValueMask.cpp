#include "KeysteadBridge/Activity/AgentInjectedValueMask.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace quorvel {

namespace {

struct Values {
    std::shared_mutex lock;
    std::vector<platform::SecretBytes> values; // longest first
    std::atomic<bool> empty{true};
};

Values& values() {
    static Values kept;
    return kept;
}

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
    Values& kept = values();
    const std::unique_lock guard(kept.lock);
    for (const platform::SecretBytes& held : kept.values) {
        if (held.view() == value.view()) {
            return;
        }
    }
    kept.values.emplace_back(value.view());
    std::stable_sort(kept.values.begin(), kept.values.end(),
                     [](const auto& left, const auto& right) { return left.size() > right.size(); });
    kept.empty = false;
}

void AgentInjectedValueMask::clear() noexcept {
    Values& kept = values();
    const std::unique_lock guard(kept.lock);
    kept.values.clear();
    kept.empty = true;
}

bool AgentInjectedValueMask::isEmpty() noexcept {
    return values().empty.load(std::memory_order_acquire);
}

void AgentInjectedValueMask::mask(std::string& text) {
    if (isEmpty()) {
        return;
    }
    Values& kept = values();
    const std::shared_lock guard(kept.lock);
    maskHeld(kept.values, text);
}

void AgentInjectedValueMask::maskStrings(platform::json::Json& value) {
    if (isEmpty()) {
        return;
    }
    Values& kept = values();
    const std::shared_lock guard(kept.lock);
    maskTree(kept.values, value);
}

} // namespace quorvel
