/*
 * Runs an import helper process and keeps the review state built from its output. start launches
 * the helper; a pool task reads and decodes its lines and posts the events through Link to the
 * main thread, where apply turns them into a phase, rows and default choices. The setters edit
 * those choices, and submitSelection writes them to the helper's input, which is then closed.
 * Posted work carries the id of the session it belongs to, and stopSession draws a new id, so
 * whatever is still queued from an earlier helper is ignored.
 */
#include "KeysteadUI/VaultImport/Models/VaultImportViewModel.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Process/Process.hpp"
#include "Platform/Text/Text.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>

namespace quorvel {

// What the threads of a session share with the view model: they reach it
// only through here, and only while it exists.
struct VaultImportViewModel::Link {
    std::mutex mutex;
    VaultImportViewModel* model = nullptr;
    platform::MainExecutor* main = nullptr;

    // Runs `work` on the main thread with the view model, unless it is gone
    // by then.
    template <class Work>
    void post(Work work) {
        // The lock is held across the call to the executor, so the destructor cannot clear model
        // while a pool thread is still posting through main. The main thread itself reads model
        // without the lock, because it is also the thread that writes it.
        const std::lock_guard lock(mutex);
        if (model == nullptr) {
            return;
        }
        // The check is repeated when the work runs, since the view model may go between posting
        // and running. The captured shared pointer keeps the Link alive until then; it comes from
        // a weak member because a shared pointer to itself would never be freed.
        main->post([this_ = this, work = std::move(work), keep = keepAlive.lock()]() mutable {
            if (this_->model != nullptr) {
                work(*this_->model);
            }
        });
    }
    std::weak_ptr<Link> keepAlive;
};

struct VaultImportViewModel::Session {
    std::shared_ptr<platform::Process> process;
    // Set on the main thread once the selection is handed to the writer,
    // which then alone closes the input.
    std::atomic<bool> writerOwnsInput = false;
    // Used on the main thread alone. It is true until the selection is submitted or the session is
    // stopped, which limits a session to one submission.
    bool inputOpen = true;
};

namespace {

// Status 9 with bySignal true gives "(signal 9)". wasSaving picks the ending: a helper that died
// while saving may have stored some rows already, so the text must not promise that nothing was
// saved.
std::string stoppedMessage(int status, bool bySignal, bool wasSaving) {
    std::string text = "The import helper stopped unexpectedly (";
    text += bySignal ? "signal " : "exit code ";
    text += std::to_string(status);
    text += "). Reopen Quorvel and preview again.";
    text += wasSaving ? " Review the vault before retrying; some items may already have been saved."
                      : " No items were saved.";
    return text;
}

// The names a choice is stored with: the vault's storage form, the
// catch-all alone when it is among them. It stays the catch-all: an item in
// every environment is not one in the default environment only.
std::vector<std::string> storedEnvironments(const std::vector<std::string>& names) {
    return VaultEnvironmentTags::normalizedForStorage(names);
}

// Runs `work` on the executor's pool, which finishes it before the
// executor goes; what it tells the view model goes through the link.
template <class Work>
void onPool(platform::MainExecutor& executor, Work work) {
    executor.runOnPool(std::move(work), [](std::future<void> done) { done.get(); });
}

// Ends a helper: SIGTERM, then SIGKILL when it is still there after two
// seconds. Its own waiter reaps it either way.
void endHelper(const std::shared_ptr<platform::Process>& process, platform::MainExecutor& executor) {
    if (!process || !process->isRunning()) {
        return;
    }
    process->terminate();
    // The wait runs on the pool so that the main thread is not held for up to two seconds. The
    // captured shared pointer keeps the process object alive until the wait and the possible kill
    // are done.
    onPool(executor, [process] {
        if (!process->waitUntilExit(std::chrono::seconds(2))) {
            process->kill();
        }
    });
}

} // namespace

VaultImportViewModel::VaultImportViewModel(platform::MainExecutor& mainExecutor)
    : link_(std::make_shared<Link>()), sessionID_(platform::Uuid::random()) {
    link_->model = this;
    link_->main = &mainExecutor;
    link_->keepAlive = link_;
}

// Stops the helper first, then clears model under the lock. Work already posted to the main thread
// finds the null pointer and does nothing.
VaultImportViewModel::~VaultImportViewModel() {
    stopSession();
    const std::lock_guard lock(link_->mutex);
    link_->model = nullptr;
}

// Marks the duplicate groups stale before telling the owner, so a callback that asks for
// duplicates gets groups built from the new state. Code that alters rows, selection or categories
// must therefore pass itemsChanged or choicesChanged here.
void VaultImportViewModel::changed(unsigned changes) {
    if (changes & (itemsChanged | choicesChanged)) {
        duplicateGroupsValid_ = false;
    }
    if (onChange) {
        onChange(changes);
    }
}

void VaultImportViewModel::setPhase(Phase phase) {
    phase_ = phase;
    changed(phaseChanged);
}

void VaultImportViewModel::setMessage(std::string message) {
    message_ = std::move(message);
    changed(messageChanged);
}

// Drops everything keyed by the old rows or their files. replaceOriginals_ is left alone, so that
// setting carries over to the next preview.
void VaultImportViewModel::clearChoices() {
    items_.clear();
    rowIndex_.clear();
    selectedIDs_.clear();
    categories_.clear();
    overwriteItemIDs_.clear();
    fileEnvironments_.clear();
    environmentOverrides_.clear();
}

void VaultImportViewModel::start(VaultImportMode mode, const std::string& path, const std::string& folder,
                                 bool recursive, bool includesAllValues,
                                 const std::filesystem::path& executable) {
    stopSession();
    sessionID_ = platform::Uuid::random();
    phase_ = Phase::scanning;
    message_.clear();
    clearChoices();

    platform::ProcessLaunch launch;
    launch.executable = executable;
    launch.arguments = VaultImportContext::helperArguments(mode, path, folder, recursive, includesAllValues);
    launch.standardInput = platform::StandardStream::pipe;
    launch.standardOutput = platform::StandardStream::pipe;
    launch.standardError = platform::StandardStream::null;
    // A signal reaches the helper's own children too, so none of them keeps
    // the output open after a stop.
    launch.ownProcessGroup = true;
    std::error_code error;
    std::unique_ptr<platform::Process> started = platform::Process::launch(launch, error);
    if (!started) {
        phase_ = Phase::failed;
        message_ = std::string(launchFailedMessage);
        changed(phaseChanged | messageChanged | itemsChanged | choicesChanged);
        return;
    }
    session_ = std::make_shared<Session>();
    session_->process = std::shared_ptr<platform::Process>(std::move(started));
    changed(phaseChanged | messageChanged | itemsChanged | choicesChanged);

    // The task captures the process, id and link, not this, because it can outlast both the
    // session and the view model. Events are posted in reading order and the exit last, so a
    // completed event is applied before helperTerminated looks at the phase.
    onPool(*link_->main, [process = session_->process, session = sessionID_, link = link_] {
        const int output = process->standardOutput();
        VaultImportLineBuffer buffer;
        bool overflowReported = false;
        char chunk[65536];
        while (true) {
            const ssize_t count = ::read(output, chunk, sizeof chunk);
            // A read interrupted by a signal has lost nothing and is tried again. Zero is the end
            // of the output, and another error ends the loop the same way.
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            for (std::string& line :
                 buffer.append(std::string_view(chunk, static_cast<std::size_t>(count)))) {
                if (auto event = VaultImportEvent::decodeLine(line)) {
                    link->post([event = std::move(*event), session](VaultImportViewModel& model) {
                        model.apply(event, session);
                    });
                }
            }
            if (buffer.overflowed() && !overflowReported) {
                // A line without end: the helper is stopped, and its end is
                // reported as any unexpected end.
                overflowReported = true;
                // Reading goes on after this until the output closes; the flag keeps later chunks
                // from ending the helper again.
                endHelper(process, *link->main);
            }
        }
        const platform::ProcessTermination end = process->waitUntilExit();
        link->post([session, end](VaultImportViewModel& model) {
            model.helperTerminated(session, end.status,
                                   end.reason == platform::ProcessTermination::Reason::uncaughtSignal);
        });
    });
}

// The id is replaced first, even without a session, so that work already queued on the main thread
// is recognised as stale. The phase is untouched and onChange is not called; a caller that needs
// either does it itself, as reset does.
void VaultImportViewModel::stopSession() {
    sessionID_ = platform::Uuid::random();
    if (!session_) {
        return;
    }
    const std::shared_ptr<Session> session = std::move(session_);
    session_ = nullptr;
    // Once the writer has the input, closing it here as well would pull the descriptor from under
    // a write in progress.
    if (session->inputOpen && !session->writerOwnsInput) {
        session->process->closeStandardInput();
    }
    session->inputOpen = false;
    endHelper(session->process, *link_->main);
}

void VaultImportViewModel::reset() {
    stopSession();
    clearChoices();
    message_.clear();
    phase_ = Phase::setup;
    changed(phaseChanged | messageChanged | itemsChanged | choicesChanged);
}

// Applies one helper event if it belongs to the current session. A preview replaces the rows and
// selects every one of them, with the proposed categories as the starting choice; completed and
// failed change just the phase and message.
void VaultImportViewModel::apply(const VaultImportEvent& event, const platform::Uuid& session) {
    if (session != sessionID_) {
        return;
    }
    message_ = event.message;
    switch (event.kind) {
    case VaultImportEvent::Kind::preview: {
        std::unordered_map<std::string, std::size_t> index;
        for (std::size_t row = 0; row < event.items.size(); ++row) {
            // With ids a, b, a the third emplace fails, and the preview is rejected before items_
            // is replaced. stopSession draws a new id, so the helper's exit cannot later overwrite
            // the message set here.
            if (!index.emplace(event.items[row].id, row).second) {
                // The choices are kept per id: a preview that repeats one
                // cannot be reviewed safely.
                stopSession();
                clearChoices();
                phase_ = Phase::failed;
                message_ = std::string(repeatedItemMessage);
                changed(phaseChanged | messageChanged | itemsChanged | choicesChanged);
                return;
            }
        }
        items_ = event.items;
        rowIndex_ = std::move(index);
        categories_.clear();
        selectedIDs_.clear();
        for (const Item& item : items_) {
            if (item.category) {
                categories_[item.id] = *item.category;
            }
            selectedIDs_.insert(item.id);
        }
        phase_ = Phase::preview;
        changed(phaseChanged | messageChanged | itemsChanged | choicesChanged);
        return;
    }
    case VaultImportEvent::Kind::completed:
        phase_ = Phase::finished;
        break;
    case VaultImportEvent::Kind::failed:
        phase_ = Phase::failed;
        break;
    }
    changed(phaseChanged | messageChanged);
}

// In scanning, preview or saving an exit is unexpected and becomes a failure. In finished or
// failed the outcome is already known, so its message stays and the session is just released.
void VaultImportViewModel::helperTerminated(const platform::Uuid& session, int status, bool bySignal) {
    if (session != sessionID_) {
        return;
    }
    if (phase_ == Phase::scanning || phase_ == Phase::preview || phase_ == Phase::saving) {
        const bool wasSaving = phase_ == Phase::saving;
        phase_ = Phase::failed;
        message_ = stoppedMessage(status, bySignal, wasSaving);
        changed(phaseChanged | messageChanged);
    }
    session_ = nullptr;
}

// Needs the preview phase, a selected row and an input that is still open; otherwise it does
// nothing. Categories and overwrite targets are filtered to the chosen rows, so choices left on
// deselected rows are not sent.
void VaultImportViewModel::submitSelection() {
    if (phase_ != Phase::preview || selectedIDs_.empty() || !session_ || !session_->inputOpen) {
        return;
    }
    std::vector<std::string> chosen;
    for (const std::string& id : selectedIDs_) {
        if (rowIndex_.contains(id)) {
            chosen.push_back(id);
        }
    }
    if (chosen.empty()) {
        return;
    }
    std::sort(chosen.begin(), chosen.end());
    const std::set<std::string> chosenSet(chosen.begin(), chosen.end());
    VaultImportSelection selection;
    selection.ids = chosen;
    selection.replaceOriginals = replaceOriginals_;
    for (const auto& [id, category] : categories_) {
        if (chosenSet.contains(id)) {
            selection.categories.emplace(id, category);
        }
    }
    for (const auto& [id, target] : overwriteItemIDs_) {
        if (chosenSet.contains(id)) {
            selection.overwriteItemIDs.emplace(id, target);
        }
    }
    selection.environments.emplace();
    for (const Item& item : items_) {
        if (chosenSet.contains(item.id)) {
            (*selection.environments)[item.id] = environments(item);
        }
    }
    std::string line;
    try {
        line = selection.encodeLine();
    } catch (const std::exception&) {
        phase_ = Phase::failed;
        message_ = std::string(sessionEndedMessage);
        changed(phaseChanged | messageChanged);
        return;
    }
    // The phase changes before the write begins, because writeFailed ignores a failure that
    // arrives outside saving.
    phase_ = Phase::saving;
    changed(phaseChanged);
    // The line can be far larger than a pipe holds: it is written off the
    // main thread, which never waits for the helper to read.
    const std::shared_ptr<Session> session = session_;
    // Both flags are set before the task starts: the first turns away a second submission, the
    // second keeps stopSession from closing the input too.
    session->inputOpen = false;
    session->writerOwnsInput = true;
    onPool(*link_->main, [session, line = std::move(line), id = sessionID_, link = link_] {
        const std::error_code error = session->process->writeToStandardInput(line);
        session->process->closeStandardInput();
        if (error) {
            link->post([id](VaultImportViewModel& model) { model.writeFailed(id); });
        }
    });
}

void VaultImportViewModel::writeFailed(const platform::Uuid& session) {
    if (session != sessionID_ || phase_ != Phase::saving) {
        return;
    }
    phase_ = Phase::failed;
    message_ = std::string(sessionEndedMessage);
    changed(phaseChanged | messageChanged);
}

void VaultImportViewModel::setReplaceOriginals(bool on) {
    replaceOriginals_ = on;
    changed(choicesChanged);
}

// Without a source the change covers all rows, otherwise the rows read from that file. Deselecting
// also gives up the overwrite target, which frees it for another row; selecting again does not
// bring it back.
void VaultImportViewModel::setSelected(bool selected, const std::optional<std::string>& source) {
    for (const Item& item : items_) {
        if (source && item.source != *source) {
            continue;
        }
        if (selected) {
            selectedIDs_.insert(item.id);
        } else {
            selectedIDs_.erase(item.id);
            overwriteItemIDs_.erase(item.id);
        }
    }
    changed(choicesChanged);
}

void VaultImportViewModel::setRowSelected(const std::string& id, bool selected) {
    if (selected) {
        selectedIDs_.insert(id);
    } else {
        selectedIDs_.erase(id);
        overwriteItemIDs_.erase(id);
    }
    changed(choicesChanged);
}

void VaultImportViewModel::setCategory(const std::string& id, VaultImportCategory category) {
    categories_[id] = category;
    overwriteItemIDs_.erase(id);
    changed(choicesChanged);
}

void VaultImportViewModel::setEnvironmentOverride(const std::string& id,
                                                  const std::vector<std::string>& environments) {
    environmentOverrides_[id] = storedEnvironments(environments);
    overwriteItemIDs_.erase(id);
    changed(choicesChanged);
}

void VaultImportViewModel::useFileEnvironment(const std::string& id) {
    environmentOverrides_.erase(id);
    overwriteItemIDs_.erase(id);
    changed(choicesChanged);
}

void VaultImportViewModel::setFileEnvironments(const std::vector<std::string>& environments,
                                               const std::string& source) {
    fileEnvironments_[source] = storedEnvironments(environments);
    for (const Item& item : items_) {
        // A row with its own environments is not affected by the file's, so its target stays. If
        // rows r1 and r2 share the file and r2 has an override, just r1 loses its target.
        if (item.source == source && !environmentOverrides_.contains(item.id)) {
            overwriteItemIDs_.erase(item.id);
        }
    }
    changed(choicesChanged);
}

void VaultImportViewModel::setOverwriteTarget(const std::optional<platform::Uuid>& target,
                                              const std::string& id) {
    if (!selectedIDs_.contains(id) || !rowIndex_.contains(id)) {
        return;
    }
    // An existing item can be claimed by one selected row at a time. While row a holds target T,
    // the same request from row b is ignored without notice until a is deselected or gives T up.
    if (target && overwriteClaimant(*target, id) != nullptr) {
        return;
    }
    if (target) {
        overwriteItemIDs_[id] = *target;
    } else {
        overwriteItemIDs_.erase(id);
    }
    changed(choicesChanged);
}

std::vector<std::string> VaultImportViewModel::sources() const {
    std::set<std::string> distinct;
    for (const Item& item : items_) {
        distinct.insert(item.source);
    }
    return {distinct.begin(), distinct.end()};
}

// The row's own choice wins over its file's, and a row with neither yields an empty list. An
// override counts by being present, so one with an empty list still hides the file's choice.
std::vector<std::string> VaultImportViewModel::environments(const Item& item) const {
    if (const auto found = environmentOverrides_.find(item.id); found != environmentOverrides_.end()) {
        return found->second;
    }
    if (const auto found = fileEnvironments_.find(item.source); found != fileEnvironments_.end()) {
        return found->second;
    }
    return {};
}

std::optional<VaultImportCategory> VaultImportViewModel::category(const Item& item) const {
    if (const auto found = categories_.find(item.id); found != categories_.end()) {
        return found->second;
    }
    return item.category;
}

// Null for an unknown id. The pointer refers into items_ and holds until the rows are next
// replaced or cleared.
const VaultImportViewModel::Item* VaultImportViewModel::item(const std::string& id) const {
    const auto found = rowIndex_.find(id);
    return found == rowIndex_.end() ? nullptr : &items_[found->second];
}

const VaultImportViewModel::Item*
VaultImportViewModel::overwriteClaimant(const platform::Uuid& target, const std::string& excluding) const {
    // Targets are few (one per row at most, each claimed once), so the walk
    // goes over the targets and picks the first claimant in row order.
    const Item* first = nullptr;
    std::size_t firstRow = 0;
    // The map runs in id order, not row order, so the lowest row is tracked: claimants "a" in row
    // 5 and "b" in row 2 yield row 2.
    for (const auto& [id, claimed] : overwriteItemIDs_) {
        if (claimed != target || id == excluding || !selectedIDs_.contains(id)) {
            continue;
        }
        const auto found = rowIndex_.find(id);
        if (found != rowIndex_.end() && (first == nullptr || found->second < firstRow)) {
            first = &items_[found->second];
            firstRow = found->second;
        }
    }
    return first;
}

// Rows are grouped by category and case-folded name once per change, so asking for each row in
// turn does not compare all pairs. Environments are tested afterwards within the group, because
// overlap is not equality and cannot be part of a map key. "Token" and "TOKEN" share a group when
// their categories agree. A row that is deselected or has no category has no duplicates.
std::vector<const VaultImportViewModel::Item*> VaultImportViewModel::duplicates(const Item& item) const {
    if (!selectedIDs_.contains(item.id)) {
        return {};
    }
    const auto own = category(item);
    if (!own) {
        return {};
    }
    if (!duplicateGroupsValid_) {
        duplicateGroups_.clear();
        for (std::size_t row = 0; row < items_.size(); ++row) {
            const Item& candidate = items_[row];
            if (const auto kind = category(candidate); kind && selectedIDs_.contains(candidate.id)) {
                duplicateGroups_[{*kind, platform::text::caseFold(candidate.name)}].push_back(row);
            }
        }
        duplicateGroupsValid_ = true;
    }
    std::vector<const Item*> out;
    const auto group = duplicateGroups_.find({*own, platform::text::caseFold(item.name)});
    if (group == duplicateGroups_.end()) {
        return out;
    }
    const std::vector<std::string> ownEnvironments = environments(item);
    for (const std::size_t row : group->second) {
        const Item& other = items_[row];
        if (other.id != item.id && VaultEnvironmentTags::overlaps(ownEnvironments, environments(other))) {
            out.push_back(&other);
        }
    }
    return out;
}

} // namespace quorvel
