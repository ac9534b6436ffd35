#pragma once

#include "Platform/Result/LocalizedError.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

// The environment a user activated for each workspace on this machine, in
// ~/.quorvel/workspace-environments.json: kept out of the project file,
// which is shared through version control. Every change reads, changes and
// writes the whole file under a flock on its lock sibling, so the app's
// windows and processes lose none of each other's changes.
namespace quorvel::WorkspaceEnvironmentSelectionSnapshot {

struct State {
    std::int64_t schemaVersion = 1;
    std::map<std::string, std::string> activeEnvironmentByWorkspace;
    friend bool operator==(const State&, const State&) = default;
};

class SelectionStoreError final : public platform::LocalizedError {
public:
    enum class Kind { unsupportedSchema, invalidEnvironment, corruptedStore };
    SelectionStoreError(Kind kind, std::int64_t schema = 0);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

std::filesystem::path storeURL(const std::optional<std::filesystem::path>& location = std::nullopt);
// The root with links resolved and standardised, as a plain path.
std::string workspaceKey(const std::filesystem::path& projectRoot);
// Throws SelectionStoreError or std::system_error.
State loadState(const std::filesystem::path& location);
// None when nothing is recorded or the store cannot be read.
std::optional<std::string>
activeEnvironment(const std::filesystem::path& projectRoot,
                  const std::optional<std::filesystem::path>& location = std::nullopt);
// Records the environment, or with none forgets the workspace's entry. A
// store that cannot be read is never overwritten.
void setActiveEnvironment(const std::optional<std::string>& environment,
                          const std::filesystem::path& projectRoot,
                          const std::optional<std::filesystem::path>& location = std::nullopt);

} // namespace quorvel::WorkspaceEnvironmentSelectionSnapshot
