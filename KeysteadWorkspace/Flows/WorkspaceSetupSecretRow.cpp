/*
 * Builds the rows of the review table from the plan and the text of the env files, then answers
 * how they filter, count and label themselves. makeRows goes through the selected files in plan
 * order and lists each file's secrets first, then the lines whose value already is a reference. It
 * settles each row's status, which the filters and outsideTable read later, so outsideTable needs
 * rows built with the same conflicts it is given. The rows carry positions back into the plan, and
 * these hold only while its files and secrets keep their order.
 */
#include "KeysteadWorkspace/Flows/WorkspaceSetupSecretRow.hpp"

#include "KeysteadCore/EnvFile/EnvFileParser.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace {

// Indexed by the enumerator's number, so the order must follow the enum: inVault is 3 and finds
// the fourth name. A new filter needs its name at the same place.
constexpr std::string_view setupFilterNames[] = {"all", "needsAttention", "new", "inVault", "skipped"};

std::string joinedOrDefault(const std::vector<std::string>& environments) {
    // An empty list still gets a label, because it is a valid setting and not a missing one; "dev"
    // and "prod" give "dev, prod".
    return environments.empty() ? std::string("Default environment")
                                : platform::text::joined(environments, ", ");
}

// The word the table shows for an existing reference's kind.
std::string_view kindWord(WorkspaceQuorvelReference::ItemType type) {
    return vaultItemKind(WorkspaceQuorvelReference::vaultItemType(type)).setupWord;
}

std::string rowPrefix(const WorkspaceSetupEnvFile& file) {
    std::string id = file.id;
    // Added as a single character because a string literal would end at the zero. The separator
    // keeps the pairs "a" with "bc" and "ab" with "c" from joining into the same id.
    id.push_back('\0');
    return id;
}

} // namespace

std::string_view rawValue(WorkspaceSetupSecretFilter filter) noexcept {
    return setupFilterNames[static_cast<int>(filter)];
}

std::vector<WorkspaceSetupSecretRow>
WorkspaceSetupSecretRow::makeRows(const WorkspaceSetupPlanPayload& plan,
                                  const WorkspaceVaultReferenceIndex* index,
                                  const std::vector<WorkspaceSetupEnvironmentConflict>& conflicts,
                                  const std::map<std::string, std::string>& envFileContents) {
    // Several conflicts over one variable flow together into one set of files, so the status below
    // needs a single lookup per secret.
    std::map<std::string, std::set<std::string>> conflictFiles;
    for (const WorkspaceSetupEnvironmentConflict& conflict : conflicts) {
        conflictFiles[conflict.variableName].insert(conflict.files.begin(), conflict.files.end());
    }
    std::vector<WorkspaceSetupSecretRow> rows;
    for (std::size_t envIndex = 0; envIndex < plan.envFiles.size(); ++envIndex) {
        const WorkspaceSetupEnvFile& file = plan.envFiles[envIndex];
        // Leaves the file out but not its number: when the second of three files is not managed,
        // the rows of the third still carry envIndex 2, which is what the edits need.
        if (!file.selected) {
            continue;
        }
        for (std::size_t secretIndex = 0; secretIndex < file.reviewItems.size(); ++secretIndex) {
            const WorkspaceSetupPlanSecret& secret = file.reviewItems[secretIndex];
            WorkspaceSetupSecretRow row;
            row.id = rowPrefix(file) + secret.id;
            row.envIndex = envIndex;
            row.secretIndex = secretIndex;
            row.key = secret.key;
            row.filePath = file.relativePath;
            row.type = secret.type;
            row.category = secret.categoryOverride ? secret.categoryOverride : secret.category;
            row.confidence = secret.confidence;
            row.action = secret.action;
            row.environments = secret.effectiveEnvironments(file);
            row.usesFileEnvironment = !secret.environmentOverride.has_value();
            row.vaultMatch = plan.vaultMatch(secret, file, index);
            // The order of these tests ranks the statuses. A conflict comes before everything
            // else, but only in the files it names, so the same variable in another file is judged
            // by its vault match. Next, a secret without a match is skipped or new according to
            // its action. One with a match shows the vault's state even when its action is skip.
            if (const auto files = conflictFiles.find(secret.key);
                files != conflictFiles.end() && files->second.contains(file.relativePath)) {
                row.status = Status::envFileConflict;
            } else if (!row.vaultMatch) {
                row.status =
                    secret.action == WorkspaceSetupSecretAction::skip ? Status::skipped : Status::new_;
            } else {
                row.status = row.vaultMatch->isCLIEnabled ? Status::inVault : Status::cliDisabled;
            }
            rows.push_back(std::move(row));
        }
        const auto text = envFileContents.find(file.relativePath);
        if (text == envFileContents.end()) {
            continue;
        }
        const auto entries = EnvFileParser::parse(text->second);
        // Counts all entries of the file, not only the references, so a name that occurs twice
        // gives two rows with ids of their own, such as "reference-0" and "reference-4".
        for (std::size_t position = 0; position < entries.size(); ++position) {
            const std::string value(entries[position].value.begin(), entries[position].value.end());
            const auto reference = WorkspaceQuorvelReference::parse(value);
            // An ordinary value is no reference and gets no row here; if it was detected as a
            // secret, the loop above has listed it.
            if (!reference) {
                continue;
            }
            WorkspaceSetupSecretRow row;
            row.id = rowPrefix(file) + "reference-" + std::to_string(position);
            // secretIndex stays unset, and by that the edits of the review know to leave this row
            // alone.
            row.envIndex = envIndex;
            row.key = entries[position].name;
            row.filePath = file.relativePath;
            row.type = std::string(kindWord(reference->itemType));
            row.action = WorkspaceSetupSecretAction::reuse;
            row.environments = file.fileEnvironments();
            row.usesFileEnvironment = true;
            row.existingReference = value;
            // Without an index nothing can be looked up, so the reference is shown as it stands
            // instead of being reported as not found.
            if (index == nullptr) {
                row.status = Status::referenced;
            } else {
                const auto folder = normalizedWorkspaceFolderPath(reference->folderPath);
                const WorkspaceVaultReferenceIndex::Key key{
                    reference->itemType, platform::text::lowercased(reference->query), folder};
                // A reference that names no folder is searched among the keys without one. The
                // query was lowercased above, so its case in the file makes no difference.
                const bool found = folder ? index->keys().contains(key) : index->unscopedKeys().contains(key);
                row.status = found ? Status::referenced : Status::referenceNotFound;
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// The filters overlap, so their counts need not add up to the number of rows. A row whose vault
// item is disabled for the CLI passes both needsAttention and inVault, since inVault asks for a
// match and not for the status. Likewise skipped goes by the action, so a skipped secret with a
// match passes inVault as well.
bool WorkspaceSetupSecretRow::isAdmitted(WorkspaceSetupSecretFilter filter) const {
    switch (filter) {
    case WorkspaceSetupSecretFilter::all:
        return true;
    case WorkspaceSetupSecretFilter::needsAttention:
        return status == Status::cliDisabled || status == Status::envFileConflict ||
               status == Status::referenceNotFound;
    case WorkspaceSetupSecretFilter::new_:
        return status == Status::new_;
    case WorkspaceSetupSecretFilter::inVault:
        return vaultMatch.has_value();
    case WorkspaceSetupSecretFilter::skipped:
        return action == WorkspaceSetupSecretAction::skip;
    }
    // Reached only by a number that is none of the enumerators.
    return false;
}

std::size_t matchCount(WorkspaceSetupSecretFilter filter, const std::vector<WorkspaceSetupSecretRow>& rows) {
    return static_cast<std::size_t>(std::ranges::count_if(
        rows, [&](const WorkspaceSetupSecretRow& row) { return row.isAdmitted(filter); }));
}

std::string WorkspaceSetupSecretRow::fileEnvironmentLabel() const {
    if (action == WorkspaceSetupSecretAction::skip) {
        return "None – stays in file";
    }
    return joinedOrDefault(environments);
}

std::string WorkspaceSetupSecretRow::fileEnvironmentHelp() const {
    if (action == WorkspaceSetupSecretAction::skip) {
        // The label of a skipped row says that it stays in the file, so this is where its
        // environments can still be read.
        return "Include this row to store it as " + joinedOrDefault(environments);
    }
    return usesFileEnvironment ? "Uses the file environment" : "Overrides the file environment";
}

std::vector<WorkspaceSetupEnvironmentConflict>
outsideTable(const std::vector<WorkspaceSetupEnvironmentConflict>& conflicts,
             const std::vector<WorkspaceSetupSecretRow>& rows) {
    std::vector<WorkspaceSetupEnvironmentConflict> outside;
    for (const WorkspaceSetupEnvironmentConflict& conflict : conflicts) {
        // One row in conflict is enough to count the variable as shown, even if the conflict names
        // more files. A reference row under the same name does not count, because its status is
        // never envFileConflict.
        const bool shown = std::ranges::any_of(rows, [&](const WorkspaceSetupSecretRow& row) {
            return row.key == conflict.variableName &&
                   row.status == WorkspaceSetupSecretRow::Status::envFileConflict;
        });
        if (!shown) {
            outside.push_back(conflict);
        }
    }
    return outside;
}

std::string outsideTableMessage(const std::vector<WorkspaceSetupEnvironmentConflict>& conflicts,
                                bool includesAllValues) {
    std::vector<std::string> names;
    for (const WorkspaceSetupEnvironmentConflict& conflict : conflicts) {
        names.push_back(conflict.variableName);
    }
    // The number of conflicts sets the grammar of both messages: one gives "is", "it" and "it",
    // two give "are", "them" and "each".
    const bool one = conflicts.size() == 1;
    const std::string joined = platform::text::joined(names, ", ");
    // With all values already listed, turning them on is no advice any more, so this text explains
    // the remaining conflicts by lines that setup leaves alone.
    if (includesAllValues) {
        return joined + " " + (one ? "comes" : "come") +
               " only from values setup does not change, such as existing " +
               "quorvel:// references. Give each file its own environment, manage only one of these files, " +
               "or edit them so the values match.";
    }
    return joined + " " + (one ? "is" : "are") +
           " not in the table because only detected secrets are listed. " +
           "Give each file its own environment, or turn on Include all values to list " +
           (one ? "it" : "them") + ", " + "then include " + (one ? "it" : "each") +
           " or choose Update or Reuse.";
}

} // namespace quorvel
