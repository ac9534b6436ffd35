#include "Platform/Keychain/ContentChunker.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <algorithm>
#include <cstring>

namespace quorvel::platform {

namespace {

// Cuts are more demanding before the average size and less after it, which
// keeps the sizes close to the average without a hard limit doing the work.
// The hash's high bits depend on all of the last 64 bytes, its low ones on
// only the last few, so the masks test high bits.
constexpr std::uint64_t kStrictMask = 0xFFFF'0000'0000'0000ULL; // 16 bits
constexpr std::uint64_t kLooseMask = 0xFFF0'0000'0000'0000ULL;  // 12 bits

// How many of the first `limit` bytes of `a` and `b` agree, or of the last
// ones when `backwards` (then `a` and `b` point past the ends). Whole blocks
// are compared at memcmp's speed, only the block that differs byte by byte.
std::size_t sharedLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit, bool backwards) {
    constexpr std::size_t kBlock = 4096;
    std::size_t length = 0;
    while (length < limit) {
        const std::size_t step = std::min(kBlock, limit - length);
        const auto* left = backwards ? a - length - step : a + length;
        const auto* right = backwards ? b - length - step : b + length;
        if (std::memcmp(left, right, step) == 0) {
            length += step;
            continue;
        }
        for (std::size_t index = 0; index < step; ++index) {
            const std::size_t at = backwards ? step - 1 - index : index;
            if (left[at] != right[at]) {
                return length + index;
            }
        }
    }
    return length;
}

} // namespace

ContentChunker::ContentChunker(std::span<const std::uint8_t> seed) {
    // 256 words from HMAC-SHA-256 in counter mode: four words per block.
    for (std::size_t block = 0; block < gear_.size() / 4; ++block) {
        const std::uint8_t counter[2] = {static_cast<std::uint8_t>(block >> 8),
                                         static_cast<std::uint8_t>(block)};
        const auto words = crypto::hmac(crypto::HashAlgorithm::sha256, seed, counter);
        for (std::size_t word = 0; word < 4; ++word) {
            std::uint64_t value = 0;
            for (std::size_t byte = 0; byte < 8; ++byte) {
                value = (value << 8) | words[word * 8 + byte];
            }
            gear_[block * 4 + word] = value;
        }
    }
}

std::size_t ContentChunker::cut(std::span<const std::uint8_t> data) const noexcept {
    if (data.size() <= kMinimumSize) {
        return data.size();
    }
    const std::size_t end = std::min(data.size(), kMaximumSize);
    const std::size_t normal = std::min(end, kAverageSize);
    std::uint64_t hash = 0;
    std::size_t index = kMinimumSize;
    for (; index < normal; ++index) {
        hash = (hash << 1) + gear_[data[index]];
        if ((hash & kStrictMask) == 0) {
            return index + 1;
        }
    }
    for (; index < end; ++index) {
        hash = (hash << 1) + gear_[data[index]];
        if ((hash & kLooseMask) == 0) {
            return index + 1;
        }
    }
    return end;
}

std::vector<std::size_t> ContentChunker::boundaries(std::span<const std::uint8_t> data) const {
    std::vector<std::size_t> ends;
    ends.reserve(data.size() / kAverageSize + 1);
    std::size_t offset = 0;
    while (offset < data.size()) {
        offset += cut(data.subspan(offset));
        ends.push_back(offset);
    }
    return ends;
}

std::vector<std::size_t> ContentChunker::boundaries(std::span<const std::uint8_t> data,
                                                    std::span<const std::uint8_t> before,
                                                    std::span<const std::size_t> beforeEnds,
                                                    SharedEnds* sharedEnds) const {
    if (sharedEnds != nullptr) {
        *sharedEnds = {};
    }
    if (beforeEnds.empty() || beforeEnds.back() != before.size()) {
        return boundaries(data);
    }
    const std::size_t shared = std::min(data.size(), before.size());
    const std::size_t front = sharedLength(data.data(), before.data(), shared, false);
    const std::size_t back =
        sharedLength(data.data() + data.size(), before.data() + before.size(), shared - front, true);
    if (sharedEnds != nullptr) {
        *sharedEnds = {front, back};
    }
    return boundariesSharing(data, before, beforeEnds, {front, back});
}

std::vector<std::size_t> ContentChunker::boundariesSharing(std::span<const std::uint8_t> data,
                                                           std::span<const std::uint8_t> before,
                                                           std::span<const std::size_t> beforeEnds,
                                                           SharedEnds shared) const {
    if (beforeEnds.empty() || beforeEnds.back() != before.size()) {
        return boundaries(data);
    }
    const std::size_t front = shared.front;
    const std::size_t back = shared.back;
    std::vector<std::size_t> ends;
    ends.reserve(data.size() / kAverageSize + 1);
    // A piece that starts within the last kMaximumSize bytes of either is
    // cut by the size left as well as by its bytes.
    const std::size_t sizedFrom = std::min(data.size(), before.size());
    std::size_t offset = 0;
    for (const auto end : beforeEnds) {
        if (end > front || offset + kMaximumSize > sizedFrom) {
            break;
        }
        ends.push_back(end);
        offset = end;
    }
    const std::size_t sharedBack = data.size() - back;
    while (offset < data.size()) {
        offset += cut(data.subspan(offset));
        ends.push_back(offset);
        if (offset >= sharedBack && offset < data.size()) {
            // From here on both hold the same bytes up to their ends.
            const std::size_t old = offset - data.size() + before.size();
            const auto found = std::ranges::lower_bound(beforeEnds, old);
            if (found != beforeEnds.end() && *found == old) {
                for (auto next = found + 1; next != beforeEnds.end(); ++next) {
                    ends.push_back(*next + data.size() - before.size());
                }
                return ends;
            }
        }
    }
    return ends;
}

} // namespace quorvel::platform
