#pragma once

#include "Platform/CodeSigning/SigningInformation.hpp"
#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// One of our own executables running across the protection boundary, as its
// group and the identifier it stated make it known.
struct BoundaryPeer {
    // Where the install placed the executable.
    std::string executablePath;
    SigningInformation signing;

    friend bool operator==(const BoundaryPeer&, const BoundaryPeer&) = default;
};

// What a caller has just read of a running process's executable, from the
// same system: the path its /proc link names and what lstat() of that path
// found (none when it is no regular file).
struct ExecutableSighting {
    std::string path;
    std::optional<RegularFileIdentity> file;
};

// The code-signing queries by process. CodeSigning answers them for the
// running system; RecordedCodeSigning plays back recorded answers.
class CodeSigningProviding {
public:
    virtual ~CodeSigningProviding() = default;

    // The signing information of a running process; none when its code
    // cannot be examined (the process is gone or hidden from us).
    virtual std::optional<SigningInformation> signingInformation(std::int32_t pid) const = 0;
    // The same answer, taking the path and its file from what the caller
    // read already instead of reading them again.
    virtual std::optional<SigningInformation>
    signingInformationSighted(std::int32_t pid, const ExecutableSighting& seen) const {
        (void)seen;
        return signingInformation(pid);
    }
    // The signing information of this process's own code.
    virtual std::optional<SigningInformation> ownSigningInformation() const = 0;
    // A peer whose group is the protection boundary's is one of our
    // set-group-ID executables, trusted code whose executable the kernel
    // hides even from us, so its word on who it is counts: the identity of
    // the installed set-group-ID executable of that group and identifier,
    // or none.
    virtual std::optional<BoundaryPeer> boundaryPeer(std::uint32_t groupID,
                                                     std::string_view statedIdentifier) const = 0;

    // Changes whenever something besides the process and its file that the
    // answers rest on has changed (for CodeSigning, the manifest), so that
    // an answer remembered for a running program is asked again.
    virtual std::uint64_t trustGeneration() const { return 0; }

    // Identifier and team of a process whose signature is valid and names
    // both.
    std::optional<CodeIdentity> validatedCodeIdentity(std::int32_t pid) const;
    // Whether the process's code satisfies a requirement text (see
    // CodeRequirement); false for identifiers below 2 and for a text that
    // does not compile.
    bool satisfiesRequirement(std::int32_t pid, std::string_view requirement) const;
    // The team of this process's own signature.
    std::optional<std::string> currentTeamIdentifier() const;
};

// Terminal applications, recognised as operating-system programs of these
// names in place of the platform's signing identifiers of terminals.
bool isTerminalApplication(const SigningInformation& signing);

} // namespace quorvel::platform
