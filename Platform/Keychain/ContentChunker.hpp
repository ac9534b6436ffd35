#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::platform {

// Cuts data where its content says, not at fixed offsets, so that inserting
// or removing bytes moves only the cuts near the change: the pieces before
// and after come out the same and need not be written again.
// A rolling hash over the last 64 bytes picks the cuts. The hash's table is
// drawn from a seed, so that with a secret seed the cut positions (visible
// as piece sizes) say nothing checkable about the content.
class ContentChunker {
public:
    static constexpr std::size_t kMinimumSize = 4 * 1024;
    static constexpr std::size_t kAverageSize = 16 * 1024;
    static constexpr std::size_t kMaximumSize = 64 * 1024;

    explicit ContentChunker(std::span<const std::uint8_t> seed);

    // The length of the piece that starts `data`: all of it when it is no
    // longer than kMinimumSize, never more than kMaximumSize.
    std::size_t cut(std::span<const std::uint8_t> data) const noexcept;

    // Every piece's end offset, in order; the last is data.size(). Empty
    // data has no pieces.
    std::vector<std::size_t> boundaries(std::span<const std::uint8_t> data) const;
    // The same ends, found again only where `data` differs from `before`,
    // whose ends are `beforeEnds`: a cut depends on nothing but the bytes
    // from the cut before it, so cuts within the bytes both share at the
    // front stay, and once a cut lands where an old one stands within the
    // bytes both share at the back, the old ones follow it.
    // `shared`, when given, is told how many bytes at the front and at the
    // back `data` and `before` share (none when `beforeEnds` does not end
    // at `before`'s size).
    struct SharedEnds {
        std::size_t front = 0;
        std::size_t back = 0;
    };
    std::vector<std::size_t> boundaries(std::span<const std::uint8_t> data,
                                        std::span<const std::uint8_t> before,
                                        std::span<const std::size_t> beforeEnds,
                                        SharedEnds* shared = nullptr) const;
    // The same when the caller knows that `data` and `before` share at least
    // `shared` bytes at the front and at the back: those are not compared.
    std::vector<std::size_t> boundariesSharing(std::span<const std::uint8_t> data,
                                               std::span<const std::uint8_t> before,
                                               std::span<const std::size_t> beforeEnds,
                                               SharedEnds shared) const;

private:
    std::array<std::uint64_t, 256> gear_{};
};

} // namespace quorvel::platform
