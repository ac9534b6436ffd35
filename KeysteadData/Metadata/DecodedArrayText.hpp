#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The SHA-256 of an element's text.
std::array<std::uint8_t, 32> elementTextDigest(std::string_view part);

// What one stored array's last text held, by a digest of each element's
// text. Another writer's change of a long array rewrites it whole but
// changes few of its elements, so the next read decodes only the elements
// whose text the last one did not hold and copies the others from the list
// that read gave, which its caller keeps anyway: this keeps neither the
// text nor a list of its own, only a SHA-256 of each element's text (equal
// digests stand for equal texts) and its place. Equal texts decode to equal
// elements, so that gives what a decoding of the whole text gives. Not
// thread-safe: its owner serialises the calls.
template <class Element>
class DecodedArrayText {
public:
    using Digest = std::array<std::uint8_t, 32>;

    // The elements of `text`, each new one by `decodeElement(elementText)`,
    // the others copied from `last`: the list the call before returned, as
    // it returned it, or nullptr where the caller no longer has that list
    // (then every element is decoded). When the text's shape is not plainly
    // an array's or an element fails, the whole text goes to
    // `decodeWhole(text)` instead, so its errors are the ones a decoding of
    // the whole text meets. Afterwards this knows the elements of `text`, or
    // nothing when the decoding failed or was the whole text's.
    template <class DecodeWhole, class DecodeElement>
    std::vector<Element> decode(const platform::SecretBytes& text, const std::vector<Element>* last,
                                const DecodeWhole& decodeWhole, const DecodeElement& decodeElement) {
        const auto parts = jsonArrayElementTexts(text.view());
        if (!parts) {
            return decodeWholly(text, decodeWhole);
        }
        if (last != nullptr && last->size() != lastSize_) {
            last = nullptr;
        }
        std::vector<Element> elements;
        elements.reserve(parts->size());
        std::unordered_map<Digest, std::size_t, DigestHash> byDigest;
        byDigest.reserve(parts->size());
        try {
            for (const auto part : *parts) {
                const auto digest = elementTextDigest(part);
                const auto [found, first] = byDigest.try_emplace(digest, elements.size());
                if (!first) {
                    elements.push_back(elements[found->second]);
                } else if (const auto before = last != nullptr ? byDigest_.find(digest) : byDigest_.end();
                           before != byDigest_.end()) {
                    elements.push_back((*last)[before->second]);
                } else {
                    elements.push_back(decodeElement(part));
                }
            }
        } catch (...) {
            return decodeWholly(text, decodeWhole);
        }
        byDigest_ = std::move(byDigest);
        lastSize_ = elements.size();
        return elements;
    }

private:
    struct DigestHash {
        std::size_t operator()(const Digest& digest) const noexcept {
            std::size_t value = 0;
            std::memcpy(&value, digest.data(), sizeof value);
            return value;
        }
    };

    template <class DecodeWhole>
    std::vector<Element> decodeWholly(const platform::SecretBytes& text, const DecodeWhole& decodeWhole) {
        byDigest_.clear();
        lastSize_ = 0;
        return decodeWhole(text);
    }

    // Each element text's first place in the list the last call returned.
    std::unordered_map<Digest, std::size_t, DigestHash> byDigest_;
    std::size_t lastSize_ = 0;
};

} // namespace quorvel
