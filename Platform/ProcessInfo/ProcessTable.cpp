/*
 * Derives compound answers about a process from the single-fact reads a table must supply: a pin
 * joins an identifier to its start time, and isRunning later reads that time again. A table that
 * cannot tell images or tracers inherits the answer none.
 */
#include "Platform/ProcessInfo/ProcessTable.hpp"

namespace quorvel::platform {

std::optional<PinnedProcess> ProcessTable::pin(ProcessID pid) const {
    const auto start = startTime(pid);
    if (!start) {
        return std::nullopt;
    }
    return PinnedProcess{pid, *start};
}

std::optional<std::string> ProcessTable::recordedExecutablePath(ProcessID pid) const {
    return arguments(pid).recordedExecutablePath;
}

std::optional<ProcessImage> ProcessTable::image(ProcessID) const {
    return std::nullopt;
}

std::optional<std::uint64_t> ProcessTable::imageStartTime(const ProcessImage&) const {
    return std::nullopt;
}

std::optional<ProcessTable::StartAndParent> ProcessTable::startAndParent(ProcessID pid) const {
    const auto start = startTime(pid);
    const auto parent = parentProcessID(pid);
    if (!start || !parent) {
        return std::nullopt;
    }
    return StartAndParent{*start, *parent};
}

std::optional<ProcessID> ProcessTable::tracer(ProcessID) const {
    return std::nullopt;
}

// An absent start time equals no pinned value, not even 0, so a vanished process counts as not
// running.
bool ProcessTable::isRunning(const PinnedProcess& process) const {
    return startTime(process.pid) == process.startTime;
}

} // namespace quorvel::platform
