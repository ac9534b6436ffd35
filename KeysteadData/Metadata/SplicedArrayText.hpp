#pragma once

#include "KeysteadData/Metadata/SplicedList.hpp"

#include "Platform/Files/Uuid.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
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
    const std::string& update(std::size_t count, const IdAt& idAt, const TextAt& textAt,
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
    const std::string& splice(std::size_t count, SpliceExtent extent, const IdAt& idAt,
                              const TextAt& textAt) {
        const std::size_t old = ids_.size();
        const std::size_t head = std::min({extent.head, count, old});
        const std::size_t tail = std::min({extent.tail, count - head, old - head});
        const std::size_t oldMiddle = old - head - tail;
        const std::size_t newMiddle = count - head - tail;

        // The bytes of the old middle with the separators that go with it,
        // and what replaces them.
        std::size_t from = 1;
        std::size_t to = 1;
        std::string middle;
        std::vector<std::size_t> middleEnds;
        middleEnds.reserve(newMiddle);
        const auto append = [&](std::size_t index) {
            middle += textAt(index);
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
            to = text_.size() - 1;
            for (std::size_t index = 0; index < newMiddle; ++index) {
                if (index > 0) {
                    middle += ',';
                }
                append(index);
            }
        }
        change_ = {revision_, revision_, from, text_.size() - to};
        if (text_.compare(from, to - from, middle) != 0) {
            revision_ = nextRevision();
            change_.after = revision_;
            text_.replace(from, to - from, middle);
        }

        const auto first = static_cast<std::ptrdiff_t>(head);
        ends_.erase(ends_.begin() + first, ends_.begin() + first + static_cast<std::ptrdiff_t>(oldMiddle));
        ids_.erase(ids_.begin() + first, ids_.begin() + first + static_cast<std::ptrdiff_t>(oldMiddle));
        for (auto& end : middleEnds) {
            end += from;
        }
        ends_.insert(ends_.begin() + first, middleEnds.begin(), middleEnds.end());
        std::vector<platform::Uuid> middleIDs;
        middleIDs.reserve(newMiddle);
        for (std::size_t index = head; index < head + newMiddle; ++index) {
            middleIDs.push_back(idAt(index));
        }
        ids_.insert(ids_.begin() + first, middleIDs.begin(), middleIDs.end());
        // Unsigned wrap-around adds a shrinking middle's negative length.
        const std::size_t shift = middle.size() - (to - from);
        for (std::size_t index = head + newMiddle; index < count; ++index) {
            ends_[index] += shift;
        }
        return text_;
    }

    const std::string& text() const noexcept { return text_; }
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
    std::string text_ = "[]";
    std::vector<platform::Uuid> ids_;
    // Where each element's text ends in text_.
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
