/*
 * Helpers for the tests that start the `quorvel` binary: whole files read and written, and one
 * launcher with an environment of its own.
 */
#pragma once

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvel::cli::mcptest {

// A file that cannot be opened reads as an empty string. Binary mode keeps line endings as they
// are for exact comparisons.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The unnamed stream closes at the end of its statement, so the text is written out before a tool
// is started.
inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// `quorvel` of this build run in `directory` as a person runs it whose home
// folder is `home`.
inline platform::ProcessResult runTool(const std::filesystem::path& home,
                                       const std::filesystem::path& directory,
                                       std::vector<std::string> arguments) {
    std::error_code error;
    const auto done = platform::runProcess(
        {.executable = std::filesystem::path(QUORVEL_BINARY_DIR) / "Tools/quorvel/quorvel",
         .arguments = std::move(arguments),
         .environment = std::vector<std::string>{"HOME=" + home.string(),
                                                 "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                                 "PATH=" + std::string(std::getenv("PATH"))},
         .workingDirectory = directory},
        {}, error);
    // A failed start is recorded without ending the test; the caller goes on with a default
    // result.
    EXPECT_TRUE(done) << error.message();
    return done.value_or(platform::ProcessResult{});
}

} // namespace quorvel::cli::mcptest
