#pragma once

#include <filesystem>

namespace quorvel {

// Where an install puts Quorvel's programs, under one prefix: the app and
// the command-line tool in bin/, the background helper and the native host
// in libexec/quorvel/, the code identity manifest in share/quorvel/. The
// prefix stands where the platform has the app bundle.
struct InstalledLayout {
    std::filesystem::path prefix;

    // The install holding `executable` (the app in bin/, the helper or the
    // SSH agent's program in libexec/quorvel/); for an executable outside an install (a build
    // tree), its own folder.
    static InstalledLayout forExecutable(const std::filesystem::path& executable);

    std::filesystem::path appExecutable() const { return prefix / "bin/quorvel-app"; }
    std::filesystem::path commandLineTool() const { return prefix / "bin/quorvel"; }
    std::filesystem::path headlessHelper() const { return prefix / "libexec/quorvel/quorvel-headless"; }
    std::filesystem::path nativeHost() const { return prefix / "libexec/quorvel/QuorvelNativeHost"; }
    // Starts a background role by hand, as the service manager would.
    std::filesystem::path foregroundRunner() const { return prefix / "libexec/quorvel/quorvel-foreground"; }
    std::filesystem::path codeIdentityManifest() const { return prefix / "share/quorvel/code-identity.json"; }
};

} // namespace quorvel
