#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel {

// The texts of the elements of the JSON array `text`, without the blanks
// around them; none when the text is not an array or its shape is anything
// this cheap walk does not tell for certain (then the caller decodes the
// whole text and meets its errors there). The elements' own texts are not
// checked: their decoding does that.
std::optional<std::vector<std::string_view>> jsonArrayElementTexts(std::string_view text);

// The elements decoded from the last text of one stored array, by the text
// of each element. Another writer's change of a long array rewrites it whole
// but changes few of its elements, so the next read decodes only the
// elements whose text it has not met in the last one and takes the others
// from here. Equal texts decode to equal elements, so that gives what a
// decoding of the whole text gives. Not thread-safe: its owner serialises
// the calls.
template <class Element>
class DecodedArrayText {
public:
    // The elements of `text`, each new one by `decodeElement(elementText)`.
    // When the text's shape is not plainly an array's or an element fails,
    // the whole text goes to `decodeWhole(text)` instead, so its errors are
    // the ones a decoding of the whole text meets. Afterwards this holds the
    // elements of `text`, or nothing when the decoding failed. The list
    // stays this object's until the next call.
    template <class DecodeWhole, class DecodeElement>
    const std::vector<Element>& decode(const platform::SecretBytes& text, const DecodeWhole& decodeWhole,
                                       const DecodeElement& decodeElement) {
        const auto parts = jsonArrayElementTexts(text.view());
        if (!parts) {
            return decodeWholly(text, decodeWhole);
        }
        // The spans of the elements, in a copy this object keeps.
        platform::SecretBytes kept(text);
        const auto* base = text.view().data();
        std::vector<Element> elements;
        elements.reserve(parts->size());
        std::unordered_map<std::string_view, std::size_t> byText;
        byText.reserve(parts->size());
        try {
            for (const auto part : *parts) {
                const std::string_view own(kept.view().data() + (part.data() - base), part.size());
                const auto [found, first] = byText.try_emplace(own, elements.size());
                if (!first) {
                    elements.push_back(elements[found->second]);
                } else if (const auto before = byText_.find(own); before != byText_.end()) {
                    // Each text is looked up here once, so the element can
                    // move.
                    elements.push_back(std::move(elements_[before->second]));
                } else {
                    elements.push_back(decodeElement(own));
                }
            }
        } catch (...) {
            return decodeWholly(text, decodeWhole);
        }
        text_ = std::move(kept);
        elements_ = std::move(elements);
        byText_ = std::move(byText);
        return elements_;
    }

private:
    template <class DecodeWhole>
    const std::vector<Element>& decodeWholly(const platform::SecretBytes& text,
                                             const DecodeWhole& decodeWhole) {
        // Some elements may have moved out already; nothing held stays.
        byText_.clear();
        elements_.clear();
        text_.clear();
        elements_ = decodeWhole(text);
        return elements_;
    }

    platform::SecretBytes text_;
    std::vector<Element> elements_;
    // Into `text_`; each element's first place.
    std::unordered_map<std::string_view, std::size_t> byText_;
};

} // namespace quorvel
