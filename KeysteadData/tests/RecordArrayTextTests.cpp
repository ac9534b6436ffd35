#include "KeysteadData/Metadata/RecordArrayText.hpp"

#include "VaultMetadataTestSupport.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace quorvel {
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

} // namespace
} // namespace quorvel
