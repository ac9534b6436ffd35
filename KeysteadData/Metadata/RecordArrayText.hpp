#pragma once

#include "KeysteadData/Metadata/RecordsOverCores.hpp"
#include "KeysteadData/Metadata/SplicedArrayText.hpp"
#include "KeysteadData/Metadata/SplicedList.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvel {

// The JSON text of an array of records that change a few at a time. Each
// record's text is kept beside a copy of the record it was made from and made
// again only when that record changed, so writing a long list after one
// change costs one record's encoding and a copy of the rest. The text is
// exactly platform::json::dump of the array of the records' JSON values in
// the style given, or, for a coder that writes a record's compact text
// itself, those texts joined as a compact array. Not thread-safe: its owner
// serialises the calls.
template <class Record>
class RecordArrayText {
public:
    explicit RecordArrayText(platform::json::Style style = platform::json::Style::compact) : style_(style) {}

    // `changed`, when given, names the only records that can differ from
    // those of the same identifiers given last time: the others keep their
    // text without being compared.
    // The text stays this object's until the next call: a long list's text
    // is handed on where it lies, not copied.
    template <class IdOf, class ToJson>
    std::string_view text(const std::vector<Record>& records, const IdOf& idOf, const ToJson& toJson,
                          const std::unordered_set<platform::Uuid>* changed = nullptr) {
        if (changed != nullptr && style_ == platform::json::Style::compact) {
            ChangedIdentifiers named(*changed);
            if (const auto spliced = splicedText(records, idOf, toJson, named)) {
                return *spliced;
            }
        }
        ++generation_;
        // The texts are gathered first so that the whole array is allocated
        // once: growing it record by record copies it over and over.
        std::vector<const std::string*> texts;
        texts.reserve(records.size());
        const bool pretty = style_ == platform::json::Style::pretty;
        const auto encode = [&](const Record& record) {
            auto text = textOf(toJson, record);
            // An element's lines sit one level deeper than the array's.
            return pretty ? indented(text) : text;
        };
        // A second record of one identifier (a list saved as given) has its
        // own text, not the one kept for the first.
        std::deque<std::string> repeated;
        // A change moves few records, so the next record is most often the
        // one that followed the last match in the previous order: looked up
        // there first, the walk costs no hashing for most of a long list.
        std::vector<Placed> placed;
        placed.reserve(records.size());
        std::size_t cursor = 0;
        std::size_t kept = 0;
        std::optional<ChangedIdentifiers> named;
        if (changed != nullptr) {
            named.emplace(*changed);
        }
        // Per record whether its text may differ from the one written last.
        std::vector<char> remade;
        remade.reserve(records.size());
        // The entries whose text is made after the walk, spread over the
        // cores: an import adds thousands at once.
        // Each with the record it is made from, copied there too: the copies
        // of thousands cost as much as their coding.
        std::vector<std::pair<Entry*, const Record*>> unwritten;
        // The entries whose record is compared with the one given, and
        // where that record stands in `remade`.
        struct Compared {
            Entry* entry;
            const Record* record;
            std::size_t at;
        };
        std::vector<Compared> compared;
        for (const auto& record : records) {
            const auto& id = idOf(record);
            Entry* entry = nullptr;
            if (cursor < placed_.size() && sameIdentifier(placed_[cursor].id, id)) {
                entry = placed_[cursor++].entry;
            } else {
                entry = &entries_[id];
                if (entry->generation == generation_ - 1) {
                    cursor = entry->position + 1;
                }
            }
            if (entry->generation == generation_) {
                texts.push_back(&repeated.emplace_back(encode(record)));
                remade.push_back(1);
                continue;
            }
            // An offered text stands for its own record only, named or not.
            // Whether a record is the one its text was made from is asked
            // after the walk, over the cores: an import offers thousands.
            if (!entry->record) {
                unwritten.emplace_back(entry, &record);
                remade.push_back(1);
            } else if (named && !named->contains(id) && entry->generation != kOffered) {
                remade.push_back(0);
            } else {
                compared.push_back({entry, &record, remade.size()});
                remade.push_back(0);
            }
            entry->generation = generation_;
            entry->position = placed.size();
            placed.push_back({id, entry});
            ++kept;
            texts.push_back(&entry->text);
        }
        forEachRecordIndex(compared.size(), [&](std::size_t index) {
            const auto& [entry, record, at] = compared[index];
            remade[at] = *entry->record == *record ? 0 : 1;
        });
        for (const auto& [entry, record, at] : compared) {
            if (remade[at] != 0) {
                unwritten.emplace_back(entry, record);
            }
        }
        try {
            forEachRecordIndex(unwritten.size(), [&](std::size_t index) {
                const auto [entry, record] = unwritten[index];
                entry->record = *record;
                entry->text = encode(*record);
            });
        } catch (...) {
            // A record kept beside a text not made from it would pass for
            // written the next time.
            for (const auto& [entry, record] : unwritten) {
                entry->record.reset();
            }
            throw;
        }
        const std::string_view made = joinedText(records, idOf, texts, remade);
        // Records no longer listed are not kept.
        if (kept != entries_.size()) {
            std::erase_if(entries_,
                          [this](const auto& entry) { return entry.second.generation != generation_; });
        }
        placed_ = std::move(placed);
        return made;
    }

    // Makes ahead the texts of records a later call is likely to be given
    // (an import's, while its secrets are stored): each record whose
    // identifier has no entry yet gets one, kept apart from those of the
    // last call until a call meets it, and then used only for a record
    // equal to the one it was made from. Entries no call met go at the
    // next call that walks the whole list.
    template <class IdOf, class ToJson>
    void offer(std::span<const Record> records, const IdOf& idOf, const ToJson& toJson) {
        std::vector<Entry*> fresh(records.size(), nullptr);
        for (std::size_t index = 0; index < records.size(); ++index) {
            const auto [found, inserted] = entries_.try_emplace(idOf(records[index]));
            if (inserted) {
                found->second.generation = kOffered;
                fresh[index] = &found->second;
            }
        }
        try {
            forEachRecordIndex(records.size(), [&](std::size_t index) {
                if (Entry* entry = fresh[index]) {
                    entry->text = textOf(toJson, records[index]);
                    entry->record = records[index];
                }
            });
        } catch (...) {
            for (std::size_t index = 0; index < records.size(); ++index) {
                if (fresh[index] != nullptr) {
                    entries_.erase(idOf(records[index]));
                }
            }
            throw;
        }
    }

    // For the compact style, how the text of the last call stands to the
    // one before it; none for the pretty style.
    const SplicedArrayText::Change* lastChange() const noexcept {
        return style_ == platform::json::Style::compact ? &compact_.lastChange() : nullptr;
    }

private:
    template <class ToJson>
    std::string textOf(const ToJson& toJson, const Record& record) const {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(toJson(record))>, std::string>) {
            return toJson(record);
        } else {
            return platform::json::dump(toJson(record), style_);
        }
    }

    // The array's text from its elements' texts; `remade` names those that
    // may differ from the ones written last.
    template <class IdOf>
    std::string_view joinedText(const std::vector<Record>& records, const IdOf& idOf,
                                const std::vector<const std::string*>& texts,
                                const std::vector<char>& remade) {
        const bool pretty = style_ == platform::json::Style::pretty;
        const std::string_view separator = pretty ? ",\n" : ",";
        std::size_t size = 4 + records.size() * separator.size();
        for (const auto* text : texts) {
            size += text->size();
        }
        std::string_view made = pretty_;
        if (pretty) {
            auto& out = pretty_;
            out.clear();
            out.reserve(size);
            out += '[';
            for (std::size_t index = 0; index < texts.size(); ++index) {
                out += index > 0 ? separator : "\n";
                out += *texts[index];
            }
            if (!texts.empty()) {
                out += '\n';
            }
            out += ']';
            made = out;
        } else {
            made = compact_.update(
                records.size(),
                [&](std::size_t index) -> const platform::Uuid& { return idOf(records[index]); },
                [&](std::size_t index) -> const std::string& { return *texts[index]; },
                [&](std::size_t index) { return remade[index] != 0; });
        }
        return made;
    }

    // The compact text when the records are those of the last call in its
    // order, but for the ones `named` names and those between them: only
    // the stretch between the unchanged records at the head and at the tail
    // is looked at, so the records around it cost one comparison of their
    // identifiers and their entries are not touched. None, nothing changed,
    // when an identifier comes twice (the whole walk handles that).
    template <class IdOf, class ToJson>
    std::optional<std::string_view> splicedText(const std::vector<Record>& records, const IdOf& idOf,
                                                const ToJson& toJson, const ChangedIdentifiers& named) {
        const std::size_t count = records.size();
        const std::size_t old = placed_.size();
        if (old != compact_.size()) {
            return std::nullopt;
        }
        const auto standsAt = [&](std::size_t index, std::size_t oldIndex) {
            const auto& id = idOf(records[index]);
            return sameIdentifier(id, placed_[oldIndex].id) && !named.contains(id);
        };
        // Each record's identifier lies on a line of its own: asked for a
        // few records ahead, the lines arrive while the walk compares.
        constexpr std::size_t kAhead = 8;
        std::size_t head = 0;
        while (head < count && head < old && standsAt(head, head)) {
            if (head + kAhead < count) {
                __builtin_prefetch(&idOf(records[head + kAhead]));
            }
            ++head;
        }
        std::size_t tail = 0;
        while (tail < count - head && tail < old - head && standsAt(count - 1 - tail, old - 1 - tail)) {
            if (tail + kAhead < count - head) {
                __builtin_prefetch(&idOf(records[count - 1 - tail - kAhead]));
            }
            ++tail;
        }
        const std::size_t oldEnd = old - tail;
        const std::size_t end = count - tail;
        // Every identifier of the new stretch must be new to the list or
        // come from the old stretch, and come once.
        std::unordered_set<platform::Uuid> leaving;
        for (std::size_t index = head; index < oldEnd; ++index) {
            leaving.insert(placed_[index].id);
        }
        std::unordered_set<platform::Uuid> coming;
        for (std::size_t index = head; index < end; ++index) {
            const auto& id = idOf(records[index]);
            if (!coming.insert(id).second || (!leaving.contains(id) && listedBefore(id))) {
                return std::nullopt;
            }
        }
        ++generation_;
        std::vector<Placed> middle;
        middle.reserve(end - head);
        for (std::size_t index = head; index < end; ++index) {
            const auto& record = records[index];
            const auto& id = idOf(record);
            Entry& entry = entries_[id];
            const bool mayDiffer = named.contains(id) || entry.generation == kOffered;
            if (!entry.record || (mayDiffer && !(*entry.record == record))) {
                auto text = textOf(toJson, record);
                entry.record = record;
                entry.text = std::move(text);
            }
            entry.generation = generation_;
            entry.position = index;
            middle.push_back({id, &entry});
        }
        for (const auto& id : leaving) {
            if (!coming.contains(id)) {
                entries_.erase(id);
            }
        }
        const auto first = placed_.begin() + static_cast<std::ptrdiff_t>(head);
        placed_.erase(first, placed_.begin() + static_cast<std::ptrdiff_t>(oldEnd));
        placed_.insert(placed_.begin() + static_cast<std::ptrdiff_t>(head), middle.begin(), middle.end());
        return compact_.splice(
            count, {head, tail},
            [&](std::size_t index) -> const platform::Uuid& { return idOf(records[index]); },
            [&](std::size_t index) -> const std::string& { return placed_[index].entry->text; });
    }

    static std::string indented(const std::string& text) {
        std::string out = "  ";
        out.reserve(text.size() + 2);
        for (const char c : text) {
            out += c;
            // JSON text holds line breaks only between its tokens.
            if (c == '\n') {
                out += "  ";
            }
        }
        return out;
    }

    // The generation of an entry offered and not yet met by a call: no
    // call's generation comes this far.
    static constexpr std::uint64_t kOffered = ~std::uint64_t{0};

    // Whether a call before this one listed `id`: an offered entry is new.
    bool listedBefore(const platform::Uuid& id) const {
        const auto found = entries_.find(id);
        return found != entries_.end() && found->second.generation != kOffered;
    }

    struct Entry {
        std::optional<Record> record;
        std::string text;
        std::uint64_t generation = 0;
        // Where the record stood in the order of the generation it was
        // last listed in.
        std::size_t position = 0;
    };
    // The map's nodes stay where they are while it grows, so an entry can be
    // held by address from one call to the next.
    struct Placed {
        platform::Uuid id;
        Entry* entry;
    };

    platform::json::Style style_;
    // The pretty style's whole text, made anew each time.
    std::string pretty_;
    // The compact style's whole text, spliced from one call to the next.
    SplicedArrayText compact_;
    std::unordered_map<platform::Uuid, Entry> entries_;
    // The records of the last call in its order, each once.
    std::vector<Placed> placed_;
    std::uint64_t generation_ = 0;
};

} // namespace quorvel
