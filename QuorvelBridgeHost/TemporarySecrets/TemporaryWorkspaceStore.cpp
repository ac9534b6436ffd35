/*
 * Keeps the temporary workspace records in a JSON file and holds the rules for their roots, folder
 * names and phases. Each operation on the stored records goes through locked, which checks the
 * folder and file and takes both locks; inside it the list is read whole, changed in memory and,
 * if changed, written back whole. read and write take no lock themselves, so they belong inside
 * locked, and since the mutex is not recursive, work running there must not call the store's
 * public operations again.
 */
#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceStore.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <cctype>

namespace quorvel {

namespace fs = std::filesystem;
using platform::Date;
using namespace platform::json;

namespace {

constexpr int recordsVersion = 1;

// These names are part of the file format and must match kindFromName, which throws on any other
// spelling.
std::string_view kindName(TemporarySecretKind kind) {
    return kind == TemporarySecretKind::password ? "password" : "apiKey";
}

TemporarySecretKind kindFromName(const std::string& name) {
    if (name == "password") {
        return TemporarySecretKind::password;
    }
    if (name == "apiKey") {
        return TemporarySecretKind::apiKey;
    }
    throw JsonError::ofValue("kind", "unknown binding kind");
}

Json dateJson(Date date) {
    return platform::secondsSince1970(date);
}

Date requireDate(const Json& object, std::string_view key) {
    return platform::dateFromSecondsSince1970(requireDouble(object, key));
}

// Lowers ASCII letters, keeps digits and turns each run of other bytes into one dash: "My App
// (v2)" becomes "my-app-v2". A name with no ASCII letter or digit gives "workspace", so the result
// is never empty.
std::string slug(std::string_view name) {
    std::string out;
    for (const char each : name) {
        // std::isalnum and std::tolower are undefined for negative char values, hence the unsigned
        // byte; the 0x80 bound keeps out letters that a locale might add.
        const auto byte = static_cast<unsigned char>(each);
        if (std::isalnum(byte) && byte < 0x80) {
            out += static_cast<char>(std::tolower(byte));
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') {
        out.pop_back();
    }
    // The cut can fall right after a dash, so closing dashes are stripped a second time. At this
    // point the text is plain ASCII, so no character is split.
    if (out.size() > 40) {
        out.resize(40);
        while (!out.empty() && out.back() == '-') {
            out.pop_back();
        }
    }
    return out.empty() ? "workspace" : out;
}

// Drops empty components, so "/Workspaces//Temporary/" and "Workspaces/Temporary" compare equal.
std::string joinedComponents(std::string_view folder) {
    std::string out;
    std::size_t start = 0;
    while (start <= folder.size()) {
        // Without a further slash, find gives npos and min turns it into the size; start then
        // passes the size and the loop ends.
        const auto end = std::min(folder.find('/', start), folder.size());
        if (end > start) {
            if (!out.empty()) {
                out += '/';
            }
            out += folder.substr(start, end - start);
        }
        start = end + 1;
    }
    return out;
}

} // namespace

std::string TemporaryWorkspaceBinding::referenceURI() const {
    std::string uri = kind == TemporarySecretKind::password ? "quorvel://password/" : "quorvel://api-key/";
    uri += itemID.uppercaseString();
    // The field matters for passwords only; an API key's reference ends in "/key" whatever the
    // field says.
    if (kind == TemporarySecretKind::apiKey) {
        uri += "/key";
    } else {
        uri += field == Field::username ? "/username" : "/password";
    }
    if (folderPath) {
        uri += "?folder=" + *folderPath;
    }
    return uri;
}

Json TemporaryWorkspaceBinding::toJson() const {
    Json out = {{"envName", envName},
                {"kind", kindName(kind)},
                {"itemID", itemID.uppercaseString()},
                {"itemName", itemName},
                {"adopted", adopted}};
    if (folderPath) {
        out["folderPath"] = *folderPath;
    }
    // Username is the only enumerator, so a set field can be written as this fixed word. A new
    // enumerator needs its own name here and in fromJson.
    if (field) {
        out["field"] = "username";
    }
    return out;
}

TemporaryWorkspaceBinding TemporaryWorkspaceBinding::fromJson(const Json& value) {
    requireObject(value, "binding");
    const auto id = requireUuid(value, "itemID");
    const auto field = optionalString(value, "field");
    // Refused rather than dropped: a field read as none would mean the item's secret instead of
    // the value that was bound.
    if (field && *field != "username") {
        throw JsonError::ofValue("field", "unknown binding field");
    }
    return {.envName = requireString(value, "envName"),
            .kind = kindFromName(requireString(value, "kind")),
            .itemID = id,
            .itemName = requireString(value, "itemName"),
            .folderPath = optionalString(value, "folderPath"),
            .adopted = requireBool(value, "adopted"),
            .field = field ? std::optional(Field::username) : std::nullopt};
}

Json TemporaryWorkspaceRecord::toJson() const {
    Json list = Json::array();
    for (const auto& binding : bindings) {
        list.push_back(binding.toJson());
    }
    Json out = {{"id", id.uppercaseString()},       {"repoRoot", repoRoot},
                {"vaultFolder", vaultFolder},       {"agentPlatform", agentPlatform},
                {"createdAt", dateJson(createdAt)}, {"hardExpiresAt", dateJson(hardExpiresAt)},
                {"bindings", std::move(list)}};
    // Left out when unset, which is why fromJson tests for absence before it asks for a date.
    if (graceUntil) {
        out["graceUntil"] = dateJson(*graceUntil);
    }
    return out;
}

TemporaryWorkspaceRecord TemporaryWorkspaceRecord::fromJson(const Json& value) {
    requireObject(value, "record");
    const auto id = requireUuid(value, "id");
    return {.id = id,
            .repoRoot = requireString(value, "repoRoot"),
            .vaultFolder = requireString(value, "vaultFolder"),
            .agentPlatform = requireString(value, "agentPlatform"),
            .createdAt = requireDate(value, "createdAt"),
            .hardExpiresAt = requireDate(value, "hardExpiresAt"),
            .graceUntil = isAbsent(value, "graceUntil") ? std::nullopt
                                                        : std::optional(requireDate(value, "graceUntil")),
            .bindings = readElements(requireArray(value, "bindings"), "bindings",
                                     TemporaryWorkspaceBinding::fromJson)};
}

namespace TemporaryWorkspacePolicy {

// Gives one spelling per folder so that roots can be compared as text. It looks at the file
// system, so the result can change when a symbolic link on the path does.
std::string normalizedRepoRoot(std::string_view path) {
    const std::string trimmed = platform::text::trimWhitespace(path);
    if (trimmed.empty()) {
        return "";
    }
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(trimmed, error), error);
    // When the path cannot be resolved, it is only tidied as text; a relative path then stays
    // relative.
    if (error) {
        resolved = fs::path(trimmed).lexically_normal();
    }
    std::string out = resolved.string();
    // A closing slash would make the same folder compare unequal and leave vaultFolder an empty
    // file name. The size test keeps "/" itself.
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

// The id's part keeps apart workspaces whose repositories share a name: "/home/me/My App" with an
// id starting 3F2A9C10 gives "Workspaces/Temporary/my-app-3f2a9c10".
std::string vaultFolder(std::string_view repoRoot, const platform::Uuid& id) {
    std::string shortID = id.uppercaseString().substr(0, 8);
    std::transform(shortID.begin(), shortID.end(), shortID.begin(),
                   [](unsigned char each) { return static_cast<char>(std::tolower(each)); });
    return std::string(folderRoot) + "/" + slug(fs::path(repoRoot).filename().string()) + "-" + shortID;
}

bool isTemporaryWorkspaceFolder(std::string_view folder) {
    const auto joined = joinedComponents(folder);
    // The slash in the prefix keeps out siblings such as "Workspaces/TemporaryOld".
    return joined == folderRoot || joined.starts_with(std::string(folderRoot) + "/");
}

// The order of the tests is the rule: hard expiry wins even over an attached agent, and attachment
// wins over a grace date. Both dates are inclusive, so a record is expired at the very moment it
// reaches one.
Phase phase(const TemporaryWorkspaceRecord& record, bool attached, Date now) {
    if (now >= record.hardExpiresAt) {
        return Expired{};
    }
    if (attached) {
        return Attached{};
    }
    // The new grace date is only returned, not put in the record; until a caller stores it, each
    // later call counts from its own now. It never passes the hard expiry: with 300 seconds left,
    // the grace is 300 seconds, not 900.
    if (!record.graceUntil) {
        const auto grace = now + std::chrono::duration_cast<Date::duration>(
                                     std::chrono::duration<double>(graceIntervalSeconds));
        return Grace{std::min(grace, record.hardExpiresAt)};
    }
    if (now >= *record.graceUntil) {
        return Expired{};
    }
    return Grace{*record.graceUntil};
}

} // namespace TemporaryWorkspacePolicy

TemporaryWorkspaceStore::TemporaryWorkspaceStore(fs::path file) : file_(std::move(file)) {}

fs::path TemporaryWorkspaceStore::defaultFile() {
    // A record's dates decide when a secret is deleted, and its bindings
    // what is: no program of the user may change either.
    return platform::protectedDataDirectory() / "temporary-workspaces.json";
}

// The return type is deduced, so this definition must stay above its first use. Plain auto returns
// a value, made before the locks are released.
template <class Work>
auto TemporaryWorkspaceStore::locked(Work&& work) const {
    // The mutex covers threads sharing this object; the file lock below covers other processes.
    const std::lock_guard guard(mutex_);
    std::string problem;
    // Comes before the lock because the lock file lies in the same folder.
    if (!platform::prepareDataFolder(file_.parent_path(), &problem) ||
        !platform::isUsableDataFile(file_, &problem)) {
        throw TemporaryWorkspaceStoreError(problem);
    }
    std::error_code error;
    // The lock is on a sibling file because write replaces the data file: a lock on that one would
    // stay with the replaced file and not stop whoever opens the new one.
    auto lock = platform::FileLock::acquire(fs::path(file_.string() + ".lock"),
                                            platform::FileLock::Mode::exclusive, error);
    if (error) {
        throw TemporaryWorkspaceStoreError("Cannot lock " + file_.string() + ": " + error.message());
    }
    return work();
}

std::vector<TemporaryWorkspaceRecord> TemporaryWorkspaceStore::read() const {
    std::error_code error;
    const auto text = platform::files::readTextFile(file_, error);
    if (!text) {
        // No file yet means no records. Other failures must throw, since an empty list here would
        // let the next write replace records that merely could not be read.
        if (error == std::errc::no_such_file_or_directory) {
            return {};
        }
        throw TemporaryWorkspaceStoreError("Cannot read " + file_.string() + ": " + error.message());
    }
    try {
        const auto document = parse(*text);
        return readElements(requireArray(requireObject(document), "records"), "records",
                            TemporaryWorkspaceRecord::fromJson);
    } catch (const JsonError& failure) {
        throw TemporaryWorkspaceStoreError("Cannot decode " + file_.string() + ": " + failure.what());
    }
}

void TemporaryWorkspaceStore::write(const std::vector<TemporaryWorkspaceRecord>& records) const {
    Json list = Json::array();
    for (const auto& record : records) {
        list.push_back(record.toJson());
    }
    const auto text = dump(Json{{"version", recordsVersion}, {"records", std::move(list)}});
    try {
        platform::files::replaceAtomically(
            file_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const fs::filesystem_error& failure) {
        throw TemporaryWorkspaceStoreError(failure.what());
    }
}

std::vector<TemporaryWorkspaceRecord> TemporaryWorkspaceStore::records() const {
    return locked([&] { return read(); });
}

// Works on a copy taken under the lock, so the record may already be changed or removed when the
// caller gets it. Both roots are normalized, which lets a stored root in another spelling match.
std::optional<TemporaryWorkspaceRecord>
TemporaryWorkspaceStore::activeRecord(std::string_view repoRoot) const {
    const auto root = TemporaryWorkspacePolicy::normalizedRepoRoot(repoRoot);
    for (auto& record : records()) {
        if (TemporaryWorkspacePolicy::normalizedRepoRoot(record.repoRoot) == root) {
            return std::move(record);
        }
    }
    return std::nullopt;
}

// Normalizes the root once and uses it for both the record and its folder. attachBindings compares
// both as exact text, so they should reach it unaltered. The hard expiry is 86400 seconds after
// now.
TemporaryWorkspaceRecord TemporaryWorkspaceStore::recordForRequest(std::string_view repoRoot,
                                                                   std::string agentPlatform, Date now,
                                                                   const platform::Uuid& id) {
    const auto root = TemporaryWorkspacePolicy::normalizedRepoRoot(repoRoot);
    return {.id = id,
            .repoRoot = root,
            .vaultFolder = TemporaryWorkspacePolicy::vaultFolder(root, id),
            .agentPlatform = std::move(agentPlatform),
            .createdAt = now,
            .hardExpiresAt =
                now + std::chrono::seconds(static_cast<int>(TemporaryWorkspacePolicy::hardLifetimeSeconds)),
            .graceUntil = std::nullopt,
            .bindings = {}};
}

TemporaryWorkspaceRecord
TemporaryWorkspaceStore::attachBindings(const std::vector<TemporaryWorkspaceBinding>& bindings,
                                        const TemporaryWorkspaceRecord& record) {
    return locked([&] {
        auto stored = read();
        const auto same = std::find_if(stored.begin(), stored.end(), [&](const auto& each) {
            return each.id == record.id && each.repoRoot == record.repoRoot &&
                   each.vaultFolder == record.vaultFolder;
        });
        TemporaryWorkspaceRecord result;
        // The stored record keeps its creation and hard expiry dates whatever `record` carries, so
        // attaching more values does not lengthen its life.
        if (same != stored.end()) {
            for (const auto& binding : bindings) {
                // Looked up again for each binding, so if the request names a variable twice, the
                // later one wins.
                const auto existing =
                    std::find_if(same->bindings.begin(), same->bindings.end(),
                                 [&](const auto& each) { return each.envName == binding.envName; });
                if (existing != same->bindings.end()) {
                    *existing = binding;
                } else {
                    same->bindings.push_back(binding);
                }
            }
            same->graceUntil.reset();
            result = *same;
        } else {
            // A record with this id but another root or folder is dropped first, so that the id
            // stays unique in the file.
            std::erase_if(stored, [&](const auto& each) { return each.id == record.id; });
            result = record;
            result.bindings = bindings;
            result.graceUntil.reset();
            stored.push_back(result);
        }
        write(stored);
        return result;
    });
}

// The caller gets the removed record, so it still knows the folder and bindings. None means the id
// was not there, and the file is left as it was.
std::optional<TemporaryWorkspaceRecord> TemporaryWorkspaceStore::removeRecord(const platform::Uuid& id) {
    return locked([&]() -> std::optional<TemporaryWorkspaceRecord> {
        auto stored = read();
        const auto found =
            std::find_if(stored.begin(), stored.end(), [&](const auto& each) { return each.id == id; });
        if (found == stored.end()) {
            return std::nullopt;
        }
        // Moved out before erase, which shifts the later records down and invalidates `found`.
        auto removed = std::move(*found);
        stored.erase(found);
        write(stored);
        return removed;
    });
}

std::optional<TemporaryWorkspaceRecord>
TemporaryWorkspaceStore::updateRecord(const platform::Uuid& id,
                                      const std::function<void(TemporaryWorkspaceRecord&)>& change) {
    return locked([&]() -> std::optional<TemporaryWorkspaceRecord> {
        auto stored = read();
        const auto found =
            std::find_if(stored.begin(), stored.end(), [&](const auto& each) { return each.id == id; });
        if (found == stored.end()) {
            return std::nullopt;
        }
        // Runs with both locks held, so `change` must not call this store. If it throws, nothing
        // is written.
        change(*found);
        // Puts the id back in case `change` altered it; the other operations find the record by
        // it.
        found->id = id;
        write(stored);
        return *found;
    });
}

// Unlike attachBindings, this never replaces a stored binding or clears the grace date. If A is
// stored and A and B are given, the stored A stays and B is added; the record's other fields stay
// as stored.
void TemporaryWorkspaceStore::upsertRecord(const TemporaryWorkspaceRecord& record) {
    locked([&] {
        auto stored = read();
        const auto found = std::find_if(stored.begin(), stored.end(),
                                        [&](const auto& each) { return each.id == record.id; });
        if (found == stored.end()) {
            stored.push_back(record);
        } else {
            for (const auto& binding : record.bindings) {
                if (std::none_of(found->bindings.begin(), found->bindings.end(),
                                 [&](const auto& each) { return each.envName == binding.envName; })) {
                    found->bindings.push_back(binding);
                }
            }
        }
        write(stored);
        return 0;
    });
}

} // namespace quorvel
