// libFuzzer entry point for what other processes write about themselves and
// what an install writes about its executables: /proc stat lines, argument
// and environment records, status files, session scopes and code identity
// manifests must each be read or refused cleanly.
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "Platform/CodeSigning/CodeIdentityManifest.hpp"
#include "Platform/CodeSigning/CodeRequirement.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/ProcessInfo/ProcFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace platform = quorvel::platform;
    namespace procfs = platform::procfs;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto stat = procfs::parseStat(text)) {
        if (stat->pid < 0 || stat->parent < 0) {
            std::abort();
        }
    }
    (void)procfs::parseArguments(text, size % 2 == 0);
    (void)procfs::parseEnvironment(text, size % 2 == 1);
    (void)procfs::parseTracerPid(text);
    (void)procfs::parseBootTime(text);
    (void)platform::CodeRequirement::parse(text);

    if (const auto components = quorvel::TerminalSessionScope::components(text)) {
        if (components->terminalIdentifier.empty()) {
            std::abort();
        }
    }
    if (const auto pid = quorvel::TerminalSessionScope::agentProcessID(text); pid && *pid < 2) {
        std::abort();
    }

    if (const auto value = platform::json::tryParse(text)) {
        try {
            const auto manifest = platform::CodeIdentityManifest::fromJson(*value);
            if (platform::CodeIdentityManifest::fromJson(manifest.toJson()) != manifest) {
                std::abort();
            }
        } catch (const platform::json::JsonError&) {
        }
    }
    return 0;
}
