#pragma once

#include "QuorvelNativeHostCore/HostJson.hpp"

#include <optional>
#include <string_view>

namespace quorvel::testing {

// Whether what `inPlace` reads of `text` is what `fromDocument` reads of the
// parser's document of it: the same record, or a refusal from both.
template <class Record, class InPlace, class FromDocument>
bool readsAsParsed(std::string_view text, InPlace inPlace, FromDocument fromDocument) {
    std::optional<Record> parsed;
    try {
        parsed = fromDocument(HostJson::parse(text));
    } catch (const HostJsonError&) {
    }
    try {
        const Record read = inPlace(text);
        return parsed && read == *parsed;
    } catch (const HostJsonError&) {
        return !parsed;
    }
}

} // namespace quorvel::testing
