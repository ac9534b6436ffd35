// libFuzzer entry point for the lines of the command journal, which the app
// reads back: every line reads as the generic decoder reads it (the direct
// reader gives the same record or leaves the line to it), and a record read
// is written as a line that reads back as a record written the same.
#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentJournalLines.hpp"
#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorvel::AgentCommandEvent;
namespace journal = quorvel::agent_journal;

std::optional<AgentCommandEvent> generic(std::string_view line) {
    try {
        return AgentCommandEvent::fromJson(quorvel::platform::json::parse(line));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<AgentCommandEvent> read(std::string_view line, journal::LineReading& reading) {
    try {
        return journal::decodeCommandLine(line, reading);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    journal::LineReading reading;
    std::vector<std::string> rejected;
    const auto records = journal::decodeLines<AgentCommandEvent>(
        text, [&](std::string_view line) { return journal::decodeCommandLine(line, reading); }, rejected);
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
        if (read(line, reading) != expected) {
            std::abort();
        }
        if (const auto direct = journal::readCommandLineDirectly(line, reading);
            direct && direct != expected) {
            std::abort();
        }
        if (!expected) {
            continue;
        }
        if (kept >= records.size() || records[kept++] != *expected) {
            std::abort();
        }
        // Written again, it is the line it reads back as.
        std::string written = journal::lineOf(expected->toJson());
        written.pop_back();
        const auto reread = read(written, reading);
        if (!reread || journal::lineOf(reread->toJson()) != written + "\n") {
            std::abort();
        }
    }
    if (kept != records.size()) {
        std::abort();
    }
    return 0;
}
