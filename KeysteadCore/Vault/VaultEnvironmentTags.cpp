/*
 * Normalizes, compares and edits lists of environment tags and converts them to and from JSON.
 * Everything rests on a folded key: tags whose keys match count as one tag, while the spelling
 * first met is kept for display. Normalizing trims, drops blanks, removes duplicates and sorts by
 * key; the storage form further reduces a list holding the catch-all tag to that tag alone. Bulk
 * edits start from the storage form and return it. The equality operators are stricter than the
 * tag functions, since they compare spellings and not folded keys.
 */
#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <map>

namespace quorvel {

namespace text = platform::text;

namespace {

// Case-folded and composed, so equal keys mean canonically equivalent folded
// forms and byte order of keys is scalar order.
std::string foldedKey(std::string_view tag) {
    // Plain ASCII folds to its lower case and is its own composed form: the
    // tags most items carry, keyed without a round trip through ICU, which
    // was most of what reading and storing a large list spent on them.
    if (std::ranges::all_of(tag, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string key(tag);
        for (char& c : key) {
            // An explicit range test keeps the result independent of the locale, so "Prod" is
            // keyed as "prod" everywhere.
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return key;
    }
    // Composition comes last because folding can itself produce sequences that are not composed.
    return text::nfc(text::caseFold(tag));
}

// Computed on first use and kept for the life of the program, so the returned reference stays
// valid.
const std::string& allTagKey() {
    static const std::string key = foldedKey(VaultEnvironmentTags::allTag);
    return key;
}

bool canonicallyEqualLists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::ranges::equal(
        a, b, [](const std::string& x, const std::string& y) { return text::canonicallyEqual(x, y); });
}

// Exact comparison is enough only because normalized() has rewritten every variant of the
// catch-all to one spelling; a raw list could be misjudged.
bool holdsCatchAll(const std::vector<std::string>& normalizedTags) {
    return std::ranges::find(normalizedTags, VaultEnvironmentTags::allTag) != normalizedTags.end();
}

std::vector<std::string> onlyCatchAll() {
    return {std::string(VaultEnvironmentTags::allTag)};
}

} // namespace

VaultEnvironmentBulkMutation VaultEnvironmentBulkMutation::replaceWith(std::string tag) {
    return replace({std::move(tag)});
}

VaultEnvironmentBulkMutation VaultEnvironmentBulkMutation::all() {
    return replace(onlyCatchAll());
}

bool operator==(const VaultEnvironmentBulkMutation& a, const VaultEnvironmentBulkMutation& b) {
    using Mutation = VaultEnvironmentBulkMutation;
    // Once the alternatives are known to match, the std::get calls on `b` below cannot throw.
    if (a.value_.index() != b.value_.index()) {
        return false;
    }
    if (const auto* replace = std::get_if<Mutation::Replace>(&a.value_)) {
        return canonicallyEqualLists(replace->tags, std::get<Mutation::Replace>(b.value_).tags);
    }
    if (const auto* add = std::get_if<Mutation::Add>(&a.value_)) {
        return text::canonicallyEqual(add->tag, std::get<Mutation::Add>(b.value_).tag);
    }
    return text::canonicallyEqual(std::get<Mutation::Remove>(a.value_).tag,
                                  std::get<Mutation::Remove>(b.value_).tag);
}

namespace VaultEnvironmentTags {

// The map does two jobs: it drops duplicates and yields the tags in key order. For example, {"
// Prod", "dev", "PROD"} becomes {"dev", "Prod"}.
std::vector<std::string> normalized(const std::vector<std::string>& tags) {
    std::map<std::string, std::string> spellingByKey;
    for (const std::string& tag : tags) {
        std::string spelling = text::trimWhitespace(tag);
        if (spelling.empty()) {
            continue;
        }
        std::string key = foldedKey(spelling);
        // Rewriting any casing of the catch-all to its one spelling lets later code compare with
        // `allTag` directly.
        if (key == allTagKey()) {
            spelling = allTag;
        }
        // Leaves an existing entry alone, so the earliest spelling wins.
        spellingByKey.try_emplace(std::move(key), std::move(spelling));
    }
    std::vector<std::string> result;
    result.reserve(spellingByKey.size());
    for (auto& [key, spelling] : spellingByKey) {
        result.push_back(std::move(spelling));
    }
    return result;
}

std::vector<std::string> normalizedForStorage(const std::vector<std::string>& tags) {
    std::vector<std::string> result = normalized(tags);
    return holdsCatchAll(result) ? onlyCatchAll() : result;
}

std::vector<std::string> namedTags(const std::vector<std::string>& tags) {
    std::vector<std::string> result = normalized(tags);
    std::erase(result, allTag);
    return result;
}

// Only `tag` is trimmed; the elements are folded as they stand, so " prod" in the list does not
// match "prod". The other functions here that search for named tags pass a normalized list.
bool contains(std::string_view tag, const std::vector<std::string>& tags) {
    const std::string trimmed = text::trimWhitespace(tag);
    if (trimmed.empty()) {
        return false;
    }
    const std::string key = foldedKey(trimmed);
    return std::ranges::any_of(tags, [&](const std::string& element) { return foldedKey(element) == key; });
}

bool containsAll(const std::vector<std::string>& tags) {
    return contains(allTag, tags);
}

bool areEquivalent(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::vector<std::string> first = normalizedForStorage(a);
    const std::vector<std::string> second = normalizedForStorage(b);
    if (first.size() != second.size()) {
        return false;
    }
    // Checking one direction suffices: keys within each list are unique and the sizes are equal,
    // so no tag of `second` can be left over.
    return std::ranges::all_of(first, [&](const std::string& tag) { return contains(tag, second); });
}

// Works on normalized lists without collapsing them, and the catch-all is matched like an ordinary
// tag: it does not overlap a list holding just "dev". An empty list overlaps only another empty
// one.
bool overlaps(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::vector<std::string> first = normalized(a);
    const std::vector<std::string> second = normalized(b);
    if (first.empty()) {
        return second.empty();
    }
    return std::ranges::any_of(first, [&](const std::string& tag) { return contains(tag, second); });
}

std::vector<std::string> apply(const VaultEnvironmentBulkMutation& mutation,
                               const std::vector<std::string>& current) {
    using Mutation = VaultEnvironmentBulkMutation;
    if (const auto* replace = std::get_if<Mutation::Replace>(&mutation.value())) {
        return normalizedForStorage(replace->tags);
    }
    if (const auto* add = std::get_if<Mutation::Add>(&mutation.value())) {
        // Going through normalized() trims the tag, turns a blank one into an empty list and gives
        // the catch-all its fixed spelling, which the comparison below relies on.
        const std::vector<std::string> added = normalized({add->tag});
        if (added.empty()) {
            return normalizedForStorage(current);
        }
        const std::string& tag = added.front();
        if (tag == allTag) {
            return onlyCatchAll();
        }
        std::vector<std::string> existing = normalizedForStorage(current);
        // A named environment added to an item that was in all of them
        // narrows the item to that one environment.
        if (existing.empty() || holdsCatchAll(existing)) {
            return {tag};
        }
        // Existing tags come first, so their spelling wins over a differently
        // cased duplicate.
        existing.push_back(tag);
        // Normalizing again puts the new tag in its sorted place and drops it if already present:
        // adding "prod" to {"Prod"} leaves {"Prod"}.
        return normalizedForStorage(existing);
    }
    // Replace and Add have returned by now, so the mutation can only be a Remove.
    const std::string& removed = std::get<Mutation::Remove>(mutation.value()).tag;
    std::vector<std::string> existing = normalizedForStorage(current);
    const std::string trimmed = text::trimWhitespace(removed);
    if (existing.empty() || trimmed.empty()) {
        return existing;
    }
    const std::string key = foldedKey(trimmed);
    // Removal goes by key, so "PROD" removes "Prod". Removing a named tag from a catch-all item
    // changes nothing, as its stored list holds no named tags; removing the catch-all leaves the
    // list empty.
    std::erase_if(existing, [&](const std::string& tag) { return foldedKey(tag) == key; });
    return existing;
}

} // namespace VaultEnvironmentTags

platform::json::Json VaultEnvironmentTagList::toJson() const {
    // Starting from an explicit array makes an empty list come out as an empty array, which
    // fromJson accepts.
    platform::json::Json json = platform::json::Json::array();
    for (const std::string& tag : value_) {
        json.push_back(tag);
    }
    return json;
}

VaultEnvironmentTagList VaultEnvironmentTagList::fromJson(const platform::json::Json& json) {
    if (!json.is_array()) {
        throw platform::json::JsonError("", "expected an array of strings");
    }
    std::vector<std::string> tags;
    tags.reserve(json.size());
    for (std::size_t index = 0; index < json.size(); ++index) {
        // The second argument gives the element's position, "[2]" for the third one. A single
        // element that fails to convert abandons the whole list.
        tags.push_back(platform::json::asString(json[index], "[" + std::to_string(index) + "]"));
    }
    return VaultEnvironmentTagList(tags);
}

// Order and letter case count here, so "Prod" and "prod" differ although areEquivalent() treats
// them as the same.
bool operator==(const VaultEnvironmentTagList& a, const VaultEnvironmentTagList& b) {
    return canonicallyEqualLists(a.value_, b.value_);
}

VaultEnvironmentTagList decodeEnvironmentTags(const platform::json::Json& object, std::string_view key) {
    return VaultEnvironmentTagList(
        platform::json::optionalStringArray(object, key).value_or(std::vector<std::string>{}));
}

} // namespace quorvel
