#pragma once

#include "KeysteadWire/ImportHelper/VaultImportContext.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

// The app's side of one import helper session: it starts the helper, turns
// its events into phases and rows, holds the person's choices and sends
// them back once. Everything here lives on the main thread; the helper's
// output is read on the executor's pool and handed over in order, and
// whatever a superseded helper still says is dropped by its session id.
class VaultImportViewModel {
public:
    enum class Phase { setup, scanning, preview, saving, finished, failed };
    using Item = VaultImportPreviewItem;

    enum Change : unsigned {
        phaseChanged = 1u << 0,
        itemsChanged = 1u << 1,
        messageChanged = 1u << 2,
        choicesChanged = 1u << 3,
    };

    static constexpr std::string_view launchFailedMessage =
        "The bundled import helper could not start. Reinstall or update Quorvel and try again.";
    static constexpr std::string_view sessionEndedMessage =
        "The import session ended. Preview again before saving.";
    static constexpr std::string_view repeatedItemMessage =
        "The import helper proposed two items with the same id. No items were saved.";

    explicit VaultImportViewModel(platform::MainExecutor& mainExecutor);
    ~VaultImportViewModel();
    VaultImportViewModel(const VaultImportViewModel&) = delete;
    VaultImportViewModel& operator=(const VaultImportViewModel&) = delete;

    Phase phase() const noexcept { return phase_; }
    const std::vector<Item>& items() const noexcept { return items_; }
    const std::string& message() const noexcept { return message_; }
    bool replaceOriginals() const noexcept { return replaceOriginals_; }
    const std::set<std::string>& selectedIDs() const noexcept { return selectedIDs_; }
    const std::map<std::string, VaultImportCategory>& categories() const noexcept { return categories_; }
    const std::map<std::string, platform::Uuid>& overwriteItemIDs() const noexcept {
        return overwriteItemIDs_;
    }
    const std::map<std::string, std::vector<std::string>>& fileEnvironments() const noexcept {
        return fileEnvironments_;
    }
    const std::map<std::string, std::vector<std::string>>& environmentOverrides() const noexcept {
        return environmentOverrides_;
    }
    // Test hook: tests see whether an import session runs.
    bool isSessionRunning() const noexcept { return session_ != nullptr; }
    const platform::Uuid& sessionID() const noexcept { return sessionID_; }

    void start(VaultImportMode mode, const std::string& path, const std::string& folder, bool recursive,
               bool includesAllValues, const std::filesystem::path& executable);
    void stopSession();
    void reset();
    void submitSelection();

    // Choices. Every edit that can change which existing item a row lands on
    // drops the row's overwrite target.
    void setReplaceOriginals(bool on);
    void setSelected(bool selected, const std::optional<std::string>& source);
    void setRowSelected(const std::string& id, bool selected);
    void setCategory(const std::string& id, VaultImportCategory category);
    void setEnvironmentOverride(const std::string& id, const std::vector<std::string>& environments);
    void useFileEnvironment(const std::string& id);
    void setFileEnvironments(const std::vector<std::string>& environments, const std::string& source);
    void setOverwriteTarget(const std::optional<platform::Uuid>& target, const std::string& id);

    std::vector<std::string> sources() const;
    std::vector<std::string> environments(const Item& item) const;
    std::optional<VaultImportCategory> category(const Item& item) const;
    bool isSelected(const std::string& id) const { return selectedIDs_.contains(id); }
    const Item* item(const std::string& id) const;
    // The first other selected row that overwrites the item.
    const Item* overwriteClaimant(const platform::Uuid& target, const std::string& excluding) const;
    // The other selected rows that save into the same vault item, in row order.
    std::vector<const Item*> duplicates(const Item& item) const;

    // Called on the main thread after each change with what changed.
    std::function<void(unsigned changes)> onChange;

    // What the reader hands over, public for the reader and tests.
    void apply(const VaultImportEvent& event, const platform::Uuid& session);
    void helperTerminated(const platform::Uuid& session, int status, bool bySignal);

private:
    struct Session;
    struct Link;
    void changed(unsigned changes);
    void setPhase(Phase phase);
    void setMessage(std::string message);
    void clearChoices();
    void writeFailed(const platform::Uuid& session);

    std::shared_ptr<Link> link_;

    Phase phase_ = Phase::setup;
    std::vector<Item> items_;
    std::unordered_map<std::string, std::size_t> rowIndex_;
    std::string message_;
    bool replaceOriginals_ = true;
    std::set<std::string> selectedIDs_;
    std::map<std::string, VaultImportCategory> categories_;
    std::map<std::string, platform::Uuid> overwriteItemIDs_;
    std::map<std::string, std::vector<std::string>> fileEnvironments_;
    std::map<std::string, std::vector<std::string>> environmentOverrides_;

    std::shared_ptr<Session> session_;
    platform::Uuid sessionID_;

    // The rows that might share one vault item, by category and folded
    // name, rebuilt after a change when first asked for.
    mutable bool duplicateGroupsValid_ = false;
    mutable std::map<std::pair<VaultImportCategory, std::string>, std::vector<std::size_t>> duplicateGroups_;
};

} // namespace quorvel
