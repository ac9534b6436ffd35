/*
 * Checks how a typed reference picks vault items. One test runs a table of references against a
 * fixed candidate list and compares the labels of the hits. The other passes real SecureNoteItem
 * objects with a lambda as the name accessor, so the matcher is shown to work with more than plain
 * member pointers.
 */
#include "KeysteadCore/Vault/VaultItemNameMatcher.hpp"

#include "KeysteadCore/Vault/VaultItems.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using platform::Uuid;

struct Candidate {
    // Names the row in expectations, because the item names repeat ("db" twice), differ only by a
    // blank, or are empty.
    std::string label;
    Uuid id;
    std::string name;
};

Uuid uuid(std::string_view text) {
    return Uuid::parse(text).value();
}

// Used as a reference in both letter cases, and also as the name of another candidate, which must
// lose to the item that owns the id.
const Uuid kDeployLowerId = uuid("6F1C2A4E-9B3D-4C8E-A1F2-3B4C5D6E7F80");

std::vector<Candidate> candidates() {
    return {
        {"Deploy", uuid("0D6B8E42-5C1A-4F3B-9E7D-2A4C6E8F0B11"), "Deploy"},
        {"deploy", kDeployLowerId, "deploy"},
        {"Deploy+blank", uuid("3A5C7E91-2B4D-4F60-8A1C-3E5F7091B2D3"), "Deploy "},
        {"unnamed", uuid("4B6D8FA2-3C5E-4071-9B2D-4F6081A2C3E4"), ""},
        {"db-1", uuid("5C7E90B3-4D6F-4182-AC3E-5071928BD4F5"), "db"},
        {"db-2", uuid("6D8FA1C4-5E70-4293-BD4F-6182A39CE506"), "db"},
        {"named like an id", uuid("7E90B2D5-6F81-43A4-8E50-7293B4ADF617"), kDeployLowerId.lowercaseString()},
        {"Café", uuid("8FA1C3E6-7092-44B5-9F61-83A4C5BE0728"), "Café"},
    };
}

std::vector<std::string> labelsMatching(std::string_view reference) {
    std::vector<std::string> labels;
    for (const auto& item :
         VaultItemNameMatcher::matchingItems(reference, candidates(), &Candidate::id, &Candidate::name)) {
        labels.push_back(item.label);
    }
    return labels;
}

TEST(VaultItemNameMatcher, PrefersIdentifierThenExactNameThenNameIgnoringCase) {
    using Labels = std::vector<std::string>;
    struct Case {
        std::string reference;
        Labels expected;
    };
    // A hit at one level hides the levels below: "deploy" returns one item, while "DEPLOY" has no
    // exact match and returns both spellings in list order. The reference is trimmed but stored
    // names are not, so "Deploy " finds "Deploy" and not the item whose name ends in a blank. A
    // decomposed accent equals the composed one.
    const Case cases[] = {
        {kDeployLowerId.lowercaseString(), {"deploy"}},
        {" " + kDeployLowerId.uppercaseString() + "\n", {"deploy"}},
        {"deploy", {"deploy"}},
        {"DEPLOY", {"Deploy", "deploy"}},
        {"  Deploy\n", {"Deploy"}},
        {"Deploy ", {"Deploy"}},
        {"", {"unnamed"}},
        {" \t", {"unnamed"}},
        {"db", {"db-1", "db-2"}},
        {"Cafe\u0301", {"Café"}},
        {"CAFÉ", {"Café"}},
        {"missing", {}},
        {"00000000-0000-4000-8000-000000000000", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(labelsMatching(c.reference), c.expected) << "'" << c.reference << "'";
    }
}

TEST(VaultItemNameMatcher, ReadsVaultItemsThroughTheirAccessors) {
    const auto note = [](const char* id, const char* title) {
        return SecureNoteItem(uuid(id),
                              {.title = title, .content = platform::SecretBytes(std::string_view("x"))});
    };
    const std::vector<SecureNoteItem> notes{note("9A0B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D", "Ops"),
                                            note("1A2B3C4D-5E6F-4A7B-9C8D-9E0F1A2B3C4D", "ops")};
    const auto matches = VaultItemNameMatcher::matchingItems(
        "OPS", notes, &SecureNoteItem::id, [](const SecureNoteItem& item) { return item.title; });
    // Stops the test here on a wrong count, since the next lines index into the result.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].title, "Ops");
    EXPECT_EQ(matches[1].title, "ops");
}

} // namespace
} // namespace quorvel
