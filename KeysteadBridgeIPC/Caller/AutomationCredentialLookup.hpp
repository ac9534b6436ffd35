#pragma once

#include "KeysteadWire/Records/AutomationCredentialMetadata.hpp"
#include "KeysteadWire/Records/CapabilityCommand.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

// How a validated automation credential reaches the code that judges a
// request, and this machine's identifier, to which every credential is
// bound.
namespace quorvel::AutomationCredentialLookup {

// A credential as the policy judges it; no name, counters or creation date.
struct CredentialRecord {
    enum class Status { active, expired, revoked };

    platform::Uuid id;
    // Absent: the whole vault.
    std::optional<std::string> scope;
    platform::Date expiresAt{};
    std::optional<platform::Date> revokedAt;
    std::string machineId;
    std::set<CapabilityCommand> allowedCommands;
    // Absent: every environment.
    std::optional<EnvironmentAccessScope> environmentScope;

    static CredentialRecord fromMetadata(const AutomationCredentialMetadata& metadata);

    // Revoked whatever the revocation date; else active until `at` reaches
    // the expiry.
    Status status(platform::Date at) const noexcept;

    friend bool operator==(const CredentialRecord&, const CredentialRecord&) = default;
};

// The outcome of looking a token up. fileMissing: the credential store
// could not be opened or read at all.
struct Result {
    enum class Kind { found, fileMissing, credentialNotFound, corruptedStore };

    Kind kind = Kind::credentialNotFound;
    // Only for found.
    std::optional<CredentialRecord> record;

    static Result found(CredentialRecord record) { return {Kind::found, std::move(record)}; }
    static Result fileMissing() { return {Kind::fileMissing, std::nullopt}; }
    static Result credentialNotFound() { return {Kind::credentialNotFound, std::nullopt}; }
    static Result corruptedStore() { return {Kind::corruptedStore, std::nullopt}; }

    friend bool operator==(const Result&, const Result&) = default;
};

// The machine-identity file the command-line tool writes: ~/.quorvel/machine.json.
std::filesystem::path machineIdentityFile(const std::filesystem::path& homeDirectory);

// The "machineId" text of the file, unchanged (not trimmed); none when the
// file is missing, unreadable, not JSON or has no text there.
std::optional<std::string> readMachineID(const std::filesystem::path& file);

} // namespace quorvel::AutomationCredentialLookup
