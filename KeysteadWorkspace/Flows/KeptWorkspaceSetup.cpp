/*
 * Sets up a kept workspace's project as a chain of tool runs. start asks for a preview, apply
 * turns the decoded plan into a selection file and runs the init with it, addNext adds the
 * bindings one at a time, and finish composes the message and card status. Each completion
 * captures the same shared Chain, which holds the state and keeps it alive between runs. The chain
 * ends in done, either through fail before the bindings begin or through finish after them. The
 * free functions at the end decide whether a setup is needed and prepare its folder and bindings.
 */
#include "KeysteadWorkspace/Flows/KeptWorkspaceSetup.hpp"

#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingApply.hpp"
#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingPicker.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceTerminalLaunch.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <regex>

namespace quorvel::KeptWorkspaceSetup {

namespace {

// The separator goes in only once there is text: "A" and "B" with ", " give "A, B", and an empty
// first part leaves no leading separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : std::string(separator)) + part;
    }
    return text;
}

// What one chain carries from run to run.
struct Chain {
    std::filesystem::path root;
    std::string folder;
    std::string project;
    std::vector<WorkspaceRestoredEnvBinding> bindings;
    // Index of the binding to add next; it equals bindings.size() once each has been tried.
    std::size_t next = 0;
    // Names whose add was not confirmed, in the order tried. finish counts the names not listed
    // here as bound.
    std::vector<std::string> failed;
    Dependencies dependencies;
    std::function<void(Result)> done;

    // Reports the message with no card status and no root. It ends the chain, so callers return
    // straight after it; going on would call done a second time.
    void fail(const std::string& reason) const { done({failureMessage(folder, project, reason), {}, {}}); }
};

void finish(const std::shared_ptr<Chain>& chain) {
    std::shared_ptr<const WorkspaceVaultReferenceIndex> index;
    // Asked for only now, so that it reflects the vault after the runs. The setup has already
    // succeeded, so an unset function or a failed read costs only the sentence about tagged
    // variables.
    if (chain->dependencies.index) {
        try {
            index = chain->dependencies.index();
        } catch (const std::exception&) {
            index.reset();
        }
    }
    std::vector<std::string> bound;
    std::vector<WorkspaceRestoredEnvBinding> boundBindings;
    for (const auto& binding : chain->bindings) {
        // Matched by name: if a name occurs twice and one add fails, neither occurrence counts as
        // bound.
        if (std::ranges::find(chain->failed, binding.name) == chain->failed.end()) {
            bound.push_back(binding.name);
            boundBindings.push_back(binding);
        }
    }
    const auto message =
        keptProjectSetupMessage(chain->folder, chain->project, bound,
                                environmentTaggedRestoredBindings(boundBindings, index.get()), chain->failed);
    // Failed bindings still lead here, so the card status and root are filled in even when no
    // binding could be added; the message names the failures.
    chain->done(
        {message,
         std::pair{chain->root.string(), WorkspaceCardStatus{message, false, nextCommand(chain->root)}},
         chain->root});
}

// Starts one run and returns; its completion calls this again for the next binding. An empty list
// goes straight to finish. If run completes before it returns, the calls nest one level per
// binding.
void addNext(const std::shared_ptr<Chain>& chain) {
    if (chain->next >= chain->bindings.size()) {
        finish(chain);
        return;
    }
    const auto binding = chain->bindings[chain->next];
    chain->dependencies.run(envAddArguments(binding), [chain,
                                                       binding](const WorkspaceCommandOutcome& outcome) {
        // A successful run is not enough: for API_KEY the output must also confirm "Added
        // workspace env binding API_KEY.". The output is dereferenced only after succeeded()
        // holds, so the order of the two tests matters.
        const bool added =
            outcome.succeeded() && WorkspaceEnvBindingPicker::outputConfirms(
                                       *outcome.output, "Added workspace env binding " + binding.name + ".");
        if (!added) {
            chain->failed.push_back(binding.name);
        }
        // Advances after a failure too, so each binding is tried once and the chain cannot stall
        // on one.
        ++chain->next;
        addNext(chain);
    });
}

void apply(const std::shared_ptr<Chain>& chain, const WorkspaceCommandOutcome& preview) {
    std::optional<WorkspaceSetupPlanPayload> plan;
    if (preview.succeeded()) {
        try {
            plan = WorkspaceSetupPlanPayload::decode(*preview.output);
        } catch (const std::exception&) {
            // Output that does not decode is handled like a failed run: without a plan there is
            // nothing to select from.
            plan.reset();
        }
    }
    if (!plan) {
        chain->fail("The setup preview failed.");
        return;
    }
    // Shared with the completion because the tool gets only the path and may read the file after
    // this function has returned.
    std::shared_ptr<WorkspaceSelectionFile> selection;
    try {
        selection = std::make_shared<WorkspaceSelectionFile>(
            WorkspaceSelectionFile::write(WorkspaceSelectionFile::setupPrefix,
                                          WorkspaceSetupSelectionPayload::configurationOnly(*plan).toJson()));
    } catch (const std::exception&) {
        chain->fail("The setup selection could not be written.");
        return;
    }
    chain->dependencies.run({"workspace", "init", "--apply-json", selection->path().string()},
                            [chain, selection](const WorkspaceCommandOutcome& outcome) {
                                // Comes before the outcome is examined, so the selection file is
                                // dropped after a failed init as well as a successful one.
                                selection->remove();
                                if (!outcome.succeeded()) {
                                    chain->fail("Setup failed.");
                                    return;
                                }
                                addNext(chain);
                            });
}

} // namespace

std::vector<std::string> previewArguments(const std::string& folder) {
    return {"workspace", "init", "--plan-json", "--local-preview", "--folder", folder};
}

std::vector<std::string> envAddArguments(const WorkspaceRestoredEnvBinding& binding) {
    return {"workspace", "env", "add", binding.name, binding.reference};
}

std::vector<TaggedBinding>
environmentTaggedRestoredBindings(const std::vector<WorkspaceRestoredEnvBinding>& bound,
                                  const WorkspaceVaultReferenceIndex* index) {
    std::vector<TaggedBinding> tagged;
    // Without an index no tags can be looked up, and the empty list makes the message leave out
    // its environment sentence.
    if (index == nullptr) {
        return tagged;
    }
    for (const auto& binding : bound) {
        const auto item = WorkspaceEnvBindingApply::referenceCandidate(binding.reference, index);
        if (!item) {
            continue;
        }
        auto tags = VaultEnvironmentTags::normalized(item->environments);
        // An item without tags, or with tags for which containsAll holds, is left out, since the
        // message would wrongly say that runs skip it.
        if (!tags.empty() && !VaultEnvironmentTags::containsAll(tags)) {
            tagged.emplace_back(binding.name, std::move(tags));
        }
    }
    return tagged;
}

// Empty lists add no sentence. With folder "Workspaces/demo", project "demo", API_KEY bound and
// DB_URL failed, the text is "Kept in Workspaces/demo and set up demo to use it. Bound API_KEY.
// Could not bind DB_URL. Add it with Add secret bindings."
std::string keptProjectSetupMessage(const std::string& folder, const std::string& project,
                                    const std::vector<std::string>& bound,
                                    const std::vector<TaggedBinding>& tagged,
                                    const std::vector<std::string>& failed) {
    std::vector<std::string> sentences{"Kept in " + folder + " and set up " + project + " to use it."};
    if (!bound.empty()) {
        sentences.push_back("Bound " + joined(bound, ", ") + ".");
    }
    if (!tagged.empty()) {
        std::vector<std::string> named;
        for (const auto& [name, tags] : tagged) {
            named.push_back(name + " (" + joined(tags, ", ") + ")");
        }
        // Counts variables, not tags: one variable with two environments still reads "is" and
        // "it".
        const bool one = tagged.size() == 1;
        sentences.push_back(joined(named, ", ") + " " + (one ? "is" : "are") +
                            " tagged for an environment, so workspace run skips " + (one ? "it" : "them") +
                            " until you select that environment.");
    }
    if (!failed.empty()) {
        sentences.push_back("Could not bind " + joined(failed, ", ") + ". Add " +
                            (failed.size() == 1 ? "it" : "them") + " with Add secret bindings.");
    }
    return joined(sentences, " ");
}

std::string failureMessage(const std::string& folder, const std::string& project, const std::string& reason) {
    return "Kept in " + folder + ", but " + project + " is not set up. " + reason +
           " Set it up from Workspace Center.";
}

// The path is quoted for the shell, "&&" prevents a run in the wrong folder if cd fails, and the
// trailing space lets the user's command follow directly.
std::string nextCommand(const std::filesystem::path& root) {
    return "cd " + shellSingleQuoted(root.string()) + " && quorvel workspace run -- ";
}

void start(const std::filesystem::path& root, const std::string& folder,
           std::vector<WorkspaceRestoredEnvBinding> bindings, Dependencies dependencies,
           std::function<void(Result)> done) {
    // The project's name is the last path component: "/work/demo" gives "demo", but "/work/demo/"
    // would give an empty name. The dependencies move into the chain because later runs need them
    // after this function returns.
    auto chain = std::make_shared<Chain>(Chain{.root = root,
                                               .folder = folder,
                                               .project = root.filename().string(),
                                               .bindings = std::move(bindings),
                                               .next = 0,
                                               .failed = {},
                                               .dependencies = std::move(dependencies),
                                               .done = std::move(done)});
    chain->dependencies.run(previewArguments(folder),
                            [chain](const WorkspaceCommandOutcome& outcome) { apply(chain, outcome); });
}

} // namespace quorvel::KeptWorkspaceSetup

namespace quorvel {

namespace fs = std::filesystem;

std::string keptWorkspaceVaultFolder(std::string_view folderName) {
    std::string name(platform::text::trimWhitespace(folderName));
    // Trimming once is not enough, since blanks can hide behind slashes: "/ demo /" loses the
    // slash, then the blank, and becomes "Workspaces/demo". Slashes inside the name stay.
    while (!name.empty() && (name.front() == '/' || platform::text::isBlank(name.substr(0, 1)))) {
        name.erase(name.begin());
    }
    while (!name.empty() && (name.back() == '/' || platform::text::isBlank(name.substr(name.size() - 1)))) {
        name.pop_back();
    }
    return name.empty() ? std::string() : "Workspaces/" + name;
}

std::vector<WorkspaceRestoredEnvBinding>
restoredEnvBindings(const std::vector<TemporaryWorkspaceBinding>& bindings) {
    // A capital first, then up to 63 capitals, digits or underscores, 64 characters at most.
    // API_KEY passes; api_key, 1KEY and _KEY are dropped silently.
    static const std::regex variable("^[A-Z][A-Z0-9_]{0,63}$");
    std::vector<WorkspaceRestoredEnvBinding> out;
    for (const auto& binding : bindings) {
        if (std::regex_match(binding.envName, variable)) {
            // By the item alone: a kept item's folder is not the one it had.
            auto unplaced = binding;
            unplaced.folderPath.reset();
            out.push_back({binding.envName, unplaced.referenceURI()});
        }
    }
    return out;
}

bool needsKeptWorkspaceSetup(const TemporaryWorkspaceRecord& record) {
    const fs::path root = fs::path(record.repoRoot).lexically_normal();
    std::error_code error;
    // The policy gets repoRoot as recorded, not the normalised root. symlink_status does not
    // follow links, so even a dangling link at workspace.json counts as a project file; an error
    // other than "not found" also yields false.
    return record.vaultFolder == TemporaryWorkspacePolicy::vaultFolder(record.repoRoot, record.id) &&
           fs::is_directory(root, error) &&
           fs::symlink_status(root / ".quorvel" / "workspace.json", error).type() == fs::file_type::not_found;
}

} // namespace quorvel
