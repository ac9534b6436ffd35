// libFuzzer entry point for the MCP proxy children's registry file: any
// bytes read as its records or as none, and a change of another child
// keeps every record it read; written once, the records read back the same
// for good.
#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace Registry = quorvel::MCPProxyChildRegistry;

bool sameButTheDate(const Registry::Record& a, const Registry::Record& b) {
    // The date is kept as a number of seconds, which holds an instant to
    // within a microsecond.
    const auto apart =
        a.recordedAt > b.recordedAt ? a.recordedAt - b.recordedAt : b.recordedAt - a.recordedAt;
    return a.grantID == b.grantID && a.processGroupID == b.processGroupID &&
           a.childProcessID == b.childProcessID && a.proxyProcessID == b.proxyProcessID &&
           apart <= std::chrono::microseconds(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                              ("mcp-proxy-children-fuzz-" + std::to_string(::getpid())) /
                                              std::string(Registry::fileName);
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::vector<Registry::Record> read = Registry::records(file);
    // A grant no record names: the change rewrites the file and drops nothing.
    std::set<quorvel::platform::Uuid> absent{quorvel::platform::Uuid::random()};
    Registry::removeRecords(absent, file);
    const std::vector<Registry::Record> kept = Registry::records(file);
    if (kept.size() != read.size()) {
        std::abort();
    }
    for (std::size_t index = 0; index < read.size(); ++index) {
        if (!sameButTheDate(read[index], kept[index])) {
            std::abort();
        }
    }
    Registry::removeRecords(absent, file);
    if (Registry::records(file) != kept) {
        std::abort();
    }
    return 0;
}
