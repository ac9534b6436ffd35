/*
 * Searches records for a needle through FoldedSearchTexts, which takes up to two optional texts
 * for each record and gives back the positions of the records that match. One test runs many
 * needles over fixed records to show where a match may lie. The other changes the records between
 * searches on the same object, whose answers must follow the list as it is now.
 */
#include "KeysteadData/Vault/FoldedSearchTexts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

struct SearchedRecord {
    platform::Uuid id;
    std::optional<std::string> first;
    std::optional<std::string> second;
};

// `n` goes into the last byte of the id, so records with different numbers have different ids.
SearchedRecord searched(std::uint8_t n, std::optional<std::string> first, std::optional<std::string> second) {
    platform::Uuid id;
    id.bytes[15] = n;
    return {id, std::move(first), std::move(second)};
}

std::vector<std::size_t> positionsMatching(FoldedSearchTexts<2>& texts,
                                           const std::vector<SearchedRecord>& records,
                                           const std::string& needle) {
    // Gives a view into the record's own string, so the records must outlive the search. A missing
    // text stays nullopt and doesn't become "", because an empty needle matches the one and not
    // the other.
    const auto optional = [](const std::optional<std::string>& text) {
        return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    return texts.matching(
        records, [](const SearchedRecord& record) -> const platform::Uuid& { return record.id; },
        [&](const SearchedRecord& record) {
            return FoldedSearchTexts<2>::Texts{optional(record.first), optional(record.second)};
        },
        needle);
}

TEST(FoldedSearchTextsTests, AMatchLiesWithinOneTextOfOneRecord) {
    // The positions expected below are these numbers less one: record 5 is position 4.
    const std::vector<SearchedRecord> records = {
        searched(1, "ab", "cd"),
        searched(2, "xa", std::nullopt),
        searched(3, "by", "GitHub"),
        searched(4, std::nullopt, ""),
        searched(5,
                 "\xc3\x89"
                 "COLE",
                 "github again"),
        searched(6, std::nullopt, std::nullopt),
        searched(7, "last", "tail"),
    };
    struct Case {
        const char* needle;
        std::vector<std::size_t> positions;
    };
    const std::vector<Case> cases = {
        {"bc", {}},         // across two texts of one record
        {"ab", {0}},        // not across two records ("xa", "by")
        {"github", {2, 4}}, // in two texts of a record, listed once
        {"a", {0, 1, 4, 6}},
        {"\xc3\xa9"
         "co",
         {4}},         // folded beyond ASCII
        {"tail", {6}}, // at the very end
        {"last\ntail", {}},
        {"", {0, 1, 2, 3, 4, 6}}, // every record with a text, an empty one too
        {"a longer needle than any text", {}},
    };
    // One object serves all the needles, so a later search also runs on whatever the earlier ones
    // left in it.
    FoldedSearchTexts<2> texts;
    for (const auto& [needle, positions] : cases) {
        SCOPED_TRACE(needle);
        EXPECT_EQ(positionsMatching(texts, records, needle), positions);
    }
    // A separator in the needle would otherwise find "b" and "c" of two
    // texts laid end to end.
    EXPECT_TRUE(positionsMatching(texts, records, std::string("b\0c", 3)).empty());
}

TEST(FoldedSearchTextsTests, TheScanFollowsRenamesAndRemovals) {
    FoldedSearchTexts<2> texts;
    std::vector<SearchedRecord> records = {searched(1, "Alpha", std::nullopt), searched(2, "Beta", "alp")};
    EXPECT_EQ(positionsMatching(texts, records, "alp"), (std::vector<std::size_t>{0, 1}));
    // The id stays the same while the text changes, so texts remembered by id alone would still
    // find "Alpha".
    records[0].first = "Gamma";
    // One record goes and another comes, so the count stays at 2 and can't give the change away.
    // Position 1 now belongs to record 3.
    records.erase(records.begin() + 1);
    records.push_back(searched(3, std::nullopt, "ALPINE"));
    EXPECT_EQ(positionsMatching(texts, records, "alp"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(positionsMatching(texts, records, "gam"), (std::vector<std::size_t>{0}));
}

} // namespace
} // namespace quorvel
