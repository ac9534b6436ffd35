#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::platform {

// An allocator that leaves the bytes a vector grows by as they are unless it
// is given their values, so a buffer about to be written over (a document
// of megabytes, a frame arriving from a socket) is not zero-filled first.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <class U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

// The storage of SecretBytes, for writers that build its contents in place.
using SecretStorage = std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>>;

// Owns secret material and wipes it whenever the storage is released or
// reused, so copies of a secret do not linger in freed memory.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t> bytes);
    explicit SecretBytes(std::string_view text);
    explicit SecretBytes(std::size_t size); // zero-filled
    // `size` bytes to be written over before they are read: their contents
    // until then are whatever the memory held.
    static SecretBytes unfilled(std::size_t size);
    // Takes over `bytes`' storage without copying it, for writers that build
    // a document in place; any buffer they outgrew is theirs to have wiped.
    explicit SecretBytes(SecretStorage&& bytes) noexcept;
    // Copies `bytes`, which are wiped.
    explicit SecretBytes(std::vector<std::uint8_t>&& bytes);
    SecretBytes(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::uint8_t* data() noexcept { return bytes_.data(); }
    std::span<const std::uint8_t> span() const noexcept { return bytes_; }
    std::span<std::uint8_t> mutableSpan() noexcept { return bytes_; }
    std::string_view view() const noexcept;

    // Appending may move the storage; the old buffer is wiped first.
    void append(std::span<const std::uint8_t> more);
    void append(std::string_view more);
    // The `count` bytes at `offset` replaced by `with` (which must not lie
    // inside these bytes), in place when the storage holds the result: a
    // change to the middle of a long secret moves only what follows it. Any
    // storage let go or left past the new end is wiped.
    void replace(std::size_t offset, std::size_t count, std::span<const std::uint8_t> with);
    void clear() noexcept;

    // Compares in time independent of where the contents differ.
    friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept;

private:
    SecretStorage bytes_;
};

// Overwrites memory in a way the optimiser may not drop.
void secureWipe(void* data, std::size_t size) noexcept;
void secureWipe(std::string& text) noexcept;
void secureWipe(std::vector<std::uint8_t>& bytes) noexcept;
void secureWipe(SecretStorage& bytes) noexcept;

} // namespace quorvel::platform
