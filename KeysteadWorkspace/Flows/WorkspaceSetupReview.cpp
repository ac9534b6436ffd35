/*
 * Carries the choices made in the setup review into the plan of the open wizard, and answers what
 * the review shows about secrets, environments and folders. Edits to the plan share one path,
 * editPlan, which hands the changed copy and the old plan to reconcileActions before storing it.
 * Secrets and files are addressed by their position in the plan, and an edit replaces the whole
 * plan, so no pointer or reference into it may be held across one. The folder name and the switch
 * for all values sit on the wizard itself, outside the plan, and are set without reconciling.
 */
#include "KeysteadWorkspace/Flows/WorkspaceSetupReview.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include <functional>

namespace quorvel::WorkspaceSetupReview {

namespace {

// As stored, or none at all when the catch-all is among them.
std::vector<std::string> storedEnvironments(const std::vector<std::string>& chosen) {
    return VaultEnvironmentTags::containsAll(chosen) ? std::vector<std::string>{}
                                                     : VaultEnvironmentTags::normalizedForStorage(chosen);
}

// Positions arrive signed, so a negative one is turned away before the cast to an unsigned type.
// With a size of 3, positions 0 to 2 pass, while -1 and 3 do not.
bool inRange(std::ptrdiff_t position, std::size_t size) {
    return position >= 0 && static_cast<std::size_t>(position) < size;
}

// Checks the file's position first, since the second range is the size of that file's own review
// items. Null means that one of the two fits nothing. The pointer leads into the given plan and
// dies with it.
WorkspaceSetupPlanSecret* secretIn(WorkspaceSetupPlanPayload& plan, std::ptrdiff_t envIndex,
                                   std::ptrdiff_t secretIndex) {
    if (!inRange(envIndex, plan.envFiles.size())) {
        return nullptr;
    }
    auto& file = plan.envFiles[static_cast<std::size_t>(envIndex)];
    return inRange(secretIndex, file.reviewItems.size())
               ? &file.reviewItems[static_cast<std::size_t>(secretIndex)]
               : nullptr;
}

// Every change of the plan: on a copy, reconciled against the plan as it
// was, stored whole.
void editPlan(Wizard& wizard, Index index, const std::function<void(WorkspaceSetupPlanPayload&)>& change) {
    if (!wizard || !wizard->plan) {
        return;
    }
    WorkspaceSetupPlanPayload copy = *wizard->plan;
    change(copy);
    // The old plan is passed by address, so it must still be in the wizard at this point; storing
    // the copy comes last. An exception from the change or from reconciling therefore leaves the
    // wizard's plan as it was.
    copy.reconcileActions(index, &*wizard->plan);
    wizard->plan = std::move(copy);
}

} // namespace

const WorkspaceSetupPlanSecret* planSecret(const Wizard& wizard, std::ptrdiff_t envIndex,
                                           std::ptrdiff_t secretIndex) {
    if (!wizard || !wizard->plan) {
        return nullptr;
    }
    // The cast only lets const callers share the lookup, which writes nothing, and the result is
    // const again. The pointer is good until the next edit replaces the plan.
    return secretIn(const_cast<WorkspaceSetupPlanPayload&>(*wizard->plan), envIndex, secretIndex);
}

void setSecretIncluded(Wizard& wizard, Index index, std::ptrdiff_t envIndex, std::ptrdiff_t secretIndex,
                       bool included) {
    editPlan(wizard, index, [&](WorkspaceSetupPlanPayload& plan) {
        plan.setSecretIncluded(included, envIndex, secretIndex, index);
    });
}

void setSecretsIncluded(Wizard& wizard, Index index, const std::vector<WorkspaceSetupSecretRow>& rows,
                        bool included) {
    // One edit for the whole selection: the plan is copied and reconciled once, however many rows
    // there are.
    editPlan(wizard, index, [&](WorkspaceSetupPlanPayload& plan) {
        for (const auto& row : rows) {
            // Rows for lines that already hold a reference have no secret in the plan, so a mixed
            // selection passes over them.
            if (row.secretIndex) {
                plan.setSecretIncluded(included, static_cast<std::ptrdiff_t>(row.envIndex),
                                       static_cast<std::ptrdiff_t>(*row.secretIndex), index);
            }
        }
    });
}

VaultImportCategory secretCategory(const Wizard& wizard, std::ptrdiff_t envIndex,
                                   std::ptrdiff_t secretIndex) {
    const auto* secret = planSecret(wizard, envIndex, secretIndex);
    if (secret == nullptr) {
        return VaultImportCategory::password;
    }
    // The user's choice wins over the detected category, and password stands in when there is
    // neither.
    return secret->categoryOverride.value_or(secret->category.value_or(VaultImportCategory::password));
}

void setSecretCategory(Wizard& wizard, Index index, std::ptrdiff_t envIndex, std::ptrdiff_t secretIndex,
                       VaultImportCategory category) {
    editPlan(wizard, index, [&](WorkspaceSetupPlanPayload& plan) {
        if (auto* secret = secretIn(plan, envIndex, secretIndex)) {
            // Choosing the detected category again removes the override instead of storing an
            // equal one. A secret with no detected category matches nothing here, so its choice is
            // always stored.
            secret->categoryOverride =
                secret->category == category ? std::nullopt : std::optional<VaultImportCategory>(category);
        }
    });
}

void setSecretAction(Wizard& wizard, Index index, std::ptrdiff_t envIndex, std::ptrdiff_t secretIndex,
                     WorkspaceSetupSecretAction action) {
    editPlan(wizard, index, [&](WorkspaceSetupPlanPayload& plan) {
        if (auto* secret = secretIn(plan, envIndex, secretIndex)) {
            secret->action = action;
            // The action and the selected flag move together: skip deselects the secret, and any
            // other action selects it.
            secret->selected = action != WorkspaceSetupSecretAction::skip;
        }
    });
}

std::vector<std::string> selectedSecretEnvironments(const std::vector<WorkspaceSetupSecretRow>& rows) {
    // The first row speaks for the whole selection, even when the other rows have different
    // environments.
    return rows.empty() ? std::vector<std::string>{} : rows.front().environments;
}

void setSelectedSecretEnvironments(Wizard& wizard, Index index,
                                   const std::vector<WorkspaceSetupSecretRow>& rows,
                                   const std::vector<std::string>& environments) {
    const auto normalized = storedEnvironments(environments);
    editPlan(wizard, index, [&](WorkspaceSetupPlanPayload& plan) {
        for (const auto& row : rows) {
            if (!row.secretIndex) {
                continue;
            }
            if (auto* secret = secretIn(plan, static_cast<std::ptrdiff_t>(row.envIndex),
                                        static_cast<std::ptrdiff_t>(*row.secretIndex))) {
                // An empty list is still an override here, and not the same as none: the row stops
                // counting as one that uses the file's environment. useFileEnvironment is the way
                // back to none.
                secret->environmentOverride = normalized;
            }
        }
    });
}

void useFileEnvironment(Wizard& wizard, Index index, const std::vector<WorkspaceSetupSecretRow>& rows) {
    editPlan(wizard, index, [&](WorkspaceSetupPlanPayload& plan) {
        for (const auto& row : rows) {
            if (!row.secretIndex) {
                continue;
            }
            if (auto* secret = secretIn(plan, static_cast<std::ptrdiff_t>(row.envIndex),
                                        static_cast<std::ptrdiff_t>(*row.secretIndex))) {
                secret->environmentOverride.reset();
            }
        }
    });
}

std::vector<std::string> environments(const Wizard& wizard, std::ptrdiff_t envIndex,
                                      std::ptrdiff_t secretIndex, bool forFile) {
    if (!wizard || !wizard->plan || !inRange(envIndex, wizard->plan->envFiles.size())) {
        return {};
    }
    const auto& file = wizard->plan->envFiles[static_cast<std::size_t>(envIndex)];
    // The file's own answer needs no secret, so secretIndex is not looked at in this case.
    if (forFile) {
        return file.fileEnvironments();
    }
    const auto* secret = planSecret(wizard, envIndex, secretIndex);
    return secret == nullptr ? std::vector<std::string>{} : secret->effectiveEnvironments(file);
}

void setEnvironments(Wizard& wizard, Index index, std::ptrdiff_t envIndex, std::ptrdiff_t secretIndex,
                     bool forFile, const std::vector<std::string>& chosen) {
    const auto normalized = storedEnvironments(chosen);
    editPlan(wizard, index, [&](WorkspaceSetupPlanPayload& plan) {
        // The list goes either to the file's selection or to one secret's override, never to both.
        // A position that fits nothing leaves the lists alone, though the plan is still
        // reconciled.
        if (forFile) {
            if (inRange(envIndex, plan.envFiles.size())) {
                plan.envFiles[static_cast<std::size_t>(envIndex)].selectedEnvironments = normalized;
            }
        } else if (auto* secret = secretIn(plan, envIndex, secretIndex)) {
            secret->environmentOverride = normalized;
        }
    });
}

std::vector<std::string> mentionedEnvironments(const WorkspaceSetupEnvFile& file) {
    std::vector<std::string> mentioned = file.fileEnvironments();
    if (file.suggestedEnvironment) {
        mentioned.push_back(*file.suggestedEnvironment);
    }
    for (const auto& secret : file.reviewItems) {
        // Held in one local so that both iterators of the insert belong to the same vector.
        const auto own = secret.effectiveEnvironments(file);
        mentioned.insert(mentioned.end(), own.begin(), own.end());
    }
    return mentioned;
}

void setEnvFileManaged(Wizard& wizard, Index index, std::ptrdiff_t envIndex, bool managed) {
    // The edit below indexes without a check of its own; it can, because the copy it works on has
    // as many files as the plan tested here.
    if (!wizard || !wizard->plan || !inRange(envIndex, wizard->plan->envFiles.size())) {
        return;
    }
    const auto& path = wizard->plan->envFiles[static_cast<std::size_t>(envIndex)].relativePath;
    // The table makes no rows for a file that is not managed, so a filter left on it would match
    // nothing. This has to come before the edit, because path refers into the plan that the edit
    // replaces.
    if (!managed && wizard->secretFileFilter == path) {
        wizard->secretFileFilter.reset();
    }
    editPlan(wizard, index, [&](WorkspaceSetupPlanPayload& plan) {
        plan.envFiles[static_cast<std::size_t>(envIndex)].selected = managed;
    });
}

void setAgentRuleSelected(Wizard& wizard, Index index, std::ptrdiff_t ruleIndex, bool selected) {
    editPlan(wizard, index, [&](WorkspaceSetupPlanPayload& plan) {
        if (inRange(ruleIndex, plan.agentRules.size())) {
            plan.agentRules[static_cast<std::size_t>(ruleIndex)].selected = selected;
        }
    });
}

bool includesAllValues(const Wizard& wizard) {
    return wizard && wizard->includesAllValues;
}

bool setIncludesAllValues(Wizard& wizard, bool include) {
    // Setting the value it already has reports no change, which spares the caller another preview
    // run.
    if (!wizard || wizard->includesAllValues == include) {
        return false;
    }
    wizard->includesAllValues = include;
    return true;
}

// Strips the leading "Workspaces/" for display: "Workspaces/App" gives "App", and "Clients/App"
// stays whole. The bare parent folder, or no usable path at all, gives the fallback.
std::string folderName(const std::optional<std::string>& folder, const std::string& fallback) {
    const std::string cleaned = normalizedWorkspaceFolderPath(folder).value_or("");
    constexpr std::string_view prefix = "Workspaces/";
    if (cleaned.starts_with(prefix)) {
        return cleaned.size() > prefix.size() ? cleaned.substr(prefix.size()) : fallback;
    }
    return cleaned.empty() || cleaned == "Workspaces" ? fallback : cleaned;
}

std::string vaultFolderName(const Wizard& wizard) {
    if (!wizard || !wizard->plan) {
        return wizard && wizard->quorvelFolder ? folderName(wizard->quorvelFolder, "") : "";
    }
    const auto& workspace = wizard->plan->workspace;
    // A folder set on the wizard goes before the one in the plan, and the workspace's name fills
    // in when neither leaves a name.
    return folderName(wizard->quorvelFolder ? wizard->quorvelFolder : std::optional(workspace.quorvelFolder),
                      workspace.name);
}

void setVaultFolderName(Wizard& wizard, const std::string& typed) {
    if (!wizard) {
        return;
    }
    const std::string fallback = wizard->plan ? wizard->plan->workspace.name : std::string();
    // The typed text is stripped before the prefix is added, so "App" and "Workspaces/App" both
    // end up as "Workspaces/App". A blank entry falls back to the workspace's name when there is a
    // plan.
    wizard->quorvelFolder = "Workspaces/" + folderName(typed, fallback);
}

void reevaluate(Wizard& wizard, Index index) {
    if (!wizard || !wizard->plan || wizard->isApplying) {
        return;
    }
    // Reconciling works in place here, so the state to compare with has to be copied out first.
    const WorkspaceSetupPlanPayload before = *wizard->plan;
    wizard->plan->reconcileActions(index, &before);
}

} // namespace quorvel::WorkspaceSetupReview
