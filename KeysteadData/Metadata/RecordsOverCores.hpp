#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

// Fewer records than this are coded on the calling thread.
inline constexpr std::size_t kRecordsPerThread = 512;

// Runs `work(index)` for every index below `count`, spread over the
// machine's cores when there are many: records are coded each on its own,
// and a list of thousands costs one record's coding per core. The calling
// thread takes part, and every thread takes the next run of indices when
// it is done with one: on a busy machine a helper that is not scheduled
// leaves its share to the others instead of holding up the whole walk. The
// failure of the lowest index that failed is thrown once all have ended;
// the indices after a failure may be left undone. `work` must touch nothing
// another index touches.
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
    // Runs small enough that the last ones even out, large enough that the
    // shared counter is seldom touched.
    const std::size_t run = std::max<std::size_t>(32, count / (threads * 16));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::size_t failedAt = count;
    std::exception_ptr failure;
    const auto take = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t first = next.fetch_add(run, std::memory_order_relaxed);
            if (first >= count) {
                return;
            }
            const std::size_t last = std::min(count, first + run);
            for (std::size_t index = first; index < last; ++index) {
                try {
                    work(index);
                } catch (...) {
                    const std::lock_guard lock(failureMutex);
                    if (index < failedAt) {
                        failedAt = index;
                        failure = std::current_exception();
                    }
                    failed.store(true, std::memory_order_relaxed);
                    return;
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t helper = 1; helper < threads; ++helper) {
        helpers.emplace_back(take);
    }
    take();
    for (auto& helper : helpers) {
        helper.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace quorvel
