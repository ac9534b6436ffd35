#pragma once

#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"

#include "Platform/CodeSigning/CodeSigningProviding.hpp"
#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

// Turns a calling process into a CallerIdentity: its name, its code
// identity, a parent and a host application chosen from up to eight
// ancestors, the shells directly above it, its controlling terminal and its
// own command line. Best effort: a fact the system does not give stays
// empty, and nothing here decides about access. Every call reads the
// process table afresh, but for two things. What a connection's peer ran
// when it connected is pinned for the connection's life. And what follows
// from a process's image alone (its executable path and code identity, its
// start) is remembered while the table shows the same image (same process,
// same exec(), same file) and the code identities' trust has not moved, so
// the ancestors every request of an agent shares are looked at in full
// once; their parent is read each time, and so are their arguments and
// whether they are traced wherever the rules over the ancestry look at
// them (a shell far above the parent counts by its name alone, and nothing
// above the first agent host is looked at). A connection's peer is one process for the connection's life:
// what its first request found, ancestors and all, is its identity for the
// later ones while the peer runs the same image under the same parent,
// nothing traces it if its code was signed, and the trust has not moved.
// A peer that has closed itself to its own user (the tool does once it has
// connected, when the bridge is no more privileged than it) shows no image:
// its first request is looked at in full, with the code pinned for its
// connection, and the later ones reuse that while the process shows the
// same start and parent, still hides its image (an exec() of anything but
// a set-user- or set-group-ID program opens it again, and the tool's
// connection does not outlive an exec() in any case), and nothing traces it.
// Safe on any thread.
class CallerIdentityExtractor {
public:
    struct ParentProcessContext {
        std::optional<ParentProcessInfo> parent;
        std::optional<ParentProcessInfo> host;
        std::vector<ParentProcessInfo> shellAncestryPrefix;
        // The terminal application above the wrappers directly above the
        // caller and the shells that started them (see CallerIdentity).
        std::optional<ParentProcessInfo> wrappedTerminal;

        friend bool operator==(const ParentProcessContext&, const ParentProcessContext&) = default;
    };

    // A connection's peer as the transport knows it.
    struct Peer {
        std::int32_t pid = 0;
        // The effective group from the peer's credentials.
        std::uint32_t groupID = 0;
        // The identifier a peer across the protection boundary states when
        // it connects.
        std::optional<std::string> statedIdentifier;
        // The connection, for what was pinned of its peer.
        std::uint64_t connection = 0;
        // The start the transport knows the peer by, in the unit of
        // ProcessImage::start, when it tells one.
        std::optional<std::uint64_t> start{};
    };

    static constexpr int maximumAncestors = 8;

    CallerIdentityExtractor(const platform::ProcessTable& processes,
                            const platform::CodeSigningProviding& codeSigning);

    std::optional<CallerIdentity> identity(std::int32_t pid) const;
    // The identity of a connection's peer; none without a connection. A
    // peer across the protection boundary, whose executable the kernel
    // hides, is known by its group and the identifier it stated.
    std::optional<CallerIdentity> context(const std::optional<Peer>& peer) const;
    // The same; `seenRunning` is set when the answer came from the one look
    // at the peer's image that showed it still running with the start the
    // transport knows it by, so that no further look need tell so.
    std::optional<CallerIdentity> context(const std::optional<Peer>& peer, bool& seenRunning) const;

    // Reads the executable and signature of a connection's peer as it
    // connects, for `context` to use while the connection lives. The
    // command-line tool makes itself non-dumpable once the bridge has taken
    // its connection, after which the kernel shows its executable to no one
    // but root. Nothing is pinned when either cannot be read.
    // `identity` falls back on it too, for the same process, so a request's
    // caller can be looked at again after its approval.
    void pinPeerCode(std::uint64_t connection, std::int32_t pid);
    // What pinPeerCode reads of a peer's code, for a listener that judges
    // the peer on the same look: its signing information is read once, of
    // the very file the path names.
    struct PeerCode {
        std::int32_t pid = 0;
        std::optional<std::string> path;
        std::optional<platform::SigningInformation> signing;
        std::optional<std::uint64_t> startTime;
    };
    PeerCode readPeerCode(std::int32_t pid) const;
    void pinPeerCode(std::uint64_t connection, const PeerCode& code);
    void forgetPeerCode(std::uint64_t connection);
    // The executable read of the process as it connected, while that same
    // process (by identifier and start) runs; none for another.
    std::optional<std::string> connectedExecutablePath(std::int32_t pid) const;
    // Where a process works, as the kernel knows it (an agent cannot claim
    // another directory than its own); for a pinned peer that has closed
    // itself since, where it worked when it connected.
    std::optional<std::string> workingDirectory(std::int32_t pid) const;
    // Expires when this extractor goes, for handlers that may outlive it.
    std::weak_ptr<const void> lifetime() const { return lifetime_; }

    std::optional<platform::CodeIdentity> validatedCodeIdentity(std::int32_t pid) const;
    bool satisfiesRequirement(std::int32_t pid, std::string_view requirement) const;
    std::optional<std::string> currentSigningTeamIdentifier() const;

    // The steps, each usable alone.

    // The executable path by the path rule: the kernel's path, or the name
    // under which a hard-linked program was started.
    std::optional<std::string> chosenExecutablePath(std::int32_t pid) const;
    // The last path component, or for an interpreter the script it runs.
    static std::string processName(std::string_view executablePath,
                                   const std::vector<std::string>& arguments);
    static std::optional<std::string> displayName(const std::vector<std::string>& arguments);
    // `caller`: the program the process runs, whose own ancestors running
    // it (the tool that started it) are passed over.
    ParentProcessContext parentProcessContext(std::int32_t pid, const CallerProgram& caller = {}) const;
    static ParentProcessContext parentProcessContext(const std::vector<ParentProcessInfo>& ancestry,
                                                     const CallerProgram& caller = {});
    // A program of the system that only runs the command it is given (env,
    // time, nice, nohup, script, timeout, stdbuf) that no agent detector
    // recognises. An interpreter runs a program of its own: never one.
    static bool isCommandWrapper(const ParentProcessInfo& process);
    // Arguments joined with blanks, each quoted for a POSIX shell unless it
    // is made only of letters, marks, digits and "_/:=.,+-".
    static std::optional<std::string> shellQuotedCommand(const std::vector<std::string>& arguments);
    // The arguments a shellQuotedCommand line was made of, word for word.
    static std::vector<std::string> shellWords(std::string_view command);

private:
    std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);
    // A process that hides its image, as a look before its identity was
    // read found it.
    struct HiddenProcess {
        std::uint64_t startTime = 0;
        platform::ProcessID parent = 0;

        friend bool operator==(const HiddenProcess&, const HiddenProcess&) = default;
    };
    // The image a caller ran when its identity was read, and whether its
    // code was signed then; for a caller known by the code pinned for its
    // connection that hides its image, the process instead.
    struct SeenImage {
        platform::ProcessImage image;
        bool signedCode = false;
        std::optional<HiddenProcess> hidden;
    };
    // `pinnedCode`: `boundary` is the code pinned for the caller's
    // connection, not the one a peer across the boundary stated.
    std::optional<CallerIdentity> identity(std::int32_t pid,
                                           const std::optional<platform::BoundaryPeer>& boundary,
                                           std::optional<SeenImage>* seen = nullptr,
                                           bool pinnedCode = false) const;
    std::optional<HiddenProcess> hiddenProcess(std::int32_t pid) const;
    // The identity an earlier request of the connection found, while it
    // still holds.
    std::optional<CallerIdentity> rememberedCaller(const Peer& peer,
                                                   const std::optional<platform::BoundaryPeer>& boundary,
                                                   bool& seenRunning) const;
    // What follows from a process's image: from memory when `image` is the
    // one remembered for the process, else read and remembered with it.
    struct KnownCode {
        std::optional<std::string> chosenPath;
        std::optional<platform::SigningInformation> signing;
        std::optional<std::uint64_t> startTime;
    };
    // `signingUsed` false: the caller reads no signature, which is then
    // left out (and whether a tracer holds the process not looked at).
    KnownCode knownCode(std::int32_t pid, const std::optional<platform::ProcessImage>& image,
                        const platform::ProcessArguments& started, bool signingUsed = true) const;
    ParentProcessInfo ancestor(std::int32_t pid, const std::optional<platform::ProcessImage>& image) const;
    // An ancestor known from its image alone to be a shell or login process
    // that the parent context's rules pass over by its name: its pid, name,
    // path and start, without its arguments or signature. None for any
    // other, and for one that shows no image.
    std::optional<ParentProcessInfo>
    passedOverShell(std::int32_t pid, const std::optional<platform::ProcessImage>& image) const;
    std::optional<std::int32_t> parentOf(std::int32_t pid,
                                         const std::optional<platform::ProcessImage>& image) const;
    ParentProcessContext parentProcessContext(std::int32_t pid,
                                              const std::optional<platform::ProcessImage>& image,
                                              const CallerProgram& caller) const;
    // The path rule over arguments already read from the process; `kernel`,
    // when given, gets what it read of the kernel's path, which the code's
    // signature then takes instead of reading it again.
    std::optional<std::string>
    chosenExecutablePath(std::int32_t pid, const platform::ProcessArguments& started,
                         std::optional<platform::ExecutableSighting>* kernel = nullptr) const;

    const platform::ProcessTable& processes_;
    const platform::CodeSigningProviding& codeSigning_;
    // A pinned peer's code, with the process it was read from (identifier
    // and start time), so that process alone is known by it later.
    struct PinnedPeer {
        std::int32_t pid = 0;
        std::uint64_t startTime = 0;
        platform::BoundaryPeer code;
        std::optional<std::string> workingDirectory;
    };
    const PinnedPeer* pinnedProcess(std::int32_t pid, std::uint64_t startTime) const;
    std::optional<platform::BoundaryPeer> pinnedCodeOfProcess(std::int32_t pid) const;
    bool isPinned(std::uint64_t connection) const;

    mutable std::mutex pinnedMutex_;
    // Filled as peers connect, and for a peer across the boundary at its
    // first request, once its stated identifier has been checked.
    mutable std::map<std::uint64_t, PinnedPeer> pinned_;

    struct RememberedImage {
        platform::ProcessImage image;
        std::optional<std::string> recordedPath;
        std::uint64_t trustGeneration = 0;
        KnownCode code;
    };
    struct ConnectionCaller {
        std::int32_t pid = 0;
        std::optional<platform::BoundaryPeer> boundary;
        std::uint64_t trustGeneration = 0;
        SeenImage seen;
        CallerIdentity identity;
    };
    // By connection, under `pinnedMutex_`; gone with the connection's pin.
    mutable std::map<std::uint64_t, ConnectionCaller> callers_;

    mutable std::mutex imagesMutex_;
    mutable std::unordered_map<std::int32_t, RememberedImage> images_;
};

} // namespace quorvel
