#pragma once

#include "Platform/Files/JsonFwd.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Environment tags keep the spelling they were written in but are compared by
// their case-folded form only: diacritics and width stay significant. Every
// filter, match and bulk edit of tags goes through these functions so the
// rules hold everywhere.
namespace quorvel {

// A change to the tags of many items at once.
class VaultEnvironmentBulkMutation {
public:
    struct Replace {
        std::vector<std::string> tags;
    };
    struct Add {
        std::string tag;
    };
    struct Remove {
        std::string tag;
    };
    using Value = std::variant<Replace, Add, Remove>;

    static VaultEnvironmentBulkMutation replace(std::vector<std::string> tags) {
        return {Replace{std::move(tags)}};
    }
    static VaultEnvironmentBulkMutation add(std::string tag) { return {Add{std::move(tag)}}; }
    static VaultEnvironmentBulkMutation remove(std::string tag) { return {Remove{std::move(tag)}}; }
    static VaultEnvironmentBulkMutation replaceWith(std::string tag);
    static VaultEnvironmentBulkMutation clear() { return replace({}); }
    static VaultEnvironmentBulkMutation all();

    const Value& value() const noexcept { return value_; }

    // Same alternative and canonically equal payloads; letter case counts.
    friend bool operator==(const VaultEnvironmentBulkMutation& a, const VaultEnvironmentBulkMutation& b);

private:
    VaultEnvironmentBulkMutation(Value value) : value_(std::move(value)) {}

    Value value_;
};

namespace VaultEnvironmentTags {

// The catch-all tag: an item carrying it belongs to every environment.
inline constexpr std::string_view allTag = "All";

// Trimmed, blanks dropped, one element per folded form (the first spelling
// wins), the catch-all spelled "All", ordered by folded form.
std::vector<std::string> normalized(const std::vector<std::string>& tags);
// The normal form, except that the catch-all swallows every named tag.
std::vector<std::string> normalizedForStorage(const std::vector<std::string>& tags);
// The normal form without the catch-all.
std::vector<std::string> namedTags(const std::vector<std::string>& tags);

// Whether an element of `tags`, taken as it stands, has the folded form of the
// trimmed `tag`. A blank tag is never contained.
bool contains(std::string_view tag, const std::vector<std::string>& tags);
bool containsAll(const std::vector<std::string>& tags);

// Set equality of the storage forms under folding.
bool areEquivalent(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Whether the normal forms share a tag; an empty list overlaps only an empty
// list and the catch-all only another catch-all.
bool overlaps(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The tags an item ends up with; always in storage form.
std::vector<std::string> apply(const VaultEnvironmentBulkMutation& mutation,
                               const std::vector<std::string>& current);

} // namespace VaultEnvironmentTags

// A tag field that is always in normal form, whatever is put into it.
class VaultEnvironmentTagList {
public:
    VaultEnvironmentTagList() = default;
    explicit VaultEnvironmentTagList(const std::vector<std::string>& tags)
        : value_(VaultEnvironmentTags::normalized(tags)) {}

    const std::vector<std::string>& value() const noexcept { return value_; }

    VaultEnvironmentTagList& operator=(const std::vector<std::string>& tags) {
        value_ = VaultEnvironmentTags::normalized(tags);
        return *this;
    }

    // Lets `change` edit the list in place; the list is normalised again
    // afterwards, also when `change` throws.
    template <class Change>
    void modify(Change&& change) {
        try {
            std::forward<Change>(change)(value_);
        } catch (...) {
            value_ = VaultEnvironmentTags::normalized(value_);
            throw;
        }
        value_ = VaultEnvironmentTags::normalized(value_);
    }

    // A plain array of strings.
    platform::json::Json toJson() const;
    // Accepts an array of strings in any form; anything else throws
    // platform::json::JsonError.
    static VaultEnvironmentTagList fromJson(const platform::json::Json& json);

    friend bool operator==(const VaultEnvironmentTagList& a, const VaultEnvironmentTagList& b);

private:
    std::vector<std::string> value_;
};

// Reads `key` of a JSON object: missing or null gives the empty list, a
// present value must be an array of strings.
VaultEnvironmentTagList decodeEnvironmentTags(const platform::json::Json& object, std::string_view key);

} // namespace quorvel
