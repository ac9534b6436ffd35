#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The body and reply of requestTemporarySecret, through which a coding agent
// asks the user to supply secrets for a project.
namespace quorvel {

// What the project at a request's workspace root holds.
enum class TemporarySecretProjectWorkspace {
    // No workspace file.
    none,
    // A workspace file that reads and names a vault folder of its own.
    own,
    // A workspace file that cannot be read: treated as a workspace of its
    // own that cannot take bindings, so nothing replaces it.
    unreadable,
    // A workspace file whose vault folder is a temporary workspace's.
    temporary,
};

struct TemporarySecretRequestPayload {
    static constexpr std::string_view invalidPayloadMessage = "Invalid secret request payload";
    static constexpr std::string_view variableCountMessage = "Request 1 to 8 variables at a time.";
    static constexpr std::string_view variableNameMessage =
        "Variable names must be UPPER_SNAKE_CASE, like STRIPE_API_KEY.";
    static constexpr std::string_view repeatedVariableMessage = "Each variable can be requested only once.";
    static constexpr std::string_view usernameKindMessage = "Only a password request can include a username.";
    static constexpr std::string_view usernameVariableMessage =
        "Each login needs its own UPPER_SNAKE_CASE username variable, unlike every other requested variable.";
    static constexpr std::string_view purposeMessage = "Purpose must be one line of at most 120 characters.";
    static constexpr std::string_view workspaceRootMessage =
        "workspaceRoot must be an existing absolute project directory that contains the agent's working "
        "directory. It cannot be /, your home folder, or a folder that contains it.";
    static constexpr std::string_view missingWorkspaceMessage =
        "This repository has no Quorvel workspace to bind the secret to.";
    static constexpr std::string_view unusableWorkspaceMessage =
        "Could not read this repository's .quorvel/workspace.json, or its Quorvel folder is a temporary one.";
    static constexpr std::string_view existingWorkspaceMessage =
        "This repository already has a Quorvel workspace. Use its bindings with quorvel exec.";

    static constexpr std::size_t maximumVariableCount = 8;
    static constexpr std::size_t maximumPurposeLength = 120;

    // "password" or "api-key": the kind of vault item the secrets become.
    std::string kind;
    std::vector<std::string> envNames;
    // For a password request: requested variable to the variable that
    // receives the login's user name.
    std::optional<std::map<std::string, std::string>> usernameEnvNames;
    // One line shown to the user, used trimmed.
    std::string purpose;
    // The project directory the secrets are for.
    std::string workspaceRoot;
    // True: bind into the project's own workspace instead of a temporary one.
    std::optional<bool> bindsToWorkspace;
    std::optional<std::string> workspaceEnvironment;

    // What the checks need to know beyond the payload.
    struct Surroundings {
        // The agent's working directory; none refuses every root.
        std::optional<std::filesystem::path> agentWorkingDirectory;
        std::filesystem::path homeDirectory;
        // Asked only once the root has passed its own check.
        std::function<TemporarySecretProjectWorkspace(const std::filesystem::path& root)> projectWorkspace;
    };

    // The message of the first broken rule, for an invalidRequest refusal;
    // none when the request may go on. An unknown kind gives
    // invalidPayloadMessage. Only the service links it
    // (KeysteadBridge/Records/TemporarySecretRefusals.cpp): it needs the
    // Unicode database, which the wire clients do without.
    std::optional<std::string_view> refusal(const Surroundings& surroundings) const;

    // "^[A-Z][A-Z0-9_]{0,63}$".
    static bool isVariableName(std::string_view name) noexcept;

    Json toJson() const;
    static TemporarySecretRequestPayload fromJson(const Json& value);

    friend bool operator==(const TemporarySecretRequestPayload&,
                           const TemporarySecretRequestPayload&) = default;
};

// One bound variable.
struct TemporarySecretResultEntry {
    std::string envName;
    // The binding's vault reference text.
    std::string reference;
    // True when bound to an item the user chose from the vault; false when
    // a new value was stored for this request.
    bool adopted = false;

    Json toJson() const;
    static TemporarySecretResultEntry fromJson(const Json& value);

    friend bool operator==(const TemporarySecretResultEntry&, const TemporarySecretResultEntry&) = default;
};

struct TemporarySecretResultPayload {
    // In the order of the bindings.
    std::vector<TemporarySecretResultEntry> secrets;
    // The temporary workspace holding the bindings, when one was used.
    std::optional<platform::Uuid> temporaryWorkspaceID;
    std::string vaultFolder;
    // The agent grant issued for these secrets.
    platform::Uuid grantID;
    platform::Date expiresAt{};

    Json toJson() const;
    static TemporarySecretResultPayload fromJson(const Json& value);

    friend bool operator==(const TemporarySecretResultPayload&,
                           const TemporarySecretResultPayload&) = default;
};

} // namespace quorvel
