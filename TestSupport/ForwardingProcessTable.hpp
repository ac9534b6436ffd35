#pragma once

#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::testing {

// A process table that answers every required look from another one, for a
// test that changes or counts a few of them. The looks a table may leave to
// the base (its image, tracer, start and parent together) keep the base's
// answers, which ask this table's own looks, so an override here is seen
// through them too.
class ForwardingProcessTable : public platform::ProcessTable {
public:
    explicit ForwardingProcessTable(const platform::ProcessTable& wrapped) : wrapped_(wrapped) {}

    std::optional<std::string> executablePath(platform::ProcessID pid) const override {
        return wrapped_.executablePath(pid);
    }
    platform::ProcessArguments arguments(platform::ProcessID pid) const override {
        return wrapped_.arguments(pid);
    }
    std::optional<platform::ProcessEnvironment> environment(platform::ProcessID pid) const override {
        return wrapped_.environment(pid);
    }
    std::optional<platform::ProcessID> parentProcessID(platform::ProcessID pid) const override {
        return wrapped_.parentProcessID(pid);
    }
    std::optional<platform::ProcessID> sessionID(platform::ProcessID pid) const override {
        return wrapped_.sessionID(pid);
    }
    std::optional<std::string> controllingTerminal(platform::ProcessID pid) const override {
        return wrapped_.controllingTerminal(pid);
    }
    std::optional<std::uint64_t> startTime(platform::ProcessID pid) const override {
        return wrapped_.startTime(pid);
    }
    std::optional<std::string> workingDirectory(platform::ProcessID pid) const override {
        return wrapped_.workingDirectory(pid);
    }
    bool exists(platform::ProcessID pid) const override { return wrapped_.exists(pid); }
    std::optional<platform::RegularFileIdentity> regularFileIdentity(const std::string& path) const override {
        return wrapped_.regularFileIdentity(path);
    }
    std::optional<std::string> resolvedPath(const std::string& path) const override {
        return wrapped_.resolvedPath(path);
    }

protected:
    const platform::ProcessTable& wrapped() const { return wrapped_; }

private:
    const platform::ProcessTable& wrapped_;
};

} // namespace quorvel::testing
