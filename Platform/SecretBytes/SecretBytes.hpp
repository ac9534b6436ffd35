#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// Owns secret material and wipes it whenever the storage is released or
// reused, so copies of a secret do not linger in freed memory.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t> bytes);
    explicit SecretBytes(std::string_view text);
    explicit SecretBytes(std::size_t size); // zero-filled
    // Takes over `bytes`' storage without copying it, for writers that build
    // a document in place; any buffer they outgrew is theirs to have wiped.
    explicit SecretBytes(std::vector<std::uint8_t>&& bytes) noexcept;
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
    std::vector<std::uint8_t> bytes_;
};

// Overwrites memory in a way the optimiser may not drop.
void secureWipe(void* data, std::size_t size) noexcept;
void secureWipe(std::string& text) noexcept;
void secureWipe(std::vector<std::uint8_t>& bytes) noexcept;

} // namespace quorvel::platform
