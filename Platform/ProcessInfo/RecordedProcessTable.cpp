/*
 * Answers the process table's questions from a record held in memory. The table is filled from
 * JSON through fromJson or load, or entry by entry through the add methods, and a later entry
 * replaces an earlier one with the same key. Queries about a process go through find, so an
 * identifier that is not in the table gives an absent or empty answer. Facts missing from a
 * process's record mostly read the same way, so a record needs to name only what matters to it.
 */
#include "Platform/ProcessInfo/RecordedProcessTable.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

#include <functional>
#include <limits>
#include <system_error>

namespace quorvel::platform {

namespace {

// Reads 64 bits first, so that a number too large for ProcessID is refused and not wrapped:
// 4294967297 would otherwise become 1 and name another process. Negative values within the range
// are let through.
ProcessID requireProcessID(const json::Json& object, std::string_view key) {
    const std::int64_t value = json::requireInt64(object, key);
    if (value < std::numeric_limits<ProcessID>::min() || value > std::numeric_limits<ProcessID>::max()) {
        throw json::JsonError(std::string(key), "out of range");
    }
    return static_cast<ProcessID>(value);
}

// Only an absent key gives none; a value that is present but out of range still throws, so a
// mistake in the record does not pass for an unknown fact.
std::optional<ProcessID> optionalProcessID(const json::Json& object, std::string_view key) {
    if (json::isAbsent(object, key)) {
        return std::nullopt;
    }
    return requireProcessID(object, key);
}

RecordedProcessTable::Process readProcess(const json::Json& value) {
    json::requireObject(value, "process");
    RecordedProcessTable::Process process;
    process.pid = requireProcessID(value, "pid");
    process.parent = optionalProcessID(value, "parent");
    process.session = optionalProcessID(value, "session");
    process.executablePath = json::optionalString(value, "executable");
    process.arguments.recordedExecutablePath = json::optionalString(value, "recordedExecutable");
    process.arguments.arguments =
        json::optionalStringArray(value, "arguments").value_or(std::vector<std::string>{});
    // Without this member the environment stays none, which reads as unreadable; an empty object
    // gives an empty map, a known environment with no variables.
    if (const json::Json* environment = json::optionalObjectMember(value, "environment")) {
        ProcessEnvironment variables;
        for (const auto& [name, variable] : environment->items()) {
            variables.emplace(name, json::asString(variable, "environment." + name));
        }
        process.environment = std::move(variables);
    }
    process.startTime = json::optionalUInt64(value, "startTime");
    process.controllingTerminal = json::optionalString(value, "terminal");
    process.workingDirectory = json::optionalString(value, "workingDirectory");
    process.image = json::optionalUInt64(value, "image");
    // A record that names no tracer means untraced (0), not unknown: readers take none for traced,
    // so leaving it none would make every plain record look traced.
    process.tracer = optionalProcessID(value, "tracer").value_or(0);
    return process;
}

} // namespace

void RecordedProcessTable::add(Process process) {
    // The key is copied out first, so it does not rest on an object that is being moved from.
    const ProcessID pid = process.pid;
    processes_.insert_or_assign(pid, std::move(process));
}

void RecordedProcessTable::remove(ProcessID pid) {
    processes_.erase(pid);
}

void RecordedProcessTable::addFile(std::string path, RegularFileIdentity identity) {
    files_.insert_or_assign(std::move(path), identity);
}

void RecordedProcessTable::addResolvedPath(std::string path, std::string resolved) {
    resolvedPaths_.insert_or_assign(std::move(path), std::move(resolved));
}

// Each section may be left out and then adds nothing. An entry that throws ends the whole load, so
// the caller never gets a half-filled table.
RecordedProcessTable RecordedProcessTable::fromJson(const json::Json& value) {
    json::requireObject(value, "process table");
    RecordedProcessTable table;
    if (const json::Json* processes = json::optionalArray(value, "processes")) {
        for (const json::Json& process : *processes) {
            table.add(readProcess(process));
        }
    }
    if (const json::Json* files = json::optionalArray(value, "files")) {
        for (const json::Json& file : *files) {
            json::requireObject(file, "file");
            table.addFile(json::requireString(file, "path"),
                          {json::requireUInt64(file, "device"), json::requireUInt64(file, "inode"),
                           json::requireUInt64(file, "links")});
        }
    }
    if (const json::Json* resolved = json::optionalObjectMember(value, "resolvedPaths")) {
        for (const auto& [path, target] : resolved->items()) {
            const std::string key(path);
            table.addResolvedPath(key, json::asString(target, "resolvedPaths." + key));
        }
    }
    return table;
}

// A file that cannot be read throws system_error with its path; an identifier out of range throws
// the JsonError of fromJson, so a caller can tell the two apart.
RecordedProcessTable RecordedProcessTable::load(const std::filesystem::path& path) {
    std::error_code error;
    const auto text = files::readTextFile(path, error);
    if (!text) {
        throw std::system_error(error, path.string());
    }
    return fromJson(json::parse(*text));
}

// The pointer leads into the table itself, so it must not be kept across a change to the table.
const RecordedProcessTable::Process* RecordedProcessTable::find(ProcessID pid) const {
    const auto found = processes_.find(pid);
    return found == processes_.end() ? nullptr : &found->second;
}

// None stands both for an unknown process and for one recorded without a path; exists tells them
// apart.
std::optional<std::string> RecordedProcessTable::executablePath(ProcessID pid) const {
    const Process* process = find(pid);
    return process ? process->executablePath : std::nullopt;
}

ProcessArguments RecordedProcessTable::arguments(ProcessID pid) const {
    const Process* process = find(pid);
    return process ? process->arguments : ProcessArguments{};
}

std::optional<ProcessEnvironment> RecordedProcessTable::environment(ProcessID pid) const {
    const Process* process = find(pid);
    return process ? process->environment : std::nullopt;
}

std::optional<ProcessID> RecordedProcessTable::parentProcessID(ProcessID pid) const {
    const Process* process = find(pid);
    return process ? process->parent : std::nullopt;
}

std::optional<ProcessID> RecordedProcessTable::sessionID(ProcessID pid) const {
    const Process* process = find(pid);
    return process ? process->session : std::nullopt;
}

std::optional<std::string> RecordedProcessTable::controllingTerminal(ProcessID pid) const {
    const Process* process = find(pid);
    return process ? process->controllingTerminal : std::nullopt;
}

std::optional<std::uint64_t> RecordedProcessTable::startTime(ProcessID pid) const {
    const Process* process = find(pid);
    return process ? process->startTime : std::nullopt;
}

std::optional<std::string> RecordedProcessTable::workingDirectory(ProcessID pid) const {
    const Process* process = find(pid);
    return process ? process->workingDirectory : std::nullopt;
}

bool RecordedProcessTable::exists(ProcessID pid) const {
    return find(pid) != nullptr;
}

std::optional<RegularFileIdentity> RecordedProcessTable::regularFileIdentity(const std::string& path) const {
    const auto found = files_.find(path);
    return found == files_.end() ? std::nullopt : std::optional(found->second);
}

// A recorded link wins over a file entry with the same path. A path found in neither counts as not
// existing.
std::optional<std::string> RecordedProcessTable::resolvedPath(const std::string& path) const {
    if (const auto found = resolvedPaths_.find(path); found != resolvedPaths_.end()) {
        return found->second;
    }
    // A recorded file with no link on its way resolves to itself.
    return files_.contains(path) ? std::optional(path) : std::nullopt;
}

// The recorded image number stands in for the memory layout: records that differ only in it, say 1
// and then 2, give unequal images, which plays an exec() of the same file. Without that number, a
// path or a start time there is no image; a missing parent becomes 0.
std::optional<ProcessImage> RecordedProcessTable::image(ProcessID pid) const {
    const Process* process = find(pid);
    if (!process || !process->image || !process->executablePath || !process->startTime) {
        return std::nullopt;
    }
    ProcessImage image;
    image.parent = process->parent.value_or(0);
    image.start = *process->startTime;
    image.layout[0] = *process->image;
    if (const auto file = regularFileIdentity(*process->executablePath)) {
        image.executable[0] = static_cast<std::int64_t>(file->device);
        image.executable[1] = static_cast<std::int64_t>(file->inode);
    } else {
        // With no file entry the path's hash takes the inode's place, so a changed path still
        // normally changes the image. std::hash is only sure to repeat within one run of the
        // program, so such an image must not be stored and compared in a later run.
        image.executable[1] = static_cast<std::int64_t>(std::hash<std::string>{}(*process->executablePath));
    }
    return image;
}

// image() copies the recorded start time unchanged, so the image alone answers this, even after
// its process was removed from the table.
std::optional<std::uint64_t> RecordedProcessTable::imageStartTime(const ProcessImage& image) const {
    return image.start;
}

std::optional<ProcessID> RecordedProcessTable::tracer(ProcessID pid) const {
    const Process* process = find(pid);
    return process ? std::optional(process->tracer) : std::nullopt;
}

} // namespace quorvel::platform
