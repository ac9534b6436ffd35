// libFuzzer entry point for ~/.quorvel/workspace-environments.json: any bytes
// load as the selections or fail with the store's own error; a store that
// loads keeps every other workspace's selection through a change, and one
// that does not is never overwritten.
#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentSelectionSnapshot.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Selection = quorvel::WorkspaceEnvironmentSelectionSnapshot;
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("environment-selection-fuzz-" + std::to_string(::getpid()));
    static const std::filesystem::path file = folder / "workspace-environments.json";
    // A workspace of its own, whose key no input can name before it is made.
    static const std::filesystem::path workspace = folder / "workspace";
    std::filesystem::create_directories(workspace);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    Selection::State before;
    try {
        before = Selection::loadState(file);
    } catch (const Selection::SelectionStoreError&) {
        try {
            Selection::setActiveEnvironment("dev", workspace, file);
        } catch (const Selection::SelectionStoreError&) {
        } catch (const std::system_error&) {
        }
        std::ifstream in(file, std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(in), {}) != bytes) {
            std::abort();
        }
        return 0;
    } catch (const std::system_error&) {
        return 0;
    }
    const std::string key = Selection::workspaceKey(workspace);
    Selection::setActiveEnvironment("dev", workspace, file);
    Selection::State after = Selection::loadState(file);
    if (after.activeEnvironmentByWorkspace[key] != "dev") {
        std::abort();
    }
    before.activeEnvironmentByWorkspace[key] = "dev";
    if (after != before) {
        std::abort();
    }
    Selection::setActiveEnvironment(std::nullopt, workspace, file);
    before.activeEnvironmentByWorkspace.erase(key);
    if (Selection::loadState(file) != before) {
        std::abort();
    }
    return 0;
}
