#pragma once

#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingPicker.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Binding a variable to an item of another folder under environments the
// item does not carry: the item is copied into the workspace folder, the
// copy gets the environments and the binding, and in a schema-2 project the
// binding of the source item goes. Each step is recorded, so a run after a
// failure goes on with the same copy instead of making a second one.
namespace quorvel {

class WorkspaceEnvBindingCopyOperation {
public:
    class Failure final : public std::runtime_error {
    public:
        enum class Kind {
            sourceChanged,
            destinationConflict,
            copyFailed,
            copyMissing,
            tagsFailed,
            addFailed,
            removeFailed,
        };
        explicit Failure(Kind kind);
        Kind kind() const noexcept { return kind_; }
        static std::string_view errorDescription(Kind kind);
        friend bool operator==(const Failure& a, const Failure& b) { return a.kind_ == b.kind_; }

    private:
        Kind kind_;
    };

    // What a run reaches of the vault, the workspace and the tool; each may
    // throw. `runCommand` takes the arguments after "workspace" and gives the
    // tool's standard output.
    struct Dependencies {
        std::function<std::vector<WorkspaceVaultReferenceIndex::Candidate>()> loadCandidates;
        std::function<platform::Uuid(const platform::Uuid& item, const std::string& folder)> duplicateItem;
        std::function<void(const platform::Uuid& item, const std::vector<std::string>& tags)>
            replaceEnvironments;
        std::function<std::string(const std::vector<std::string>& arguments)> runCommand;
    };

    WorkspaceEnvBindingCopyOperation(WorkspaceEnvBindingPicker::Row row, std::string folder,
                                     std::optional<WorkspaceEnvBindingPicker::Binding> originalBinding,
                                     std::int64_t schemaVersion);

    // Returns when every step is done; otherwise throws a Failure, or the
    // first loadCandidates' own error, leaving the progress as it stood.
    void run(const Dependencies& dependencies);

    const WorkspaceEnvBindingPicker::Row& row() const { return row_; }
    const std::string& folder() const { return folder_; }
    const std::optional<WorkspaceEnvBindingPicker::Binding>& originalBinding() const {
        return originalBinding_;
    }
    std::int64_t schemaVersion() const { return schemaVersion_; }
    const std::optional<platform::Uuid>& copiedID() const { return copiedID_; }
    bool attemptedCopy() const { return attemptedCopy_; }
    bool didBind() const { return didBind_; }
    bool isComplete() const { return isComplete_; }

private:
    WorkspaceEnvBindingPicker::Row row_;
    std::string folder_;
    std::optional<WorkspaceEnvBindingPicker::Binding> originalBinding_;
    std::int64_t schemaVersion_ = 1;
    std::optional<platform::Uuid> copiedID_;
    bool attemptedCopy_ = false;
    bool didBind_ = false;
    bool isComplete_ = false;
};

} // namespace quorvel
