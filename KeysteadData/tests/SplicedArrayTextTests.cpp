#include "KeysteadData/Metadata/SplicedArrayText.hpp"

#include "TestSupport/Vault/VaultMetadataTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using platform::Uuid;
using testing_support::uuid;

struct Element {
    Uuid id;
    std::string text;
};

std::string joined(const std::vector<Element>& elements) {
    std::string out = "[";
    for (std::size_t index = 0; index < elements.size(); ++index) {
        out += index > 0 ? "," : "";
        out += elements[index].text;
    }
    return out + "]";
}

// Edits one after another to a long array, at its front, its back and its
// middle, growing and shrinking its text by more than any room kept around
// it: after each the text is the array's whole text, and the bytes said to
// stay at the front and at the back are those of the text before.
TEST(SplicedArrayText, EditsAnywhereInALongArrayGiveItsWholeText) {
    std::vector<Element> elements;
    for (int n = 0; n < 400; ++n) {
        elements.push_back({uuid(n + 1), "{\"n\":" + std::to_string(n) + "}"});
    }
    const struct {
        const char* name;
        // Where the edit falls, in elements from the front; negative: from
        // the back.
        int at;
        // Elements taken out there, and the texts put in.
        std::size_t removed;
        std::vector<std::string> inserted;
        // The one put in as long as the one it replaces, made of this.
        char sameSize = 0;
    } edits[] = {
        {"the first grows", 0, 1, {std::string(900, 'a')}},
        {"the first grows past the room", 0, 1, {std::string(40'000, 'b')}},
        {"the second grows within the room", 1, 1, {std::string(300, 'c')}},
        {"the first shrinks", 0, 1, {"{}"}},
        {"one in front of the first", 0, 0, {std::string(50, 'd')}},
        {"the first two go", 0, 2, {}},
        {"the last grows", -1, 1, {std::string(5000, 'e')}},
        {"the last shrinks", -1, 1, {"1"}},
        {"the middle grows", 200, 1, {std::string(10'000, 'f'), "2"}},
        {"the middle shrinks", 150, 3, {"3"}},
        {"as long as before", 10, 1, {}, 'g'},
        {"a quarter in grows", 90, 0, {std::string(70'000, 'h')}},
    };
    SplicedArrayText text;
    const auto idAt = [&](std::size_t index) -> const Uuid& { return elements[index].id; };
    const auto textAt = [&](std::size_t index) -> const std::string& { return elements[index].text; };
    text.update(elements.size(), idAt, textAt, [](std::size_t) { return true; });
    ASSERT_EQ(text.text(), joined(elements));
    int next = 1000;
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        const std::string before(text.text());
        const std::size_t at =
            edit.at >= 0 ? static_cast<std::size_t>(edit.at) : elements.size() - edit.removed;
        auto texts = edit.inserted;
        if (edit.sameSize != 0) {
            texts.assign(1, std::string(elements[at].text.size(), edit.sameSize));
        }
        elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(at),
                       elements.begin() + static_cast<std::ptrdiff_t>(at + edit.removed));
        std::vector<Element> inserted;
        for (const auto& piece : texts) {
            inserted.push_back({uuid(next++), piece});
        }
        elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
        const SpliceExtent extent{at, elements.size() - at - inserted.size()};
        EXPECT_EQ(text.splice(elements.size(), extent, idAt, textAt), joined(elements));
        EXPECT_EQ(text.text(), joined(elements));
        EXPECT_EQ(text.size(), elements.size());
        const auto& change = text.lastChange();
        const auto after = text.text();
        ASSERT_LE(change.front + change.back, std::min(before.size(), after.size()));
        EXPECT_EQ(after.substr(0, change.front), before.substr(0, change.front));
        EXPECT_EQ(after.substr(after.size() - change.back), before.substr(before.size() - change.back));
    }
    // The identifiers and ends kept follow every edit: a full comparison
    // that finds nothing changed leaves the text as it is.
    const auto revision = text.revision();
    EXPECT_EQ(text.update(elements.size(), idAt, textAt, [](std::size_t) { return false; }),
              joined(elements));
    EXPECT_EQ(text.revision(), revision);
    // And an edit after them still lands on the right bytes.
    elements[elements.size() / 2].text = "\"last\"";
    const std::size_t middle = elements.size() / 2;
    EXPECT_EQ(text.splice(elements.size(), {middle, elements.size() - middle - 1}, idAt, textAt),
              joined(elements));
}

// Elements between the changed ones that the caller says are as they were
// take their bytes from the text wherever they move, and only the others are
// asked for theirs; an identifier the old stretch holds twice is asked for
// both times.
TEST(SplicedArrayText, KeptElementsBetweenChangedOnesAreNotAskedForTheirText) {
    const auto element = [](int n, std::string text) { return Element{uuid(n), std::move(text)}; };
    const struct {
        const char* name;
        std::vector<Element> before;
        std::vector<Element> after;
        // Identifiers (as numbers) the caller says changed.
        std::vector<int> changed;
        SpliceExtent extent;
        std::vector<int> asked;
    } cases[] = {
        {"one moves from the front to the back past kept ones",
         {element(1, "1"), element(2, "22"), element(3, "333"), element(4, "4444"), element(5, "5")},
         {element(2, "22"), element(3, "333"), element(4, "4444"), element(1, "one"), element(5, "5")},
         {1},
         {0, 1},
         {1}},
        {"one moves from the back to the front",
         {element(1, "1"), element(2, "22"), element(3, "333"), element(4, "4444"), element(5, "5")},
         {element(1, "1"), element(4, "four"), element(2, "22"), element(3, "333"), element(5, "5")},
         {4},
         {1, 1},
         {4}},
        {"one new and one gone",
         {element(1, "1"), element(2, "22"), element(3, "333")},
         {element(9, "new"), element(1, "1"), element(3, "333")},
         {9, 2},
         {0, 0},
         {9}},
        {"an identifier held twice",
         {element(1, "1"), element(2, "a"), element(2, "b"), element(3, "3")},
         {element(1, "x"), element(2, "b"), element(2, "a"), element(3, "3")},
         {1},
         {0, 1},
         {1, 2, 2}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SplicedArrayText text;
        const std::vector<Element>* elements = &testCase.before;
        const auto idAt = [&](std::size_t index) -> const Uuid& { return (*elements)[index].id; };
        std::vector<Uuid> asked;
        const auto textAt = [&](std::size_t index) -> const std::string& {
            asked.push_back((*elements)[index].id);
            return (*elements)[index].text;
        };
        text.update(elements->size(), idAt, textAt, [](std::size_t) { return true; });
        ASSERT_EQ(text.text(), joined(testCase.before));
        elements = &testCase.after;
        asked.clear();
        const auto keptAt = [&](std::size_t index) {
            return std::ranges::find(testCase.changed, static_cast<int>((*elements)[index].id.bytes[15])) ==
                   testCase.changed.end();
        };
        EXPECT_EQ(text.splice(elements->size(), testCase.extent, idAt, textAt, keptAt),
                  joined(testCase.after));
        std::vector<Uuid> expected;
        for (const int n : testCase.asked) {
            expected.push_back(uuid(n));
        }
        EXPECT_EQ(asked, expected);
    }
}

} // namespace
} // namespace quorvel
