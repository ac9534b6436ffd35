// libFuzzer entry point for Workspaces/known_roots.json: any bytes load as
// a list of roots each already in its normal form, or fail with the store's
// own error, and the roots loaded are saved and loaded again unchanged.
#include "KeysteadData/Workspaces/WorkspaceKnownRootsStore.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvel::WorkspaceKnownRootsStore;
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("known-roots-fuzz-" + std::to_string(::getpid()));
    static WorkspaceKnownRootsStore store(folder);
    std::filesystem::create_directories(store.fileURL().parent_path());
    {
        std::ofstream out(store.fileURL(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<std::string> roots;
    try {
        roots = store.load();
    } catch (const quorvel::WorkspaceKnownRootsStoreError&) {
        return 0;
    }
    if (WorkspaceKnownRootsStore::normalizedRoots(roots) != roots) {
        std::abort();
    }
    store.save(roots);
    if (store.load() != roots) {
        std::abort();
    }
    return 0;
}
