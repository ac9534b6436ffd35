#pragma once

#include "KeysteadUI/DeveloperControlCenter/Models/ClipboardSecretImportValues.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the panel offers to write into a workspace after a store: an env
// file's plaintext values replaced by vault references, and bindings in the
// project file. Each is computed first and shown; applying writes it only if
// the file still holds what the plan was computed from.
namespace quorvel {

// A user-facing failure of planning or applying.
class ClipboardWorkspacePlanError : public platform::LocalizedError {
public:
    explicit ClipboardWorkspacePlanError(std::string description)
        : platform::LocalizedError(0, std::move(description)) {}
};

// Not empty, first "_" or an ASCII letter, then "_", ASCII letters or digits.
bool isValidEnvVariableName(std::string_view name);

struct ClipboardWorkspaceEnvPatchPlan {
    struct Replacement {
        std::string key;
        std::string oldLine;
        std::string newLine;

        friend bool operator==(const Replacement&, const Replacement&) = default;
    };

    std::filesystem::path workspaceRoot;
    std::string envFileRelativePath;
    std::vector<Replacement> replacements;
    std::string preview;
    std::string output;
    // What the file held when the plan was made; applying refuses when it
    // changed since. Never shown.
    std::string original;

    // What a replaced row's old value shows as, after its key.
    static constexpr std::string_view concealedAssignment = "=<concealed by quorvel>";
    // Where apply keeps the file it replaces, beside it.
    static constexpr std::string_view backupSuffix = ".quorvel-backup";

    static ClipboardWorkspaceEnvPatchPlan
    make(const std::filesystem::path& workspaceRoot, std::string_view envFileRelativePath,
         const std::vector<ClipboardSecretImportSavedReference>& references,
         const std::set<std::string>& savedNames);
    // Keeps the file's permission bits and a copy of the old content in
    // `<file>.quorvel-backup` (0600).
    void apply() const;
    // The env file as apply writes it (symbolic links resolved, inside the
    // root).
    std::filesystem::path target() const;

    friend bool operator==(const ClipboardWorkspaceEnvPatchPlan&,
                           const ClipboardWorkspaceEnvPatchPlan&) = default;
};

std::string validatedEnvFileRelativePath(std::string_view path);
std::optional<std::pair<std::string, std::string>> parseEnvAssignmentLine(std::string_view line);
std::string envPatchPreviewText(const std::vector<ClipboardWorkspaceEnvPatchPlan::Replacement>& replacements);

struct ClipboardWorkspaceEnvBindingPlan {
    struct Binding {
        std::string name;
        std::string reference;

        friend bool operator==(const Binding&, const Binding&) = default;
    };

    std::filesystem::path workspaceRoot;
    std::vector<Binding> bindings;
    std::string preview;
    std::string output;
    std::string original;

    static constexpr std::string_view configRelativePath = ".quorvel/workspace.json";

    static ClipboardWorkspaceEnvBindingPlan
    make(const std::filesystem::path& workspaceRoot,
         const std::vector<ClipboardSecretImportSavedReference>& references);
    void apply() const;

    friend bool operator==(const ClipboardWorkspaceEnvBindingPlan&,
                           const ClipboardWorkspaceEnvBindingPlan&) = default;
};

std::string bindingPreviewText(const std::vector<ClipboardWorkspaceEnvBindingPlan::Binding>& bindings,
                               const std::set<std::string>& existingNames);

} // namespace quorvel
