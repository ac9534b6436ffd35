/*
 * Checks how the origin of a scraped item is stored and updated: an item not marked as scraped
 * gives up its machine name and identifier, both when it is built and when an update is merged
 * into an existing value.
 */
#include "QuorvelBridgeHost/Writes/BridgeScrapeProvenance.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using std::nullopt;

const BridgeScrapeProvenance scraped{true, "ada-laptop", "M-1"};

TEST(BridgeScrapeProvenanceTests, OnlyAScrapedItemNamesAMachine) {
    // Both machine values are passed in, so their absence afterwards shows that the constructor
    // drops them when the flag is false.
    const BridgeScrapeProvenance plain(false, "ada-laptop", "M-1");
    EXPECT_FALSE(plain.isScraped());
    EXPECT_FALSE(plain.machineName());
    EXPECT_FALSE(plain.machineId());
    EXPECT_EQ(scraped.machineName(), "ada-laptop");
    EXPECT_EQ(scraped.machineId(), "M-1");
}

TEST(BridgeScrapeProvenanceTests, UpdatesReplaceOnlyWhatTheyState) {
    struct Case {
        std::optional<bool> isScraped;
        std::optional<std::string> machineName;
        std::optional<std::string> machineId;
        BridgeScrapeProvenance existing;
        BridgeScrapeProvenance expected;
    };
    // An absent field keeps the existing value, and the resulting flag then decides whether
    // machine values survive. In the last row a name arrives without a flag; the flag stays false,
    // so the name is dropped.
    const std::vector<Case> cases = {
        {nullopt, nullopt, nullopt, scraped, scraped},
        {false, nullopt, nullopt, scraped, {false, nullopt, nullopt}},
        {nullopt, nullopt, "M-2", scraped, {true, "ada-laptop", "M-2"}},
        {false, "other", "M-2", scraped, {false, nullopt, nullopt}},
        {true, nullopt, "M-3", {false, nullopt, nullopt}, {true, nullopt, "M-3"}},
        {nullopt, "other", nullopt, {false, nullopt, nullopt}, {false, nullopt, nullopt}},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(BridgeScrapeProvenance::merging(entry.isScraped, entry.machineName, entry.machineId,
                                                  entry.existing),
                  entry.expected);
    }
}

} // namespace
} // namespace quorvel
