#pragma once

#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace quorvel::testing {

// A fresh folder of its own in the test run's temporary folder.
inline std::filesystem::path freshWorkspaceFolder(std::string_view name) {
    static std::atomic<int> counter{0};
    const auto folder =
        std::filesystem::canonical(platform::paths::temporaryDirectory()) /
        ("quorvel-workspace-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)) /
        std::string(name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline void writeText(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A /bin/sh program only its owner may run.
inline std::filesystem::path writeProgram(const std::filesystem::path& file, std::string_view body) {
    writeText(file, "#!/bin/sh\n" + std::string(body));
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A version-4 id told apart by its last byte, for items of a test's index.
inline platform::Uuid itemNumbered(int n) {
    platform::Uuid id;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    id.bytes[6] = 0x40;
    return id;
}

} // namespace quorvel::testing
