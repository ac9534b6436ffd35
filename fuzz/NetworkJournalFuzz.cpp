// libFuzzer entry point for the lines of the network journals (the history
// and the active runs), which the app reads back: a line decodes into a
// run's network picture or is rejected with a decoding error, and a picture
// read is written as a line that reads back as a picture written the same.
#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"
#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvel::AgentNetworkActivityRunSnapshot;
    namespace json = quorvel::platform::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> rejected;
    const auto pictures = quorvel::agent_journal::decodeLines<AgentNetworkActivityRunSnapshot>(
        text,
        [](std::string_view line) { return AgentNetworkActivityRunSnapshot::fromJson(json::parse(line)); },
        rejected);
    for (const AgentNetworkActivityRunSnapshot& picture : pictures) {
        const std::string line = quorvel::agent_journal::lineOf(picture.toJson());
        try {
            // Written again, it is the line it reads back as.
            if (quorvel::agent_journal::lineOf(
                    AgentNetworkActivityRunSnapshot::fromJson(json::parse(line)).toJson()) != line) {
                std::abort();
            }
        } catch (const std::exception&) {
            std::abort();
        }
    }
    return 0;
}
