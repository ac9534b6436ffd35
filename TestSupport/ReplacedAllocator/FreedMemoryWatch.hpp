#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::testing {

// Watches the blocks this thread gives back through operator delete (the
// storage of every standard container and string, over-aligned ones aside)
// while it lives, and counts those that still hold one of `texts` as they
// go: a copy of a secret that nobody wiped. This test program replaces the
// global allocation functions for it; other threads are not watched.
// Whatever the thread frees while watched counts, so `texts` is best an
// object that outlives the watch rather than a temporary.
class FreedMemoryWatch {
public:
    explicit FreedMemoryWatch(const std::vector<std::string>& texts);
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // Blocks freed so far that held a watched text.
    std::size_t unwipedBlocks() const noexcept { return unwiped_; }

    // Called for each block this thread frees.
    void inspect(const void* block, std::size_t size) noexcept;

private:
    std::vector<std::string> texts_;
    std::size_t unwiped_ = 0;
};

} // namespace quorvel::testing
