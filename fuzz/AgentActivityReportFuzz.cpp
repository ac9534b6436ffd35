// libFuzzer entry point for the reports a runner sends the bridge about its
// command's tree: any body decodes or is refused, a second copy of one the
// bridge accepts changes nothing, and every record the bridge makes of it
// reads back from its journal line as a record of the same line.
#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentJournalLines.hpp"
#include "KeysteadBridge/Activity/InjectedRunRecording.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Records/AgentActivityReport.hpp"
#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

namespace json = quorvel::platform::json;
namespace journal = quorvel::agent_journal;

// The line a journal holds of `value`, without its line feed.
std::string lineOf(const json::Json& value) {
    std::string line = journal::lineOf(value);
    line.pop_back();
    return line;
}

// The journals keep times to the second: what reads back is the record as
// its line has it, and its line is the same.
template <class Record, class Decode>
void expectReadBack(const Record& record, Decode&& decode) {
    const std::string line = lineOf(record.toJson());
    try {
        if (lineOf(decode(line).toJson()) != line) {
            std::abort();
        }
    } catch (const std::exception&) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto report = BridgeCoder::tryDecode<AgentActivityReport>(body);
    if (!report || !report->isAcceptable()) {
        return 0;
    }
    InjectedRunContext context;
    context.grantIDs = report->grantIDs;
    context.workingDirectory = "/w";
    context.sessionID = "process:1:1";
    context.recordedBy = "2:2";
    InjectedRunRecording recording(context, *report);
    const InjectedRunRecords records = recording.apply(*report);
    const InjectedRunRecords again = recording.apply(*report);
    if (again.run || !again.commands.empty() || again.network || !again.files.empty() || again.lineage) {
        std::abort();
    }

    journal::LineReading reading;
    for (const AgentCommandEvent& command : records.commands) {
        expectReadBack(command,
                       [&](std::string_view line) { return journal::decodeCommandLine(line, reading); });
    }
    for (const AgentFileActivityEvent& file : records.files) {
        expectReadBack(file, [&](std::string_view line) {
            AgentFileActivityEvent event;
            journal::decodeFileActivityLine(line, reading, event);
            return event;
        });
    }
    if (records.lineage) {
        expectReadBack(*records.lineage, journal::decodeLineageLine);
    }
    if (records.run) {
        expectReadBack(*records.run, [](std::string_view line) {
            return InjectedProcessTreeRun::fromJson(json::parse(line));
        });
    }
    if (records.network) {
        expectReadBack(*records.network, [](std::string_view line) {
            return AgentNetworkActivityRunSnapshot::fromJson(json::parse(line));
        });
    }
    return 0;
}
