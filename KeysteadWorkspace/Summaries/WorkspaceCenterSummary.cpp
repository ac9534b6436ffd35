/*
 * Builds the summary of one workspace from its config file, managed env files, agent rule files
 * and an optional vault index. load reads and decodes the config, then summarises the bindings,
 * because the env file scan needs their names to spot duplicates. Next come the env files, the
 * preview references and the agent rules, and the totals and environments are worked out last from
 * those parts. The list of files that the result depends on grows along the way, in the order they
 * are visited. Read and parse failures are turned into empty optionals or flags rather than passed
 * on as exceptions.
 */
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentSelectionSnapshot.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceAgentTools.hpp"

#include "KeysteadCore/EnvFile/EnvFileParser.hpp"
#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>

namespace quorvel {

namespace fs = std::filesystem;
namespace text = platform::text;

namespace {

// Must stay lower case, because startsWithReference lowers the value before comparing and not this
// constant.
constexpr std::string_view referencePrefix = "quorvel://";
// The marker texts are matched byte for byte. The word "global" in the second pair keeps a global
// block from satisfying the search for a project block.
constexpr std::string_view projectRuleStart = "<!-- >>> Quorvel agent rules >>> -->";
constexpr std::string_view projectRuleEnd = "<!-- <<< Quorvel agent rules <<< -->";
constexpr std::string_view globalRuleStart = "<!-- >>> Quorvel global agent rules >>> -->";
constexpr std::string_view globalRuleEnd = "<!-- <<< Quorvel global agent rules <<< -->";

bool startsWithReference(std::string_view value) {
    return text::lowercased(value).starts_with(referencePrefix);
}

// Trailing slashes are dropped so that one folder has one spelling: "/work/app//" becomes
// "/work/app". The size check keeps the root folder "/" from turning into an empty text.
std::string rootPathText(const fs::path& root) {
    std::string path = root.string();
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The slashes must go first, since the filename of a path that ends in "/" is empty. "/work/app/"
// gives "app", while "/" has no last component and is returned whole.
std::string lastComponentOrWhole(const fs::path& folder) {
    const std::string path = rootPathText(folder);
    const auto name = fs::path(path).filename().string();
    return name.empty() ? path : name;
}

// Asks about the entry itself and not what it points at, so a symbolic link whose target is gone
// still counts as existing. An error while asking reads as absent, without an exception.
bool existsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The file's text, or none when it is missing, unreadable, too large, no
// regular file, outside the project or not UTF-8.
std::optional<std::string> projectText(const fs::path& root, const fs::path& file) {
    std::error_code error;
    // The root is handed over with the file, which lets the read refuse a path that leaves the
    // project. The error code is not looked at: all the reasons for failing give the same empty
    // result.
    auto bytes = readProjectFile(root, file, projectFileSizeLimit, error);
    if (!bytes || !text::isValidUTF8(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

bool holdsProjectMarkers(const fs::path& root, const fs::path& file) {
    const auto content = projectText(root, file);
    return content && content->find(projectRuleStart) != std::string::npos &&
           content->find(projectRuleEnd) != std::string::npos;
}

// The global rules live in the user's home, outside every project.
bool globalRulesInstalled(const fs::path& file) {
    std::error_code error;
    const auto content = platform::files::readRegularFile(file, projectFileSizeLimit, error);
    if (!content || !text::isValidUTF8(*content)) {
        return false;
    }
    // The end marker is searched for from just behind the start marker, so an end marker that
    // stands earlier in the file does not complete a block.
    const auto start = content->find(globalRuleStart);
    return start != std::string::npos &&
           content->find(globalRuleEnd, start + globalRuleStart.size()) != std::string::npos;
}

bool isCanonicalUuid(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    // Checks the 8-4-4-4-12 layout: dashes at offsets 8, 13, 18 and 23, and hexadecimal digits of
    // either case elsewhere. The cast is needed because std::isxdigit is undefined for negative
    // char values.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Whether a reference the index does not know could be pointed at an
// existing credential of the variable's name in the workspace's folder.
bool isRebindable(const WorkspaceQuorvelReference& reference, std::string_view variableName,
                  const std::vector<std::string>& environments, std::string_view workspaceFolder,
                  const WorkspaceVaultReferenceIndex& index) {
    // A reference that names a folder must lie within the workspace's folder. One without a folder
    // is refused when its query is a UUID, since that points at one particular item and not at a
    // name. What remains is decided by whether the index has a credential of the variable's name
    // there.
    if (reference.folderPath) {
        if (!folderPathIsWithin(reference.folderPath, std::string(workspaceFolder))) {
            return false;
        }
    } else if (isCanonicalUuid(reference.query)) {
        return false;
    }
    return index.hasCredentialNamed(variableName, workspaceFolder, environments);
}

std::optional<std::vector<EnvFileParser::Entry>> envFileEntries(const fs::path& root, const fs::path& file) {
    const auto content = projectText(root, file);
    if (!content) {
        return std::nullopt;
    }
    // The parser reports bad input by throwing. Catching it here keeps the promise that loading
    // never throws, and callers see one empty result for both unreadable and unparsable files.
    try {
        return EnvFileParser::parse(*content);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

WorkspaceManagedEnvFile scanEnvFile(const fs::path& root, const std::string& relativePath,
                                    const std::vector<std::string>& environments,
                                    const std::set<std::string>& boundNames, std::string_view workspaceFolder,
                                    const WorkspaceVaultReferenceIndex* index) {
    WorkspaceManagedEnvFile out;
    out.relativePath = relativePath;
    out.environments = VaultEnvironmentTags::normalized(environments);
    const fs::path file = root / relativePath;
    // A missing file is reported as such and keeps zero counts. Its path and environments are
    // already set, so the card can still name it.
    if (!existsAt(file)) {
        out.isMissing = true;
        return out;
    }
    // A file that exists but cannot be read or parsed is treated as having no entries. It
    // therefore shows zero references and is not flagged as missing.
    const auto entries = envFileEntries(root, file).value_or(std::vector<EnvFileParser::Entry>{});
    // A set, so a name that the file assigns twice is listed once, and the names come out sorted
    // whatever their order in the file. That keeps summaries of equal content equal.
    std::set<std::string> duplicates;
    for (const auto& entry : entries) {
        const std::string_view value(entry.value.data(), entry.value.size());
        if (boundNames.contains(entry.name)) {
            duplicates.insert(entry.name);
        }
        if (!startsWithReference(text::trimWhitespace(value))) {
            continue;
        }
        // Counted before parsing, so a value with the prefix that does not parse still adds to the
        // reference count, though not to the counts below.
        ++out.quorvelReferenceCount;
        const auto reference = WorkspaceQuorvelReference::parse(value);
        if (!reference) {
            continue;
        }
        // Without an index nothing can be called missing, so both counts stay zero. A rebindable
        // reference is counted as missing too, which makes the rebindable count a part of the
        // missing count and never larger. With 3 unknown references, one of them rebindable, the
        // file reports 3 missing and 1 rebindable.
        if (index != nullptr && !index->contains(*reference)) {
            ++out.missingQuorvelReferenceCount;
            if (isRebindable(*reference, entry.name, environments, workspaceFolder, *index)) {
                ++out.rebindableQuorvelReferenceCount;
            }
        }
        if (folderPathIsWithin(reference->folderPath, std::string(workspaceFolder))) {
            out.hasWorkspaceFolderScopedQuorvelReference = true;
        }
    }
    out.duplicateEnvBindingNames.assign(duplicates.begin(), duplicates.end());
    return out;
}

// The "envFileEnvironments" tags of one managed env file, as written.
std::vector<std::string> fileEnvironments(const WorkspaceConfigFile& config,
                                          const std::string& relativePath) {
    if (config.envFileEnvironments) {
        if (const auto found = config.envFileEnvironments->find(relativePath);
            found != config.envFileEnvironments->end()) {
            return found->second;
        }
    }
    return {};
}

} // namespace

std::optional<WorkspaceCenterSummary::EnvBinding>
makeEnvBindingSummary(std::string_view name, std::string_view reference, std::string_view workspaceFolder,
                      const WorkspaceVaultReferenceIndex* index) {
    // A binding whose name is blank yields no summary, so it appears neither on the card nor among
    // the names that env files are checked against.
    auto trimmed = text::trimWhitespace(name);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    WorkspaceCenterSummary::EnvBinding out;
    out.name = std::move(trimmed);
    out.reference = std::string(reference);
    const auto parsed = WorkspaceQuorvelReference::parse(reference);
    // A reference that does not parse counts as one missing reference even without an index, since
    // no vault could resolve it. The folder flags keep their false defaults.
    if (!parsed) {
        out.missingQuorvelReferenceCount = 1;
        return out;
    }
    const std::optional<std::string> folder{std::string(workspaceFolder)};
    if (index != nullptr && !index->contains(*parsed)) {
        out.missingQuorvelReferenceCount = 1;
        // No environments are passed, as a binding has no tags of its own here, unlike an env
        // file.
        out.rebindableQuorvelReferenceCount =
            isRebindable(*parsed, out.name, {}, workspaceFolder, *index) ? 1 : 0;
    }
    out.hasWorkspaceFolderScopedQuorvelReference = folderPathIsWithin(parsed->folderPath, folder);
    // With an index, the folder of the first item that matches decides, so a reference that names
    // no folder can still be found to lie outside. No match means not outside, because the
    // reference is then reported as missing instead. Without an index, just the folder written in
    // the reference can be judged, and a reference without one is not called outside.
    if (index != nullptr) {
        const auto candidates = index->candidates(*parsed);
        out.isOutsideWorkspaceFolder =
            !candidates.empty() && !folderPathIsWithin(candidates.front().folderPath, folder);
    } else {
        out.isOutsideWorkspaceFolder = parsed->folderPath && !folderPathIsWithin(parsed->folderPath, folder);
    }
    return out;
}

std::vector<WorkspaceEnvironmentPreview::Reference>
makeEnvironmentPreviewReferences(const WorkspaceConfigFile& config, const fs::path& root) {
    using Preview = WorkspaceEnvironmentPreview;
    // Lists the config's bindings first and then the entries of the managed env files, both in the
    // order they are written. The ids are built from positions: the first binding is "binding-0",
    // and the third entry of the second managed file is "file-1-2".
    std::vector<Preview::Reference> out;
    if (config.envBindings) {
        for (std::size_t k = 0; k < config.envBindings->size(); ++k) {
            const auto& binding = (*config.envBindings)[k];
            Preview::Reference reference;
            reference.id = "binding-" + std::to_string(k);
            reference.variableName = binding.name;
            if (startsWithReference(text::trimWhitespace(binding.reference))) {
                // Parsing may fail here. The entry then has neither a parsed reference nor the
                // literal flag, which tells a broken reference apart from a plain value.
                reference.reference = WorkspaceQuorvelReference::parse(binding.reference);
            } else {
                reference.isLiteral = true;
            }
            reference.source = Preview::WorkspaceBinding{};
            out.push_back(std::move(reference));
        }
    }
    // The position counts skipped files as well, so an unusable or unreadable file does not shift
    // the ids of those after it.
    for (std::size_t i = 0; i < config.managedEnvFiles.size(); ++i) {
        const auto& relativePath = config.managedEnvFiles[i];
        if (!WorkspaceConfigFile::isUsableManagedEnvFile(relativePath)) {
            continue;
        }
        const auto entries = envFileEntries(root, root / relativePath);
        if (!entries) {
            continue;
        }
        const auto environments = fileEnvironments(config, relativePath);
        for (std::size_t j = 0; j < entries->size(); ++j) {
            const auto& entry = (*entries)[j];
            const std::string_view value(entry.value.data(), entry.value.size());
            Preview::Reference reference;
            reference.id = "file-" + std::to_string(i) + "-" + std::to_string(j);
            reference.variableName = entry.name;
            if (startsWithReference(value)) {
                reference.reference = WorkspaceQuorvelReference::parse(value);
            } else {
                reference.isLiteral = true;
                reference.literalValue = std::string(value);
            }
            reference.source = Preview::ManagedEnvFile{relativePath};
            reference.sourceEnvironments = environments;
            out.push_back(std::move(reference));
        }
    }
    return out;
}

bool isWorkspaceFolderMissing(std::string_view folder,
                              const std::optional<std::set<std::string>>& knownVaultFolders) {
    const auto normal = normalizedWorkspaceFolderPath(std::string(folder));
    // Unknown is not the same as missing: without a list of vault folders, or with a folder that
    // does not normalize, nothing is reported. An empty list, by contrast, is a known state, and
    // any valid folder is then missing.
    if (!normal || !knownVaultFolders) {
        return false;
    }
    // Both sides are normalized before comparing, so two spellings of one folder do not make it
    // look missing.
    return std::ranges::none_of(*knownVaultFolders, [&](const std::string& known) {
        return normalizedWorkspaceFolderPath(known) == normal;
    });
}

std::vector<std::string> projectAgentRulePaths(std::string_view identifier) {
    const auto* tool = workspaceAgentTool(identifier);
    std::vector<std::string> paths;
    // An unknown identifier gives no paths. Empty entries in the tool's list are skipped, as
    // joining one to the root would name the project folder itself.
    if (tool != nullptr) {
        for (const auto file : tool->projectFiles) {
            if (!file.empty()) {
                paths.emplace_back(file);
            }
        }
    }
    return paths;
}

std::string agentRuleTitle(std::string_view identifier) {
    const auto* tool = workspaceAgentTool(identifier);
    // An identifier without a known tool serves as its own title, so the rule still shows up on
    // the card.
    return std::string(tool == nullptr ? identifier : tool->title);
}

std::optional<std::string> globalAgentRulePath(std::string_view identifier) {
    const auto* tool = workspaceAgentTool(identifier);
    if (tool == nullptr) {
        return std::nullopt;
    }
    return std::string(tool->globalFile);
}

std::string workspaceBundleSlug(std::string_view name) {
    const std::string lower = text::lowercased(name);
    std::string slug;
    // A separator is remembered and written just before the next kept character, which merges runs
    // and leaves no dash at either end. For " My App (v2) " the first space is dropped because the
    // slug is still empty, the next gap gives "my-app", " (" gives "my-app-v2", and the closing ")
    // " is never written.
    bool pendingDash = false;
    std::size_t offset = 0;
    while (offset < lower.size()) {
        const auto [scalar, length] = text::decodeScalar(lower, offset);
        const auto category = text::generalCategory(scalar);
        // The platform's alphanumerics: letters, marks and numbers of any script.
        if (category == text::GeneralCategory::letter || category == text::GeneralCategory::mark ||
            category == text::GeneralCategory::number) {
            if (pendingDash && !slug.empty()) {
                slug += '-';
            }
            pendingDash = false;
            // The length is in bytes, so a letter of several bytes is copied whole.
            slug.append(lower, offset, length);
        } else {
            pendingDash = true;
        }
        offset += length;
    }
    return slug.empty() ? "workspace" : slug;
}

WorkspaceCenterSummary WorkspaceCenterSummary::invalidConfig(const fs::path& root) {
    WorkspaceCenterSummary out;
    out.rootPath = rootPathText(root);
    out.name = lastComponentOrWhole(root);
    out.folder = "Invalid config";
    // Switched off explicitly because the field's default is on, and no config could be read that
    // asks for it.
    out.guardAutoTabsEnabled = false;
    out.isConfigInvalid = true;
    return out;
}

std::optional<WorkspaceCenterSummary> WorkspaceCenterSummary::setupMissing(const fs::path& folder) {
    std::error_code error;
    // An entry at the config path is enough to refuse, even a broken one: that case belongs to
    // load and not to setup.
    if (!fs::is_directory(folder, error) || existsAt(workspaceConfigPath(folder))) {
        return std::nullopt;
    }
    // Named and emptied as an invalid config is.
    WorkspaceCenterSummary out = invalidConfig(folder);
    out.folder = "Not set up";
    // Must be cleared, because the status texts test the invalid flag before the setup flag and
    // would otherwise report a broken config.
    out.isConfigInvalid = false;
    out.isSetupMissing = true;
    return out;
}

std::optional<std::pair<WorkspaceCenterSummary, WorkspaceCenterSummary::Dependencies>>
WorkspaceCenterSummary::load(const fs::path& root,
                             const std::optional<std::set<std::string>>& knownVaultFolders,
                             const WorkspaceVaultReferenceIndex* index,
                             const std::optional<fs::path>& homeDirectory) {
    // These two come first and are present in every result, the invalid one included, so that a
    // repaired config is noticed.
    Dependencies dependencies{workspaceConfigPath(root), WorkspaceEnvironmentSelectionSnapshot::storeURL()};
    std::error_code error;
    const auto bytes = readWorkspaceConfigBytes(root, error);
    if (!bytes) {
        return std::nullopt;
    }
    const auto config = WorkspaceConfigFile::decode(*bytes);
    if (!config || !config->isValid()) {
        // A config that was read but does not decode or validate still gives a summary. No env or
        // rule files are known at this point, so the dependencies hold just the first two paths.
        return std::pair{invalidConfig(root), std::move(dependencies)};
    }
    const std::string& folder = config->workspace.quorvelFolder;

    WorkspaceCenterSummary out;
    out.rootPath = rootPathText(root);
    out.name = config->workspace.name;
    out.folder = folder;
    out.schemaVersion = config->schemaVersion;
    out.guardAutoTabsEnabled = config->autoGuardEnabled();

    // Has to be complete before the first env file is scanned, as it is what a file's names are
    // compared with.
    std::set<std::string> boundNames;
    if (config->envBindings) {
        for (const auto& binding : *config->envBindings) {
            if (auto made = makeEnvBindingSummary(binding.name, binding.reference, folder, index)) {
                boundNames.insert(made->name);
                out.envBindings.push_back(std::move(*made));
            }
        }
    }
    for (const auto& relativePath : config->managedEnvFiles) {
        if (!WorkspaceConfigFile::isUsableManagedEnvFile(relativePath)) {
            continue;
        }
        // Added before the scan and whether or not the file exists, so that creating a missing
        // file also counts as a change.
        dependencies.push_back(root / relativePath);
        const auto environments = fileEnvironments(*config, relativePath);
        out.envFiles.push_back(scanEnvFile(root, relativePath, environments, boundNames, folder, index));
    }
    const auto references = makeEnvironmentPreviewReferences(*config, root);

    if (config->agents) {
        for (const auto& identifier : config->agents->rules) {
            AgentRule rule{identifier, agentRuleTitle(identifier), false};
            const auto projectFiles = projectAgentRulePaths(identifier);
            // All project files of the rule are listed, even when the global rules turn out to be
            // enough, since removing those would make the project files matter.
            for (const auto& file : projectFiles) {
                dependencies.push_back(root / file);
            }
            if (const auto global = globalAgentRulePath(identifier); global && homeDirectory) {
                const fs::path file = *homeDirectory / *global;
                dependencies.push_back(file);
                rule.isInstalled = globalRulesInstalled(file);
            }
            // The project files are searched when the global rules are absent or no home folder
            // was given. One file with both markers is enough.
            if (!rule.isInstalled) {
                rule.isInstalled = std::ranges::any_of(projectFiles, [&](const std::string& file) {
                    return holdsProjectMarkers(root, root / file);
                });
            }
            out.agentRules.push_back(std::move(rule));
        }
    }

    // The qualified name is needed: inside this member function the plain name would find the bool
    // field and not the function.
    out.isWorkspaceFolderMissing = quorvel::isWorkspaceFolderMissing(folder, knownVaultFolders);
    out.activeEnvironment = WorkspaceEnvironmentSelectionSnapshot::activeEnvironment(root);
    out.hasVaultItemsInWorkspaceFolder = index != nullptr && index->hasItemsInFolder(folder);
    // The totals are sums over files and bindings, so a reference that appears in two places
    // counts twice. Two missing in one env file and one in a binding make 3.
    for (const auto& file : out.envFiles) {
        out.missingQuorvelReferenceCount += file.missingQuorvelReferenceCount;
        out.rebindableQuorvelReferenceCount += file.rebindableQuorvelReferenceCount;
    }
    for (const auto& binding : out.envBindings) {
        out.missingQuorvelReferenceCount += binding.missingQuorvelReferenceCount;
        out.rebindableQuorvelReferenceCount += binding.rebindableQuorvelReferenceCount;
    }
    // The choices come from three sources: the items in the folder, the items that the references
    // lead to, and the tags in the config. Without an index the list stays empty, even if the
    // config names tags.
    if (index != nullptr) {
        std::vector<std::string> tags = index->environmentsInFolder(folder);
        std::vector<WorkspaceQuorvelReference> parsed;
        for (const auto& reference : references) {
            if (reference.reference) {
                parsed.push_back(*reference.reference);
            }
        }
        const auto ofReferences = index->environmentsForReferences(parsed);
        tags.insert(tags.end(), ofReferences.begin(), ofReferences.end());
        if (config->envFileEnvironments) {
            for (const auto& [file, fileTags] : *config->envFileEnvironments) {
                // Tags given for a file that is not on the managed list are ignored.
                if (std::ranges::find(config->managedEnvFiles, file) != config->managedEnvFiles.end()) {
                    tags.insert(tags.end(), fileTags.begin(), fileTags.end());
                }
            }
        }
        out.availableEnvironments = VaultEnvironmentTags::namedTags(tags);
    }
    // With no references at all the preview stays empty, which environmentIssueCount reads as no
    // issues.
    if (!references.empty()) {
        out.environmentPreview =
            WorkspaceEnvironmentPreview::compute(references, index, out.activeEnvironment);
    }
    return std::pair{std::move(out), std::move(dependencies)};
}

} // namespace quorvel
