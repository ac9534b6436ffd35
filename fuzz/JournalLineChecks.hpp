#pragma once

// The checks the activity journals' fuzzers share: any bytes, read as a
// journal's lines, read line by line as the generic JSON decoder reads
// them (the direct reader gives the same record or leaves the line to it),
// the journal's reader keeps exactly the lines that read, and a record read
// is written as a line that reads back as a record written the same. A
// failed check aborts, which the fuzzer reports.
#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentJournalLines.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::fuzzing {

// `decode` reads one line or throws; `direct` reads it the direct way or
// gives none; `alsoCheck` checks more of each record that reads.
template <class Record, class Decode, class Direct, class AlsoCheck>
void checkJournalLines(std::string_view text, const Decode& decode, const Direct& direct,
                       const AlsoCheck& alsoCheck) {
    namespace journal = agent_journal;
    const auto read = [&](std::string_view line) -> std::optional<Record> {
        try {
            return decode(line);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const auto generic = [](std::string_view line) -> std::optional<Record> {
        try {
            return Record::fromJson(platform::json::parse(line));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    std::vector<std::string> rejected;
    const auto records = journal::decodeLines<Record>(text, decode, rejected);
    std::size_t kept = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t end = std::min(text.find('\n', offset), text.size());
        const std::string_view line = text.substr(offset, end - offset);
        offset = end + 1;
        if (line.empty()) {
            continue;
        }
        const auto expected = generic(line);
        if (read(line) != expected) {
            std::abort();
        }
        if (const auto directly = direct(line); directly && directly != expected) {
            std::abort();
        }
        if (!expected) {
            continue;
        }
        alsoCheck(*expected);
        if (kept >= records.size() || records[kept++] != *expected) {
            std::abort();
        }
        // Written again, it is the line it reads back as.
        std::string written = journal::lineOf(expected->toJson());
        written.pop_back();
        const auto reread = read(written);
        if (!reread || journal::lineOf(reread->toJson()) != written + "\n") {
            std::abort();
        }
    }
    if (kept != records.size()) {
        std::abort();
    }
}

} // namespace quorvel::fuzzing
