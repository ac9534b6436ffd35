/*
 * Works out what applying a setup plan would do to the vault and to the variables of each
 * environment. Nearly everything rests on vaultMatch, which finds the existing item a row stands
 * for from its type, name, folder and effective environments; the row's action follows from
 * whether there is such an item. Action is what the counts and checks here read, and the two
 * methods that change it set the selected flag along with it. The conflict check plays the plan
 * through on a copy of the vault index and then adds rows that would write the same item. Passing
 * no index means nothing can be matched.
 */
#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentPreview.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"

#include "KeysteadCore/EnvFile/EnvFileParser.hpp"
#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

// How a setup plan's proposals meet the vault: which item a row would
// write, how its action follows from that, and which variables would end
// with two values in one environment once the plan is applied.
namespace quorvel {

namespace {

using ItemType = WorkspaceQuorvelReference::ItemType;

// The zero byte keeps the two ids apart: without it, file "a" with secret "bc" and file "ab" with
// secret "c" would share one id.
std::string rowID(const WorkspaceSetupEnvFile& file, const WorkspaceSetupPlanSecret& secret) {
    std::string id = file.id;
    id.push_back('\0');
    id += secret.id;
    return id;
}

// Empty when the word names no vault item kind; referenceIssues then leaves the reference
// unverified.
std::optional<ItemType> referenceItemType(std::string_view text) {
    if (const VaultItemKind* kind = vaultItemKindOfTypeWord(text)) {
        return WorkspaceQuorvelReference::ofVaultItemType(kind->type);
    }
    return std::nullopt;
}

// The query is lowercased before the lookup, so this relies on the index holding its keys in lower
// case. When normalizing leaves no folder, the unscoped keys are searched instead.
bool indexHolds(const WorkspaceVaultReferenceIndex& index, ItemType type, std::string_view query,
                const std::optional<std::string>& folderPath) {
    const auto folder = normalizedWorkspaceFolderPath(folderPath);
    const WorkspaceVaultReferenceIndex::Key key{type, platform::text::lowercased(query), folder};
    return folder ? index.keys().contains(key) : index.unscopedKeys().contains(key);
}

bool isWriting(WorkspaceSetupSecretAction action) {
    return action == WorkspaceSetupSecretAction::create || action == WorkspaceSetupSecretAction::update;
}

} // namespace

// The user's category wins over the detected one, and any category other than apiKey means a
// password. Only without a category does the type word decide, by exact comparison: "token" gives
// an API key, "Token" a password.
ItemType WorkspaceSetupPlanSecret::vaultItemType() const {
    const auto chosen = categoryOverride ? categoryOverride : category;
    if (chosen) {
        return *chosen == VaultImportCategory::apiKey ? ItemType::apiKey : ItemType::password;
    }
    for (std::string_view word : {"api key", "token", "secret", "access key"}) {
        if (type == word) {
            return ItemType::apiKey;
        }
    }
    return ItemType::password;
}

// The most specific choice wins: the row's override, the file's selection, a confirmed suggestion,
// then the row's own environments. An override or selection that is present but empty still wins,
// so the later sources are not consulted.
std::vector<std::string>
WorkspaceSetupPlanSecret::effectiveEnvironments(const WorkspaceSetupEnvFile& file) const {
    if (environmentOverride) {
        return *environmentOverride;
    }
    if (file.selectedEnvironments) {
        return *file.selectedEnvironments;
    }
    if (file.isSuggestionConfirmed()) {
        // Dereferenced without a test, so isSuggestionConfirmed may be true only while a
        // suggestion is set.
        return {*file.suggestedEnvironment};
    }
    return environments.value_or(std::vector<std::string>{});
}

// Returns a reference into this secret, valid only while the secret lives and its lines are
// unchanged. An override with no line of its own falls back to the general replacement line.
const std::string& WorkspaceSetupPlanSecret::effectiveReplacementLine() const {
    if (categoryOverride && replacementLinesByCategory) {
        if (const auto line = replacementLinesByCategory->find(*categoryOverride);
            line != replacementLinesByCategory->end()) {
            return line->second;
        }
    }
    return replacementLine;
}

// The type and normalized folder must be equal, the names equal apart from case and outer blanks,
// and the environments must overlap. An item of the same name in another folder is therefore no
// match, and the row would create a new one.
std::optional<WorkspaceVaultReferenceIndex::Candidate>
WorkspaceSetupPlanPayload::vaultMatch(const WorkspaceSetupPlanSecret& secret,
                                      const WorkspaceSetupEnvFile& file,
                                      const WorkspaceVaultReferenceIndex* index) const {
    if (index == nullptr) {
        return std::nullopt;
    }
    const ItemType kind = secret.vaultItemType();
    const std::vector<std::string> environments = secret.effectiveEnvironments(file);
    const auto folder = normalizedWorkspaceFolderPath(workspace.quorvelFolder);
    const std::string name = platform::text::trimWhitespace(secret.itemName);
    // The first hit is returned, so an ordinary candidate is preferred to one whose secret is
    // missing.
    for (const auto* list : {&index->allCandidates(), &index->missingSecretCandidates()}) {
        for (const auto& candidate : *list) {
            if (candidate.itemType == kind && candidate.folderPath == folder &&
                platform::text::equalsIgnoringCase(platform::text::trimWhitespace(candidate.name), name) &&
                VaultEnvironmentTags::overlaps(environments, candidate.environments)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

// Indexes outside the plan are ignored. Switching a row off overwrites its action, so switching it
// on again derives a new one: update when it has a conflict or a vault match, otherwise create. A
// row that already creates or updates keeps its action when included again.
void WorkspaceSetupPlanPayload::setSecretIncluded(bool included, std::ptrdiff_t envIndex,
                                                  std::ptrdiff_t secretIndex,
                                                  const WorkspaceVaultReferenceIndex* index) {
    if (envIndex < 0 || static_cast<std::size_t>(envIndex) >= envFiles.size()) {
        return;
    }
    WorkspaceSetupEnvFile& file = envFiles[static_cast<std::size_t>(envIndex)];
    if (secretIndex < 0 || static_cast<std::size_t>(secretIndex) >= file.reviewItems.size()) {
        return;
    }
    WorkspaceSetupPlanSecret& secret = file.reviewItems[static_cast<std::size_t>(secretIndex)];
    if (!included) {
        secret.action = WorkspaceSetupSecretAction::skip;
    } else if (secret.action == WorkspaceSetupSecretAction::skip) {
        if (secret.hasConflict || vaultMatch(secret, file, index)) {
            secret.action = WorkspaceSetupSecretAction::update;
        } else {
            secret.action = WorkspaceSetupSecretAction::create;
        }
    }
    secret.selected = included;
}

// Brings the actions back in line after the plan or the index has changed. With a match, an update
// stays only if the item is enabled for the CLI, and a create becomes a skip. Without one, an
// update has nothing to write to and becomes a create, while a skip normally stands.
void WorkspaceSetupPlanPayload::reconcileActions(const WorkspaceVaultReferenceIndex* index,
                                                 const WorkspaceSetupPlanPayload* previous) {
    // Rows that matched under the previous plan, judged against the current index. What differs is
    // therefore the plan's own data, such as its folder, item names or environments.
    std::set<std::string> remembered;
    if (previous != nullptr && index != nullptr) {
        for (const WorkspaceSetupEnvFile& file : previous->envFiles) {
            for (const WorkspaceSetupPlanSecret& secret : file.reviewItems) {
                if (previous->vaultMatch(secret, file, index)) {
                    remembered.insert(rowID(file, secret));
                }
            }
        }
    }
    for (WorkspaceSetupEnvFile& file : envFiles) {
        for (WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            WorkspaceSetupSecretAction action = secret.action;
            if (const auto match = vaultMatch(secret, file, index)) {
                if (action == WorkspaceSetupSecretAction::create || !match->isCLIEnabled) {
                    action = WorkspaceSetupSecretAction::skip;
                }
            } else if (action == WorkspaceSetupSecretAction::skip) {
                // Example: a row was skipped because folder A already held its item. Once the plan
                // points to folder B, which lacks it, the row must create the item. A skipped row
                // that had no match before stays skipped.
                if (remembered.contains(rowID(file, secret))) {
                    action = WorkspaceSetupSecretAction::create;
                }
            } else {
                action = WorkspaceSetupSecretAction::create;
            }
            secret.action = action;
            secret.selected = action != WorkspaceSetupSecretAction::skip;
        }
    }
}

// Counts by action, not by the selected flag of the row; files left out of the plan add nothing.
std::size_t WorkspaceSetupPlanPayload::includedSecretCount() const {
    std::size_t count = 0;
    for (const WorkspaceSetupEnvFile& file : envFiles) {
        if (file.selected) {
            count += static_cast<std::size_t>(std::ranges::count_if(file.reviewItems, [](const auto& secret) {
                return secret.action != WorkspaceSetupSecretAction::skip;
            }));
        }
    }
    return count;
}

// Only references in selected files are reported. Those already known to be missing pass straight
// through; the unverified ones are judged again when there is an index.
WorkspaceSetupPlanPayload::ReferenceIssues
WorkspaceSetupPlanPayload::referenceIssues(const WorkspaceVaultReferenceIndex* index) const {
    const auto inSelectedFile = [&](const WorkspaceSetupReference& reference) {
        return std::ranges::any_of(envFiles, [&](const WorkspaceSetupEnvFile& file) {
            return file.selected && file.relativePath == reference.relativePath;
        });
    };
    ReferenceIssues issues;
    std::vector<WorkspaceSetupReference> unverified;
    for (const WorkspaceSetupReference& reference : missingReferences) {
        if (inSelectedFile(reference)) {
            issues.missing.push_back(reference);
        }
    }
    for (const WorkspaceSetupReference& reference : unverifiedReferences) {
        if (inSelectedFile(reference)) {
            unverified.push_back(reference);
        }
    }
    if (index == nullptr) {
        issues.unverified = std::move(unverified);
        return issues;
    }
    for (WorkspaceSetupReference& reference : unverified) {
        const auto kind = referenceItemType(reference.itemType);
        // Three outcomes: an unknown type cannot be looked up and stays unverified, a known type
        // absent from the index becomes missing, and a reference the index holds is no issue and
        // drops out.
        if (!kind) {
            issues.unverified.push_back(std::move(reference));
        } else if (!indexHolds(*index, *kind, reference.item, reference.folderPath)) {
            issues.missing.push_back(std::move(reference));
        }
    }
    return issues;
}

// Compares each pair of writing rows once. Folders need no comparison, because the plan has a
// single one. Rows for the same item name in environments that do not overlap are not duplicates.
std::map<std::string, std::set<std::string>> WorkspaceSetupPlanPayload::duplicateItemWrites() const {
    // The pointers lead into envFiles, so a writer must not outlive this call.
    struct Writer {
        const WorkspaceSetupEnvFile* file;
        const WorkspaceSetupPlanSecret* secret;
        ItemType kind;
        std::string foldedName;
        std::vector<std::string> environments;
    };
    std::vector<Writer> writers;
    for (const WorkspaceSetupEnvFile& file : envFiles) {
        if (!file.selected) {
            continue;
        }
        for (const WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            if (isWriting(secret.action)) {
                writers.push_back({&file, &secret, secret.vaultItemType(),
                                   platform::text::caseFold(secret.itemName),
                                   secret.effectiveEnvironments(file)});
            }
        }
    }
    std::map<std::string, std::set<std::string>> duplicates;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        for (std::size_t j = i + 1; j < writers.size(); ++j) {
            if (writers[i].kind == writers[j].kind && writers[i].foldedName == writers[j].foldedName &&
                VaultEnvironmentTags::overlaps(writers[i].environments, writers[j].environments)) {
                // Filed under the earlier row's variable. If DB_URL in .env and MAIN_URL in
                // .env.local write the same item, the result is DB_URL with both paths. Both rows
                // may also sit in one file, which then appears once.
                auto& files = duplicates[writers[i].secret->key];
                files.insert(writers[i].file->relativePath);
                files.insert(writers[j].file->relativePath);
            }
        }
    }
    return duplicates;
}

// Works in three stages: build the index and the file values as they would be after applying,
// preview them for each environment, then merge the conflicts by variable name.
std::vector<WorkspaceSetupEnvironmentConflict>
WorkspaceSetupPlanPayload::environmentConflicts(const std::map<std::string, std::string>& envFileContents,
                                                const WorkspaceVaultReferenceIndex* index) const {
    // A copy, so that the items added below never reach the caller's index.
    WorkspaceVaultReferenceIndex working = index != nullptr ? *index : WorkspaceVaultReferenceIndex();
    std::vector<WorkspaceEnvironmentPreview::Reference> references;
    std::vector<std::string> environments;
    for (std::size_t f = 0; f < envFiles.size(); ++f) {
        const WorkspaceSetupEnvFile& file = envFiles[f];
        const auto text = envFileContents.find(file.relativePath);
        if (!file.selected || text == envFileContents.end()) {
            continue;
        }
        const std::vector<EnvFileParser::Entry> entries = EnvFileParser::parse(text->second);
        // When several active rows share a key, the last one wins.
        std::map<std::string, const WorkspaceSetupPlanSecret*> rowsByKey;
        for (const WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            if (secret.action != WorkspaceSetupSecretAction::skip) {
                rowsByKey[secret.key] = &secret;
            }
        }
        const std::vector<std::string> fileEnvironments = file.fileEnvironments();
        for (std::size_t n = 0; n < entries.size(); ++n) {
            const EnvFileParser::Entry& entry = entries[n];
            std::string value(entry.value.begin(), entry.value.end());
            if (const auto row = rowsByKey.find(entry.name); row != rowsByKey.end()) {
                const WorkspaceSetupPlanSecret& secret = *row->second;
                const std::vector<std::string> rowEnvironments = secret.effectiveEnvironments(file);
                environments.insert(environments.end(), rowEnvironments.begin(), rowEnvironments.end());
                if (secret.action == WorkspaceSetupSecretAction::create) {
                    // The item does not exist yet, so it gets a made-up id that lives only in the
                    // working copy.
                    working.addItem(secret.vaultItemType(), platform::Uuid::random(), secret.itemName,
                                    workspace.quorvelFolder, rowEnvironments, true);
                } else if (secret.action == WorkspaceSetupSecretAction::update) {
                    // Looks in the caller's index, not the working copy, so an item added for an
                    // earlier row cannot be taken for the one being updated. Its id is reused to
                    // mark the same item; without a match nothing is added.
                    if (const auto match = vaultMatch(secret, file, index)) {
                        working.addItem(secret.vaultItemType(), match->id, secret.itemName,
                                        workspace.quorvelFolder, rowEnvironments, true);
                    }
                }
                // The preview must see the value the file will hold afterwards, so the replacement
                // line is parsed and its first value used. If it parses to nothing, the value now
                // in the file stays.
                const auto replaced = EnvFileParser::parse(secret.effectiveReplacementLine());
                if (!replaced.empty()) {
                    value.assign(replaced.front().value.begin(), replaced.front().value.end());
                }
            }
            // The scheme is matched regardless of case; every other value counts as a literal. An
            // entry without an active row goes through here with its present value.
            const bool isReference = platform::text::lowercased(value).starts_with("quorvel://");
            WorkspaceEnvironmentPreview::Reference reference;
            // File and entry positions keep ids distinct even when a variable repeats: the third
            // entry of the first file is "file-0-2".
            reference.id = "file-" + std::to_string(f) + "-" + std::to_string(n);
            reference.variableName = entry.name;
            if (isReference) {
                reference.reference = WorkspaceQuorvelReference::parse(value);
            } else {
                reference.literalValue = value;
            }
            reference.isLiteral = !isReference;
            reference.source = WorkspaceEnvironmentPreview::ManagedEnvFile{file.relativePath};
            reference.sourceEnvironments = fileEnvironments;
            references.push_back(std::move(reference));
        }
    }

    // Gathers environments from the folder's items, the active rows and the selected files. Those
    // files count even when their text was not supplied.
    std::vector<std::string> toCheck = working.environmentsInFolder(workspace.quorvelFolder);
    toCheck.insert(toCheck.end(), environments.begin(), environments.end());
    for (const WorkspaceSetupEnvFile& file : envFiles) {
        if (file.selected) {
            const auto fileEnvironments = file.fileEnvironments();
            toCheck.insert(toCheck.end(), fileEnvironments.begin(), fileEnvironments.end());
        }
    }
    // The first pass has no environment chosen; one pass for each named tag follows.
    std::vector<std::optional<std::string>> active{std::nullopt};
    for (std::string& name : VaultEnvironmentTags::namedTags(toCheck)) {
        active.emplace_back(std::move(name));
    }

    struct Accumulator {
        std::set<std::string> files;
        bool plainValue = false;
    };
    // Keyed by variable across all passes, so a conflict in two environments is reported once,
    // with the files of both. One literal among the conflicting entries is enough to set
    // plainValue.
    std::map<std::string, Accumulator> accumulators;
    for (const auto& environment : active) {
        const WorkspaceEnvironmentPreview preview =
            WorkspaceEnvironmentPreview::compute(references, &working, environment);
        for (const WorkspaceEnvironmentPreview::Entry& entry : preview.entries) {
            if (entry.state != WorkspaceEnvironmentPreview::State::conflict) {
                continue;
            }
            Accumulator& accumulator = accumulators[entry.variableName];
            if (const auto* managed =
                    std::get_if<WorkspaceEnvironmentPreview::ManagedEnvFile>(&entry.source)) {
                accumulator.files.insert(managed->relativePath);
            }
            accumulator.plainValue = accumulator.plainValue || entry.isLiteral;
        }
    }
    const auto duplicates = duplicateItemWrites();
    for (const auto& [name, files] : duplicates) {
        // Indexing creates an entry where the preview saw no conflict, so a double write is
        // reported by itself too.
        accumulators[name].files.insert(files.begin(), files.end());
    }

    std::vector<WorkspaceSetupEnvironmentConflict> conflicts;
    // The map and sets make the result sorted by variable, with sorted and unique file paths.
    for (const auto& [name, accumulator] : accumulators) {
        WorkspaceSetupEnvironmentConflict conflict;
        conflict.variableName = name;
        conflict.files.assign(accumulator.files.begin(), accumulator.files.end());
        conflict.writesSameItem = duplicates.contains(name);
        conflict.involvesPlainValue = accumulator.plainValue;
        // Of the files in this conflict, those where the variable's row is skipped, so the plan
        // leaves their value as it is.
        std::set<std::string> skipped;
        for (const WorkspaceSetupEnvFile& file : envFiles) {
            if (accumulator.files.contains(file.relativePath) &&
                std::ranges::any_of(
                    file.reviewItems, [&variable = name](const WorkspaceSetupPlanSecret& secret) {
                        return secret.key == variable && secret.action == WorkspaceSetupSecretAction::skip;
                    })) {
                skipped.insert(file.relativePath);
            }
        }
        conflict.skippedFiles.assign(skipped.begin(), skipped.end());
        conflicts.push_back(std::move(conflict));
    }
    return conflicts;
}

} // namespace quorvel
