#pragma once

// The files an import test lays out and reads back, in folders of the run's
// own home.

#include "Platform/Files/FileIO.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace quorvel::cli::import_test_files {

inline std::filesystem::path freshFolder(const std::string& name) {
    const auto folder = std::filesystem::path(std::getenv("HOME")) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& path) {
    std::error_code error;
    return platform::files::readTextFile(path, error).value_or("");
}

} // namespace quorvel::cli::import_test_files
