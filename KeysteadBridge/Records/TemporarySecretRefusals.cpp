// What the service refuses in a temporary-secret request counts
// user-perceived characters and finds format characters, which needs the
// Unicode database: it runs only in the service, never in the wire clients.

#include "KeysteadWire/Records/TemporarySecretPayloads.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

namespace quorvel {

namespace fs = std::filesystem;
using Request = TemporarySecretRequestPayload;

namespace {

// Control and format characters (general categories Cc and Cf) could hide or
// reorder what the user reads, and a line or paragraph separator breaks the
// line as a newline does.
bool breaksOneVisibleLine(std::string_view text) {
    // U+2028 and U+2029 belong to the categories Zl and Zp, outside Cc and Cf, so they need their
    // own search.
    return platform::text::containsControlOrFormatCharacter(text) ||
           text.find("\u2028") != std::string_view::npos || text.find("\u2029") != std::string_view::npos;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// `inner` is `outer` or lies below it; both canonical.
bool isAtOrBelow(const fs::path& inner, const fs::path& outer) {
    // Compares whole path components, not characters: /work/app-old is not below /work/app,
    // because app-old and app differ. Reaching the end of outer means that all its components lead
    // inner.
    const auto [end, unused] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

// Accepts an existing directory that holds the agent's working directory but does not hold the
// home directory. With the home /home/u, the roots /home and /home/u are refused, while
// /home/u/app passes for an agent working in /home/u/app/src.
bool isAcceptableRoot(const std::string& workspaceRoot, const Request::Surroundings& surroundings) {
    const fs::path root(workspaceRoot);
    // A relative root would be resolved against this process's current directory, not the agent's.
    if (!root.is_absolute() || !surroundings.agentWorkingDirectory) {
        return false;
    }
    std::error_code error;
    // Resolves symbolic links and fails for a missing path, so the comparisons below work on real
    // locations.
    const fs::path canonicalRoot = fs::canonical(root, error);
    if (error || !fs::is_directory(canonicalRoot, error) || canonicalRoot == canonicalRoot.root_path()) {
        return false;
    }
    const fs::path workingDirectory = fs::canonical(*surroundings.agentWorkingDirectory, error);
    if (error || !isAtOrBelow(workingDirectory, canonicalRoot)) {
        return false;
    }
    // The weak form is enough here because the home directory need not exist in full.
    const fs::path home = fs::weakly_canonical(surroundings.homeDirectory, error);
    return !error && !isAtOrBelow(home, canonicalRoot);
}

std::optional<std::string_view> usernameRefusal(const Request& request) {
    if (!request.usernameEnvNames || request.usernameEnvNames->empty()) {
        return std::nullopt;
    }
    if (request.kind != "password") {
        return Request::usernameKindMessage;
    }
    std::set<std::string> used;
    for (const auto& [login, username] : *request.usernameEnvNames) {
        // Each key must be one of the requested variables, and each username variable must be a
        // valid name that is neither requested nor used twice. For envNames holding only DB_PASS,
        // the pair DB_PASS to DB_USER passes and DB_PASS to DB_PASS fails.
        if (!contains(request.envNames, login) || !Request::isVariableName(username) ||
            contains(request.envNames, username) || !used.insert(username).second) {
            return Request::usernameVariableMessage;
        }
    }
    return std::nullopt;
}

// Binding demands the state own, with a separate message for none. Without binding, own and
// unreadable are refused and the other states pass.
std::optional<std::string_view> workspaceRefusal(bool bindsToWorkspace,
                                                 TemporarySecretProjectWorkspace state) {
    using enum TemporarySecretProjectWorkspace;
    if (bindsToWorkspace) {
        if (state == none) {
            return Request::missingWorkspaceMessage;
        }
        if (state != own) {
            return Request::unusableWorkspaceMessage;
        }
        return std::nullopt;
    }
    if (state == own || state == unreadable) {
        return Request::existingWorkspaceMessage;
    }
    return std::nullopt;
}

} // namespace

// The first failed check decides the message, so the order is visible to the user; nothing
// returned means the request is acceptable.
std::optional<std::string_view> Request::refusal(const Surroundings& surroundings) const {
    if (kind != "password" && kind != "api-key") {
        return invalidPayloadMessage;
    }
    if (envNames.empty() || envNames.size() > maximumVariableCount) {
        return variableCountMessage;
    }
    // The set drops repeats, so a smaller size reveals one. The comparison is case-sensitive:
    // TOKEN and token count as two names.
    if (std::set<std::string>(envNames.begin(), envNames.end()).size() != envNames.size()) {
        return repeatedVariableMessage;
    }
    if (!std::all_of(envNames.begin(), envNames.end(), isVariableName)) {
        return variableNameMessage;
    }
    if (const auto refused = usernameRefusal(*this)) {
        return refused;
    }
    // Length and characters are judged on the trimmed copy, so a purpose of nothing but whitespace
    // has length 0 and is refused.
    const std::string trimmedPurpose = platform::text::trimWhitespace(purpose);
    const std::size_t purposeLength = platform::text::graphemeCount(trimmedPurpose);
    if (purposeLength == 0 || purposeLength > maximumPurposeLength || breaksOneVisibleLine(trimmedPurpose)) {
        return purposeMessage;
    }
    if (!isAcceptableRoot(workspaceRoot, surroundings)) {
        return workspaceRootMessage;
    }
    // The lookup runs only once the root is accepted. Without a lookup the state counts as none,
    // so a request that binds is refused for a missing workspace.
    const auto state = surroundings.projectWorkspace ? surroundings.projectWorkspace(fs::path(workspaceRoot))
                                                     : TemporarySecretProjectWorkspace::none;
    return workspaceRefusal(bindsToWorkspace.value_or(false), state);
}

} // namespace quorvel
