/*
 * Checks how lists of environment tags are cleaned, compared, changed and stored as JSON. Two
 * forms run through the tests: the normal form trims, merges spellings that differ only by case,
 * and sorts; the storage form also reduces a list holding the catch-all "All" to that one tag.
 * Applied mutations give the storage form, while the list type keeps the normal form through
 * construction, assignment and modification. Most tests are tables whose label or input is printed
 * on failure.
 */
#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

namespace json = platform::json;
using Tags = std::vector<std::string>;
using Mutation = VaultEnvironmentBulkMutation;

// One row for the three list functions, which share a signature and so fit one function pointer
// type.
struct ListCase {
    const char* label;
    Tags (*operation)(const Tags&);
    Tags input;
    Tags expected;
};

TEST(EnvironmentTags, ListFormsFollowFoldedCaseAndCatchAll) {
    const auto normalized = VaultEnvironmentTags::normalized;
    const auto storage = VaultEnvironmentTags::normalizedForStorage;
    const auto named = VaultEnvironmentTags::namedTags;
    // In the first row trimming gives prod, PROD, all and dev; PROD folds to the prod already seen
    // and is dropped, all is respelled All, and sorting by folded form gives All, dev, prod.
    // Folding also puts C after b, where raw bytes would put it first. An accent written as a
    // combining mark equals the precomposed letter, yet an accented tag never equals the bare one.
    const ListCase cases[] = {
        {"first spelling wins, all becomes All, folded order",
         normalized,
         {" prod", "PROD", "all", "dev"},
         {"All", "dev", "prod"}},
        {"first of Staging/staging", normalized, {"Staging", "staging"}, {"Staging"}},
        {"first of staging/Staging", normalized, {"staging", "Staging"}, {"staging"}},
        {"empty", normalized, {}, {}},
        {"blanks only", normalized, {"", "  ", "\t"}, {}},
        {"line breaks only", normalized, {"\n", "\r\n"}, {}},
        {"unicode white space trimmed", normalized, {"\u00A0qa\u2028", "\u0085dev\u3000"}, {"dev", "qa"}},
        {"inner blank kept", normalized, {"eu west"}, {"eu west"}},
        {"diacritics stay significant", normalized, {"café", "cafe"}, {"cafe", "café"}},
        {"canonically equivalent spellings merge", normalized, {"cafe\u0301", "CAFÉ"}, {"cafe\u0301"}},
        {"ordered by folded form, not raw bytes", normalized, {"b", "C", "a"}, {"a", "b", "C"}},
        {"ordered by scalar beyond ASCII", normalized, {"é", "z"}, {"z", "é"}},
        {"catch-all with blanks", normalized, {"ALL "}, {"All"}},
        {"storage: catch-all swallows named tags", storage, {"dev", "all"}, {"All"}},
        {"storage: named tags only", storage, {"qa", "dev"}, {"dev", "qa"}},
        {"storage: empty", storage, {}, {}},
        {"named: catch-all dropped", named, {"all", "dev"}, {"dev"}},
        {"named: only the catch-all", named, {"All"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.operation(c.input), c.expected) << c.label;
    }
}

TEST(EnvironmentTags, ContainsTrimsTheTagButNotTheElements) {
    struct Case {
        std::string tag;
        Tags tags;
        bool expected;
    };
    // The searched tag is trimmed and folded, but list elements are only folded, so " dev" in the
    // list is not found by "dev". A tag that trims to nothing matches nothing, even a blank
    // element.
    const Case cases[] = {
        {" Dev \n", {"dev"}, true}, {"ÉTÉ", {"été"}, true},    {"dev", {" dev"}, false},
        {"café", {"cafe"}, false},  {"  ", {"", "  "}, false}, {"", {""}, false},
        {"qa", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VaultEnvironmentTags::contains(c.tag, c.tags), c.expected) << "'" << c.tag << "'";
    }

    EXPECT_TRUE(VaultEnvironmentTags::containsAll({"dev", "all"}));
    EXPECT_TRUE(VaultEnvironmentTags::containsAll({"aLl"}));
    // Case is ignored here but blanks are not trimmed, unlike in the normal form, where "ALL "
    // becomes All.
    EXPECT_FALSE(VaultEnvironmentTags::containsAll({"All "}));
    EXPECT_FALSE(VaultEnvironmentTags::containsAll({}));
}

TEST(EnvironmentTags, EquivalenceComparesStorageFormsAndOverlapNormalForms) {
    struct Case {
        const char* label;
        bool (*relation)(const Tags&, const Tags&);
        Tags a;
        Tags b;
        bool expected;
    };
    const auto equivalent = VaultEnvironmentTags::areEquivalent;
    const auto overlaps = VaultEnvironmentTags::overlaps;
    // Equivalence lets All swallow x, so {All, x} equals {all}. Overlap does not treat All as a
    // wildcard: it meets another All but not dev. Two empty lists overlap, yet an empty list and a
    // filled one do not, so an empty list is no wildcard either.
    const Case cases[] = {
        {"equivalent despite case, order and duplicates",
         equivalent,
         {"Dev", "prod"},
         {"PROD", "dev", "dev"},
         true},
        {"catch-all swallows named tags", equivalent, {"All", "x"}, {"all"}, true},
        {"empty is not the catch-all", equivalent, {}, {"All"}, false},
        {"two empty lists", equivalent, {}, {}, true},
        {"same size, different tags", equivalent, {"dev", "qa"}, {"dev", "prod"}, false},
        {"subset is not equivalent", equivalent, {"dev"}, {"dev", "qa"}, false},
        {"overlap of two empty lists", overlaps, {}, {}, true},
        {"empty first", overlaps, {}, {"dev"}, false},
        {"empty second", overlaps, {"dev"}, {}, false},
        {"catch-all only overlaps catch-all", overlaps, {"All"}, {"dev"}, false},
        {"catch-all with catch-all", overlaps, {"all"}, {"ALL", "dev"}, true},
        {"shared tag by folding", overlaps, {"Dev"}, {"dev", "qa"}, true},
        {"disjoint", overlaps, {"dev"}, {"qa", "prod"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.relation(c.a, c.b), c.expected) << c.label;
    }
}

TEST(EnvironmentTags, ApplyReturnsStorageForm) {
    struct Case {
        const char* label;
        Mutation mutation;
        Tags current;
        Tags expected;
    };
    // Adding qa to All gives qa alone, since a kept catch-all would swallow the new tag in the
    // storage form. Removing dev from All changes nothing, because dev is not listed there. A
    // blank tag adds or removes nothing, but the list still comes back in storage form: prod and
    // Prod merge into prod.
    const Case cases[] = {
        {"add a new tag", Mutation::add("qa"), {"dev"}, {"dev", "qa"}},
        {"add keeps the existing spelling", Mutation::add("QA"), {"dev", "qa"}, {"dev", "qa"}},
        {"add narrows the catch-all", Mutation::add("qa"), {"All"}, {"qa"}},
        {"add to nothing", Mutation::add(" qa "), {}, {"qa"}},
        {"add the catch-all", Mutation::add("all"), {"dev"}, {"All"}},
        {"add a blank tag normalises", Mutation::add(" "), {"prod", "Prod"}, {"prod"}},
        {"add a blank tag keeps the catch-all alone", Mutation::add(""), {"dev", "all"}, {"All"}},
        {"remove by folded form", Mutation::remove("DEV"), {"dev", "qa"}, {"qa"}},
        {"remove the catch-all", Mutation::remove("All"), {"All"}, {}},
        {"remove a named tag from the catch-all", Mutation::remove("dev"), {"All"}, {"All"}},
        {"remove a blank tag", Mutation::remove(" "), {"b", "a"}, {"a", "b"}},
        {"remove from nothing", Mutation::remove("x"), {}, {}},
        {"remove keeps diacritics apart", Mutation::remove("cafe"), {"café"}, {"café"}},
        {"replace", Mutation::replace({"b", "A", "all"}), {"dev"}, {"All"}},
        {"replace with one tag", Mutation::replaceWith(" qa"), {"dev"}, {"qa"}},
        {"clear", Mutation::clear(), {"dev", "all"}, {}},
        {"all", Mutation::all(), {"dev"}, {"All"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VaultEnvironmentTags::apply(c.mutation, c.current), c.expected) << c.label;
    }
}

// Clear, all and replaceWith are equal to the replace they stand for. Payloads are compared as
// given, without folding or sorting, so Dev differs from dev and the order of tags counts; only
// canonically equivalent spellings of a character are treated alike.
TEST(EnvironmentTags, MutationsCompareAlternativeAndCanonicalPayload) {
    EXPECT_EQ(Mutation::replaceWith("x"), Mutation::replace({"x"}));
    EXPECT_EQ(Mutation::clear(), Mutation::replace({}));
    EXPECT_EQ(Mutation::all(), Mutation::replace({"All"}));
    EXPECT_EQ(Mutation::add("cafe\u0301"), Mutation::add("café"));
    EXPECT_NE(Mutation::add("a"), Mutation::remove("a"));
    EXPECT_NE(Mutation::add("Dev"), Mutation::add("dev"));
    EXPECT_NE(Mutation::replace({"a", "b"}), Mutation::replace({"b", "a"}));
}

TEST(EnvironmentTagList, StaysNormalisedThroughEveryChange) {
    VaultEnvironmentTagList list({"b", " B", "a"});
    EXPECT_EQ(list.value(), (Tags{"a", "b"}));

    list = Tags{"all", "dev"};
    // The list keeps dev beside All: it holds the normal form, not the storage form.
    EXPECT_EQ(list.value(), (Tags{"All", "dev"}));

    // The callback edits the tags directly and cleaning follows. " DEV " comes after the dev
    // already there, so the earlier spelling stays, and "qa " loses its blank.
    list.modify([](Tags& tags) {
        tags.push_back(" DEV ");
        tags.push_back("qa ");
    });
    EXPECT_EQ(list.value(), (Tags{"All", "dev", "qa"}));

    // An exception passes through to the caller but does not undo the edit. The tag inserted
    // before the throw stays, trimmed and moved from the front to its sorted place.
    EXPECT_THROW(list.modify([](Tags& tags) {
        tags.insert(tags.begin(), " zz");
        throw std::runtime_error("interrupted");
    }),
                 std::runtime_error);
    EXPECT_EQ(list.value(), (Tags{"All", "dev", "qa", "zz"}));
}

TEST(EnvironmentTagList, ReadsAnyArrayOfStringsAndWritesThePlainArray) {
    const auto list = VaultEnvironmentTagList::fromJson(json::parse(R"(["b", "a", "B"])"));
    EXPECT_EQ(list.value(), (Tags{"a", "b"}));
    EXPECT_EQ(list.toJson(), json::parse(R"(["a", "b"])"));
    // An empty list is written as an empty array, not as null, which fromJson rejects.
    EXPECT_EQ(VaultEnvironmentTagList().toJson(), json::Json::array());

    // A bare string, a wrapped array, an array with one number in it and null must each be refused
    // as a whole; no usable part is picked out.
    for (const char* bad : {R"("dev")", R"({"value": ["dev"]})", R"(["dev", 1])", "null"}) {
        EXPECT_THROW(VaultEnvironmentTagList::fromJson(json::parse(bad)), json::JsonError) << bad;
    }
}

TEST(EnvironmentTagList, DecodingTreatsMissingAndNullAsEmpty) {
    const auto object = json::parse(R"({"null": null, "tags": ["qa", "QA ", "dev"], "text": "dev"})");
    EXPECT_EQ(decodeEnvironmentTags(object, "missing").value(), Tags{});
    EXPECT_EQ(decodeEnvironmentTags(object, "null").value(), Tags{});
    EXPECT_EQ(decodeEnvironmentTags(object, "tags").value(), (Tags{"dev", "qa"}));
    // Only a missing key or a null is read as empty. A value of the wrong type still throws, so
    // malformed data is not mistaken for having no tags.
    EXPECT_THROW(decodeEnvironmentTags(object, "text"), json::JsonError);
}

} // namespace
} // namespace quorvel
