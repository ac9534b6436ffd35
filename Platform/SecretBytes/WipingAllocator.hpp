#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace quorvel::platform {

// An allocator that wipes every block before it goes back to the heap, for
// containers that may hold secret text: whatever they held, and every buffer
// they outgrew, is zeroed when released. Stateless, so containers using it
// compare, copy and swap like ordinary ones.
template <class T>
class WipingAllocator {
public:
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, std::size_t count) noexcept {
        secureWipe(pointer, count * sizeof(T));
        std::allocator<T>().deallocate(pointer, count);
    }

    template <class U>
    friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
        return true;
    }
};

// Text whose heap storage is wiped when released. Short texts live inside the
// object itself, so they are only as safe as the memory holding the object.
using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

} // namespace quorvel::platform
