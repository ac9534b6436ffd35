#pragma once

#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel {

// The lowercased texts a search looks in, for the records of one list, kept
// in list order beside the texts they were made from. Lowercasing is most of
// the cost of a search, so each record's texts are folded once and again only
// when they change; a search then costs a comparison per text and one scan
// of all the folded texts laid end to end.
// Not thread-safe: its owner serialises the calls.
template <std::size_t Fields>
class FoldedSearchTexts {
public:
    // A record's searched texts; none where the record has no such text.
    using Texts = std::array<std::optional<std::string_view>, Fields>;

    // The positions of the records one of whose texts contains the
    // lowercased `needle`, in list order.
    template <class Record, class IdOf, class TextsOf>
    std::vector<std::size_t> matching(const std::vector<Record>& records, const IdOf& idOf,
                                      const TextsOf& textsOf, const std::string& needle) {
        follow(records, idOf, textsOf);
        std::vector<std::size_t> found;
        // An empty needle is in every text, and one holding the separator
        // could match across two: both are looked for text by text.
        if (!needle.empty() && needle.find('\0') == std::string::npos) {
            std::size_t at = 0;
            std::size_t entry = 0;
            while (at < joined_.size()) {
                const void* hit =
                    ::memmem(joined_.data() + at, joined_.size() - at, needle.data(), needle.size());
                if (hit == nullptr) {
                    break;
                }
                const auto offset = static_cast<std::size_t>(static_cast<const char*>(hit) - joined_.data());
                entry = static_cast<std::size_t>(
                    std::upper_bound(ends_.begin() + static_cast<std::ptrdiff_t>(entry), ends_.end(),
                                     offset) -
                    ends_.begin());
                found.push_back(entry);
                // The rest of this record's texts can only find it again.
                at = ends_[entry];
                ++entry;
            }
            return found;
        }
        for (std::size_t index = 0; index < entries_.size(); ++index) {
            for (const auto& folded : entries_[index].folded) {
                if (folded && folded->find(needle) != std::string::npos) {
                    found.push_back(index);
                    break;
                }
            }
        }
        return found;
    }

private:
    struct Entry {
        platform::Uuid id;
        std::array<std::optional<std::string>, Fields> source;
        std::array<std::optional<std::string>, Fields> folded;

        bool holds(const platform::Uuid& other, const Texts& texts) const {
            if (id != other) {
                return false;
            }
            for (std::size_t field = 0; field < Fields; ++field) {
                if (source[field].has_value() != texts[field].has_value() ||
                    (source[field] && *source[field] != *texts[field])) {
                    return false;
                }
            }
            return true;
        }
    };

    static Entry fold(const platform::Uuid& id, const Texts& texts) {
        Entry entry{id, {}, {}};
        for (std::size_t field = 0; field < Fields; ++field) {
            if (texts[field]) {
                entry.source[field] = std::string(*texts[field]);
                entry.folded[field] = platform::text::lowercased(*texts[field]);
            }
        }
        return entry;
    }

    // Makes the entries match the records, folding only what is new.
    template <class Record, class IdOf, class TextsOf>
    void follow(const std::vector<Record>& records, const IdOf& idOf, const TextsOf& textsOf) {
        if (entries_.size() == records.size()) {
            std::size_t index = 0;
            while (index < records.size() &&
                   entries_[index].holds(idOf(records[index]), textsOf(records[index]))) {
                ++index;
            }
            if (index == records.size()) {
                return;
            }
        }
        std::unordered_map<platform::Uuid, std::size_t> held;
        for (std::size_t index = 0; index < entries_.size(); ++index) {
            held.try_emplace(entries_[index].id, index);
        }
        std::vector<Entry> next;
        next.reserve(records.size());
        std::vector<bool> taken(entries_.size(), false);
        for (const auto& record : records) {
            const auto& id = idOf(record);
            const auto texts = textsOf(record);
            const auto found = held.find(id);
            if (found != held.end() && !taken[found->second] && entries_[found->second].holds(id, texts)) {
                taken[found->second] = true;
                next.push_back(std::move(entries_[found->second]));
            } else {
                next.push_back(fold(id, texts));
            }
        }
        entries_ = std::move(next);
        join();
    }

    // Every record's folded texts, each followed by a separator no text of a
    // search can hold, in list order; `ends_` tells where each record's end.
    void join() {
        joined_.clear();
        ends_.clear();
        ends_.reserve(entries_.size());
        for (const auto& entry : entries_) {
            for (const auto& folded : entry.folded) {
                if (folded) {
                    joined_.append(*folded);
                    joined_.push_back('\0');
                }
            }
            ends_.push_back(joined_.size());
        }
    }

    std::vector<Entry> entries_;
    std::string joined_;
    std::vector<std::size_t> ends_;
};

} // namespace quorvel
