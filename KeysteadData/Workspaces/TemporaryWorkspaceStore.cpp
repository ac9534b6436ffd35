/*
 * Keeps the workspace records as one JSON document that is read whole and rewritten whole for a
 * change. Reads and changes run inside locked(), which prepares the folder, checks the data file
 * and takes the mutex and then the file lock. load() and save() take no lock themselves, so they
 * are to be called from work passed to locked(). When the current file does not exist, load()
 * takes the records from the earlier file and writes them through save(), so even a plain read can
 * write.
 */
#include "KeysteadData/Workspaces/TemporaryWorkspaceStore.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace quorvel {

namespace fs = std::filesystem;
using namespace platform::json;

// The version is kept beside the message, so a caller can tell this failure from the others
// without reading the text; an error built from a message alone leaves it empty.
TemporaryWorkspaceStoreError TemporaryWorkspaceStoreError::unsupportedSchema(std::int64_t version) {
    TemporaryWorkspaceStoreError out(
        "The temporary workspaces were written by a newer Quorvel (schema version " +
        std::to_string(version) + ").");
    out.unsupportedSchemaVersion_ = version;
    return out;
}

// file_ is built from the member, since the parameter has been moved from by then. This relies on
// applicationSupportDirectory_ being declared before file_ in the class, as members are
// initialised in that order.
TemporaryWorkspaceStore::TemporaryWorkspaceStore(fs::path applicationSupportDirectory)
    : applicationSupportDirectory_(std::move(applicationSupportDirectory)),
      file_(applicationSupportDirectory_ / "Workspaces" / "temporary_workspaces.json") {}

fs::path TemporaryWorkspaceStore::defaultDirectory() {
    return platform::protectedDataDirectory();
}

// Runs the work with both locks held and gives back its result by value. The locks are local
// objects, so they are released when the work throws as well. The return type is deduced, so this
// definition has to stand before the methods that use it.
template <class Work>
auto TemporaryWorkspaceStore::locked(Work&& work) const {
    const std::lock_guard guard(mutex_);
    std::string problem;
    if (!platform::prepareDataFolder(applicationSupportDirectory_, &problem)) {
        throw TemporaryWorkspaceStoreError(problem);
    }
    const auto folder = file_.parent_path();
    if (const auto error = platform::files::createDirectories(folder, 0700)) {
        throw TemporaryWorkspaceStoreError("Cannot create " + folder.string() + ": " + error.message());
    }
    if (!platform::isUsableDataFile(file_, &problem)) {
        throw TemporaryWorkspaceStoreError(problem);
    }
    std::error_code error;
    // The lock is taken on a sibling file because save() puts a new file in the place of the data
    // file, and a lock on the old one would not hold off a process that opens the new one.
    auto lock = platform::FileLock::acquire(fs::path(file_.string() + ".lock"),
                                            platform::FileLock::Mode::exclusive, error);
    if (error) {
        throw TemporaryWorkspaceStoreError("Cannot lock " + file_.string() + ": " + error.message());
    }
    return work();
}

namespace {

// The file of earlier versions, beside the Workspaces/ folder: dates as
// seconds since 1970 and kinds as "apiKey" and "password".
constexpr std::string_view earlierFileName = "temporary-workspaces.json";

TemporaryWorkspaceBinding earlierBinding(const Json& value) {
    requireObject(value, "binding");
    const auto kind = requireString(value, "kind");
    // Other kinds are refused here, so the choice below may take whatever is not "password" as
    // apiKey.
    if (kind != "apiKey" && kind != "password") {
        throw JsonError::ofValue("kind", "unknown binding kind");
    }
    const auto field = optionalString(value, "field");
    if (field && *field != "username") {
        throw JsonError::ofValue("field", "unknown binding field");
    }
    return {.envName = requireString(value, "envName"),
            .kind = kind == "password" ? TemporaryWorkspaceBinding::Kind::password
                                       : TemporaryWorkspaceBinding::Kind::apiKey,
            .itemID = requireUuid(value, "itemID"),
            .itemName = requireString(value, "itemName"),
            .folderPath = optionalString(value, "folderPath"),
            .adopted = requireBool(value, "adopted"),
            .field = field ? std::optional(TemporaryWorkspaceBinding::Field::username) : std::nullopt};
}

TemporaryWorkspaceRecord earlierRecord(const Json& value) {
    requireObject(value, "record");
    const auto date = [&](std::string_view key) {
        return platform::dateFromSecondsSince1970(requireDouble(value, key));
    };
    // graceUntil is the one date that may be absent; createdAt and hardExpiresAt must be there, or
    // the whole earlier file counts as undecodable.
    TemporaryWorkspaceRecord record{
        .id = requireUuid(value, "id"),
        .repoRoot = requireString(value, "repoRoot"),
        .vaultFolder = requireString(value, "vaultFolder"),
        .agentPlatform = requireString(value, "agentPlatform"),
        .createdAt = date("createdAt"),
        .hardExpiresAt = date("hardExpiresAt"),
        .graceUntil = isAbsent(value, "graceUntil") ? std::nullopt : std::optional(date("graceUntil")),
        .bindings = {}};
    // The bindings go in through upsertBinding rather than as a list, so two for the same variable
    // end up as one, the later.
    for (auto& binding : readElements(requireArray(value, "bindings"), "bindings", earlierBinding)) {
        record.upsertBinding(std::move(binding));
    }
    return record;
}

} // namespace

std::vector<TemporaryWorkspaceRecord> TemporaryWorkspaceStore::load() const {
    std::error_code error;
    const auto text = platform::files::readTextFile(file_, error);
    if (!text) {
        // A missing file alone leads to the earlier one. Any other read failure throws, since
        // taking it for an empty list would let the next change overwrite the stored records.
        if (error == std::errc::no_such_file_or_directory) {
            return movedFromEarlierFile();
        }
        throw TemporaryWorkspaceStoreError("Cannot read " + file_.string() + ": " + error.message());
    }
    try {
        const auto parsed = parse(*text);
        const auto& document = requireObject(parsed);
        const auto version = requireInt64(document, "schemaVersion");
        // With schemaVersion at 1, a file marked 2 is refused before its workspaces are looked at.
        // The error passes the handler below, which takes JsonError alone.
        if (version > schemaVersion) {
            throw TemporaryWorkspaceStoreError::unsupportedSchema(version);
        }
        return readElements(requireArray(document, "workspaces"), "workspaces",
                            TemporaryWorkspaceRecord::fromJson);
    } catch (const JsonError& failure) {
        throw TemporaryWorkspaceStoreError("Cannot decode " + file_.string() + ": " + failure.what());
    }
}

// Workspaces made before an upgrade are torn down like any other: their
// records move into this file once, and the earlier file goes only after
// they are written here. One that cannot be read stays where it is.
std::vector<TemporaryWorkspaceRecord> TemporaryWorkspaceStore::movedFromEarlierFile() const {
    const auto earlier = applicationSupportDirectory_ / earlierFileName;
    std::error_code error;
    const auto text = platform::files::readTextFile(earlier, error);
    // No earlier file is the usual case, and it means that there are no workspaces yet.
    if (!text) {
        return {};
    }
    std::vector<TemporaryWorkspaceRecord> records;
    try {
        const auto parsed = parse(*text);
        records = readElements(requireArray(requireObject(parsed), "records"), "records", earlierRecord);
    } catch (const JsonError&) {
        // Nothing has been written at this point, so a later load() tries the earlier file again
        // as long as file_ does not exist.
        return {};
    }
    // If this throws, the earlier file is still there for the next attempt. An empty list is
    // written too, and the file it leaves keeps load() from coming here again.
    save(records);
    // The results are ignored: file_ exists now, so load() passes by an earlier file that could
    // not be removed.
    fs::remove(earlier, error);
    fs::remove(fs::path(earlier.string() + ".lock"), error);
    return records;
}

// Writes the list as the complete content of the file, so a caller has to pass every record it
// wants kept. It must hold the lock from its load() up to this call, or a change made in between
// is lost.
void TemporaryWorkspaceStore::save(const std::vector<TemporaryWorkspaceRecord>& records) const {
    const auto folder = file_.parent_path();
    if (const auto error = platform::files::createDirectories(folder, 0700)) {
        throw TemporaryWorkspaceStoreError("Cannot create " + folder.string() + ": " + error.message());
    }
    (void)::chmod(folder.c_str(), 0700);
    Json list = Json::array();
    for (const auto& record : records) {
        list.push_back(record.toJson());
    }
    Json document = Json::object();
    document["schemaVersion"] = schemaVersion;
    document["workspaces"] = std::move(list);
    const auto text = dump(document, Style::pretty);
    // The new content replaces the old in one step, so a reader finds one or the other and no
    // half-written document.
    try {
        platform::files::replaceAtomically(
            file_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            {.mode = 0600});
    } catch (const fs::filesystem_error& failure) {
        throw TemporaryWorkspaceStoreError(failure.what());
    }
    (void)::chmod(file_.c_str(), 0600);
}

std::vector<TemporaryWorkspaceRecord> TemporaryWorkspaceStore::records() const {
    return locked([&] { return load(); });
}

std::optional<TemporaryWorkspaceRecord>
TemporaryWorkspaceStore::recordForRepoRoot(std::string_view path) const {
    const auto root = TemporaryWorkspacePolicy::normalizedRepoRoot(path);
    // The loop runs over a copy made under the lock, so the match can be moved out. The lock is
    // released by now, and the file may have changed since.
    for (auto& record : records()) {
        if (record.repoRoot == root) {
            return std::move(record);
        }
    }
    return std::nullopt;
}

std::optional<TemporaryWorkspaceRecord>
TemporaryWorkspaceStore::updateRecord(const platform::Uuid& id,
                                      const std::function<void(TemporaryWorkspaceRecord&)>& change) {
    return locked([&]() -> std::optional<TemporaryWorkspaceRecord> {
        auto stored = load();
        const auto found = std::ranges::find(stored, id, &TemporaryWorkspaceRecord::id);
        if (found == stored.end()) {
            return std::nullopt;
        }
        // The callback runs with both locks held and must not call this store's locking
        // operations, as the mutex is not recursive. If it throws, save() is not reached and the
        // file stays as it was.
        change(*found);
        save(stored);
        return *found;
    });
}

std::optional<TemporaryWorkspaceRecord> TemporaryWorkspaceStore::removeRecord(const platform::Uuid& id) {
    return locked([&]() -> std::optional<TemporaryWorkspaceRecord> {
        auto stored = load();
        const auto found = std::ranges::find(stored, id, &TemporaryWorkspaceRecord::id);
        if (found == stored.end()) {
            return std::nullopt;
        }
        // The record is taken out before the erase, which invalidates the iterator.
        auto removed = std::move(*found);
        stored.erase(found);
        save(stored);
        return removed;
    });
}

void TemporaryWorkspaceStore::upsertRecord(const TemporaryWorkspaceRecord& record) {
    locked([&] {
        auto stored = load();
        const auto found = std::ranges::find(stored, record.id, &TemporaryWorkspaceRecord::id);
        if (found == stored.end()) {
            stored.push_back(record);
        } else {
            // The names bound before the merge are noted first, and a stored binding wins over an
            // incoming one. With A stored and A and B incoming, A stays as it is and B is added.
            // The other fields of the stored record are not touched.
            std::vector<std::string> bound;
            for (const auto& binding : found->bindings) {
                bound.push_back(binding.envName);
            }
            for (const auto& binding : record.bindings) {
                if (std::ranges::find(bound, binding.envName) == bound.end()) {
                    found->upsertBinding(binding);
                }
            }
        }
        save(stored);
        return 0;
    });
}

TemporaryWorkspaceRecord
TemporaryWorkspaceStore::attachBindings(const TemporaryWorkspaceRecord& record,
                                        const std::vector<TemporaryWorkspaceBinding>& bindings) {
    return locked([&] {
        auto stored = load();
        const auto found = std::ranges::find(stored, record.id, &TemporaryWorkspaceRecord::id);
        TemporaryWorkspaceRecord result;
        // The id alone is not enough: with another root or folder, the stored bindings belong to a
        // different workspace and must not be carried over.
        if (found != stored.end() && found->vaultFolder == record.vaultFolder &&
            found->repoRoot == record.repoRoot) {
            for (const auto& binding : bindings) {
                found->upsertBinding(binding);
            }
            found->graceUntil.reset();
            result = *found;
        } else {
            // After this erase `found` may no longer be used. Removing every record with the id
            // leaves one once the new record is appended.
            std::erase_if(stored, [&](const auto& each) { return each.id == record.id; });
            result = record;
            // The bindings that came inside `record` are dropped; those passed separately are the
            // ones that count.
            result.bindings.clear();
            for (const auto& binding : bindings) {
                result.upsertBinding(binding);
            }
            result.graceUntil.reset();
            stored.push_back(result);
        }
        save(stored);
        return result;
    });
}

} // namespace quorvel
