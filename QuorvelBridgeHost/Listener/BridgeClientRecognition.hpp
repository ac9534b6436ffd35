#pragma once

#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"
#include "QuorvelBridgeHost/Listener/ResolvedPaths.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "Platform/CodeSigning/CodeSigningProviding.hpp"
#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <optional>
#include <string>

namespace quorvel {

// Which of Quorvel's own programs a caller is. Known by code identity, the
// identifier that a signature of the bridge's own team vouches for; when
// either the caller's or the bridge's team is unknown (a development
// build), by the executable this install placed for that program. Never by
// a process name: any program can be called "quorvel".
class BridgeClientRecognition {
public:
    enum class Program { app, commandLineTool, nativeHost };

    // Where this install placed each program.
    struct InstalledPaths {
        std::string app;
        std::string commandLineTool;
        std::string nativeHost;
    };

    BridgeClientRecognition(const platform::CodeSigningProviding& codeSigning,
                            const platform::ProcessTable& processes, InstalledPaths paths);

    // `identities`, when given, names a caller whose executable can no
    // longer be read (the tool closes itself once connected) by the one
    // read as it connected.
    bool is(Program program, const std::optional<CallerIdentity>& caller,
            const CallerIdentityExtractor* identities = nullptr) const;
    bool isApp(const std::optional<CallerIdentity>& caller) const { return is(Program::app, caller); }
    bool isCommandLineTool(const std::optional<CallerIdentity>& caller) const {
        return is(Program::commandLineTool, caller);
    }
    bool isNativeHost(const std::optional<CallerIdentity>& caller) const {
        return is(Program::nativeHost, caller);
    }
    // The command-line tool that the app started as its import helper: the
    // parent recorded at the call is still the caller's parent, and both,
    // identified afresh by process id, are our tool and our app.
    bool isAppImportHelper(const CallerIdentity& caller, const CallerIdentityExtractor& identities) const;
    // The command-line tool run by the browser's native host for the
    // browser: the request says so, and the caller's parent or host process
    // is the native host by its code identity. A program merely named like
    // the native host is not.
    bool isNativeHostRequest(const BridgeRequest& request, const std::optional<CallerIdentity>& caller) const;

private:
    const platform::CodeSigningProviding& codeSigning_;
    const platform::ProcessTable& processes_;
    InstalledPaths paths_;
    ResolvedPaths resolvedPaths_;
};

} // namespace quorvel
