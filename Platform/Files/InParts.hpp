#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace quorvel::platform {

// Runs `part` for each of 0..parts-1, the first on the calling thread and
// the others on threads of their own, and returns when all have ended; the
// first part's failure in order is thrown again here. For work over a
// hundred thousand records that splits into independent pieces.
inline void runInParts(std::size_t parts, const std::function<void(std::size_t)>& part) {
    std::vector<std::exception_ptr> failures(parts);
    {
        std::vector<std::jthread> threads;
        threads.reserve(parts > 0 ? parts - 1 : 0);
        const auto run = [&](std::size_t index) {
            try {
                part(index);
            } catch (...) {
                failures[index] = std::current_exception();
            }
        };
        for (std::size_t index = 1; index < parts; ++index) {
            threads.emplace_back(run, index);
        }
        if (parts > 0) {
            run(0);
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

// Gives `list` room for `size` elements and writes that room in `parts`
// at once before they are made: the system hands a new block of some
// megabytes its memory page by page as it is first written, and one thread
// taking every page was most of what making a long list cost.
template <class Value>
void reserveTouchedInParts(std::vector<Value>& list, std::size_t size, std::size_t parts) {
    list.reserve(size);
    auto* const storage = reinterpret_cast<unsigned char*>(list.data() + list.size());
    const std::size_t bytes = (size - std::min(size, list.size())) * sizeof(Value);
    if (bytes == 0 || parts == 0) {
        return;
    }
    runInParts(parts, [&](std::size_t part) {
        const std::size_t begin = bytes * part / parts;
        std::memset(storage + begin, 0, bytes * (part + 1) / parts - begin);
    });
}

// How many parts a piece of work of that many records is worth, at most
// `most` and one for each `smallest` records.
inline std::size_t partsFor(std::size_t records, std::size_t smallest, std::size_t most) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t worth = records / std::max<std::size_t>(smallest, 1);
    return std::max<std::size_t>(1, std::min({worth, most, cores}));
}

} // namespace quorvel::platform
