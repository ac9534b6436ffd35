#pragma once

#include "KeysteadBridge/TemporarySecrets/TemporarySecretPrompt.hpp"

#include "Platform/SecretBytes/WipingAllocator.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A secret as the person pasted it: a password loses only the line breaks
// around it (spaces may belong to it), an API key all surrounding white
// space.
platform::WipingString normalizedSecretValue(std::string_view value, TemporarySecretKind kind);

// Typed secrets by variable name. The nodes are wiped as well as the texts:
// a short value lives inside its node rather than on a heap block of its own.
using TypedSecretValues =
    std::map<std::string, platform::WipingString, std::less<>,
             platform::WipingAllocator<std::pair<const std::string, platform::WipingString>>>;

// What the person has entered on the temporary-secret sheet so far, whether
// the sheet may be confirmed, and the answer it gives. Rows are keyed by
// their variable name, which the bridge keeps unique. What was typed or
// selected for one source stays when a row switches to the other; only the
// current source counts. Main thread only.
class TemporarySecretSheetModel {
public:
    explicit TemporarySecretSheetModel(TemporarySecretPromptRequest request);

    const TemporarySecretPromptRequest& request() const noexcept { return request_; }

    // Written by the sheet's fields.
    TypedSecretValues values;
    std::map<std::string, std::string> usernames;
    std::map<std::string, platform::Uuid> selections;
    // The rows whose source is "From vault".
    std::set<std::string> usingExisting;

    const std::map<std::string, std::vector<std::string>>& environments() const noexcept {
        return environments_;
    }
    // Environments the person introduced that the vault does not know yet;
    // offered on every row for the sheet's life.
    const std::vector<std::string>& addedEnvironments() const noexcept { return addedEnvironments_; }
    void setEnvironments(std::vector<std::string> tags, const std::string& envName);

    platform::WipingString normalizedValue(const std::string& envName) const;
    std::string trimmedUsername(const std::string& envName) const;
    bool isUsernameMissing(const std::string& envName) const;
    std::optional<platform::Uuid> selectedItemID(const std::string& envName) const;
    bool isRowComplete(const TemporarySecretPromptRow& row) const;
    bool canSubmit() const;
    bool showsWorkspaceWarning(const std::string& envName) const;
    std::size_t existingSelectionCount() const;
    // The first incomplete row after `envName` (from the first row when
    // none is given or no row has it); never wraps around.
    std::optional<std::string> nextIncompleteRow(const std::optional<std::string>& envName) const;
    // One choice per row; none while the sheet cannot be confirmed.
    std::optional<std::map<std::string, TemporarySecretChoice>> makeChoices() const;
    // Forgets every typed value and username.
    void clearTypedText();

private:
    const TemporarySecretPromptRow* row(const std::string& envName) const;
    bool takesExisting(const std::string& envName) const { return usingExisting.contains(envName); }
    std::vector<std::string> environmentsOf(const std::string& envName) const;
    TemporarySecretChoice choice(const TemporarySecretPromptRow& row) const;

    TemporarySecretPromptRequest request_;
    std::map<std::string, std::vector<std::string>> environments_;
    std::vector<std::string> addedEnvironments_;
};

} // namespace quorvel
