#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// AddressSanitizer's allocator hooks; GCC ships no header for them.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}

namespace quorvel::testing {

// Counts the heap blocks that still held one of the needles when they were
// freed while the watch was on. AddressSanitizer calls its free hook before a
// block goes back to the heap, so a secret left unwiped anywhere (a copy in a
// library's buffer as much as our own) shows up here. Needs a build with
// AddressSanitizer; tests skip otherwise.
class FreedMemoryWatch {
public:
    static bool available() {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        return installed;
#else
        return false;
#endif
    }

    explicit FreedMemoryWatch(std::vector<std::string> needles) : needles_(std::move(needles)) {}
    ~FreedMemoryWatch() {
        stop();
    }
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // Apart from the constructor, so that the temporaries that gave the
    // needles are gone before watching begins.
    void start() noexcept {
        active().store(this);
    }

    void stop() noexcept {
        FreedMemoryWatch* self = this;
        active().compare_exchange_strong(self, nullptr);
    }

    std::size_t sightings() const noexcept {
        return sightings_.load();
    }

private:
    static std::atomic<FreedMemoryWatch*>& active() {
        static std::atomic<FreedMemoryWatch*> watch{nullptr};
        return watch;
    }

    static void onMalloc(const volatile void*, std::size_t) {}

    // Runs inside free: it must not allocate.
    static void onFree(const volatile void* pointer) {
        FreedMemoryWatch* watch = active().load();
        if (watch == nullptr || pointer == nullptr) {
            return;
        }
        const std::size_t size = __sanitizer_get_allocated_size(pointer);
        const auto* bytes = static_cast<const char*>(const_cast<const void*>(pointer));
        for (const std::string& needle : watch->needles_) {
            if (contains(bytes, size, needle)) {
                ++watch->sightings_;
                return;
            }
        }
    }

    static bool contains(const char* bytes, std::size_t size, const std::string& needle) noexcept {
        for (std::size_t i = 0; needle.size() <= size && i <= size - needle.size(); ++i) {
            if (std::memcmp(bytes + i, needle.data(), needle.size()) == 0) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> needles_;
    std::atomic<std::size_t> sightings_{0};
};

} // namespace quorvel::testing
