/*
 * Prepares what the usage strip shows and loads its figures on a background thread. The free
 * functions are pure: they turn stats, widths and counts into texts, an arrangement and bar sizes.
 * The loader runs one worker at a time over a single pending slot, so a newer request replaces a
 * waiting one and cancels the running one. Results go back through `post`, where a generation
 * number, touched only on the main thread, decides whether they are still wanted.
 */
#include "KeysteadUI/VaultDetail/Models/VaultItemUsagePanel.hpp"

#include "Platform/Text/DateFormat.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace quorvel {

namespace {

constexpr const char* placeholder = "\u2014";

} // namespace

// The detail is read after the value: "now" with the detail "git" gives "now, git".
std::string UsageMetric::accessibilityValue() const {
    return detail ? value + ", " + *detail : value;
}

// An error wins over any stats given with it. With neither, the strip keeps its placeholders and
// an empty trend, which is how it looks before the first result.
VaultItemUsageStripContent vaultItemUsageStripContent(const std::optional<VaultItemUsageStats>& stats,
                                                      const std::optional<std::string>& loadError,
                                                      platform::Date now) {
    VaultItemUsageStripContent content;
    if (loadError) {
        content.kind = VaultItemUsageStripContent::Kind::failure;
        content.failureText = "Usage unavailable: " + *loadError;
        return content;
    }
    if (stats && !stats->hasUsage) {
        content.kind = VaultItemUsageStripContent::Kind::noUsage;
        return content;
    }
    content.lastUsed = {"Last used", placeholder, std::nullopt};
    content.approval = {"Approval", placeholder, std::nullopt};
    content.thirtyDayValue = placeholder;
    if (stats) {
        if (stats->lastUsedAt) {
            // A use stamped by a clock ahead of this one has still happened:
            // it reads "now", never as an age below zero.
            const auto used = std::min(*stats->lastUsedAt, now);
            content.lastUsed.value = platform::text::formatRelativeDate(platform::secondsSince1970(used),
                                                                        platform::secondsSince1970(now));
        }
        content.lastUsed.detail = stats->topCallerName;
        if (stats->topApprovalSource) {
            content.approval.value = *stats->topApprovalSource;
        }
        char number[32];
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(stats->totalLast30Days));
        content.thirtyDayValue = number;
        content.trendCounts = stats->dailyCounts;
    }
    return content;
}

// Widths equal to a threshold take the roomier arrangement. The wide test comes first, so
// `wideWidth` must be above `mediumWidth` for medium to occur.
UsageStripArrangement usageStripArrangement(double availableWidth, double wideWidth, double mediumWidth) {
    if (availableWidth >= wideWidth) {
        return UsageStripArrangement::wide;
    }
    if (availableWidth >= mediumWidth) {
        return UsageStripArrangement::medium;
    }
    return UsageStripArrangement::narrow;
}

std::vector<UsageTrendBar> usageTrendBars(const std::vector<std::int64_t>& counts) {
    // Starting at 1 keeps the division below from dividing by zero when no day has a use.
    std::int64_t largest = 1;
    for (const auto count : counts) {
        largest = std::max(largest, count);
    }
    std::vector<UsageTrendBar> bars;
    bars.reserve(counts.size());
    for (const auto count : counts) {
        if (count < 1) {
            bars.push_back({4, true});
        } else {
            // The busiest day gets 30 and the rest their share, but at least 6, so a used day
            // stands above the 4 of an empty one: with a largest count of 10, a count of 1 works
            // out at 3 and is raised to 6.
            bars.push_back(
                {std::max(6.0, static_cast<double>(count) / static_cast<double>(largest) * 30.0), false});
        }
    }
    return bars;
}

std::string usageTrendAccessibilityValue(const std::vector<std::int64_t>& counts) {
    std::string value;
    for (const auto count : counts) {
        value += (value.empty() ? "" : ", ") + std::to_string(count);
    }
    return value;
}

// For a width of 100 the first number runs from -100 at phase 0 through 0 at phase 0.5 to 100 at
// phase 1, while the second stays 200.
ShimmerBand shimmerBand(double width, double phase) {
    return {2 * width * phase - width, 2 * width};
}

// Held by shared pointer by the loader, the worker and each posted result, so a result that
// arrives after the loader is gone can still read `stopped`.
struct VaultItemUsageLoader::Shared {
    Load load;
    Post post;
    std::mutex mutex;
    std::condition_variable wake;
    struct Request {
        platform::Uuid itemID;
        Deliver deliver;
        std::uint64_t generation;
    };
    // Under mutex.
    std::optional<Request> pending;
    // The cancel flag of the load in progress, null between loads. Each load gets its own, so
    // cancelling one cannot touch the next.
    std::shared_ptr<std::atomic<bool>> running;
    bool stopping = false;
    // Read and written on the main thread only.
    std::uint64_t generation = 0;
    bool stopped = false;
    std::thread worker;

    static void run(const std::shared_ptr<Shared>& self) { self->loop(self); }

    void loop(const std::shared_ptr<Shared>& self) {
        while (true) {
            Request request;
            std::shared_ptr<std::atomic<bool>> cancelled;
            {
                std::unique_lock lock(mutex);
                // The predicate is tested before sleeping, so a request stored before the worker
                // got here is not missed.
                wake.wait(lock, [this] { return stopping || pending.has_value(); });
                if (stopping) {
                    return;
                }
                request = std::move(*pending);
                pending.reset();
                cancelled = std::make_shared<std::atomic<bool>>(false);
                running = cancelled;
            }
            // Runs without the mutex, so the main thread can store a new request or raise the flag
            // meanwhile.
            auto result = load(request.itemID, *cancelled);
            {
                std::lock_guard lock(mutex);
                running.reset();
                if (cancelled->load() || stopping) {
                    continue;
                }
            }
            // A request or cancel may still come between the check above and the main thread
            // running this, so the generation is compared again there.
            post([self, generation = request.generation, deliver = std::move(request.deliver),
                  result = std::move(result)] {
                if (!self->stopped && self->generation == generation && deliver) {
                    deliver(result);
                }
            });
        }
    }

    // Call with the mutex held, as `running` is replaced by the worker.
    void cancelRunning() {
        if (running) {
            running->store(true);
        }
    }
};

VaultItemUsageLoader::VaultItemUsageLoader(Load load, Post post) : shared_(std::make_shared<Shared>()) {
    shared_->load = std::move(load);
    shared_->post = std::move(post);
}

// Stops in order: results already posted are turned away, the running load is told to give up,
// then the worker is woken and joined. The join waits until the load returns, so it is only as
// quick as the load's response to its flag.
VaultItemUsageLoader::~VaultItemUsageLoader() {
    shared_->stopped = true;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->cancelRunning();
    }
    shared_->wake.notify_all();
    if (shared_->worker.joinable()) {
        shared_->worker.join();
    }
}

// Call on the main thread. The `deliver` of an overtaken request is never called.
void VaultItemUsageLoader::request(const platform::Uuid& itemID, Deliver deliver) {
    const auto generation = ++shared_->generation;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->cancelRunning();
        shared_->pending = Shared::Request{itemID, std::move(deliver), generation};
    }
    // The worker starts with the first request, so a loader that is never asked costs no thread;
    // later requests reuse it.
    if (!shared_->worker.joinable()) {
        shared_->worker = std::thread([shared = shared_] { Shared::run(shared); });
    }
    shared_->wake.notify_all();
}

void VaultItemUsageLoader::cancel() {
    // Raising the generation drops a result that has been posted but not yet delivered, which the
    // flag and the pending slot can no longer stop.
    ++shared_->generation;
    std::lock_guard lock(shared_->mutex);
    shared_->cancelRunning();
    shared_->pending.reset();
}

} // namespace quorvel
