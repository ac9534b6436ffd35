#include "KeysteadData/Metadata/RecordArrayText.hpp"

#include "TestSupport/Vault/VaultMetadataTestSupport.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"

#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvel::record_array_text_tests {
namespace {

namespace json = platform::json;
using platform::Uuid;
using testing_support::uuid;

struct Row {
    Uuid id;
    std::string name;
    std::vector<std::string> tags;
    friend bool operator==(const Row&, const Row&) = default;
};

json::Json toJson(const Row& row) {
    return {{"id", row.id.uppercaseString()},
            {"name", row.name},
            {"tags", row.tags},
            {"empty", json::Json::object()}};
}

const Uuid& rowID(const Row& row) {
    return row.id;
}

std::string wholeDump(const std::vector<Row>& rows, json::Style style) {
    json::Json array = json::Json::array();
    for (const auto& row : rows) {
        array.push_back(toJson(row));
    }
    return json::dump(array, style);
}

// The kept texts must give the very bytes of encoding the whole array, in
// either style, through every kind of change to the list.
TEST(RecordArrayText, GivesTheWholeArraysTextThroughEveryChange) {
    const std::vector<std::vector<Row>> lists = {
        {},
        {{uuid(1), "one", {}}},
        {{uuid(1), "one", {}}, {uuid(2), "two", {"a", "b"}}},
        {{uuid(2), "two", {"a", "b"}}, {uuid(1), "one changed", {}}, {uuid(3), "three\nlines", {"c"}}},
        {{uuid(3), "three\nlines", {"c"}}, {uuid(3), "the same identifier again", {}}},
        {},
        // Splices of a longer list: between, in the middle, at either end,
        // moved from the back to the front.
        {{uuid(1), "a", {}}, {uuid(2), "b", {}}, {uuid(4), "d", {}}, {uuid(5), "e", {}}},
        {{uuid(1), "a", {}}, {uuid(2), "b", {}}, {uuid(3), "c", {}}, {uuid(4), "d", {}}, {uuid(5), "e", {}}},
        {{uuid(1), "a", {}},
         {uuid(2), "b", {}},
         {uuid(3), "c changed", {}},
         {uuid(4), "d", {}},
         {uuid(5), "e", {}}},
        {{uuid(2), "b", {}}, {uuid(3), "c changed", {}}, {uuid(4), "d", {}}, {uuid(5), "e", {}}},
        {{uuid(2), "b", {}}, {uuid(3), "c changed", {}}, {uuid(4), "d", {}}},
        {{uuid(4), "d", {}}, {uuid(2), "b", {}}, {uuid(3), "c changed", {}}},
        {{uuid(6), "f", {}},
         {uuid(4), "d", {}},
         {uuid(2), "b", {}},
         {uuid(3), "c changed", {}},
         {uuid(7), "g", {}}},
    };
    for (const auto style : {json::Style::compact, json::Style::pretty}) {
        RecordArrayText<Row> text(style);
        for (const auto& list : lists) {
            SCOPED_TRACE(wholeDump(list, json::Style::compact));
            EXPECT_EQ(text.text(
                          list, [](const Row& row) -> const Uuid& { return row.id; },
                          [](const Row& row) { return toJson(row); }),
                      wholeDump(list, style));
        }
    }
}

// Told which records changed, it encodes those and trusts the kept text of
// the rest, which is why a caller names every record that can differ.
TEST(RecordArrayText, ReEncodesOnlyTheRecordsNamedAsChanged) {
    const auto idOf = [](const Row& row) -> const Uuid& { return row.id; };
    const auto encode = [](const Row& row) { return toJson(row); };
    RecordArrayText<Row> text(json::Style::pretty);
    const std::vector<Row> before = {{uuid(1), "one", {}}, {uuid(2), "two", {"a"}}, {uuid(3), "three", {}}};
    text.text(before, idOf, encode);

    const std::vector<Row> after = {
        {uuid(1), "one changed", {}}, {uuid(3), "three", {}}, {uuid(4), "new", {}}};
    const std::unordered_set<Uuid> named = {uuid(1), uuid(4)};
    EXPECT_EQ(text.text(after, idOf, encode, &named), wholeDump(after, json::Style::pretty));

    const std::vector<Row> unnamed = {{uuid(1), "one changed", {}}, {uuid(3), "not named", {}}};
    const std::unordered_set<Uuid> none;
    EXPECT_EQ(text.text(unnamed, idOf, encode, &none),
              wholeDump({{uuid(1), "one changed", {}}, {uuid(3), "three", {}}}, json::Style::pretty));
}

// Told which records changed, the compact text of a long list comes out as
// the whole array's through changes at either end, in the middle, records
// moving, a list of another order and an identifier given twice.
TEST(RecordArrayText, NamedChangesOfACompactListGiveTheWholeArraysText) {
    const auto idOf = [](const Row& row) -> const Uuid& { return row.id; };
    const auto encode = [](const Row& row) { return toJson(row); };
    const auto row = [](int n, std::string name = {}) {
        return Row{uuid(n), name.empty() ? "row " + std::to_string(n) : std::move(name), {}};
    };
    struct Step {
        const char* name;
        std::vector<Row> rows;
        std::unordered_set<Uuid> named;
    };
    const std::vector<Step> steps{
        {"first", {row(1), row(2), row(3), row(4), row(5)}, {}},
        {"middle changed", {row(1), row(2), row(3, "three"), row(4), row(5)}, {uuid(3)}},
        {"named, unchanged", {row(1), row(2), row(3, "three"), row(4), row(5)}, {uuid(1), uuid(5)}},
        {"added in front", {row(0), row(1), row(2), row(3, "three"), row(4), row(5)}, {uuid(0)}},
        {"added at the end", {row(0), row(1), row(2), row(3, "three"), row(4), row(5), row(6)}, {uuid(6)}},
        {"removed", {row(0), row(1), row(3, "three"), row(4), row(5), row(6)}, {}},
        {"moved back", {row(0), row(3, "three"), row(4), row(5), row(1, "one"), row(6)}, {uuid(1)}},
        {"moved forward",
         {row(5, "five"), row(0), row(3, "three"), row(4), row(1, "one"), row(6)},
         {uuid(5)}},
        {"two apart",
         {row(5, "five"), row(0, "zero"), row(3, "three"), row(4), row(1, "one"), row(6, "six")},
         {uuid(0), uuid(6)}},
        {"twice",
         {row(5, "five"), row(0, "zero"), row(3, "again"), row(3, "three"), row(6, "six")},
         {uuid(3)}},
        {"after twice", {row(5, "five"), row(0, "zero"), row(3, "three"), row(6, "six")}, {uuid(3)}},
        {"another order", {row(6, "six"), row(3, "three"), row(0, "zero"), row(5, "five")}, {}},
        {"emptied", {}, {}},
        {"again", {row(1), row(2)}, {uuid(1), uuid(2)}},
    };
    RecordArrayText<Row> text(json::Style::compact);
    for (const auto& [name, rows, named] : steps) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text.text(rows, idOf, encode, &named), wholeDump(rows, json::Style::compact));
    }
}

// Lists of thousands have their new records coded over several cores; the
// text is the whole array's all the same, and an encoding that fails part
// way leaves no record passing for written with another record's text.
TEST(RecordArrayText, ALongListCodedOverTheCoresGivesTheWholeArraysTextAfterAFailedEncoding) {
    const auto idOf = [](const Row& row) -> const Uuid& { return row.id; };
    const auto encode = [](const Row& row) { return toJson(row); };
    const auto rows = [](const std::string& name) {
        std::vector<Row> made;
        for (int n = 0; n < 5'000; ++n) {
            made.push_back({uuid(n), name + " " + std::to_string(n), {name}});
        }
        return made;
    };
    const auto first = rows("first");
    const auto second = rows("second");
    for (const auto style : {json::Style::compact, json::Style::pretty}) {
        RecordArrayText<Row> text(style);
        EXPECT_EQ(text.text(first, idOf, encode), wholeDump(first, style));
        const auto failing = [](const Row& row) {
            if (row.name == "second 4321") {
                throw std::runtime_error("cannot encode");
            }
            return toJson(row);
        };
        EXPECT_THROW(text.text(second, idOf, failing), std::runtime_error);
        EXPECT_EQ(text.text(second, idOf, encode), wholeDump(second, style));
    }
}

// Texts offered ahead stand in for the encoding of the very records they
// were made from, whether the call walks the whole list or splices it, and
// never for another record of the same identifier: named as changed or not,
// met at once or a call later, or offered for a record listed already.
TEST(RecordArrayText, OfferedTextsStandOnlyForTheRecordsTheyWereMadeFrom) {
    const auto row = [](int n, const char* name = nullptr) {
        return Row{uuid(n), name != nullptr ? std::string(name) : "row " + std::to_string(n), {}};
    };
    struct Step {
        const char* name;
        std::vector<Row> offered;
        std::vector<Row> rows;
        // Whether the call is told which records changed (the spliced walk).
        bool told;
        std::unordered_set<Uuid> named;
        // Records the call must take from the offered texts: encoding them
        // fails.
        std::unordered_set<Uuid> notEncoded;
    };
    const std::vector<Step> steps{
        {"first", {}, {row(1), row(2)}, false, {}, {}},
        {"offered and met, told",
         {row(3), row(4)},
         {row(1), row(2), row(3), row(4)},
         true,
         {uuid(3), uuid(4)},
         {uuid(3), uuid(4)}},
        {"offered and met, whole walk",
         {row(5), row(6)},
         {row(1), row(2), row(3), row(4), row(5), row(6)},
         false,
         {},
         {uuid(5), uuid(6)}},
        {"offered, another record named", {row(7)}, {row(1), row(7, "seven")}, true, {uuid(7)}, {}},
        {"offered, another record not named",
         {row(8)},
         {row(1), row(7, "seven"), row(8, "eight")},
         true,
         {},
         {}},
        {"offered for a record listed",
         {row(1, "offered one")},
         {row(1), row(7, "seven"), row(8, "eight")},
         false,
         {},
         {}},
        {"offered, met a call later", {row(9), row(10)}, {row(1), row(9)}, true, {uuid(9)}, {uuid(9)}},
        {"then another record", {}, {row(1), row(9), row(10, "ten")}, true, {}, {}},
    };
    RecordArrayText<Row> text(json::Style::compact);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        text.offer(std::span<const Row>(step.offered), rowID, toJson);
        const auto encodeUnlessOffered = [&](const Row& given) {
            if (step.notEncoded.contains(given.id)) {
                throw std::runtime_error("encoded a record whose text was offered");
            }
            return toJson(given);
        };
        EXPECT_EQ(text.text(step.rows, rowID, encodeUnlessOffered, step.told ? &step.named : nullptr),
                  wholeDump(step.rows, json::Style::compact));
    }
}

} // namespace
} // namespace quorvel::record_array_text_tests
