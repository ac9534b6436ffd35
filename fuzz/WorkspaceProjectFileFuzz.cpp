// libFuzzer entry point for a project's .quorvel/workspace.json, which comes
// from whoever wrote the repository: any bytes decode or are refused, read
// from a project folder they are the bytes written there, and setting the
// guard's auto-tabs keeps everything else of a file that decodes.
#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// A project folder of this process's own, made once.
const std::filesystem::path& project() {
    static const std::filesystem::path folder = [] {
        auto made = std::filesystem::temp_directory_path() / ("workspace-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made / ".quorvel");
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvel::WorkspaceConfigFile;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = WorkspaceConfigFile::decode(text);
    if (decoded) {
        (void)decoded->isValid();
        (void)decoded->autoGuardEnabled();
        for (const std::string& file : decoded->managedEnvFiles) {
            (void)WorkspaceConfigFile::isUsableManagedEnvFile(file);
        }
    }
    const std::filesystem::path file = quorvel::workspaceConfigPath(project());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::error_code error;
    const auto read = quorvel::readWorkspaceConfigBytes(project(), error);
    if (size <= WorkspaceConfigFile::sizeLimit ? read != std::optional<std::string>(std::string(text))
                                               : read.has_value()) {
        std::abort();
    }
    if (!decoded) {
        return 0;
    }
    for (const bool enabled : {false, true}) {
        try {
            quorvel::setWorkspaceAutoGuard(enabled, project());
        } catch (const std::system_error&) {
            continue;
        }
        const auto rewritten = quorvel::readWorkspaceConfigBytes(project(), error);
        auto expected = *decoded;
        expected.guardSettings = WorkspaceConfigFile::GuardSettings{enabled};
        if (!rewritten || WorkspaceConfigFile::decode(*rewritten) != expected) {
            std::abort();
        }
    }
    return 0;
}
