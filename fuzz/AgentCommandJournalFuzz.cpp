// libFuzzer entry point for the lines of the command journal, which the app
// reads back: every line reads as the generic decoder reads it (the direct
// reader gives the same record or leaves the line to it), and a record read
// is written as a line that reads back as a record written the same.
#include "JournalLineChecks.hpp"

#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvel::AgentCommandEvent;
    namespace journal = quorvel::agent_journal;
    journal::LineReading reading;
    quorvel::fuzzing::checkJournalLines<AgentCommandEvent>(
        std::string_view(reinterpret_cast<const char*>(data), size),
        [&](std::string_view line) { return journal::decodeCommandLine(line, reading); },
        [&](std::string_view line) { return journal::readCommandLineDirectly(line, reading); },
        [](const AgentCommandEvent&) {});
    return 0;
}
