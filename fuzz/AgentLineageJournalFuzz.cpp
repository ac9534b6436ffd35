// libFuzzer entry point for the lines of the lineage journal, which the app
// reads back: every line reads as the generic decoder reads it (the direct
// reader gives the same record or leaves the line to it), and a record read
// is written as a line that reads back as a record written the same.
#include "JournalLineChecks.hpp"

#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvel::AgentLineageRecord;
    namespace journal = quorvel::agent_journal;
    quorvel::fuzzing::checkJournalLines<AgentLineageRecord>(
        std::string_view(reinterpret_cast<const char*>(data), size),
        [](std::string_view line) { return journal::decodeLineageLine(line); },
        [](std::string_view line) { return journal::readLineageLineDirectly(line); },
        [](const AgentLineageRecord&) {});
    return 0;
}
