#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"

#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"

#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace quorvel {

namespace text = platform::text;

namespace {

bool isQuotingFree(std::string_view argument) {
    constexpr std::string_view extra = "_/:=.,+-";
    std::size_t offset = 0;
    while (offset < argument.size()) {
        const auto [scalar, length] = text::decodeScalar(argument, offset);
        offset += length;
        if (scalar < 0x80 && extra.find(static_cast<char>(scalar)) != std::string_view::npos) {
            continue;
        }
        // Bytes that are not UTF-8 decode as U+FFFD, a symbol, so they are
        // quoted too.
        switch (text::generalCategory(scalar)) {
        case text::GeneralCategory::letter:
        case text::GeneralCategory::mark:
        case text::GeneralCategory::number:
            continue;
        default:
            return false;
        }
    }
    return true;
}

std::string shellQuoted(std::string_view argument) {
    if (argument.empty()) {
        return "''";
    }
    if (isQuotingFree(argument)) {
        return std::string(argument);
    }
    std::string result = "'";
    for (const char c : argument) {
        if (c == '\'') {
            result += "'\\''";
        } else {
            result += c;
        }
    }
    result += '\'';
    return result;
}

// The shells and login processes that the terminal past a caller's
// wrappers may have started them from.
bool isShellOrLogin(std::string_view processName) {
    static const std::set<std::string, std::less<>> logins = {"csh", "dash", "ksh", "login"};
    const std::string name = text::lowercased(processName);
    return AgentJITCallerContext::interactiveShellNames().contains(name) || logins.contains(name);
}

} // namespace

CallerIdentityExtractor::CallerIdentityExtractor(const platform::ProcessTable& processes,
                                                 const platform::CodeSigningProviding& codeSigning)
    : processes_(processes), codeSigning_(codeSigning) {}

std::optional<CallerIdentity> CallerIdentityExtractor::identity(std::int32_t pid) const {
    return identity(pid, std::nullopt);
}

// With `pinnedMutex_` held.
const CallerIdentityExtractor::PinnedPeer*
CallerIdentityExtractor::pinnedProcess(std::int32_t pid, std::uint64_t startTime) const {
    for (const auto& [connection, pinned] : pinned_) {
        if (pinned.pid == pid && pinned.startTime == startTime) {
            return &pinned;
        }
    }
    return nullptr;
}

std::optional<platform::BoundaryPeer> CallerIdentityExtractor::pinnedCodeOfProcess(std::int32_t pid) const {
    const auto started = processes_.startTime(pid);
    if (!started) {
        return std::nullopt;
    }
    const std::lock_guard lock(pinnedMutex_);
    const auto* pinned = pinnedProcess(pid, *started);
    return pinned ? std::optional(pinned->code) : std::nullopt;
}

std::optional<std::string> CallerIdentityExtractor::connectedExecutablePath(std::int32_t pid) const {
    const auto code = pinnedCodeOfProcess(pid);
    return code ? std::optional(code->executablePath) : std::nullopt;
}

std::optional<std::string> CallerIdentityExtractor::workingDirectory(std::int32_t pid) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    if (auto directory = processes_.workingDirectory(pid)) {
        return directory;
    }
    const auto started = processes_.startTime(pid);
    if (!started) {
        return std::nullopt;
    }
    const std::lock_guard lock(pinnedMutex_);
    const auto* pinned = pinnedProcess(pid, *started);
    return pinned ? pinned->workingDirectory : std::nullopt;
}

bool CallerIdentityExtractor::isPinned(std::uint64_t connection) const {
    const std::lock_guard lock(pinnedMutex_);
    return pinned_.contains(connection);
}

std::optional<CallerIdentity> CallerIdentityExtractor::context(const std::optional<Peer>& peer) const {
    bool seenRunning = false;
    return context(peer, seenRunning);
}

std::optional<CallerIdentity> CallerIdentityExtractor::context(const std::optional<Peer>& peer,
                                                               bool& seenRunning) const {
    seenRunning = false;
    if (!peer) {
        return std::nullopt;
    }
    std::optional<platform::BoundaryPeer> boundary;
    if (peer->statedIdentifier) {
        boundary = codeSigning_.boundaryPeer(peer->groupID, *peer->statedIdentifier);
        // Kept for the connection's life: a child it starts (the app's
        // import helper) is judged by its parent, whose executable the
        // kernel hides.
        if (boundary && peer->connection != 0 && !isPinned(peer->connection)) {
            // Read once per connection, outside the lock: every later request
            // of the connection finds it pinned.
            if (const auto started = processes_.startTime(peer->pid)) {
                auto workingDirectory = processes_.workingDirectory(peer->pid);
                const std::lock_guard lock(pinnedMutex_);
                pinned_.try_emplace(peer->connection,
                                    PinnedPeer{peer->pid, *started, *boundary, std::move(workingDirectory)});
            }
        }
    }
    if (peer->connection == 0) {
        return identity(peer->pid, boundary);
    }
    bool pinnedCode = false;
    if (!boundary) {
        const std::lock_guard lock(pinnedMutex_);
        if (const auto found = pinned_.find(peer->connection); found != pinned_.end()) {
            boundary = found->second.code;
            pinnedCode = true;
        }
    }
    if (auto remembered = rememberedCaller(*peer, boundary, seenRunning)) {
        return remembered;
    }
    // Taken before the look: trust that moves during it shows at the next
    // request.
    const std::uint64_t generation = codeSigning_.trustGeneration();
    std::optional<SeenImage> seen;
    auto caller = identity(peer->pid, boundary, &seen, pinnedCode);
    if (caller && seen) {
        constexpr std::size_t maximumRememberedCallers = 1024;
        const std::lock_guard lock(pinnedMutex_);
        if (callers_.size() >= maximumRememberedCallers) {
            callers_.clear();
        }
        callers_.insert_or_assign(peer->connection,
                                  ConnectionCaller{peer->pid, boundary, generation, *seen, *caller});
    }
    return caller;
}

std::optional<CallerIdentity> CallerIdentityExtractor::rememberedCaller(
    const Peer& peer, const std::optional<platform::BoundaryPeer>& boundary, bool& seenRunning) const {
    ConnectionCaller remembered;
    {
        const std::lock_guard lock(pinnedMutex_);
        const auto found = callers_.find(peer.connection);
        if (found == callers_.end() || found->second.pid != peer.pid || found->second.boundary != boundary) {
            return std::nullopt;
        }
        remembered = found->second;
    }
    // The peer is the one process the connection proved, and its ancestors
    // were looked at in full at its first request. An exec(), or a new
    // parent once its own has gone, shows as another image; a tracer may
    // attach at any time and run code of its choosing in a process whose
    // signature was counted.
    if (remembered.trustGeneration != codeSigning_.trustGeneration()) {
        return std::nullopt;
    }
    if (remembered.seen.hidden) {
        // Opened again, it ran an exec() since, and is looked at in full.
        if (processes_.image(peer.pid) || hiddenProcess(peer.pid) != remembered.seen.hidden) {
            return std::nullopt;
        }
    } else if (processes_.image(peer.pid) != remembered.seen.image ||
               (remembered.seen.signedCode && processes_.tracer(peer.pid) != 0)) {
        return std::nullopt;
    } else {
        // The image just read is the remembered one, start and all.
        seenRunning = peer.start == remembered.seen.image.start;
    }
    return std::move(remembered.identity);
}

std::optional<CallerIdentityExtractor::HiddenProcess>
CallerIdentityExtractor::hiddenProcess(std::int32_t pid) const {
    // Its code counted as signed: traced, it may run a tracer's code.
    const auto started = processes_.startAndParent(pid);
    if (!started || processes_.tracer(pid) != 0) {
        return std::nullopt;
    }
    return HiddenProcess{started->startTime, started->parent};
}

void CallerIdentityExtractor::pinPeerCode(std::uint64_t connection, std::int32_t pid) {
    pinPeerCode(connection, readPeerCode(pid));
}

CallerIdentityExtractor::PeerCode CallerIdentityExtractor::readPeerCode(std::int32_t pid) const {
    PeerCode code;
    code.pid = pid;
    std::optional<platform::ExecutableSighting> kernel;
    code.path = chosenExecutablePath(pid, processes_.arguments(pid), &kernel);
    code.signing =
        kernel ? codeSigning_.signingInformationSighted(pid, *kernel) : codeSigning_.signingInformation(pid);
    code.startTime = processes_.startTime(pid);
    return code;
}

void CallerIdentityExtractor::pinPeerCode(std::uint64_t connection, const PeerCode& code) {
    if (!code.path || !code.signing || !code.startTime) {
        return;
    }
    auto workingDirectory = processes_.workingDirectory(code.pid);
    const std::lock_guard lock(pinnedMutex_);
    pinned_.insert_or_assign(connection, PinnedPeer{code.pid, *code.startTime,
                                                    platform::BoundaryPeer{*code.path, *code.signing},
                                                    std::move(workingDirectory)});
}

void CallerIdentityExtractor::forgetPeerCode(std::uint64_t connection) {
    const std::lock_guard lock(pinnedMutex_);
    pinned_.erase(connection);
    callers_.erase(connection);
}

std::optional<CallerIdentity>
CallerIdentityExtractor::identity(std::int32_t pid, const std::optional<platform::BoundaryPeer>& boundary,
                                  std::optional<SeenImage>* seen, bool pinnedCode) const {
    if (pid < 1) {
        return std::nullopt;
    }
    // A peer that has closed its executable since it connected is known by
    // the code pinned for it, while it is the same process.
    std::optional<platform::BoundaryPeer> code = boundary;
    // Read once: the path rule and the name and command below all look at it.
    const platform::ProcessArguments started = processes_.arguments(pid);
    const auto image = processes_.image(pid);
    std::optional<KnownCode> known;
    if (!code) {
        known = knownCode(pid, image, started);
    }
    auto path = code ? std::optional(code->executablePath) : known->chosenPath;
    if (!path) {
        code = pinnedCodeOfProcess(pid);
        if (!code) {
            return std::nullopt;
        }
        path = code->executablePath;
    }
    if (seen != nullptr && image) {
        *seen = SeenImage{
            *image, known && known->signing && *known->signing != platform::SigningInformation{}, {}};
    } else if (seen != nullptr && pinnedCode && code) {
        // Before the walk: a new parent while it runs shows at the next
        // request.
        if (auto hidden = hiddenProcess(pid)) {
            *seen = SeenImage{{}, true, hidden};
        }
    }
    const std::vector<std::string>& arguments = started.arguments;
    // The caller's signature is read but not checked against a requirement.
    const auto signing = code ? std::optional(code->signing) : known->signing;
    CallerProgram program{text::sanitizeUTF8(*path), std::nullopt, std::nullopt};
    if (signing) {
        program.bundleIdentifier = signing->identifier;
        program.signingTeamId = signing->teamIdentifier;
    }
    ParentProcessContext relatives = parentProcessContext(pid, image, program);

    CallerIdentity caller;
    caller.pid = pid;
    caller.processName = processName(*path, arguments);
    if (signing) {
        caller.bundleIdentifier = signing->identifier;
        caller.signingTeamId = signing->teamIdentifier;
        caller.signingIdentity = signing->signingIdentity;
    }
    caller.parentProcess = std::move(relatives.parent);
    caller.hostProcess = std::move(relatives.host);
    caller.controllingTerminal = processes_.controllingTerminal(pid);
    caller.sessionID = processes_.sessionID(pid);
    caller.shellAncestryPrefix = std::move(relatives.shellAncestryPrefix);
    caller.wrappedTerminal = std::move(relatives.wrappedTerminal);
    caller.hostCommand = shellQuotedCommand(arguments);
    return caller;
}

std::optional<platform::CodeIdentity> CallerIdentityExtractor::validatedCodeIdentity(std::int32_t pid) const {
    return codeSigning_.validatedCodeIdentity(pid);
}

bool CallerIdentityExtractor::satisfiesRequirement(std::int32_t pid, std::string_view requirement) const {
    return codeSigning_.satisfiesRequirement(pid, requirement);
}

std::optional<std::string> CallerIdentityExtractor::currentSigningTeamIdentifier() const {
    return codeSigning_.currentTeamIdentifier();
}

std::optional<std::string> CallerIdentityExtractor::chosenExecutablePath(std::int32_t pid) const {
    return chosenExecutablePath(pid, processes_.arguments(pid));
}

std::optional<std::string>
CallerIdentityExtractor::chosenExecutablePath(std::int32_t pid, const platform::ProcessArguments& started,
                                              std::optional<platform::ExecutableSighting>* kernel) const {
    const auto kernelPath = processes_.executablePath(pid);
    const auto& recordedPath = started.recordedExecutablePath;
    if (!kernelPath) {
        return recordedPath;
    }
    // A program installed under several hard-linked names keeps the name
    // it was started by.
    const auto kernelFile = processes_.regularFileIdentity(*kernelPath);
    if (kernel != nullptr) {
        *kernel = platform::ExecutableSighting{*kernelPath, kernelFile};
    }
    if (kernelFile && kernelFile->linkCount >= 2 && recordedPath && recordedPath->starts_with('/')) {
        if (const auto resolved = processes_.resolvedPath(*recordedPath)) {
            const auto recordedFile = processes_.regularFileIdentity(*resolved);
            if (recordedFile && recordedFile->device == kernelFile->device &&
                recordedFile->inode == kernelFile->inode) {
                return resolved;
            }
        }
    }
    return kernelPath;
}

std::string CallerIdentityExtractor::processName(std::string_view executablePath,
                                                 const std::vector<std::string>& arguments) {
    std::string name = AgenticProcessDetector::lastPathComponent(text::sanitizeUTF8(executablePath));
    if (AgenticProcessDetector::isInterpreterName(name)) {
        if (auto shown = displayName(arguments)) {
            return *shown;
        }
    }
    return name;
}

std::optional<std::string> CallerIdentityExtractor::displayName(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    std::string first = AgenticProcessDetector::lastPathComponent(arguments[0]);
    if (!AgenticProcessDetector::isInterpreterName(first)) {
        return first;
    }
    // An option ("-c", "-m") is no script: the inline code or module after
    // it names nothing a person would recognise.
    if (arguments.size() < 2 || arguments[1].starts_with('-')) {
        return std::nullopt;
    }
    return AgenticProcessDetector::lastPathComponent(arguments[1]);
}

CallerIdentityExtractor::KnownCode
CallerIdentityExtractor::knownCode(std::int32_t pid, const std::optional<platform::ProcessImage>& image,
                                   const platform::ProcessArguments& started, bool signingUsed) const {
    const std::uint64_t generation = codeSigning_.trustGeneration();
    if (image) {
        std::optional<KnownCode> remembered;
        {
            const std::lock_guard lock(imagesMutex_);
            const auto found = images_.find(pid);
            if (found != images_.end() && found->second.image == *image &&
                found->second.recordedPath == started.recordedExecutablePath &&
                found->second.trustGeneration == generation) {
                remembered = found->second.code;
            }
        }
        if (remembered) {
            // A tracer may have attached since, and runs code of its choosing
            // in the process: such a process is unsigned, as the code
            // identities make every traced process.
            if (!signingUsed) {
                remembered->signing.reset();
            } else if (*remembered->signing != platform::SigningInformation{} &&
                       processes_.tracer(pid) != 0) {
                remembered->signing = platform::SigningInformation{};
            }
            return *remembered;
        }
    }
    // The start from the stat file the image was read from, when it tells.
    auto startTime = image ? processes_.imageStartTime(*image) : std::nullopt;
    if (!startTime) {
        startTime = processStartTime(pid, processes_);
    }
    std::optional<platform::ExecutableSighting> kernel;
    auto chosenPath = chosenExecutablePath(pid, started, &kernel);
    auto signing =
        kernel ? codeSigning_.signingInformationSighted(pid, *kernel) : codeSigning_.signingInformation(pid);
    KnownCode code{std::move(chosenPath), std::move(signing), startTime};
    // Only a whole answer of a free process is kept: what a traced one gave
    // is not what it gives once its tracer has gone. A signed answer needs
    // no look at the tracer here, since every use of it from memory looks
    // (above) and finds the process unsigned while it is traced; it is the
    // unsigned one, which a traced process gets, that must not outlive the
    // tracer.
    const bool signedCode = code.signing && *code.signing != platform::SigningInformation{};
    if (image && code.chosenPath && code.signing && code.startTime &&
        (signedCode || processes_.tracer(pid) == 0)) {
        constexpr std::size_t maximumRememberedImages = 1024;
        const std::lock_guard lock(imagesMutex_);
        if (images_.size() >= maximumRememberedImages) {
            images_.clear();
        }
        images_.insert_or_assign(pid,
                                 RememberedImage{*image, started.recordedExecutablePath, generation, code});
    }
    return code;
}

ParentProcessInfo
CallerIdentityExtractor::ancestor(std::int32_t pid,
                                  const std::optional<platform::ProcessImage>& image) const {
    ParentProcessInfo info;
    info.pid = pid;
    auto started = processes_.arguments(pid);
    const KnownCode code = knownCode(pid, image, started);
    if (code.chosenPath) {
        info.processName = processName(*code.chosenPath, started.arguments);
        info.executablePath = text::sanitizeUTF8(*code.chosenPath);
    } else {
        info.processName = "unknown";
    }
    info.arguments = std::move(started.arguments);
    if (code.signing) {
        info.bundleIdentifier = code.signing->identifier;
        info.signingTeamId = code.signing->teamIdentifier;
        info.signingIdentity = code.signing->signingIdentity;
        info.isPlatformBinary = code.signing->isPlatformBinary;
    }
    info.startTimeSeconds = code.startTime;
    return info;
}

std::optional<std::int32_t>
CallerIdentityExtractor::parentOf(std::int32_t pid,
                                  const std::optional<platform::ProcessImage>& image) const {
    if (!image) {
        return parentProcessID(pid, processes_);
    }
    // As parentProcessID tells it: a process without a parent has none.
    if (image->parent == 0 || image->parent == pid) {
        return std::nullopt;
    }
    return image->parent;
}

CallerIdentityExtractor::ParentProcessContext
CallerIdentityExtractor::parentProcessContext(std::int32_t pid, const CallerProgram& caller) const {
    return parentProcessContext(pid, processes_.image(pid), caller);
}

std::optional<ParentProcessInfo>
CallerIdentityExtractor::passedOverShell(std::int32_t pid,
                                         const std::optional<platform::ProcessImage>& image) const {
    if (!image) {
        return std::nullopt;
    }
    const KnownCode code =
        knownCode(pid, image, platform::ProcessArguments{processes_.recordedExecutablePath(pid), {}}, false);
    if (!code.chosenPath) {
        return std::nullopt;
    }
    // An interpreter is named by its script, which only its arguments tell.
    const std::string fileName =
        AgenticProcessDetector::lastPathComponent(text::sanitizeUTF8(*code.chosenPath));
    if (AgenticProcessDetector::isInterpreterName(fileName)) {
        return std::nullopt;
    }
    ParentProcessInfo info;
    info.pid = pid;
    info.processName = processName(*code.chosenPath, {});
    info.executablePath = text::sanitizeUTF8(*code.chosenPath);
    info.startTimeSeconds = code.startTime;
    if (!AgenticProcessDetector::isPassedOverAncestor(info) || !isShellOrLogin(info.processName)) {
        return std::nullopt;
    }
    return info;
}

CallerIdentityExtractor::ParentProcessContext CallerIdentityExtractor::parentProcessContext(
    std::int32_t pid, const std::optional<platform::ProcessImage>& image, const CallerProgram& caller) const {
    std::vector<ParentProcessInfo> ancestry;
    // Where the rules of parentProcessContext(ancestry) stand over the
    // ancestors so far: whether the run of shells directly above the caller
    // has ended, and which ancestor is the parent. Above the parent and the
    // one after it, and past that run, a shell or login process counts only
    // by its name: nothing else of it is read. And the first host found
    // past the parent settles the context, so the walk ends there.
    bool shellRunEnded = false;
    std::optional<std::size_t> parentIndex;
    auto parent = parentOf(pid, image);
    while (static_cast<int>(ancestry.size()) < maximumAncestors) {
        // The system's first process is never part of anyone's ancestry.
        if (!parent || *parent < 2) {
            break;
        }
        const auto above = processes_.image(*parent);
        const std::size_t index = ancestry.size();
        std::optional<ParentProcessInfo> shell;
        if (shellRunEnded && parentIndex && index > *parentIndex + 1) {
            shell = passedOverShell(*parent, above);
        }
        ancestry.push_back(shell ? std::move(*shell) : ancestor(*parent, above));
        const ParentProcessInfo& added = ancestry.back();
        if (!AgentJITCallerContext::interactiveShellNames().contains(text::lowercased(added.processName))) {
            shellRunEnded = true;
        }
        if (!AgenticProcessDetector::isPassedOverAncestor(added, caller)) {
            if (!parentIndex) {
                parentIndex = index;
            } else if (shellRunEnded && AgenticProcessDetector::isHostAncestor(added)) {
                break;
            }
        }
        parent = parentOf(*parent, above);
    }
    return parentProcessContext(ancestry, caller);
}

CallerIdentityExtractor::ParentProcessContext
CallerIdentityExtractor::parentProcessContext(const std::vector<ParentProcessInfo>& ancestry,
                                              const CallerProgram& caller) {
    ParentProcessContext context;
    const auto& shells = AgentJITCallerContext::interactiveShellNames();
    for (const ParentProcessInfo& process : ancestry) {
        if (!shells.contains(text::lowercased(process.processName))) {
            break;
        }
        context.shellAncestryPrefix.push_back(process);
    }
    AgenticParentProcessContext detected = AgenticProcessDetector::parentContext(ancestry, caller);
    context.parent = std::move(detected.parent);
    if (detected.host) {
        context.host = std::move(detected.host);
        return context;
    }
    if (!context.parent) {
        return context;
    }
    const auto parent = std::find_if(ancestry.begin(), ancestry.end(), [&](const ParentProcessInfo& process) {
        return process.pid == context.parent->pid;
    });
    if (parent != ancestry.end() && parent + 1 != ancestry.end() &&
        AgentJITCallerContext::isITermServerSession(*parent, *(parent + 1))) {
        context.host = *(parent + 1);
        return context;
    }
    // A person who types "time quorvel …" still works in the terminal: past
    // the wrappers and the shells that started them, the terminal is what
    // the person sits at. A script that calls the tool is a program, not
    // the person, whoever started it: an agent is such a script too.
    auto above = ancestry.begin();
    while (above != ancestry.end() && isCommandWrapper(*above)) {
        ++above;
    }
    if (above == ancestry.begin()) {
        return context;
    }
    const auto wrappersEnd = above;
    while (above != ancestry.end() && isShellOrLogin(above->processName)) {
        ++above;
    }
    if (above != wrappersEnd && above != ancestry.end() &&
        AgentJITCallerContext::isRecognizedTerminalApplication(*above)) {
        context.wrappedTerminal = *above;
    }
    return context;
}

bool CallerIdentityExtractor::isCommandWrapper(const ParentProcessInfo& process) {
    if (!AgenticProcessDetector::isCommandWrapperProgram(process)) {
        return false;
    }
    const auto arguments = process.arguments.value_or(std::vector<std::string>{});
    const auto bundle =
        process.bundleIdentifier ? std::optional<std::string_view>(*process.bundleIdentifier) : std::nullopt;
    return !AgenticProcessDetector::agentPlatform(process.processName, bundle, arguments) &&
           !AgenticProcessDetector::isAgentHost(process.processName, bundle, arguments);
}

std::optional<std::string>
CallerIdentityExtractor::shellQuotedCommand(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    std::string command;
    for (const std::string& argument : arguments) {
        if (!command.empty()) {
            command += ' ';
        }
        command += shellQuoted(argument);
    }
    return command;
}

std::vector<std::string> CallerIdentityExtractor::shellWords(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t at = 0; at < command.size(); ++at) {
        const char c = command[at];
        if (quoted) {
            if (c == '\'') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == ' ') {
            if (inWord) {
                words.push_back(std::exchange(word, {}));
                inWord = false;
            }
        } else if (c == '\'') {
            quoted = true;
            inWord = true;
        } else if (c == '\\' && at + 1 < command.size()) {
            word += command[++at];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace quorvel
