#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quorvel {

namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds lockTimeout{2000};
constexpr std::chrono::milliseconds lockInterval{1};

constexpr std::array<std::pair<AgentCommandCaptureSource, std::string_view>, 4> captureSources{{
    {AgentCommandCaptureSource::hook, "hook"},
    {AgentCommandCaptureSource::process, "process"},
    {AgentCommandCaptureSource::injectedTree, "injectedTree"},
    {AgentCommandCaptureSource::mcpProxy, "mcpProxy"},
}};

constexpr std::array<std::pair<MCPProxyCallOutcome, std::string_view>, 10> outcomes{{
    {MCPProxyCallOutcome::started, "started"},
    {MCPProxyCallOutcome::succeeded, "succeeded"},
    {MCPProxyCallOutcome::mcpError, "mcpError"},
    {MCPProxyCallOutcome::timedOut, "timedOut"},
    {MCPProxyCallOutcome::cancelled, "cancelled"},
    {MCPProxyCallOutcome::upstreamUnavailable, "upstreamUnavailable"},
    {MCPProxyCallOutcome::denied, "denied"},
    {MCPProxyCallOutcome::busy, "busy"},
    {MCPProxyCallOutcome::childStarted, "childStarted"},
    {MCPProxyCallOutcome::childExited, "childExited"},
}};

template <class Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) noexcept {
    for (const auto& [candidate, name] : table) {
        if (candidate == value) {
            return name;
        }
    }
    return {};
}

template <class Enum, std::size_t N>
std::optional<Enum> caseOf(const std::array<std::pair<Enum, std::string_view>, N>& table,
                           std::string_view text) noexcept {
    for (const auto& [candidate, name] : table) {
        if (name == text) {
            return candidate;
        }
    }
    return std::nullopt;
}

void putOptional(json::Json& object, std::string_view key, const std::optional<std::int64_t>& value) {
    if (value) {
        object[json::Json::string_t(key)] = *value;
    }
}

} // namespace

std::string_view rawValue(AgentCommandCaptureSource source) noexcept {
    return nameOf(captureSources, source);
}
std::optional<AgentCommandCaptureSource> parseAgentCommandCaptureSource(std::string_view text) noexcept {
    return caseOf(captureSources, text);
}
std::string_view rawValue(MCPProxyCallOutcome outcome) noexcept {
    return nameOf(outcomes, outcome);
}
std::optional<MCPProxyCallOutcome> parseMCPProxyCallOutcome(std::string_view text) noexcept {
    return caseOf(outcomes, text);
}

json::Json AgentCommandEvent::toJson() const {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(id);
    out["recordedAt"] = json::referenceDateValue(recordedAt);
    json::putOptional(out, "agentPlatform", agentPlatform);
    json::putOptional(out, "sessionID", sessionID);
    json::putOptional(out, "turnID", turnID);
    json::putOptional(out, "agentID", agentID);
    json::putOptional(out, "agentType", agentType);
    json::putOptional(out, "toolUseID", toolUseID);
    if (agentJITGrantID) {
        out["agentJITGrantID"] = json::uuidValue(*agentJITGrantID);
    }
    json::putOptional(out, "hookEventName", hookEventName);
    out["captureSource"] = std::string(rawValue(captureSource));
    if (contextExpiresAt) {
        out["contextExpiresAt"] = json::referenceDateValue(*contextExpiresAt);
    }
    json::putOptional(out, "workingDirectory", workingDirectory);
    json::putOptional(out, "terminalSessionScope", terminalSessionScope);
    putOptional(out, "processIdentifier", processIdentifier);
    json::putOptional(out, "executable", executable);
    out["arguments"] = arguments;
    json::putOptional(out, "command", command);
    putOptional(out, "exitStatus", exitStatus);
    if (mcpProxyOutcome) {
        out["mcpProxyOutcome"] = std::string(rawValue(*mcpProxyOutcome));
    }
    json::putOptional(out, "mcpProxyErrorCode", mcpProxyErrorCode);
    json::putOptional(out, "mcpProxyStage", mcpProxyStage);
    if (mcpProxyGrantIDs) {
        json::Json ids = json::Json::array();
        for (const platform::Uuid& grant : *mcpProxyGrantIDs) {
            ids.push_back(json::uuidValue(grant));
        }
        out["mcpProxyGrantIDs"] = std::move(ids);
    }
    json::putOptional(out, "mcpProxyChildExitReason", mcpProxyChildExitReason);
    json::putOptional(out, "responseOutcome", responseOutcome);
    json::putOptional(out, "responseEvidence", responseEvidence);
    json::putOptional(out, "responsePreventedAction", responsePreventedAction);
    return out;
}

AgentCommandEvent AgentCommandEvent::fromJson(const json::Json& in) {
    json::requireObject(in, "agent command event");
    AgentCommandEvent event;
    event.id = json::requireUuid(in, "id");
    event.recordedAt = json::requireReferenceDate(in, "recordedAt");
    event.agentPlatform = json::optionalString(in, "agentPlatform");
    event.sessionID = json::optionalString(in, "sessionID");
    event.turnID = json::optionalString(in, "turnID");
    event.agentID = json::optionalString(in, "agentID");
    event.agentType = json::optionalString(in, "agentType");
    event.toolUseID = json::optionalString(in, "toolUseID");
    event.agentJITGrantID = json::optionalUuid(in, "agentJITGrantID");
    event.hookEventName = json::optionalString(in, "hookEventName");
    event.captureSource = json::requireRawValue(in, "captureSource", &parseAgentCommandCaptureSource);
    event.contextExpiresAt = json::optionalReferenceDate(in, "contextExpiresAt");
    event.workingDirectory = json::optionalString(in, "workingDirectory");
    event.terminalSessionScope = json::optionalString(in, "terminalSessionScope");
    event.processIdentifier = json::optionalInt64(in, "processIdentifier");
    event.executable = json::optionalString(in, "executable");
    event.arguments = json::requireStringArray(in, "arguments");
    event.command = json::optionalString(in, "command");
    event.exitStatus = json::optionalInt64(in, "exitStatus");
    if (const std::optional<std::string> outcome = json::optionalString(in, "mcpProxyOutcome")) {
        event.mcpProxyOutcome = parseMCPProxyCallOutcome(*outcome);
    }
    event.mcpProxyErrorCode = json::optionalString(in, "mcpProxyErrorCode");
    event.mcpProxyStage = json::optionalString(in, "mcpProxyStage");
    if (const json::Json* ids = json::optionalArray(in, "mcpProxyGrantIDs")) {
        std::vector<platform::Uuid> grants;
        for (std::size_t index = 0; index < ids->size(); ++index) {
            const std::string path = json::elementPath("mcpProxyGrantIDs", index);
            const std::optional<platform::Uuid> grant =
                platform::Uuid::parse(json::asString(ids->at(index), path));
            if (!grant) {
                throw json::JsonError(path, "not a UUID");
            }
            grants.push_back(*grant);
        }
        event.mcpProxyGrantIDs = std::move(grants);
    }
    event.mcpProxyChildExitReason = json::optionalString(in, "mcpProxyChildExitReason");
    event.responseOutcome = json::optionalString(in, "responseOutcome");
    event.responseEvidence = json::optionalString(in, "responseEvidence");
    event.responsePreventedAction = json::optionalString(in, "responsePreventedAction");
    return event;
}

AgentCommandHistoryStore::AgentCommandHistoryStore(fs::path fileURL, std::size_t maximumEvents,
                                                   double retentionInterval, Clock clock)
    : fileURL_(std::move(fileURL)), maximumEvents_(std::max<std::size_t>(maximumEvents, 1)),
      retentionInterval_(std::max(retentionInterval, 1.0)),
      clock_(clock ? std::move(clock) : Clock([] { return platform::systemClock().now(); })) {}

fs::path AgentCommandHistoryStore::defaultFileURL() {
    return platform::paths::applicationSupportDirectory() / fileName;
}

AgentCommandHistoryStore AgentCommandHistoryStore::standard() {
    return AgentCommandHistoryStore(defaultFileURL());
}

fs::path AgentCommandHistoryStore::lockFileURL() const {
    fs::path path = fileURL_;
    path += ".lock";
    return path;
}

std::vector<AgentCommandEvent> AgentCommandHistoryStore::loadEvents() const {
    std::error_code error;
    const std::optional<std::string> text = platform::files::readTextFile(fileURL_, error);
    if (!text) {
        if (error == std::errc::no_such_file_or_directory) {
            return {};
        }
        throw std::system_error(error, "read agent command history");
    }
    std::vector<AgentCommandEvent> events;
    std::size_t offset = 0;
    while (offset < text->size()) {
        std::size_t end = text->find('\n', offset);
        if (end == std::string::npos) {
            end = text->size();
        }
        const std::string_view line = std::string_view(*text).substr(offset, end - offset);
        offset = end + 1;
        if (!line.empty()) {
            events.push_back(AgentCommandEvent::fromJson(json::parse(line)));
        }
    }
    return events;
}

void AgentCommandHistoryStore::append(const AgentCommandEvent& event) {
    const std::lock_guard guard(lock_);
    if (const std::error_code error = platform::files::createDirectories(fileURL_.parent_path(), 0700)) {
        throw std::system_error(error, "create agent command history folder");
    }
    std::error_code lockError;
    std::optional<platform::FileLock> fileLock = platform::FileLock::acquire(
        lockFileURL(), platform::FileLock::Mode::exclusive, lockTimeout, lockInterval, lockError);
    if (!fileLock) {
        throw std::system_error(lockError ? lockError
                                          : std::make_error_code(std::errc::resource_unavailable_try_again),
                                "lock agent command history");
    }
    std::vector<AgentCommandEvent> events = loadEvents();
    events.push_back(event);
    const platform::Date cutOff = clock_() - std::chrono::duration_cast<platform::Date::duration>(
                                                 std::chrono::duration<double>(retentionInterval_));
    std::erase_if(events, [&](const AgentCommandEvent& old) { return old.recordedAt < cutOff; });
    if (events.size() > maximumEvents_) {
        events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(maximumEvents_));
    }
    std::string content;
    for (const AgentCommandEvent& kept : events) {
        content += json::dump(kept.toJson());
        content += '\n';
    }
    // Written 0600 and flushed before the rename: command lines may name
    // paths and hosts that are nobody else's business.
    platform::files::replaceAtomically(
        fileURL_, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
        platform::files::ReplaceOptions{0600, false});
    if (::chmod(fileURL_.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::generic_category(), "set agent command history permissions");
    }
}

} // namespace quorvel
