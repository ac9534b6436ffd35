/*
 * Builds the inputs the approval tests share: two key pairs with their pairing binding, a minimal
 * and a field-rich descriptor, a signed request, and a runner for an external Python phone.
 * Devices comes first, because its binding holds the fingerprints of both keys; a descriptor is
 * made from that binding, and signedRequest signs it with the key it is given. IDs, times and
 * nonces are constants while the keys are new in each Devices, so encoded sizes and offsets repeat
 * from run to run but fingerprints and signatures do not.
 */
#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCryptoContext.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalCanonicalCoding.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalVerification.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::remote_approval_testing {

using Bytes = std::vector<std::uint8_t>;
namespace crypto = platform::crypto;

// In milliseconds, so the 60'000 and 3'600'000 added to it below are one minute and one hour.
inline constexpr std::int64_t issuedAt = 1'700'000'000'000;

inline std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        // The high half goes first: 0xa5 gives 'a', then '5'.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Takes the digits in pairs, so text of odd length loses its last one: "abc" gives the single byte
// 0xab. std::stoi throws when a pair does not start with a number.
inline Bytes unhex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The seed fills the whole ID, so two IDs are equal exactly when their seeds are.
inline platform::Uuid uuid(std::uint8_t seed) {
    platform::Uuid id;
    id.bytes.fill(seed);
    return id;
}

struct Devices {
    crypto::P256SigningKey macKey = crypto::P256SigningKey::generate();
    crypto::P256SigningKey phoneKey = crypto::P256SigningKey::generate();
    // Members are initialised in the order of their declaration, so both keys must stay above the
    // binding that hashes them.
    RemoteJITApprovalPairingBinding binding = RemoteJITApprovalPairingBinding::validated(
        uuid(1), uuid(2), uuid(3), crypto::sha256(macKey.publicKeyX963()),
        crypto::sha256(phoneKey.publicKeyX963()));
};

// Each of the three strings is one byte long. The coding tests count on that for their fixed sizes
// and offsets: a longer name here would move the fields that follow it.
inline AgentJITCallerFingerprint smallestCaller() {
    AgentJITCallerFingerprint caller;
    caller.processName = "a";
    caller.sessionScope = "s";
    caller.workingDirectory = "/";
    return caller;
}

// The smallest descriptor the coding allows.
inline RemoteJITApprovalDescriptor
smallestDescriptor(const RemoteJITApprovalPairingBinding& binding,
                   std::optional<AgentRuntimeContext> context = std::nullopt) {
    // The minute given here is not the lifetime of the request: from this same input the coding
    // tests expect a request expiry of issuedAt + 90'000.
    const auto input = RemoteJITApprovalDescriptorInput::make(
        uuid(9), issuedAt, smallestCaller(), {AgentJITCapability::list}, AgentJITFolderScope::root(),
        std::nullopt,
        {RemoteJITApprovalItemReference::make(uuid(7), RemoteJITApprovalItemKind::password, "n",
                                              std::nullopt)},
        issuedAt + 60'000);
    return RemoteJITApprovalDescriptor::make(uuid(5), Bytes(32, 0x42), input, binding, context);
}

// A descriptor that uses every field.
inline RemoteJITApprovalDescriptor fullDescriptor(const RemoteJITApprovalPairingBinding& binding) {
    AgentJITCallerFingerprint caller = smallestCaller();
    caller.processName = "claude";
    caller.bundleIdentifier = "com.example.agent";
    caller.parentProcessName = "zsh";
    caller.hostProcessName = "Terminal";
    caller.workingDirectory = "/home/me/project";
    // The name "Key é" has five characters but six bytes in UTF-8, so a mix-up of the two counts
    // would show.
    const auto input = RemoteJITApprovalDescriptorInput::make(
        uuid(9), issuedAt, caller, {AgentJITCapability::list, AgentJITCapability::exec},
        AgentJITFolderScope::folder("Work"), EnvironmentAccessScope::named("staging"),
        {RemoteJITApprovalItemReference::make(uuid(8), RemoteJITApprovalItemKind::note, "Notes", "Work/API"),
         RemoteJITApprovalItemReference::make(uuid(7), RemoteJITApprovalItemKind::apiKey, "Key é", "Work")},
        issuedAt + 3'600'000);
    const AgentRuntimeContext context("claude-code", "session-1", std::nullopt, "agent-7", "reviewer",
                                      "tool-3", AgentAttributionConfidence::ambiguous);
    return RemoteJITApprovalDescriptor::make(uuid(5), Bytes(32, 0x42), input, binding, context);
}

inline RemoteJITApprovalRequest signedRequest(const RemoteJITApprovalDescriptor& descriptor,
                                              const crypto::P256SigningKey& key) {
    // ECDSA can yield either s or n - s, and verification refuses the larger, so the signature is
    // normalised before it is stored. The key is not compared with the binding here, which lets a
    // caller sign with another one.
    const Bytes signature = RemoteJITApprovalVerification::lowSNormalizedSignature(
        key.sign(RemoteJITApprovalVerification::requestSigningBytes(descriptor)));
    return RemoteJITApprovalRequest::make(
        descriptor, RemoteJITApprovalVerification::requestDigest(descriptor), signature);
}

// Runs one command of the independent test phone.
inline Json phone(const Json& command) {
    std::error_code error;
    platform::ProcessLaunch launch;
    launch.executable = "/usr/bin/python3";
    launch.arguments = {QUORVEL_TEST_PHONE};
    platform::ProcessRunOptions options;
    // The command goes in as JSON on standard input and the answer comes back as JSON on standard
    // output.
    options.input = platform::json::dump(command);
    options.timeout = std::chrono::seconds(60);
    const auto result = platform::runProcess(launch, options, error);
    if (!result || result->termination.reason != platform::ProcessTermination::Reason::exit ||
        result->termination.status != 0) {
        // Without a result there is no standard error to quote, so the message then comes from the
        // error code.
        throw std::runtime_error("the test phone failed: " +
                                 (result ? result->standardError : error.message()));
    }
    return platform::json::parse(result->standardOutput);
}

} // namespace quorvel::remote_approval_testing
