#pragma once

#include "KeysteadData/Metadata/SplicedList.hpp"

#include "Platform/Files/Uuid.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel {

// The compact text of a JSON array of identified elements, kept whole from
// one change to the next: the longest runs at the head and at the tail whose
// elements stand as before, unchanged, keep their bytes where they are, and
// only the elements between are written again, so a change of one element
// in a long array costs one move of the bytes after it rather than the
// whole array. Not thread-safe.
class SplicedArrayText {
public:
    // The text of the array of `count` elements: `idAt(i)` the identifier
    // of element i, `changedAt(i)` whether its text may differ from the one
    // it had, `textAt(i)` its text (asked only of the elements written).
    template <class IdAt, class TextAt, class ChangedAt>
    std::string_view update(std::size_t count, const IdAt& idAt, const TextAt& textAt,
                            const ChangedAt& changedAt) {
        const std::size_t old = ids_.size();
        std::size_t head = 0;
        while (head < count && head < old && sameIdentifier(idAt(head), ids_[head]) && !changedAt(head)) {
            ++head;
        }
        std::size_t tail = 0;
        while (tail < count - head && tail < old - head &&
               sameIdentifier(idAt(count - 1 - tail), ids_[old - 1 - tail]) && !changedAt(count - 1 - tail)) {
            ++tail;
        }
        return splice(count, {head, tail}, idAt, textAt);
    }

    // The same when the caller knows how many elements at the head and at
    // the tail stand as before, unchanged: only the others are asked.
    template <class IdAt, class TextAt>
    std::string_view splice(std::size_t count, SpliceExtent extent, const IdAt& idAt, const TextAt& textAt) {
        return splice(count, extent, idAt, textAt, [](std::size_t) { return false; });
    }

    // The same when `keptAt(i)` tells an element between whose text is as
    // it was: one the old middle holds under its identifier takes its bytes
    // from there instead of from `textAt`. An element that only moves among
    // changed ones (an edit that changes where another sorts) is not
    // encoded again.
    template <class IdAt, class TextAt, class KeptAt>
    std::string_view splice(std::size_t count, SpliceExtent extent, const IdAt& idAt, const TextAt& textAt,
                            const KeptAt& keptAt) {
        const std::size_t old = ids_.size();
        const std::size_t head = std::min({extent.head, count, old});
        const std::size_t tail = std::min({extent.tail, count - head, old - head});
        const std::size_t oldMiddle = old - head - tail;
        const std::size_t newMiddle = count - head - tail;

        // Where each element of the old middle lies in the text, by its
        // identifier, made when the first kept element asks.
        std::optional<std::unordered_map<platform::Uuid, std::pair<std::size_t, std::size_t>>> oldSpans;
        const auto oldText = [&](std::size_t index) -> std::optional<std::string_view> {
            if (!keptAt(index)) {
                return std::nullopt;
            }
            if (!oldSpans) {
                oldSpans.emplace();
                oldSpans->reserve(oldMiddle);
                for (std::size_t at = head; at < head + oldMiddle; ++at) {
                    const std::size_t start = at == 0 ? 1 : ends_[at - 1] + 1;
                    // An identifier the middle holds twice tells no one
                    // text: those are asked for theirs.
                    if (const auto [entry, added] = oldSpans->try_emplace(ids_[at], start, ends_[at]);
                        !added) {
                        entry->second = {kNone, kNone};
                    }
                }
            }
            const auto found = oldSpans->find(idAt(index));
            if (found == oldSpans->end() || found->second.first == kNone) {
                return std::nullopt;
            }
            const auto [start, end] = found->second;
            return text().substr(start, end - start);
        };

        // The bytes of the old middle with the separators that go with it,
        // and what replaces them.
        std::size_t from = 1;
        std::size_t to = 1;
        std::string middle;
        std::vector<std::size_t> middleEnds;
        middleEnds.reserve(newMiddle);
        const auto append = [&](std::size_t index) {
            if (const auto kept = oldText(index)) {
                middle += *kept;
            } else {
                middle += textAt(index);
            }
            middleEnds.push_back(middle.size());
        };
        if (head > 0) {
            // ",e,e" after the head.
            from = ends_[head - 1];
            to = oldMiddle > 0 ? ends_[head + oldMiddle - 1] : from;
            for (std::size_t index = head; index < head + newMiddle; ++index) {
                middle += ',';
                append(index);
            }
        } else if (tail > 0) {
            // "e,e," before the tail.
            to = oldMiddle > 0 ? ends_[oldMiddle - 1] + 1 : 1;
            for (std::size_t index = 0; index < newMiddle; ++index) {
                append(index);
                middle += ',';
            }
        } else {
            to = text().size() - 1;
            for (std::size_t index = 0; index < newMiddle; ++index) {
                if (index > 0) {
                    middle += ',';
                }
                append(index);
            }
        }
        const std::size_t size = text().size();
        change_ = {revision_, revision_, from, size - to};
        if (text().compare(from, to - from, middle) != 0) {
            revision_ = nextRevision();
            change_.after = revision_;
            replace(from, to, middle);
        }

        const auto first = static_cast<std::ptrdiff_t>(head);
        for (auto& end : middleEnds) {
            end += from;
        }
        // Most changes put as many elements back as they take out (an edit
        // in place): those are written over, so the entries after them are
        // not moved twice.
        const std::size_t common = std::min(oldMiddle, newMiddle);
        std::copy_n(middleEnds.begin(), common, ends_.begin() + first);
        for (std::size_t index = 0; index < common; ++index) {
            ids_[head + index] = idAt(head + index);
        }
        const auto rest = first + static_cast<std::ptrdiff_t>(common);
        if (oldMiddle > common) {
            const auto gone = static_cast<std::ptrdiff_t>(oldMiddle - common);
            ends_.erase(ends_.begin() + rest, ends_.begin() + rest + gone);
            ids_.erase(ids_.begin() + rest, ids_.begin() + rest + gone);
        } else if (newMiddle > common) {
            ends_.insert(ends_.begin() + rest, middleEnds.begin() + static_cast<std::ptrdiff_t>(common),
                         middleEnds.end());
            std::vector<platform::Uuid> middleIDs;
            middleIDs.reserve(newMiddle - common);
            for (std::size_t index = head + common; index < head + newMiddle; ++index) {
                middleIDs.push_back(idAt(index));
            }
            ids_.insert(ids_.begin() + rest, middleIDs.begin(), middleIDs.end());
        }
        // Unsigned wrap-around adds a shrinking middle's negative length.
        const std::size_t shift = middle.size() - (to - from);
        if (shift != 0) {
            for (std::size_t index = head + newMiddle; index < count; ++index) {
                ends_[index] += shift;
            }
        }
        return text();
    }

    // A view of the text, valid until the next call.
    std::string_view text() const noexcept { return std::string_view(buffer_).substr(start_); }
    // Changes whenever the text does, to a number no other text of the
    // process had, so that a writer can tell a text it wrote already without
    // keeping a copy to compare.
    std::uint64_t revision() const noexcept { return revision_; }
    // How the last call's text stands to the text before it: the revisions
    // of both and how many bytes at the front and at the back stayed.
    struct Change {
        std::uint64_t before = 0;
        std::uint64_t after = 0;
        std::size_t front = 0;
        std::size_t back = 0;
    };
    const Change& lastChange() const noexcept { return change_; }
    // How many elements the array holds.
    std::size_t size() const noexcept { return ids_.size(); }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The bytes [from, to) of the text replaced by `middle`, moving
    // whichever side of them is shorter: the text sits in its buffer after
    // some room, so the bytes before a change can move towards the front as
    // well as those after it towards the back. A change near either end of
    // a long array moves little instead of the whole of what follows it.
    void replace(std::size_t from, std::size_t to, std::string_view middle) {
        const std::size_t size = buffer_.size() - start_;
        const std::size_t taken = to - from;
        if (middle.size() == taken || from >= size - to) {
            buffer_.replace(start_ + from, taken, middle);
            return;
        }
        if (middle.size() > taken && start_ < middle.size() - taken) {
            // Laid out anew with room in front for further growth there.
            const std::size_t room = middle.size() - taken + size / 32;
            std::string laidOut;
            laidOut.reserve(room + size + middle.size() - taken);
            laidOut.append(room, ' ');
            const std::string_view old = text();
            laidOut.append(old.substr(0, from));
            laidOut.append(middle);
            laidOut.append(old.substr(to));
            buffer_ = std::move(laidOut);
            start_ = room;
            return;
        }
        // Unsigned wrap-around: a shrinking middle moves the front back.
        const std::size_t start = start_ - (middle.size() - taken);
        std::memmove(buffer_.data() + start, buffer_.data() + start_, from);
        std::memcpy(buffer_.data() + start + from, middle.data(), middle.size());
        start_ = start;
    }

    // The text is buffer_ from start_ on; what lies before is room.
    std::string buffer_ = "[]";
    std::size_t start_ = 0;
    std::vector<platform::Uuid> ids_;
    // Where each element's text ends in the text.
    std::vector<std::size_t> ends_;
    static std::uint64_t nextRevision() noexcept {
        static std::atomic<std::uint64_t> revisions{0};
        return ++revisions;
    }

    // The empty array's text is the same everywhere.
    std::uint64_t revision_ = 0;
    Change change_;
};

} // namespace quorvel
