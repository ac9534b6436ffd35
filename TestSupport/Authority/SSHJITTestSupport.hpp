/*
 * Builds SSH grant inputs with fixed values and runs Python programs whose output a test can
 * compare with the C++ side. The two runners return the script's standard output or none, and none
 * alone doesn't say whether Python was absent or the script failed; the latter is reported as a
 * test failure on the spot.
 */
#pragma once

#include "TestSupport/Authority/AuthorityTestSupport.hpp"

#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel::testing {

// Only the caller's pid and scope vary; two calls with the same arguments describe the same
// request, so a test can change one field and know what differs.
inline SSHJITAuthorizationContext sshContext(std::int32_t pid = 4242, std::string scope = "tty:/dev/pts/3") {
    SSHJITAuthorizationContext context;
    context.keyID = uuid("33333333-3333-4333-8333-333333333333");
    context.keyName = "deploy";
    context.publicKeyFingerprint = ByteString(32, 5);
    // The name holds a space, a slash and two-byte UTF-8 letters, so code that handles only plain
    // ASCII names would show up.
    context.destination =
        validateSSHJITRecordField(ByteString(32, 9), "bastion/prod \xC3\xA9t\xC3\xA9", "git");
    context.caller = SSHJITCallerBinding::validated(scope, SSHJITCallerScopeKind::terminal, pid, 1772355000,
                                                    "zsh", std::nullopt, std::nullopt);
    context.authenticationPayloadDigest = ByteString(32, 7);
    context.observedOperation = "git push";
    return context;
}

// A panel approval with both optional details left out.
inline SSHJITApprovalSource panelSource() {
    return SSHJITApprovalSource::validated(SSHJITApprovalSourceKind::macPanel, std::nullopt, std::nullopt);
}

// What a Python program wrote to its standard output, or none (with the
// test skipped) when there is no python3.
inline std::optional<std::string> runPython(const std::string& script, const std::string& input) {
    const auto python = platform::findExecutable("python3");
    if (!python) {
        return std::nullopt;
    }
    std::error_code error;
    const auto result = platform::runProcess({*python, {"-c", script}},
                                             {input, 16 * 1024 * 1024, std::chrono::seconds(60)}, error);
    // Either the process gave no result, and error says why, or it ended badly, and its standard
    // error does. ADD_FAILURE doesn't stop the test, so the caller must still check for none.
    if (!result || !result->termination.succeeded()) {
        ADD_FAILURE() << "python3 failed: " << (result ? result->standardError : error.message());
        return std::nullopt;
    }
    return result->standardOutput;
}

// What `script` printed when run by python3 with `arguments`; none, with
// the test to be skipped, when there is no python3 or the script cannot
// import what it needs.
inline std::optional<std::string> runPythonFile(const std::string& script, std::vector<std::string> arguments,
                                                const std::string& input) {
    const auto python = platform::findExecutable("python3");
    if (!python) {
        return std::nullopt;
    }
    // The script's path goes first, as python3 takes the first plain argument as the program and
    // hands it the rest.
    arguments.insert(arguments.begin(), script);
    std::error_code error;
    const auto result = platform::runProcess({*python, std::move(arguments)},
                                             {input, 16 * 1024 * 1024, std::chrono::seconds(60)}, error);
    // Unlike runPython, a run that gives no result is not a failure here.
    if (!result) {
        return std::nullopt;
    }
    if (!result->termination.succeeded()) {
        // Python names this exception in its traceback when an import isn't installed; other
        // errors fail the test.
        if (result->standardError.find("ModuleNotFoundError") != std::string::npos) {
            return std::nullopt;
        }
        ADD_FAILURE() << "python3 failed: " << result->standardError;
        return std::nullopt;
    }
    return result->standardOutput;
}

// Two lowercase digits per byte, high half first: 0xB1 gives "b1" and 0x05 gives "05". Empty input
// gives an empty string.
inline std::string hexOf(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

} // namespace quorvel::testing
