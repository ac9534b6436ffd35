/*
 * Turns the caller, capabilities, scopes and items of a request into one normal form, so that
 * equal requests end up as equal values, and throws on what cannot be brought into it. Items are
 * made first, each with its own name and folder normalised, and are then passed to the input's
 * make, which normalises the rest, matches the items to the folder scope and sorts them. Texts
 * follow one pattern: bound the raw size, apply NFC, refuse bad characters, then apply the field's
 * limit. There is no shared state.
 */
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalDescriptorInput.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace quorvel {

namespace text = platform::text;

namespace {

using Error = RemoteJITApprovalValidationError;
using Case = RemoteJITApprovalValidationError::Case;

// Applied to raw texts before NFC, so that normalising works on a bounded size. The smaller limits
// of the fields apply to the normalised result.
constexpr std::size_t inputBound = 1'048'576;
constexpr std::size_t pathLimit = 4096;
constexpr std::size_t maximumItems = 1024;
// 90,000 milliseconds before latestMillisecond, which is the last one of year 9999.
constexpr std::int64_t latestIssueTime = 253'402'300'709'999;
constexpr std::int64_t latestMillisecond = 253'402'300'799'999;
// 24 hours: 24 * 60 * 60 * 1,000 milliseconds.
constexpr std::int64_t longestGrant = 86'400'000;

[[noreturn]] void fail(Case kind) {
    throw Error(kind);
}

// Returns views of string literals, so the text outlives the error that asked for it.
std::string_view caseText(Case kind) {
    switch (kind) {
    case Case::unsupportedVersion:
        return "an unsupported version";
    case Case::invalidLength:
        return "a value of the wrong length";
    case Case::invalidString:
        return "an empty text or one with control characters";
    case Case::invalidPath:
        return "a path the phone cannot show";
    case Case::invalidTime:
        return "times out of range";
    case Case::invalidCapabilities:
        return "capabilities the phone does not know";
    case Case::invalidScope:
        return "a folder scope the phone cannot show";
    case Case::invalidEnvironment:
        return "an environment name the phone cannot show";
    case Case::invalidItems:
        return "items the phone cannot show";
    case Case::duplicateItem:
        return "an item named twice";
    case Case::inconsistentBinding:
        return "a pairing that does not agree with itself";
    case Case::oversized:
        return "a value too long";
    case Case::nonCanonical:
        return "a form that is not canonical";
    }
    return "a value the phone cannot show";
}

// `check` run for one field: what it refuses names the field.
template <class Check>
auto forField(std::string_view field, Check&& check) {
    // The kind is kept, so callers can still tell cases apart, but the first error's own detail is
    // replaced. An empty item name reads "an item's name: an empty text or one with control
    // characters". Exceptions of other types pass through unchanged.
    try {
        return check();
    } catch (const Error& error) {
        throw Error(error.kind(), std::string(field) + ": " + std::string(caseText(error.kind())));
    }
}

void bound(std::string_view value) {
    if (value.size() > inputBound) {
        fail(Case::oversized);
    }
}

// The limit is in UTF-8 bytes after NFC, because composing changes the length: "e" with a
// combining acute accent is 3 bytes before and 2 after.
std::string validatedText(std::string_view value, std::size_t limit) {
    bound(value);
    std::string normal = text::nfc(value);
    if (normal.empty() || text::containsControlOrFormatCharacter(normal)) {
        fail(Case::invalidString);
    }
    if (normal.size() > limit) {
        fail(Case::oversized);
    }
    return normal;
}

// Wider than the ASCII blanks trimmed from environment names: it also takes in the no-break space,
// the Unicode spaces and line separators, and the zero-width space U+200B.
bool isPathBlank(char32_t scalar) {
    return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x20 || scalar == 0x85 || scalar == 0xA0 ||
           scalar == 0x1680 || (scalar >= 0x2000 && scalar <= 0x200B) || scalar == 0x2028 ||
           scalar == 0x2029 || scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

// Works in whole scalars, since a blank may take several bytes. The result is a view into the
// input, and is empty when everything was blank.
std::string_view trimmedComponent(std::string_view component) {
    while (!component.empty()) {
        const auto first = text::decodeScalar(component, 0);
        if (!isPathBlank(first.scalar)) {
            break;
        }
        component.remove_prefix(first.length);
    }
    while (!component.empty()) {
        // Step back to the start of the last scalar.
        std::size_t start = component.size() - 1;
        // Continuation bytes are stepped over to reach the lead byte. A trailing no-break space is
        // C2 A0, so the start moves from A0 to C2 and both bytes are removed together.
        while (start > 0 && (static_cast<unsigned char>(component[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (!isPathBlank(text::decodeScalar(component, start).scalar)) {
            break;
        }
        component.remove_suffix(component.size() - start);
    }
    return component;
}

// Folder paths are lists of names, not file system paths: each part is trimmed, empty parts vanish
// and no leading slash is kept, so " /Work// Keys /" becomes "Work/Keys". A part "." or ".." is
// kept as a plain name. Nothing left gives nullopt, and the caller chooses the error for it.
std::optional<std::string> normalizedFolderPath(std::string_view value) {
    bound(value);
    std::string joined;
    for (const auto part : text::components(value, '/')) {
        const auto trimmed = trimmedComponent(part);
        if (trimmed.empty()) {
            continue;
        }
        const std::string component = text::nfc(trimmed);
        if (text::containsControlOrFormatCharacter(component)) {
            fail(Case::invalidPath);
        }
        if (!joined.empty()) {
            joined += '/';
        }
        joined += component;
    }
    if (joined.size() > pathLimit) {
        fail(Case::oversized);
    }
    return joined.empty() ? std::nullopt : std::optional(joined);
}

// Resolves the path by its text alone, without asking the file system: "/Users//dev/./app/../lib/"
// becomes "/Users/dev/lib". Blanks are kept, unlike in folder paths, since they can be part of a
// directory's name.
std::string normalizedWorkingDirectory(std::string_view value) {
    bound(value);
    if (!value.starts_with('/')) {
        fail(Case::invalidPath);
    }
    std::vector<std::string> kept;
    for (const auto part : text::components(value, '/')) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." above the root is refused rather than ignored, so "/../etc" does not turn
            // into "/etc".
            if (kept.empty()) {
                fail(Case::invalidPath);
            }
            kept.pop_back();
            continue;
        }
        std::string component = text::nfc(part);
        if (text::containsControlOrFormatCharacter(component)) {
            fail(Case::invalidPath);
        }
        kept.push_back(std::move(component));
    }
    std::string result;
    for (const auto& component : kept) {
        result += '/' + component;
    }
    // The root itself leaves no components, so its slash is put back.
    if (result.empty()) {
        result = "/";
    }
    if (result.size() > pathLimit) {
        fail(Case::oversized);
    }
    return result;
}

// Absent stays absent, but a text that is present and empty is refused by validatedText, so the
// two are not mixed up.
std::optional<std::string> optionalText(const std::optional<std::string>& value, std::size_t limit) {
    return value ? std::optional(validatedText(*value, limit)) : std::nullopt;
}

// Checks the fields in a fixed order and stops at the first one refused, which the message then
// names. The numbers are byte limits after NFC.
AgentJITCallerFingerprint normalizedCaller(const AgentJITCallerFingerprint& caller) {
    const auto text = [](std::string_view field, const std::string& value, std::size_t limit) {
        return forField(field, [&] { return validatedText(value, limit); });
    };
    const auto optional = [](std::string_view field, const std::optional<std::string>& value,
                             std::size_t limit) {
        return forField(field, [&] { return optionalText(value, limit); });
    };
    AgentJITCallerFingerprint out;
    out.processName = text("the caller's process name", caller.processName, 255);
    out.bundleIdentifier = optional("the caller's identifier", caller.bundleIdentifier, 255);
    out.signingTeamId = optional("the caller's team", caller.signingTeamId, 255);
    out.signingIdentity = optional("the caller's signing identity", caller.signingIdentity, 1024);
    out.parentProcessName = optional("the parent's process name", caller.parentProcessName, 255);
    out.parentBundleIdentifier = optional("the parent's identifier", caller.parentBundleIdentifier, 255);
    out.hostProcessName = optional("the host's process name", caller.hostProcessName, 255);
    out.hostBundleIdentifier = optional("the host's identifier", caller.hostBundleIdentifier, 255);
    // Session scope and working directory are optional in the type but required here, so their
    // absence gets a message of its own.
    if (!caller.sessionScope) {
        throw Error(Case::invalidString, "the caller has no session scope");
    }
    out.sessionScope = text("the caller's session scope", *caller.sessionScope, 1024);
    if (!caller.workingDirectory) {
        throw Error(Case::invalidPath, "the caller has no working directory");
    }
    out.workingDirectory = forField("the caller's working directory",
                                    [&] { return normalizedWorkingDirectory(*caller.workingDirectory); });
    return out;
}

// Accepts list alone, or exec together with list in either order; exec alone and repeated values
// are refused. Going through a set gives the result one order whatever order came in.
std::vector<AgentJITCapability> normalizedCapabilities(const std::vector<AgentJITCapability>& capabilities) {
    const std::set<AgentJITCapability> unique(capabilities.begin(), capabilities.end());
    const std::set<AgentJITCapability> listOnly{AgentJITCapability::list};
    const std::set<AgentJITCapability> execAndList{AgentJITCapability::exec, AgentJITCapability::list};
    if (capabilities.size() > 2 || unique.size() != capabilities.size() ||
        (unique != listOnly && unique != execAndList)) {
        fail(Case::invalidCapabilities);
    }
    return {unique.begin(), unique.end()};
}

std::string normalizedEnvironmentName(std::string_view value) {
    bound(value);
    // Trimming byte by byte cannot split a character, because the bytes of multi-byte UTF-8
    // characters lie outside these ranges.
    const auto isASCIIBlank = [](char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; };
    while (!value.empty() && isASCIIBlank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && isASCIIBlank(value.back())) {
        value.remove_suffix(1);
    }
    std::string normal = text::nfc(value);
    if (normal.empty() || text::containsControlOrFormatCharacter(normal)) {
        fail(Case::invalidEnvironment);
    }
    // The longest name is therefore 255 bytes after NFC.
    if (normal.size() >= 256) {
        fail(Case::oversized);
    }
    return normal;
}

} // namespace

// An empty detail falls back on the text of the case. The message is built once and stored, so the
// pointer from what() lasts as long as the error. Equality looks at the kind alone.
RemoteJITApprovalValidationError::RemoteJITApprovalValidationError(Case kind, std::string_view detail)
    : kind_(kind),
      message_("invalid remote approval request: " + std::string(detail.empty() ? caseText(kind) : detail)) {}

RemoteJITApprovalItemReference
RemoteJITApprovalItemReference::make(platform::Uuid id, RemoteJITApprovalItemKind kind,
                                     const std::string& name, const std::optional<std::string>& folderPath) {
    std::optional<std::string> folder;
    if (folderPath) {
        folder = forField("an item's folder", [&] { return normalizedFolderPath(*folderPath); });
        // A folder that is given but blank, such as " / ", is refused rather than read as no
        // folder, which would move the item to another scope.
        if (!folder) {
            throw Error(Case::invalidPath, "an item's folder: " + std::string(caseText(Case::invalidPath)));
        }
    }
    return {id, kind, forField("an item's name", [&] { return validatedText(name, 1024); }),
            std::move(folder)};
}

RemoteJITApprovalDescriptorInput RemoteJITApprovalDescriptorInput::make(
    platform::Uuid bridgeRequestID, std::int64_t issuedAt, const AgentJITCallerFingerprint& callerFingerprint,
    const std::vector<AgentJITCapability>& capabilities, const AgentJITFolderScope& folderScope,
    const std::optional<EnvironmentAccessScope>& environmentScope,
    std::vector<RemoteJITApprovalItemReference> items, std::int64_t grantExpiresAt) {
    // Both times are known to be at least 0 before they are subtracted, so the differences cannot
    // overflow. A grant lasts from 1 millisecond to 24 hours inclusive: issued at 1,000, an expiry
    // of 86,401,000 passes and 86,401,001 does not.
    if (issuedAt < 0 || issuedAt > latestIssueTime || grantExpiresAt < 0 ||
        grantExpiresAt > latestMillisecond || grantExpiresAt - issuedAt < 1 ||
        grantExpiresAt - issuedAt > longestGrant) {
        fail(Case::invalidTime);
    }
    RemoteJITApprovalDescriptorInput input;
    input.bridgeRequestID = bridgeRequestID;
    input.requestIssuedAtMilliseconds = issuedAt;
    input.grantExpiresAtMilliseconds = grantExpiresAt;
    input.callerFingerprint = normalizedCaller(callerFingerprint);
    input.capabilities = normalizedCapabilities(capabilities);
    // No path leaves the scope without a folder. A path that normalises to nothing is an error, so
    // it cannot slip into that case.
    if (folderScope.path) {
        auto path = normalizedFolderPath(*folderScope.path);
        if (!path) {
            fail(Case::invalidScope);
        }
        input.folderScope = AgentJITFolderScope::folder(std::move(*path));
    }
    // An absent environment scope stays absent and is kept distinct from defaultOnly.
    if (environmentScope) {
        input.environmentScope = environmentScope->isDefaultOnly()
                                     ? EnvironmentAccessScope::defaultOnly()
                                     : EnvironmentAccessScope::named(normalizedEnvironmentName(
                                           *environmentScope->requestedEnvironment()));
    }
    if (items.empty()) {
        fail(Case::invalidItems);
    }
    if (items.size() > maximumItems) {
        fail(Case::oversized);
    }
    const bool exec = std::find(input.capabilities.begin(), input.capabilities.end(),
                                AgentJITCapability::exec) != input.capabilities.end();
    std::set<platform::Uuid> seen;
    for (const auto& item : items) {
        // The identifier alone decides: the same one under two kinds is still a duplicate.
        if (!seen.insert(item.id).second) {
            fail(Case::duplicateItem);
        }
        // With scope "Work", items in "Work" and "Work/Keys" match; the added slash keeps
        // "Workshop" out. Without a scope path, only items that have no folder match. The
        // comparison is byte for byte, so it relies on item folders in the form
        // RemoteJITApprovalItemReference::make gives them.
        const bool inScope =
            input.folderScope.path
                ? item.folderPath && (*item.folderPath == *input.folderScope.path ||
                                      item.folderPath->starts_with(*input.folderScope.path + "/"))
                : !item.folderPath;
        // An ssh item can be listed but not requested together with exec.
        if (!inScope || (item.kind == RemoteJITApprovalItemKind::ssh && exec)) {
            fail(Case::invalidItems);
        }
    }
    // Identifiers are unique by now, so kind and identifier give a full order, and the same items
    // passed in another order give the same vector.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.id.bytes < b.id.bytes;
    });
    input.requestedItems = std::move(items);
    return input;
}

} // namespace quorvel
