/*
 * Holds the state behind the temporary-secret sheet and turns it into one choice per row. The
 * sheet's fields write straight into the public maps, and the queries trim and judge that text
 * afresh on each call, so nothing derived can go stale. A row's source decides which checks apply:
 * a vault row needs a selection, a typed row needs a value, possibly a username, and accepted
 * environments. makeChoices gives an answer only when canSubmit holds for all rows.
 */
#include "KeysteadUI/ApprovalPanels/Models/TemporarySecretSheetModel.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace {

// The range covers line feed, vertical tab, form feed and carriage return; the rest are next line,
// line separator and paragraph separator.
bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// The part of `text` between the scalars `drops` takes off either end; a
// view, so the secret is never copied on the way.
template <class Drops>
std::string_view trimmedBy(std::string_view text, Drops drops) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = platform::text::decodeScalar(text, begin);
        if (!drops(decoded.scalar)) {
            break;
        }
        begin += decoded.length;
    }
    // UTF-8 is decoded forwards, so the end is found by scanning on and remembering where the last
    // kept scalar stopped. With line breaks dropped, "\nab c\n\n" gives begin 1 and end 5, hence
    // "ab c". If everything is dropped, begin and end meet and the view is empty.
    std::size_t end = begin;
    for (std::size_t offset = begin; offset < text.size();) {
        const auto decoded = platform::text::decodeScalar(text, offset);
        offset += decoded.length;
        if (!drops(decoded.scalar)) {
            end = offset;
        }
    }
    return text.substr(begin, end - begin);
}

platform::WipingString withoutSurroundingWhitespace(std::string_view text) {
    if (platform::text::isValidUTF8(text)) {
        return platform::WipingString(trimmedBy(text, platform::text::isWhitespace));
    }
    // Bad sequences read as U+FFFD, as everywhere else text is trimmed.
    std::string clean = platform::text::sanitizeUTF8(text);
    // The trimmed copy must be made before the wipe, because the view points into clean. Clean is
    // an ordinary string that does not wipe itself, so the secret would otherwise stay behind in
    // freed memory.
    platform::WipingString trimmed(trimmedBy(clean, platform::text::isWhitespace));
    platform::secureWipe(clean);
    return trimmed;
}

// Returns a view into the map's own text, valid until that entry changes; a missing entry reads as
// empty. The overload below returns a copy.
std::string_view entry(const TypedSecretValues& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::string_view() : std::string_view(found->second);
}

std::string entry(const std::map<std::string, std::string>& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

} // namespace

// For " pw \n" a password becomes " pw " with its spaces kept, while another kind becomes "pw".
// Bad UTF-8 sequences are replaced just in the second case; inside a password the bytes stay as
// typed.
platform::WipingString normalizedSecretValue(std::string_view value, TemporarySecretKind kind) {
    return kind == TemporarySecretKind::password ? platform::WipingString(trimmedBy(value, isLineBreak))
                                                 : withoutSurroundingWhitespace(value);
}

TemporarySecretSheetModel::TemporarySecretSheetModel(TemporarySecretPromptRequest request)
    : request_(std::move(request)) {
    // Read from request_, since the parameter has been moved from by now. Each row gets its own
    // copy of the defaults and can be changed alone.
    const auto defaults = request_.defaultEnvironments();
    for (const auto& each : request_.rows) {
        environments_[each.envName] = defaults;
    }
}

// Replaces the row's tags and remembers those the vault does not offer. Collection starts from the
// earlier additions, so taking a new tag off a row does not withdraw it from the others. The tags
// are moved into the map last because the loop still reads them.
void TemporarySecretSheetModel::setEnvironments(std::vector<std::string> tags, const std::string& envName) {
    std::vector<std::string> added = addedEnvironments_;
    for (const auto& tag : tags) {
        if (!VaultEnvironmentTags::contains(tag, request_.availableEnvironments)) {
            added.push_back(tag);
        }
    }
    addedEnvironments_ = VaultEnvironmentTags::namedTags(added);
    environments_[envName] = std::move(tags);
}

platform::WipingString TemporarySecretSheetModel::normalizedValue(const std::string& envName) const {
    return normalizedSecretValue(entry(values, envName), request_.kind);
}

std::string TemporarySecretSheetModel::trimmedUsername(const std::string& envName) const {
    return platform::text::trimWhitespace(entry(usernames, envName));
}

// True just for a typed row that asks for a username and has none but white space. An unknown name
// or a row taking a vault item gives false.
bool TemporarySecretSheetModel::isUsernameMissing(const std::string& envName) const {
    const auto* found = row(envName);
    return found && found->usernameEnvName && !takesExisting(envName) && trimmedUsername(envName).empty();
}

// A selection outlives a switch back to typing, so the source is checked too; otherwise a leftover
// selection would count for a typed row.
std::optional<platform::Uuid> TemporarySecretSheetModel::selectedItemID(const std::string& envName) const {
    const auto found = selections.find(envName);
    if (!takesExisting(envName) || found == selections.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Judges the text after trimming: three spaces complete a password row but not one of another
// kind. Environments are left out here and checked by canSubmit.
bool TemporarySecretSheetModel::isRowComplete(const TemporarySecretPromptRow& each) const {
    if (takesExisting(each.envName)) {
        return selections.contains(each.envName);
    }
    return !normalizedValue(each.envName).empty() && !isUsernameMissing(each.envName);
}

// Environments matter just for typed rows, as a vault item is taken as it is. A request without
// rows can be submitted.
bool TemporarySecretSheetModel::canSubmit() const {
    return std::all_of(request_.rows.begin(), request_.rows.end(), [this](const auto& each) {
        return isRowComplete(each) &&
               (takesExisting(each.envName) || request_.acceptsEnvironments(environmentsOf(each.envName)));
    });
}

bool TemporarySecretSheetModel::showsWorkspaceWarning(const std::string& envName) const {
    return !takesExisting(envName) && !request_.acceptsEnvironments(environmentsOf(envName));
}

std::size_t TemporarySecretSheetModel::existingSelectionCount() const {
    return static_cast<std::size_t>(
        std::count_if(request_.rows.begin(), request_.rows.end(),
                      [this](const auto& each) { return selectedItemID(each.envName).has_value(); }));
}

// With rows A, B and C, where A and C are incomplete, A leads to C, and C leads to none although A
// is still open. A complete row whose environments are not accepted is passed over, so no next row
// does not mean that canSubmit is true.
std::optional<std::string>
TemporarySecretSheetModel::nextIncompleteRow(const std::optional<std::string>& envName) const {
    auto from = request_.rows.begin();
    if (envName) {
        const auto found = std::find_if(request_.rows.begin(), request_.rows.end(),
                                        [&](const auto& each) { return each.envName == *envName; });
        if (found != request_.rows.end()) {
            from = std::next(found);
        }
    }
    const auto incomplete =
        std::find_if(from, request_.rows.end(), [this](const auto& each) { return !isRowComplete(each); });
    if (incomplete == request_.rows.end()) {
        return std::nullopt;
    }
    return incomplete->envName;
}

std::optional<std::map<std::string, TemporarySecretChoice>> TemporarySecretSheetModel::makeChoices() const {
    if (!canSubmit()) {
        return std::nullopt;
    }
    std::map<std::string, TemporarySecretChoice> choices;
    for (const auto& each : request_.rows) {
        choices.emplace(each.envName, choice(each));
    }
    return choices;
}

// Selections, sources and environments stay. Typed rows become incomplete again, so choices must
// be made before this is called.
void TemporarySecretSheetModel::clearTypedText() {
    values.clear();
    usernames.clear();
}

// The pointer leads into request_.rows, which the model does not change after construction; it is
// null for an unknown name.
const TemporarySecretPromptRow* TemporarySecretSheetModel::row(const std::string& envName) const {
    const auto found = std::find_if(request_.rows.begin(), request_.rows.end(),
                                    [&](const auto& each) { return each.envName == envName; });
    return found == request_.rows.end() ? nullptr : &*found;
}

std::vector<std::string> TemporarySecretSheetModel::environmentsOf(const std::string& envName) const {
    const auto found = environments_.find(envName);
    return found == environments_.end() ? std::vector<std::string>{} : found->second;
}

// Relies on canSubmit having passed, because it does not check for an empty value or username
// itself.
TemporarySecretChoice TemporarySecretSheetModel::choice(const TemporarySecretPromptRow& each) const {
    if (const auto selected = selectedItemID(each.envName)) {
        return {TemporarySecretChoice::Existing{*selected}};
    }
    // The normalized temporary lives until the end of this statement, long enough for the view of
    // it to be read, and is then wiped.
    platform::SecretBytes value(std::string_view(normalizedValue(each.envName)));
    if (each.usernameEnvName) {
        return {TemporarySecretChoice::NewLogin{trimmedUsername(each.envName), std::move(value),
                                                environmentsOf(each.envName)}};
    }
    return {TemporarySecretChoice::NewValue{std::move(value), environmentsOf(each.envName)}};
}

} // namespace quorvel
