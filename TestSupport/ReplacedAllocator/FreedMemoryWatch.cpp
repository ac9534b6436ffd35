#include "TestSupport/ReplacedAllocator/FreedMemoryWatch.hpp"

#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <new>
#include <string.h>
#include <unistd.h>
#include <utility>

namespace quorvel::testing {

namespace {

thread_local FreedMemoryWatch* activeWatch = nullptr;

// Each block carries its size in front of it, so that an unsized delete
// knows how much to look at; the header keeps the alignment new promises.
constexpr std::size_t header = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    auto* base = static_cast<unsigned char*>(std::malloc(size + header));
    if (base == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(base, &size, sizeof size);
    return base + header;
}

void release(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    auto* base = static_cast<unsigned char*>(block) - header;
    std::size_t size = 0;
    std::memcpy(&size, base, sizeof size);
    if (auto* watch = activeWatch) {
        // Not watched while inspecting, so nothing it frees counts.
        activeWatch = nullptr;
        watch->inspect(block, size);
        activeWatch = watch;
    }
    std::free(base);
}

} // namespace

FreedMemoryWatch::FreedMemoryWatch(const std::vector<std::string>& texts) : texts_(texts) {
    activeWatch = this;
}

FreedMemoryWatch::~FreedMemoryWatch() {
    activeWatch = nullptr;
}

void FreedMemoryWatch::inspect(const void* block, std::size_t size) noexcept {
    for (const auto& text : texts_) {
        if (::memmem(block, size, text.data(), text.size()) != nullptr) {
            ++unwiped_;
            return;
        }
    }
}

} // namespace quorvel::testing

void* operator new(std::size_t size) {
    return quorvel::testing::allocate(size);
}
void* operator new[](std::size_t size) {
    return quorvel::testing::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return quorvel::testing::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return quorvel::testing::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    quorvel::testing::release(block);
}
void operator delete[](void* block) noexcept {
    quorvel::testing::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    quorvel::testing::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    quorvel::testing::release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    quorvel::testing::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    quorvel::testing::release(block);
}
