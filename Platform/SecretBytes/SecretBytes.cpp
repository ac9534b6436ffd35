#include "Platform/SecretBytes/SecretBytes.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string.h>
#include <utility>

namespace quorvel::platform {

void secureWipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) {
        // Never optimised away, and as fast as memset: several times
        // OpenSSL's word-at-a-time loop on the tens of kilobytes of a list
        // reply, which is wiped on both ends.
        ::explicit_bzero(data, size);
    }
}

void secureWipe(std::string& text) noexcept {
    // The whole capacity may hold earlier contents, not only the current size.
    secureWipe(text.data(), text.capacity());
    text.clear();
}

void secureWipe(std::vector<std::uint8_t>& bytes) noexcept {
    secureWipe(bytes.data(), bytes.capacity());
    bytes.clear();
}

void secureWipe(SecretStorage& bytes) noexcept {
    secureWipe(bytes.data(), bytes.capacity());
    bytes.clear();
}

namespace {

// A copy made with memcpy: the storage's allocator has the vector copy byte
// by byte otherwise, and replies of megabytes pass through here.
SecretStorage copyOf(const void* data, std::size_t size) {
    SecretStorage storage;
    storage.resize(size);
    if (size > 0) {
        std::memcpy(storage.data(), data, size);
    }
    return storage;
}

} // namespace

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(copyOf(bytes.data(), bytes.size())) {}

SecretBytes::SecretBytes(std::string_view text) : bytes_(copyOf(text.data(), text.size())) {}

SecretBytes::SecretBytes(std::size_t size) : bytes_(size, 0) {}

SecretBytes SecretBytes::unfilled(std::size_t size) {
    SecretStorage storage;
    storage.resize(size);
    return SecretBytes(std::move(storage));
}

SecretBytes::SecretBytes(SecretStorage&& bytes) noexcept : bytes_(std::move(bytes)) {
    bytes.clear();
}

SecretBytes::SecretBytes(std::vector<std::uint8_t>&& bytes) : bytes_(copyOf(bytes.data(), bytes.size())) {
    secureWipe(bytes);
}

SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(copyOf(other.data(), other.size())) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        SecretStorage copy = copyOf(other.data(), other.size());
        secureWipe(bytes_);
        bytes_ = std::move(copy);
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        secureWipe(bytes_);
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    secureWipe(bytes_);
}

std::string_view SecretBytes::view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
}

void SecretBytes::append(std::span<const std::uint8_t> more) {
    if (more.empty()) {
        return;
    }
    if (bytes_.size() + more.size() <= bytes_.capacity()) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return;
    }
    // Grow by hand so the old buffer can be wiped before it is freed.
    SecretStorage grown;
    grown.reserve(std::max(bytes_.size() + more.size(), bytes_.capacity() * 2));
    grown.insert(grown.end(), bytes_.begin(), bytes_.end());
    grown.insert(grown.end(), more.begin(), more.end());
    secureWipe(bytes_);
    bytes_ = std::move(grown);
}

void SecretBytes::append(std::string_view more) {
    append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()));
}

void SecretBytes::replace(std::size_t offset, std::size_t count, std::span<const std::uint8_t> with) {
    offset = std::min(offset, bytes_.size());
    count = std::min(count, bytes_.size() - offset);
    const std::size_t oldSize = bytes_.size();
    const std::size_t newSize = oldSize - count + with.size();
    const std::size_t tail = oldSize - offset - count;
    if (newSize > bytes_.capacity()) {
        // Some room past the end, so that a secret growing a little at a
        // time is not moved on every change.
        SecretStorage grown;
        grown.reserve(newSize + newSize / 16);
        grown.insert(grown.end(), bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
        grown.insert(grown.end(), with.begin(), with.end());
        grown.insert(grown.end(), bytes_.end() - static_cast<std::ptrdiff_t>(tail), bytes_.end());
        secureWipe(bytes_);
        bytes_ = std::move(grown);
        return;
    }
    if (newSize > oldSize) {
        bytes_.resize(newSize);
    }
    if (tail > 0 && with.size() != count) {
        std::memmove(bytes_.data() + offset + with.size(), bytes_.data() + offset + count, tail);
    }
    if (!with.empty()) {
        std::memcpy(bytes_.data() + offset, with.data(), with.size());
    }
    if (newSize < oldSize) {
        secureWipe(bytes_.data() + newSize, oldSize - newSize);
        bytes_.resize(newSize);
    }
}

void SecretBytes::clear() noexcept {
    secureWipe(bytes_);
}

bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace quorvel::platform
