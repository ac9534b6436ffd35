/*
 * Checks the splicing of a held list so that it follows a source list, given the identifiers of
 * the changed elements. Each case is a row of numbers that becomes elements, and the list is then
 * spliced in place and compared with one built from scratch out of the source. A refused splice
 * must leave the list as it was, and an accepted one must report a head and a tail that really
 * stayed the same. Small cases are written out by hand, and the ones with thousands of elements
 * are generated.
 */
#include "KeysteadData/Metadata/SplicedList.hpp"

#include "TestSupport/Vault/VaultMetadataTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvel {
namespace {

using platform::Uuid;
using testing_support::uuid;

// Equality covers the value as well as the identifier, so an element left with its old text counts
// as a difference.
struct Held {
    Uuid id;
    std::string value;
    friend bool operator==(const Held&, const Held&) = default;
};

struct Source {
    Uuid id;
    std::string value;
    bool hidden = false;
};

std::vector<Source> sources(const std::vector<int>& numbers) {
    std::vector<Source> out;
    for (const int n : numbers) {
        out.push_back({uuid(n), "v" + std::to_string(n)});
    }
    return out;
}

// The expected result, built the plain way: the source in its order without the hidden elements.
std::vector<Held> heldOf(const std::vector<Source>& source) {
    std::vector<Held> out;
    for (const auto& element : source) {
        if (!element.hidden) {
            out.push_back({element.id, element.value});
        }
    }
    return out;
}

// Wherever the changed elements leave and come, the held list ends as the
// source without the hidden ones, and the extent it reports stood as it
// was; a list whose other elements differ or stand in another order is left
// untouched.
TEST(SplicedList, SplicesTheChangedElementsOrLeavesTheListAsItWas) {
    struct Case {
        const char* name;
        std::vector<int> held;
        std::vector<int> source;
        std::vector<int> changed;
        bool spliced;
        // Stands last with a default, so that cases without hidden elements can leave it out.
        std::vector<int> hidden = {};
    };
    // What decides a case is the order of the unchanged elements. In "moved back", both lists read
    // 1, 3, 4, 5 once the changed 2 is left out, so the splice goes ahead. In "another order
    // around a change", leaving out 3 gives 1, 2, 4, 5 against 1, 4, 2, 5, so it is refused.
    std::vector<Case> cases{
        {"nothing changed", {1, 2, 3, 4}, {1, 2, 3, 4}, {}, true},
        {"changed in place", {1, 2, 3, 4}, {1, 2, 3, 4}, {3}, true},
        {"moved back", {1, 2, 3, 4, 5}, {1, 3, 4, 2, 5}, {2}, true},
        {"moved forward", {1, 2, 3, 4, 5}, {4, 1, 2, 3, 5}, {4}, true},
        {"moved to the end", {1, 2, 3, 4, 5}, {2, 3, 4, 5, 1}, {1}, true},
        {"added in front", {1, 2, 3}, {0, 1, 2, 3}, {0}, true},
        {"added between", {1, 2, 3}, {1, 2, 9, 3}, {9}, true},
        {"added at the end", {1, 2, 3}, {1, 2, 3, 9}, {9}, true},
        {"removed", {1, 2, 3, 4}, {1, 3, 4}, {2}, true},
        {"hidden", {1, 2, 3, 4}, {1, 2, 3, 4}, {2}, true, {2}},
        {"into an empty list", {}, {1, 2}, {1, 2}, true},
        {"two moved apart", {1, 2, 3, 4, 5, 6}, {2, 6, 3, 4, 1, 5}, {1, 6}, true},
        {"many",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 11},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         true},
        {"others in another order", {1, 2, 3, 4}, {1, 3, 2, 4}, {}, false},
        {"another order around a change", {1, 2, 3, 4, 5}, {1, 4, 3, 2, 5}, {3}, false},
        {"one more held", {1, 2, 3, 4}, {1, 2, 4}, {}, false},
        {"one more in the source", {1, 2, 4}, {1, 2, 3, 4}, {}, false},
    };
    // Thousands changed at once, as after an import: the held odd ones come
    // back in reverse among the even ones, with new ones between them and
    // some of both hidden; and the same with two of the others swapped.
    Case thousands{"thousands changed", {}, {}, {}, true};
    std::vector<int> comingBack;
    for (int n = 1; n <= 3000; ++n) {
        thousands.held.push_back(n);
        if (n % 2 == 1) {
            comingBack.insert(comingBack.begin(), n);
            thousands.changed.push_back(n);
        }
    }
    for (int n = 3001; n <= 4200; ++n) {
        // New ones land among the first 700 places, 3001 at index 201 for example. The 1500 odd
        // ones are already there, so the position always exists.
        comingBack.insert(comingBack.begin() + (n % 700), n);
        thousands.changed.push_back(n);
    }
    // Each round puts in up to two returning elements and then one even number. The 2700 returning
    // ones run out after the round for 2700, and the even numbers 2702 to 3000 follow alone. The
    // even ones thus keep their held order, and only changed elements are ever hidden.
    for (int n = 2, next = 0; n <= 3000 || next < static_cast<int>(comingBack.size()); n += 2) {
        for (int k = 0; k < 2 && next < static_cast<int>(comingBack.size()); ++k, ++next) {
            thousands.source.push_back(comingBack[static_cast<std::size_t>(next)]);
            if (next % 7 == 0) {
                thousands.hidden.push_back(comingBack[static_cast<std::size_t>(next)]);
            }
        }
        if (n <= 3000) {
            thousands.source.push_back(n);
        }
    }
    cases.push_back(thousands);
    // Every held one leaves and comes back changed, in another order, some
    // hidden: the list held after an import into an empty vault.
    Case anew{"thousands, every one anew", {}, {}, {}, true};
    for (int n = 1; n <= 3000; ++n) {
        anew.held.push_back(n);
        anew.source.push_back(3001 - n);
        anew.changed.push_back(n);
        if (n % 9 == 0) {
            anew.hidden.push_back(n);
        }
    }
    cases.push_back(anew);
    auto swapped = thousands;
    swapped.name = "thousands changed, two others swapped";
    // 1000 and 2000 are even and so not among the changed. Swapping them breaks the order of the
    // others, which is enough for a refusal.
    const auto first = std::ranges::find(swapped.source, 1000);
    std::iter_swap(first, std::ranges::find(swapped.source, 2000));
    swapped.spliced = false;
    cases.push_back(swapped);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto source = sources(testCase.source);
        std::unordered_set<Uuid> changed;
        for (const int n : testCase.changed) {
            changed.insert(uuid(n));
        }
        for (auto& element : source) {
            if (changed.contains(element.id)) {
                // The new text shows whether the splice took the changed element from the source
                // or kept the old one, as in "v3 changed" against "v3".
                element.value += " changed";
            }
            for (const int n : testCase.hidden) {
                // Keeps what an earlier number has already hidden; a plain assignment would let
                // the next number undo it.
                element.hidden = element.hidden || element.id == uuid(n);
            }
        }
        // Nothing is hidden at the start, so an element hidden in the source has to leave the held
        // list.
        const auto original = heldOf(sources(testCase.held));
        auto held = original;
        const auto extent = spliceInOrder(
            held, source, [](const Held& element) -> const Uuid& { return element.id; },
            [](const Source& element) -> const Uuid& { return element.id; }, ChangedIdentifiers(changed),
            [](const Source& element) -> std::optional<Held> {
                if (element.hidden) {
                    return std::nullopt;
                }
                return Held{element.id, element.value};
            });
        ASSERT_EQ(extent.has_value(), testCase.spliced);
        if (!extent) {
            EXPECT_EQ(held, original);
            continue;
        }
        EXPECT_EQ(held, heldOf(source));
        // Head and tail may not overlap in either list, and the loops below rely on this for their
        // indices. In "added between" the most they can claim is 2 and 1, the whole of the shorter
        // list.
        ASSERT_LE(extent->head + extent->tail, std::min(held.size(), original.size()));
        for (std::size_t index = 0; index < extent->head; ++index) {
            EXPECT_EQ(held[index], original[index]);
        }
        // Counted from the back, because the two lists can differ in length and the same element
        // then has a different index in each.
        for (std::size_t index = 0; index < extent->tail; ++index) {
            EXPECT_EQ(held[held.size() - 1 - index], original[original.size() - 1 - index]);
        }
    }
}

} // namespace
} // namespace quorvel
