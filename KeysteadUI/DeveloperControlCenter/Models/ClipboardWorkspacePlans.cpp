/*
 * Plans two changes to a workspace and carries them out later: env file rows whose values become
 * vault references, and entries of the project file's envBindings. Each make reads its target
 * file, keeps the text as original and computes the complete new output and a preview without
 * writing anything. Each apply compares the file with original and refuses to replace it when they
 * differ, so the plan object carries all the state between the two steps. Failures of paths, reads
 * and writes are thrown as ClipboardWorkspacePlanError.
 */
#include "KeysteadUI/DeveloperControlCenter/Models/ClipboardWorkspacePlans.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <map>

namespace quorvel {

namespace {

namespace json = platform::json;

// Managed env files come from the project, possibly a cloned one: read at
// most this much of each.
constexpr std::size_t managedEnvFileLimit = 1024 * 1024;
// Env and project files the plans rewrite are read up to this size.
constexpr std::size_t planFileLimit = 8 * 1024 * 1024;

// Trimming and splitting work on whole scalars because a single byte can mislead: 0x85 is a line
// break as a scalar, but also the second byte of U+00C5.
std::u32string decodeUTF8(std::string_view text) {
    std::u32string scalars;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = platform::text::decodeScalar(text, offset);
        scalars.push_back(decoded.scalar);
        offset += decoded.length;
    }
    return scalars;
}

std::string encodeUTF8(std::u32string_view scalars) {
    std::string text;
    for (const char32_t scalar : scalars) {
        platform::text::appendUTF8(text, scalar);
    }
    return text;
}

// Line breaks count as whitespace as well, so they are excluded one by one; trimBlanks must not
// remove them.
bool isBlank(char32_t scalar) {
    return scalar == U'\t' ||
           (platform::text::isWhitespace(scalar) && scalar != U'\n' && scalar != U'\r' && scalar != U'\v' &&
            scalar != U'\f' && scalar != 0x85 && scalar != 0x2028 && scalar != 0x2029);
}

// Trims the tab and the Unicode space separators, not line breaks.
std::string trimBlanks(std::string_view text) {
    const auto scalars = decodeUTF8(text);
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && isBlank(scalars[first])) {
        ++first;
    }
    while (last > first && isBlank(scalars[last - 1])) {
        --last;
    }
    return encodeUTF8(std::u32string_view(scalars).substr(first, last - first));
}

std::filesystem::path rootDirectory(const std::filesystem::path& root) {
    return root.lexically_normal();
}

// Compares text only, so both paths have to be normalised or resolved beforehand. The added slash
// keeps "/work/app-old" from counting as inside "/work/app"; the root itself is not inside either.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& root) {
    std::string prefix = root.string();
    if (!prefix.ends_with('/')) {
        prefix += '/';
    }
    return path.string().starts_with(prefix);
}

// The file a relative path names under the root, its symbolic links
// resolved; refused when it leaves the root or is missing.
std::filesystem::path containedFile(const std::filesystem::path& root, const std::string& relative,
                                    const std::string& notFoundText) {
    // First check, on the text alone and before any file access: joining an absolute path would
    // drop the root, and ".." pieces could climb out of it. Either result no longer starts with
    // the root.
    const auto lexical = (rootDirectory(root) / relative).lexically_normal();
    if (!isInside(lexical, rootDirectory(root))) {
        throw ClipboardWorkspacePlanError("Env file path is not valid for workspace import: " + relative);
    }
    std::error_code error;
    if (!std::filesystem::exists(lexical, error)) {
        throw ClipboardWorkspacePlanError(notFoundText);
    }
    // Second check, on the real locations, since a link below the root may point elsewhere. The
    // root is resolved too: if it is itself reached through a link, its unresolved path would not
    // be a prefix of its own files.
    const auto resolvedRoot = std::filesystem::canonical(rootDirectory(root), error);
    const auto resolved = std::filesystem::canonical(lexical, error);
    if (error || !isInside(resolved, resolvedRoot)) {
        throw ClipboardWorkspacePlanError("Env file path is not valid for workspace import: " + relative);
    }
    return resolved;
}

// Both plans and the scan of managed env files read through here, so text that is not valid UTF-8
// is refused before it is split, parsed or kept as original.
std::string readText(const std::filesystem::path& path, std::size_t limit) {
    std::error_code error;
    auto text = platform::files::readRegularFile(path, limit, error);
    if (!text) {
        throw ClipboardWorkspacePlanError(error.message());
    }
    if (!platform::text::isValidUTF8(*text)) {
        throw ClipboardWorkspacePlanError("The file is not UTF-8 text.");
    }
    return std::move(*text);
}

// Replaces the file when it still holds `original`, keeping its mode.
void replaceUnchanged(const std::filesystem::path& target, const std::string& original,
                      const std::string& output, std::string_view changedText) {
    // The whole content is compared, not a time stamp, so a file saved again with the same text
    // still counts as unchanged.
    if (readText(target, planFileLimit) != original) {
        throw ClipboardWorkspacePlanError(std::string(changedText));
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits. When the mode
    // cannot be read, the new file is for its owner only.
    const mode_t mode = platform::files::permissions(target).value_or(0600) & 07777;
    if (const auto error = platform::files::replaceFile(target, output, mode)) {
        throw ClipboardWorkspacePlanError(error.message());
    }
    platform::files::restoreUserGroup(target);
}

// Gives at least one piece, and a final line feed gives an empty last one: "a\nb\n" becomes "a",
// "b", "". Joining the pieces with "\n" therefore restores the text exactly, which the env patch
// relies on. The pieces point into text and must not outlive it.
std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Every line break of Unicode ends a line here, so a carriage return too.
std::vector<std::string> splitAtNewlines(std::string_view text) {
    std::vector<std::string> lines;
    std::u32string line;
    for (const char32_t scalar : decodeUTF8(text)) {
        // The range 0x0A to 0x0D holds line feed, vertical tab, form feed and carriage return. A
        // "\r\n" pair gives an extra empty line, which the key scan skips.
        if ((scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029) {
            lines.push_back(encodeUTF8(line));
            line.clear();
        } else {
            line.push_back(scalar);
        }
    }
    lines.push_back(encodeUTF8(line));
    return lines;
}

// Collects the names that the project's managed env files assign already;
// ClipboardWorkspaceEnvBindingPlan::make adds no binding for them.
std::set<std::string> collectReservedEnvFileKeys(const json::Json& project,
                                                 const std::filesystem::path& root) {
    std::set<std::string> keys;
    const auto found = project.find("managedEnvFiles");
    if (found == project.end() || !found->is_array()) {
        return keys;
    }
    // The list is checked completely before a file is read: a single element that is not a string
    // makes the result empty.
    for (const auto& element : *found) {
        if (!element.is_string()) {
            return {};
        }
    }
    for (const auto& element : *found) {
        std::string text;
        try {
            const auto relative =
                validatedEnvFileRelativePath(std::string(element.get_ref<const json::JsonString&>()));
            text = readText(containedFile(root, relative, "missing"), managedEnvFileLimit);
        } catch (const ClipboardWorkspacePlanError&) {
            continue;
        }
        for (const auto& raw : splitAtNewlines(text)) {
            const std::string line = trimBlanks(raw);
            if (line.empty() || line.starts_with('#')) {
                continue;
            }
            const auto equals = line.find('=');
            if (equals == std::string::npos) {
                continue;
            }
            std::string key = trimBlanks(std::string_view(line).substr(0, equals));
            // The 6 is the length of "export"; the blank after it, space or tab, goes with the
            // trim. "export\tTOKEN = x" reserves "TOKEN".
            if (key.starts_with("export ") || key.starts_with("export\t")) {
                key = trimBlanks(std::string_view(key).substr(6));
            }
            // The name is not checked further, since the set is only compared with names that
            // passed isValidEnvVariableName.
            if (!key.empty()) {
                keys.insert(key);
            }
        }
    }
    return keys;
}

// No result means "not a binding of the form written here", not an error: make keeps such an
// element as it is and does not count its name as existing.
std::optional<ClipboardWorkspaceEnvBindingPlan::Binding> bindingOf(const json::Json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    const auto name = element.find("name");
    const auto reference = element.find("reference");
    if (name == element.end() || reference == element.end() || !name->is_string() ||
        !reference->is_string()) {
        return std::nullopt;
    }
    std::string nameText(name->get_ref<const json::JsonString&>());
    std::string referenceText(reference->get_ref<const json::JsonString&>());
    if (!isValidEnvVariableName(nameText) || !referenceText.starts_with("quorvel://")) {
        return std::nullopt;
    }
    return ClipboardWorkspaceEnvBindingPlan::Binding{std::move(nameText), std::move(referenceText)};
}

json::Json bindingJson(const ClipboardWorkspaceEnvBindingPlan::Binding& binding) {
    json::Json object = json::Json::object();
    object["name"] = binding.name;
    object["reference"] = binding.reference;
    return object;
}

} // namespace

// The ranges are spelled out so that the locale plays no part and bytes of non-ASCII letters fail.
// "_2FA" passes, "2FA" fails on its first character.
bool isValidEnvVariableName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(name.front())) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Checks the text only; containedFile then checks the place on disk. A ".." piece is refused even
// where the path would stay inside the root, as in "config/../.env", while "a..b" passes because
// whole pieces are compared. The result is trimmed, the error quotes the path as given.
std::string validatedEnvFileRelativePath(std::string_view path) {
    const std::string trimmed = platform::text::trimWhitespace(path);
    bool invalid = trimmed.empty() || trimmed.starts_with('/');
    for (const auto piece : platform::text::components(trimmed, '/')) {
        invalid = invalid || piece == "..";
    }
    if (invalid) {
        throw ClipboardWorkspacePlanError("Env file path is not valid for workspace import: " +
                                          std::string(path));
    }
    return trimmed;
}

// Gives the "export " prefix, or "", and the key, but never the value: "  export TOKEN = abc"
// gives "export " and "TOKEN". Blank rows, comments, rows without "=" and rows with an invalid key
// give nothing, and the patch leaves them alone.
std::optional<std::pair<std::string, std::string>> parseEnvAssignmentLine(std::string_view line) {
    const std::string trimmed = trimBlanks(line);
    if (trimmed.empty() || trimmed.starts_with('#')) {
        return std::nullopt;
    }
    std::string prefix;
    std::string_view rest = trimmed;
    if (rest.starts_with("export ")) {
        // The prefix is kept so that a rewritten row is still exported.
        prefix = "export ";
        rest.remove_prefix(7);
    }
    const auto equals = rest.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    std::string key = trimBlanks(rest.substr(0, equals));
    if (!isValidEnvVariableName(key)) {
        return std::nullopt;
    }
    return std::pair{std::move(prefix), std::move(key)};
}

// Expects oldLine to be concealed already, as make builds it; the text is put together without any
// filtering. Each replacement gives a "-" row followed by a "+" row.
std::string
envPatchPreviewText(const std::vector<ClipboardWorkspaceEnvPatchPlan::Replacement>& replacements) {
    if (replacements.empty()) {
        return "No matching env rows found.";
    }
    std::string text;
    for (const auto& replacement : replacements) {
        if (!text.empty()) {
            text += "\n";
        }
        text += "-" + replacement.oldLine + "\n+" + replacement.newLine;
    }
    return text;
}

ClipboardWorkspaceEnvPatchPlan
ClipboardWorkspaceEnvPatchPlan::make(const std::filesystem::path& workspaceRoot,
                                     std::string_view envFileRelativePath,
                                     const std::vector<ClipboardSecretImportSavedReference>& references,
                                     const std::set<std::string>& savedNames) {
    const std::string relative = validatedEnvFileRelativePath(envFileRelativePath);
    const auto file = containedFile(workspaceRoot, relative, "Workspace env file not found: " + relative);
    std::map<std::string, std::string> uris;
    for (const auto& reference : references) {
        // When two references have the same name, the later one wins.
        uris[reference.name] = reference.uri;
    }
    ClipboardWorkspaceEnvPatchPlan plan;
    plan.workspaceRoot = rootDirectory(workspaceRoot);
    plan.envFileRelativePath = relative;
    plan.original = readText(file, planFileLimit);
    std::string output;
    // The line feed goes before each piece but the first, so the output has as many as the
    // original and none is added at the end.
    bool first = true;
    for (const auto piece : splitAtLineFeeds(plan.original)) {
        if (!first) {
            output += "\n";
        }
        first = false;
        const auto row = parseEnvAssignmentLine(piece);
        // The lookup depends on row, because a line that is no assignment has no key to look for.
        const auto uri = row ? uris.find(row->second) : uris.end();
        // A row changes only if its key is in savedNames and also has a reference. Each row of
        // such a key is replaced, and other lines are copied byte for byte.
        if (row && savedNames.contains(row->second) && uri != uris.end()) {
            // The row is built anew from prefix, key and URI: "  export TOKEN = abc" becomes
            // "export TOKEN=" followed by the URI.
            const std::string line = row->first + row->second + "=" + uri->second;
            // The old value is left out from the start, so neither replacements nor preview
            // contains it; only original still does.
            plan.replacements.push_back(
                {row->second, row->first + row->second + std::string(concealedAssignment), line});
            output += line;
        } else {
            output += piece;
        }
    }
    plan.output = std::move(output);
    plan.preview = envPatchPreviewText(plan.replacements);
    return plan;
}

// Worked out from the stored fields at each call, so a link or file that changed after planning is
// resolved and checked again.
std::filesystem::path ClipboardWorkspaceEnvPatchPlan::target() const {
    const std::string relative = validatedEnvFileRelativePath(envFileRelativePath);
    return containedFile(workspaceRoot, relative, "Workspace env file not found: " + relative);
}

void ClipboardWorkspaceEnvPatchPlan::apply() const {
    // Resolved once for both writes, so the backup lies beside the real file and not beside a link
    // to it.
    const auto file = target();
    // The old content may hold other secrets: the backup is the user's alone.
    auto backup = file;
    backup += std::string(backupSuffix);
    // Written from the plan's original before the env file is touched: if this fails, the env file
    // stays as it was. If the comparison below refuses, the backup remains.
    if (const auto error = platform::files::replaceFile(backup, original, 0600)) {
        throw ClipboardWorkspacePlanError(error.message());
    }
    platform::files::restoreUserGroup(backup);
    replaceUnchanged(file, original, output,
                     "Workspace env file changed since the preview: " + envFileRelativePath);
}

std::string bindingPreviewText(const std::vector<ClipboardWorkspaceEnvBindingPlan::Binding>& bindings,
                               const std::set<std::string>& existingNames) {
    if (bindings.empty()) {
        return "No workspace secret bindings to add.";
    }
    std::string text;
    for (const auto& binding : bindings) {
        if (!text.empty()) {
            text += "\n";
        }
        text += std::string(existingNames.contains(binding.name) ? "~" : "+") + " " + binding.name + "=" +
                binding.reference;
    }
    return text;
}

ClipboardWorkspaceEnvBindingPlan
ClipboardWorkspaceEnvBindingPlan::make(const std::filesystem::path& workspaceRoot,
                                       const std::vector<ClipboardSecretImportSavedReference>& references) {
    const auto root = rootDirectory(workspaceRoot);
    const auto file = root / std::string(configRelativePath);
    std::error_code error;
    // Tested separately so that a workspace without a project file gets its own message and not
    // that of a failed read.
    if (!std::filesystem::exists(file, error)) {
        throw ClipboardWorkspacePlanError("Workspace config not found: .quorvel/workspace.json");
    }
    ClipboardWorkspaceEnvBindingPlan plan;
    plan.workspaceRoot = root;
    plan.original = readText(file, planFileLimit);
    json::Json project;
    try {
        project = json::parse(plan.original);
    } catch (const std::exception&) {
        throw ClipboardWorkspacePlanError("Workspace config could not be read.");
    }
    // Valid JSON can also be an array or a plain value, which has no keys to look up or set below.
    if (!project.is_object()) {
        throw ClipboardWorkspacePlanError("Workspace config could not be read.");
    }
    const auto reserved = collectReservedEnvFileKeys(project, root);
    std::map<std::string, std::string> chosen;
    for (const auto& reference : references) {
        // References that do not fit are left out without an error: "deploy token" can be stored
        // in the vault but is no variable name.
        if (isValidEnvVariableName(reference.name) && reference.uri.starts_with("quorvel://") &&
            !reserved.contains(reference.name)) {
            // The map keeps one URI for each name, the last one given, and lists the bindings in
            // name order.
            chosen[reference.name] = reference.uri;
        }
    }
    for (const auto& [name, reference] : chosen) {
        plan.bindings.push_back({name, reference});
    }

    // The user's own elements stay, also those of other forms. Up to schema 1
    // a name is bound once, so a new binding takes the old one's place; from
    // schema 2 on entries of one name are scoped by environments this panel
    // does not see, so they stay and the new one joins them.
    const auto schema = project.find("schemaVersion");
    // A schemaVersion that is missing or no integer counts as the older form, where a name is
    // bound once.
    const bool scopedNames =
        schema != project.end() && schema->is_number_integer() && schema->get<std::int64_t>() >= 2;
    std::set<std::string> existingNames;
    std::vector<json::Json> kept;
    if (const auto found = project.find("envBindings"); found != project.end() && found->is_array()) {
        for (const auto& element : *found) {
            const auto binding = bindingOf(element);
            if (binding) {
                // Noted before the element may be dropped, so that a binding being replaced still
                // shows as "~" in the preview.
                existingNames.insert(binding->name);
                if (!scopedNames && chosen.contains(binding->name)) {
                    continue;
                }
                if (scopedNames && chosen.contains(binding->name) &&
                    chosen[binding->name] == binding->reference) {
                    continue;
                }
            }
            kept.push_back(element);
        }
    }
    for (const auto& binding : plan.bindings) {
        kept.push_back(bindingJson(binding));
    }
    // Elements that are no object or have no string name sort as "", ahead of the named ones.
    auto nameOf = [](const json::Json& element) -> std::string {
        if (element.is_object()) {
            if (const auto name = element.find("name"); name != element.end() && name->is_string()) {
                return std::string(name->get_ref<const json::JsonString&>());
            }
        }
        return {};
    };
    // Has to be stable: the new bindings were appended last, so among entries of one name the
    // existing ones stay in order and the new one follows them.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const json::Json& a, const json::Json& b) { return nameOf(a) < nameOf(b); });
    json::Json list = json::Json::array();
    for (auto& element : kept) {
        list.push_back(std::move(element));
    }
    // Only this key is set. The rest of the parsed project goes into the output with its values as
    // read.
    project["envBindings"] = std::move(list);
    // The whole file is written out anew, so its layout can differ from original even when there
    // is no binding to add.
    plan.output = json::dump(project, json::Style::pretty);
    plan.preview = bindingPreviewText(plan.bindings, existingNames);
    return plan;
}

// Checks again that the file exists, since it may have gone after planning, and gives the same
// message as make. Text that differs from original is refused by replaceUnchanged, so edits made
// after the preview need a new plan.
void ClipboardWorkspaceEnvBindingPlan::apply() const {
    const auto file = workspaceRoot / std::string(configRelativePath);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        throw ClipboardWorkspacePlanError("Workspace config not found: .quorvel/workspace.json");
    }
    replaceUnchanged(file, original, output, "Workspace config changed since the preview.");
}

} // namespace quorvel
