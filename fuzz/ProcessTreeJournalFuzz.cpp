// libFuzzer entry point for the lines of the process-tree journal, which
// the app reads back: a line decodes into a run or is rejected with a
// decoding error, and a run read is written as a line that reads back as
// a run written the same.
#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"
#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvel::InjectedProcessTreeRun;
    namespace json = quorvel::platform::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> rejected;
    const auto runs = quorvel::agent_journal::decodeLines<InjectedProcessTreeRun>(
        text, [](std::string_view line) { return InjectedProcessTreeRun::fromJson(json::parse(line)); },
        rejected);
    for (const InjectedProcessTreeRun& run : runs) {
        const std::string line = quorvel::agent_journal::lineOf(run.toJson());
        try {
            // Written again, it is the line it reads back as.
            if (quorvel::agent_journal::lineOf(
                    InjectedProcessTreeRun::fromJson(json::parse(line)).toJson()) != line) {
                std::abort();
            }
        } catch (const std::exception&) {
            std::abort();
        }
    }
    return 0;
}
