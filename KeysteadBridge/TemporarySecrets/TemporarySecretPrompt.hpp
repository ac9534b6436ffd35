#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the person is shown when a coding agent asks for secrets the vault
// does not hold yet, and what they answer: one choice per requested
// variable.
namespace quorvel {

// The kind of vault item every new secret of a request becomes.
enum class TemporarySecretKind { apiKey, password };

// A vault item that may be picked instead of typing a value.
struct TemporarySecretExistingItem {
    platform::Uuid id;
    std::string name;
    std::optional<std::string> folderPath;

    friend bool operator==(const TemporarySecretExistingItem&, const TemporarySecretExistingItem&) = default;
};

struct TemporarySecretPromptRow {
    std::string envName;
    // A login row: the variable that receives the username.
    std::optional<std::string> usernameEnvName;
    std::vector<TemporarySecretExistingItem> existingItems;

    friend bool operator==(const TemporarySecretPromptRow&, const TemporarySecretPromptRow&) = default;
};

// Whether a workspace that runs as `workspaceEnvironment` takes an item
// tagged `tags`: always when it does not filter; else when the tags hold
// the catch-all, or the workspace's environment, or, for a workspace without
// one, when there are no tags.
bool temporarySecretEnvironmentsAdmitted(const std::vector<std::string>& tags,
                                         const std::optional<std::string>& workspaceEnvironment,
                                         bool filtersEnvironments);

struct TemporarySecretPromptRequest {
    std::string agentName;
    TemporarySecretKind kind = TemporarySecretKind::apiKey;
    // Variable names are unique within a request.
    std::vector<TemporarySecretPromptRow> rows;
    // One line, trimmed.
    std::string purpose;
    std::string repoRoot;
    std::string vaultFolder;
    platform::Date hardExpiresAt{};
    double graceInterval = 900;
    // How long the person has to answer.
    double timeout = 300;
    bool savesToWorkspace = false;
    std::optional<std::string> workspaceEnvironment;
    bool workspaceFiltersEnvironments = false;
    std::vector<std::string> availableEnvironments;

    // The tags a new value starts with.
    std::vector<std::string> defaultEnvironments() const;
    // Whether a new value tagged `tags` may be filed where the request
    // stores.
    bool acceptsEnvironments(const std::vector<std::string>& tags) const;
    // What the request asks for: the one variable ("DB_USER and
    // DB_PASSWORD" for a login), else "<count> secrets".
    std::string secretsLabel() const;

    friend bool operator==(const TemporarySecretPromptRequest&,
                           const TemporarySecretPromptRequest&) = default;
};

// The person's answer for one variable.
struct TemporarySecretChoice {
    // A new API key, or a new password without username.
    struct NewValue {
        platform::SecretBytes value;
        std::vector<std::string> environments;
        friend bool operator==(const NewValue&, const NewValue&) = default;
    };
    struct NewLogin {
        std::string username;
        platform::SecretBytes password;
        std::vector<std::string> environments;
        friend bool operator==(const NewLogin&, const NewLogin&) = default;
    };
    // An existing item of the request's kind.
    struct Existing {
        platform::Uuid id;
        friend bool operator==(const Existing&, const Existing&) = default;
    };
    std::variant<NewValue, NewLogin, Existing> value;

    friend bool operator==(const TemporarySecretChoice&, const TemporarySecretChoice&) = default;
};

struct TemporarySecretPromptResult {
    struct Chosen {
        std::map<std::string, TemporarySecretChoice> choices;
        // How the person confirmed, e.g. "biometric".
        std::string approvedBy;
        friend bool operator==(const Chosen&, const Chosen&) = default;
    };
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    struct TimedOut {
        friend bool operator==(const TimedOut&, const TimedOut&) = default;
    };
    std::variant<Chosen, Cancelled, TimedOut> value;

    friend bool operator==(const TemporarySecretPromptResult&, const TemporarySecretPromptResult&) = default;
};

// Shows the temporary-secret sheet. Blocks until the person answers, cancels
// or the request's timeout passes, or `abandoned` reports that the asking
// agent went away (then answers cancelled). Never throws.
class TemporarySecretPrompting {
public:
    virtual ~TemporarySecretPrompting() = default;
    virtual TemporarySecretPromptResult promptTemporarySecret(const TemporarySecretPromptRequest& request,
                                                              const std::function<bool()>& abandoned) = 0;
};

} // namespace quorvel
