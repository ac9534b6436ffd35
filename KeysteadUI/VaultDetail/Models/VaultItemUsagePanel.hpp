#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/VaultDetail/Models/VaultItemUsage.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the usage strip and the skeletons' shimmer show, as numbers and
// texts.
namespace quorvel {

struct UsageMetric {
    std::string label;
    std::string value;
    std::optional<std::string> detail;
    // "value, detail", or the value alone.
    std::string accessibilityValue() const;
    friend bool operator==(const UsageMetric&, const UsageMetric&) = default;
};

// What the strip shows: a failure, the "no usage" line, or the metrics
// (with placeholders while nothing is loaded).
struct VaultItemUsageStripContent {
    enum class Kind { failure, noUsage, metrics };
    Kind kind = Kind::metrics;
    std::string failureText;
    UsageMetric lastUsed;
    std::string thirtyDayValue;
    std::vector<std::int64_t> trendCounts;
    UsageMetric approval;
};
VaultItemUsageStripContent vaultItemUsageStripContent(const std::optional<VaultItemUsageStats>& stats,
                                                      const std::optional<std::string>& loadError,
                                                      platform::Date now);

// The first arrangement that fits: the row with trend bars, the row
// without, the column.
enum class UsageStripArrangement { wide, medium, narrow };
UsageStripArrangement usageStripArrangement(double availableWidth, double wideWidth, double mediumWidth);

// One bar per count: 4 high and faint below 1, else in proportion to the
// largest count in 30 points, at least 6.
struct UsageTrendBar {
    double height;
    bool isEmpty;
    friend bool operator==(const UsageTrendBar&, const UsageTrendBar&) = default;
};
std::vector<UsageTrendBar> usageTrendBars(const std::vector<std::int64_t>& counts);
// "0, 1, 5", the bars' accessibility value.
std::string usageTrendAccessibilityValue(const std::vector<std::int64_t>& counts);

// The band of the skeletons' shimmer over content `width` wide: twice as
// wide, moved by 2·width·phase − width.
struct ShimmerBand {
    double x;
    double width;
    friend bool operator==(const ShimmerBand&, const ShimmerBand&) = default;
};
ShimmerBand shimmerBand(double width, double phase);

// Loads one item's figures off the main thread; the latest request wins.
// `load` runs on a worker and must touch no state of the pane; `deliver`
// runs on the main thread through `post`, unless a newer request (or
// cancel) came meanwhile.
class VaultItemUsageLoader {
public:
    using Load =
        std::function<VaultItemUsageStats::LoadResult(const platform::Uuid&, const std::atomic<bool>&)>;
    using Post = std::function<void(std::function<void()>)>;
    using Deliver = std::function<void(const VaultItemUsageStats::LoadResult&)>;

    VaultItemUsageLoader(Load load, Post post);
    ~VaultItemUsageLoader();
    VaultItemUsageLoader(const VaultItemUsageLoader&) = delete;
    VaultItemUsageLoader& operator=(const VaultItemUsageLoader&) = delete;

    void request(const platform::Uuid& itemID, Deliver deliver);
    void cancel();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace quorvel
