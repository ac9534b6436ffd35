#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentLineageStore.hpp"
#include "KeysteadWire/Coding/PlainScanner.hpp"
#include "Platform/Text/SharedText.hpp"

#include <optional>
#include <string_view>

// The agent journals' lines read straight into their records: through the
// generic decoder's value tree a refresh's hundred thousand lines cost
// several times their text. A line the direct reader cannot vouch it reads
// exactly as the generic decoder would (a key given twice, a number of an
// unexpected form, a null where a text belongs, text that is not UTF-8...)
// goes to the generic decoder, so what a line decodes to, and which lines
// are rejected, stay the generic decoder's.
namespace quorvel::agent_journal {

// What one thread keeps from one line of a journal to the next: the pool
// its records' texts come from, and the scanner with its storage for
// escaped texts (every "/" of a path is escaped).
struct LineReading {
    platform::TextPool pool;
    plain::Scanner scanner{std::string_view()};
};

// The direct readers alone: no record for a line they give up. The texts
// of the record are the reading's pool's.
// Test hook: a test holds the direct reader to the JSON one line by line.
std::optional<AgentFileActivityEvent> readFileActivityLineDirectly(std::string_view line,
                                                                   LineReading& reading);
// Test hook: as readFileActivityLineDirectly.
std::optional<AgentCommandEvent> readCommandLineDirectly(std::string_view line, LineReading& reading);
std::optional<AgentLineageRecord> readLineageLineDirectly(std::string_view line);

// The record of one line, its texts the reading's pool's; throws as the
// generic decoder does for a line it refuses. A file activity line is read
// into `event`, a new event: a journal's hundred thousand events are read
// straight into their list's places.
void decodeFileActivityLine(std::string_view line, LineReading& reading, AgentFileActivityEvent& event);
AgentCommandEvent decodeCommandLine(std::string_view line, LineReading& reading);
AgentLineageRecord decodeLineageLine(std::string_view line);

} // namespace quorvel::agent_journal
