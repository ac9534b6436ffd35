// The detail pane while its item is read: a read that takes longer than the
// skeleton's delay shows the outline, then the content; a quick one never
// shows it; a read that ends after the pane went changes nothing.

#include "KeysteadUI/VaultDetail/Widgets/VaultItemDetailPane.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include "TestSupport/VaultList/FakeVaultRepository.hpp"
#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

namespace quorvel::vault_item_detail_pane_tests {
namespace {

using namespace std::chrono_literals;

class NoClipboard final : public ClipboardWriting {
public:
    void copy(const std::string&, bool) override {}
};

// One API key whose read takes `readTime` on a thread of its own, as the
// vault's reads run off the main thread; each read's key tells which read
// it was.
class SlowDetailSource final : public VaultItemDetailSource {
public:
    SlowDetailSource() : listed(testing::makeVaultItem(VaultItemType::apiKey, "Stripe")) {}
    ~SlowDetailSource() override {
        for (std::thread& read : reads_) {
            read.join();
        }
    }

    void reload() override {}
    std::vector<VaultListItem> items(VaultItemType type) override {
        return type == listed.type ? std::vector<VaultListItem>{listed} : std::vector<VaultListItem>{};
    }
    void load(const VaultListItem& metadata, std::function<void(Read)> done) override {
        const int read = ++started;
        reads_.emplace_back([this, metadata, read, time = readTime, done = std::move(done)] {
            std::this_thread::sleep_for(time);
            APIKeyItem item(metadata.id, {.name = "Stripe",
                                          .key = platform::SecretBytes("sk-" + std::to_string(read)),
                                          .common = metadata.common});
            ++finished;
            QMetaObject::invokeMethod(
                qApp, [done, item] { done([item]() -> VaultDetailItem { return item; }); },
                Qt::QueuedConnection);
        });
    }
    void toggleFavorite(VaultItemType, const platform::Uuid&) override {}
    void deleteItem(VaultItemType, const platform::Uuid&) override {}
    bool convertPasswordToAPIKey(const platform::Uuid&, platform::Date) override { return false; }

    VaultListItem listed;
    std::chrono::milliseconds readTime{0};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};

private:
    std::vector<std::thread> reads_;
};

class VaultItemDetailPaneLoading : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::widgetApplication(); }

    std::unique_ptr<VaultItemDetailPane> openPane() {
        VaultItemDetailDependencies dependencies{
            .source = source,
            .clipboard = clipboard,
            .scheduler = scheduler,
            .now = [] { return platform::systemClock().now(); },
            .machine = {"m-1", "here"},
            .usage = [](const platform::Uuid&, const std::atomic<bool>&) -> VaultItemUsageStats::LoadResult {
                return VaultItemUsageStats{};
            },
            .postToMain = [](std::function<void()> work) { QTimer::singleShot(0, qApp, std::move(work)); },
            .editing = std::nullopt,
            .crossScreenActions = std::nullopt,
            .openAuditLog = {},
        };
        auto pane =
            std::make_unique<VaultItemDetailPane>(std::move(dependencies), source.listed, true, [] {});
        pane->resize(720, 900);
        pane->show();
        return pane;
    }

    SlowDetailSource source;
    NoClipboard clipboard;
    QtScheduler scheduler;
};

// Every placeholder shape is drawn over the pane's background: the outline
// shows where it differs from it.
int outlinePixels(const QImage& image) {
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    int drawn = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            drawn += image.pixel(x, y) != background ? 1 : 0;
        }
    }
    return drawn;
}

TEST_F(VaultItemDetailPaneLoading, AReadLongerThanTheDelayShowsTheOutlineThenTheContent) {
    source.readTime = 700ms;
    auto pane = openPane();
    // The event loop turns while the item is read: the delay runs out and
    // the outline is drawn.
    bool skeletonShown = false;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            auto* skeleton = pane->part<DelayedLoadingSkeletonView>("DelayedSkeleton");
            skeletonShown = skeletonShown || (skeleton != nullptr && skeleton->isPlaceholderVisible());
            return skeletonShown || pane->part("FieldsCard") != nullptr;
        },
        10s));
    ASSERT_TRUE(skeletonShown) << "the content came without the skeleton";
    auto* outline = pane->part<VaultDetailSkeletonView>("DetailSkeleton");
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->layout(), VaultDetailSkeletonView::Layout::password);
    EXPECT_EQ(source.finished, 0) << "the read has not ended yet";
    ASSERT_TRUE(testing::waitUntil([&] { return outline->isVisible() && outline->height() > 300; }));
    const QImage picture = outline->grab().toImage();
    (void)picture.save(QString::fromStdString(testing::picturePath("vault-detail-skeleton.png").string()));
    EXPECT_GT(outlinePixels(picture), picture.width() * picture.height() / 4 / 20)
        << "no outline in the skeleton";

    ASSERT_TRUE(testing::waitUntil([&] { return pane->part("FieldsCard") != nullptr; }, 10s));
    EXPECT_FALSE(pane->part("DelayedSkeleton"));
    EXPECT_EQ(source.finished, 1);
}

TEST_F(VaultItemDetailPaneLoading, AQuickReadNeverShowsTheSkeleton) {
    auto pane = openPane();
    bool skeletonShown = false;
    ASSERT_TRUE(testing::waitUntil([&] {
        auto* skeleton = pane->part<DelayedLoadingSkeletonView>("DelayedSkeleton");
        skeletonShown = skeletonShown || (skeleton != nullptr && skeleton->isPlaceholderVisible());
        return pane->part("FieldsCard") != nullptr;
    }));
    EXPECT_FALSE(skeletonShown);
}

// Only the latest read is taken: a slow one that a retry overtook is
// dropped when it comes back, and one still out when the pane goes (the
// selection moved on) touches nothing.
TEST_F(VaultItemDetailPaneLoading, AReadOvertakenOrOutlivedIsDropped) {
    source.readTime = 400ms;
    auto pane = openPane();
    ASSERT_TRUE(testing::waitUntil([&] { return source.started == 1; }));
    source.readTime = 0ms;
    pane->model().load();
    ASSERT_TRUE(
        testing::waitUntil([&] { return source.finished == 2 && !pane->model().loader().isLoading(); }));
    (void)testing::waitUntil([] { return false; }, 100ms);
    const auto& item = pane->model().loader().fullItem();
    ASSERT_TRUE(item && std::holds_alternative<APIKeyItem>(*item));
    EXPECT_EQ(std::get<APIKeyItem>(*item).key.view(), "sk-2");

    source.readTime = 300ms;
    pane->model().load();
    ASSERT_TRUE(pane->model().loader().isLoading());
    pane.reset();
    ASSERT_TRUE(testing::waitUntil([&] { return source.finished == 3; }));
    (void)testing::waitUntil([] { return false; }, 100ms);
}

} // namespace
} // namespace quorvel::vault_item_detail_pane_tests
