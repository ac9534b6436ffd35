#pragma once

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

// The compact JSON text of an array of records that change a few at a time.
// Each record's text is kept beside a copy of the record it was made from and
// made again only when that record changed, so writing a long list after one
// change costs one record's encoding and a copy of the rest. The text is
// exactly platform::json::dump of the array of the records' JSON values.
// Not thread-safe: its owner serialises the calls.
template <class Record>
class RecordArrayText {
public:
    template <class IdOf, class ToJson>
    std::string text(const std::vector<Record>& records, const IdOf& idOf, const ToJson& toJson) {
        ++generation_;
        std::string out = "[";
        for (std::size_t index = 0; index < records.size(); ++index) {
            const auto& record = records[index];
            auto& entry = entries_[idOf(record)];
            if (!entry.record || !(*entry.record == record)) {
                entry.record = record;
                entry.text = platform::json::dump(toJson(record));
            }
            entry.generation = generation_;
            if (index > 0) {
                out += ',';
            }
            out += entry.text;
        }
        out += ']';
        // Records no longer listed are not kept.
        std::erase_if(entries_, [this](const auto& entry) { return entry.second.generation != generation_; });
        return out;
    }

private:
    struct Entry {
        std::optional<Record> record;
        std::string text;
        std::uint64_t generation = 0;
    };

    std::unordered_map<platform::Uuid, Entry> entries_;
    std::uint64_t generation_ = 0;
};

} // namespace quorvel
