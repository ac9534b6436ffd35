#pragma once

#include "Platform/Files/JsonFwd.hpp"
#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quorvel::platform {

// A process table played back from a recording, for testing rules over
// process facts without the live machine. Immutable once built, so safe on
// any thread.
//
// JSON form (every key but "pid" optional; unknown keys are ignored, so a
// recording can carry other layers' facts beside these):
//   {"processes": [{"pid": 812, "parent": 640, "session": 640,
//                   "executable": "/usr/bin/python3.11",
//                   "recordedExecutable": "/usr/bin/python3",
//                   "arguments": ["python3", "agent.py"],
//                   "environment": {"QUORVEL_ROLE": "bridge"},
//                   "startTime": 1797518421, "terminal": "pts/3",
//                   "workingDirectory": "/home/ada/project",
//                   "image": 1, "tracer": 0}],
//    "files": [{"path": "/usr/bin/python3.11", "device": 2049,
//               "inode": 131, "links": 1}],
//    "resolvedPaths": {"/usr/bin/python3": "/usr/bin/python3.11"}}
class RecordedProcessTable final : public ProcessTable {
public:
    struct Process {
        ProcessID pid = 0;
        std::optional<ProcessID> parent{};
        std::optional<ProcessID> session{};
        std::optional<std::string> executablePath{};
        ProcessArguments arguments{};
        std::optional<ProcessEnvironment> environment{};
        std::optional<std::uint64_t> startTime{};
        std::optional<std::string> controllingTerminal{};
        std::optional<std::string> workingDirectory{};
        // Stands for where exec() placed the program: a process recorded
        // with it has an image (ProcessTable::image), whose file is its
        // executable's recorded identity, or its path when none is
        // recorded; a new value is a new exec() of the same file.
        std::optional<std::uint64_t> image{};
        ProcessID tracer = 0;
    };

    RecordedProcessTable() = default;

    void add(Process process);
    void remove(ProcessID pid);
    void addFile(std::string path, RegularFileIdentity identity);
    void addResolvedPath(std::string path, std::string resolved);

    // Throws json::JsonError for a recording that does not read.
    static RecordedProcessTable fromJson(const json::Json& value);
    static RecordedProcessTable load(const std::filesystem::path& path);

    std::optional<std::string> executablePath(ProcessID pid) const override;
    ProcessArguments arguments(ProcessID pid) const override;
    std::optional<ProcessEnvironment> environment(ProcessID pid) const override;
    std::optional<ProcessID> parentProcessID(ProcessID pid) const override;
    std::optional<ProcessID> sessionID(ProcessID pid) const override;
    std::optional<std::string> controllingTerminal(ProcessID pid) const override;
    std::optional<std::uint64_t> startTime(ProcessID pid) const override;
    std::optional<std::string> workingDirectory(ProcessID pid) const override;
    bool exists(ProcessID pid) const override;
    std::optional<RegularFileIdentity> regularFileIdentity(const std::string& path) const override;
    std::optional<std::string> resolvedPath(const std::string& path) const override;
    std::optional<ProcessImage> image(ProcessID pid) const override;
    std::optional<std::uint64_t> imageStartTime(const ProcessImage& image) const override;
    std::optional<ProcessID> tracer(ProcessID pid) const override;

private:
    const Process* find(ProcessID pid) const;

    std::map<ProcessID, Process> processes_;
    std::map<std::string, RegularFileIdentity, std::less<>> files_;
    std::map<std::string, std::string, std::less<>> resolvedPaths_;
};

} // namespace quorvel::platform
