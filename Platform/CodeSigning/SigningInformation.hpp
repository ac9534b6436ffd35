#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

// What the code of a running process says about itself, in the terms of the
// platform's signing information. On Linux: an installed Quorvel executable
// (by path and digest, see CodeIdentityManifest) has its identifier, the team
// and the signer; an operating-system program is a platform binary whose
// identifier is its file name; anything else is unsigned and has none.
struct SigningInformation {
    std::optional<std::string> identifier;
    std::optional<std::string> teamIdentifier;
    std::optional<std::string> signingIdentity;
    bool isPlatformBinary = false;

    friend bool operator==(const SigningInformation&, const SigningInformation&) = default;
};

// An identifier and team that a valid signature vouches for together.
struct CodeIdentity {
    std::string identifier;
    std::string teamIdentifier;

    friend bool operator==(const CodeIdentity&, const CodeIdentity&) = default;
};

} // namespace quorvel::platform
