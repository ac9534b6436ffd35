#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace quorvel {

// Fewer records than this are coded on the calling thread.
inline constexpr std::size_t kRecordsPerThread = 512;

// Runs `work(index)` for every index below `count`, spread over the
// machine's cores when there are many: records are coded each on its own,
// and a list of thousands costs one record's coding per core. The first
// failure is thrown once all have ended. `work` must touch nothing another
// index touches.
template <class Work>
void forEachRecordIndex(std::size_t count, const Work& work) {
    const std::size_t cores = std::max(1U, std::min(8U, std::thread::hardware_concurrency()));
    const std::size_t threads = std::min(cores, count / kRecordsPerThread);
    if (threads <= 1) {
        for (std::size_t index = 0; index < count; ++index) {
            work(index);
        }
        return;
    }
    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::thread> running;
    running.reserve(threads);
    for (std::size_t part = 0; part < threads; ++part) {
        running.emplace_back([&, part] {
            try {
                for (std::size_t index = part * count / threads; index < (part + 1) * count / threads;
                     ++index) {
                    work(index);
                }
            } catch (...) {
                failures[part] = std::current_exception();
            }
        });
    }
    for (auto& thread : running) {
        thread.join();
    }
    for (const auto& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

} // namespace quorvel
