/*
 * Gives the tests files, scratch folders and child processes to work with. ClientFixture builds a
 * whole folder tree from the smaller helpers: scratchFolder makes its root, and each fixture file
 * passes through readText, replaceAll and writeText on its way there. Apart from that, run starts
 * a program and returns its output and exit status, and onPath uses it to ask whether a program is
 * installed.
 */
#pragma once

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel::mcptest {

namespace fs = std::filesystem;

// Reads bytes unchanged; a file that cannot be opened gives an empty string, not an error.
inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const fs::path& path, std::string_view text, mode_t mode = 0600) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode is set. The chmod then applies the mode whatever the umask is.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

inline std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // expanded again. `from` must not be empty: an empty needle is found at every position and the
    // loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Feeds `read` every cut of `good` and `good` with each byte flipped in
// turn: a reader of outside input must take them all without harm.
inline void sweepMutations(const std::string& good, const std::function<void(std::string_view)>& read) {
    // Length runs from 0, the empty view, up to the full text; with the flips, n bytes make 2n + 1
    // calls.
    for (std::size_t length = 0; length <= good.size(); ++length) {
        read(std::string_view(good).substr(0, length));
    }
    std::string flipped = good;
    for (std::size_t index = 0; index < good.size(); ++index) {
        // Inverting all eight bits guarantees a different byte, and restoring it afterwards keeps
        // one byte wrong at a time.
        flipped[index] = static_cast<char>(~good[index]);
        read(flipped);
        flipped[index] = good[index];
    }
}

// A fresh folder of this test's own under its temporary folder.
inline fs::path scratchFolder() {
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a mutable
    // string.
    std::string pattern = (platform::paths::temporaryDirectory() / "mcp.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // Resolves symbolic links in the temporary path, so that the result compares equal to paths
    // that were resolved elsewhere.
    return fs::canonical(pattern);
}

// The client-file fixture copied into a scratch folder, "@ROOT@" and
// "@TOOL@" replaced, and a stand-in for the installed command-line tool.
struct ClientFixture {
    // Members are initialised in declaration order and the other paths derive from root, so root
    // must stay first.
    fs::path root = scratchFolder();
    fs::path home = root / "home";
    fs::path configHome = root / "config";
    fs::path app = root / "home/work/app";
    fs::path service = root / "elsewhere/svc";
    fs::path tool = root / "prefix/bin/quorvel";

    ClientFixture() {
        const fs::path source = fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-clients";
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::string text = readText(entry.path());
            text = replaceAll(std::move(text), "@ROOT@", root.string());
            text = replaceAll(std::move(text), "@TOOL@", tool.string());
            writeText(root / fs::relative(entry.path(), source), text);
        }
        writeText(tool, "#!/bin/sh\nexit 0\n", 0755);
        writeText(root / "elsewhere/bin/quorvel", "#!/bin/sh\nexit 0\n", 0755);
    }
};

struct ProcessResult {
    // Is -1 when the pipe cannot be made or the child did not exit normally, for instance when a
    // signal ended it.
    int status = -1;
    std::string output;
};

// Runs a program with an argument vector (no shell) and collects its
// standard output; standard error goes to `errors` when given.
inline ProcessResult run(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {},
                         const std::optional<fs::path>& directory = std::nullopt) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (directory && ::chdir(directory->c_str()) != 0) {
            ::_exit(126);
        }
        // putenv keeps the pointer instead of copying, which works because the strings live until
        // exec replaces the process.
        for (const std::string& variable : environment) {
            ::putenv(const_cast<char*>(variable.c_str()));
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        // execvp needs the closing null, and finds a bare program name through PATH. If it returns
        // at all it has failed, and the child leaves with 127.
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ProcessResult result;
    std::array<char, 4096> buffer{};
    ssize_t count = 0;
    // Output is drained before waiting: a child blocked on a full pipe would never exit if waitpid
    // came first.
    while ((count = ::read(pipeFds[0], buffer.data(), buffer.size())) > 0) {
        result.output.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool onPath(const std::string& program) {
    // The name travels as the argument after the script, which sh binds to $0, so it is not parsed
    // as shell text.
    return run({"sh", "-c", "command -v \"$0\" >/dev/null", program}).status == 0;
}

} // namespace quorvel::mcptest
