/*
 * Keeps a suite of typed settings in a JSON file with a copy in memory, and decides when that copy
 * may still answer. Reads take `mutex_`, bring the copy up to date and return copies of what it
 * holds. Writes all pass through `modify`, which works on the file under a lock shared between
 * processes and only then takes `mutex_` to refresh the memory copy. Taking the two in that order
 * keeps readers from waiting on `mutex_` while a writer waits for the file lock.
 */
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace quorvel::platform {

namespace {

using json::Json;

// The ReadTogether alive on this thread (0 for none), told apart from every
// other one of the process, so that no suite takes a check made in an
// earlier one or on another thread for its own.
thread_local std::uint64_t tReadingTogether = 0;
// Identifiers are this counter plus one, so they start at 1 and 0 stays free to mean none. They
// need only be distinct, which relaxed ordering is enough for.
std::atomic<std::uint64_t> gLastReadTogether{0};

const Log& defaultsLog() {
    static const Log log("UserDefaults");
    return log;
}

// A typed value is written as an object with one member named after its
// type, so that text, data and dates stay apart in JSON.
Json encode(const DefaultsValue& value) {
    // Containers encode their elements the same way, so a list of "a" and 3 becomes {"array":
    // [{"string": "a"}, {"integer": 3}]}. The member names are the file format: `decode` must know
    // the same ones, and renaming one makes stored values unreadable.
    Json out = Json::object();
    std::visit(
        [&out](const auto& stored) {
            using T = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<T, bool>) {
                out["bool"] = stored;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out["integer"] = stored;
            } else if constexpr (std::is_same_v<T, double>) {
                out["real"] = stored;
            } else if constexpr (std::is_same_v<T, std::string>) {
                out["string"] = stored;
            } else if constexpr (std::is_same_v<T, DefaultsData>) {
                out["data"] = json::base64Value(stored);
            } else if constexpr (std::is_same_v<T, Date>) {
                out["date"] = json::iso8601Value(stored);
            } else if constexpr (std::is_same_v<T, DefaultsArray>) {
                Json list = Json::array();
                for (const auto& element : stored) {
                    list.push_back(encode(element));
                }
                out["array"] = std::move(list);
            } else {
                Json members = Json::object();
                for (const auto& [key, element] : stored) {
                    members[std::string_view(key)] = encode(element);
                }
                out["dictionary"] = std::move(members);
            }
        },
        value.storage);
    return out;
}

DefaultsValue decode(const Json& value) {
    const Json& object = json::requireObject(value, "value");
    // Must come before the first key is taken below, since an empty object has none.
    if (object.size() != 1) {
        throw json::JsonError::ofValue("value", "a value names exactly one type");
    }
    const std::string type(object.begin().key());
    if (type == "bool") {
        return json::requireBool(object, type);
    }
    if (type == "integer") {
        return json::requireInt64(object, type);
    }
    if (type == "real") {
        return json::requireDouble(object, type);
    }
    if (type == "string") {
        return json::requireString(object, type);
    }
    if (type == "data") {
        return json::requireBase64(object, type);
    }
    if (type == "date") {
        return json::requireISO8601Date(object, type, FractionalSeconds::accepted);
    }
    if (type == "array") {
        return json::readElements(json::requireArray(object, type), type,
                                  [](const Json& element) { return decode(element); });
    }
    if (type == "dictionary") {
        DefaultsDictionary members;
        for (const auto& [key, element] : json::requireObjectMember(object, type).items()) {
            // Bound by name: clang before 16 cannot capture a structured binding.
            members.emplace(key, json::within(type + "." + std::string(key),
                                              [&value = element] { return decode(value); }));
        }
        return members;
    }
    throw json::JsonError(type, "unknown value type");
}

// Unreadable content is dropped key by key: one bad value does not cost the
// others.
DefaultsDictionary decodeSuite(std::string_view text, const std::filesystem::path& path) {
    DefaultsDictionary values;
    const auto document = json::tryParse(text);
    if (!document || !document->is_object()) {
        defaultsLog().error("Ignoring the unreadable settings file " + path.string());
        return values;
    }
    for (const auto& [key, element] : document->items()) {
        // The catch sits at the top level, so a bad element deep inside a list or dictionary costs
        // the whole setting that contains it. `modify` starts from this result too, so a setting
        // dropped here is also absent from what it writes back.
        try {
            values.emplace(key, decode(element));
        } catch (const json::JsonError& error) {
            defaultsLog().error("Ignoring the unreadable setting \"" + std::string(key) + "\" in " +
                                path.string() + ": " + error.what());
        }
    }
    return values;
}

std::string encodeSuite(const DefaultsDictionary& values) {
    Json document = Json::object();
    for (const auto& [key, value] : values) {
        document[std::string_view(key)] = encode(value);
    }
    return json::dump(document, json::Style::pretty) + "\n";
}

// The name becomes part of the settings file's and the lock file's names. A slash would lead out
// of the folder, and a null byte would end the path early in a system call.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.front() != '.' &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Constant initialization has it ready before any constructor of a global object runs, whatever
// the order of the program's files.
constinit ProcessWide<UserDefaults> gInstalledStandard("UserDefaults::standard()");

} // namespace

DefaultsValue::DefaultsValue(const std::vector<std::string>& texts) : storage(DefaultsArray()) {
    auto& list = std::get<DefaultsArray>(storage);
    for (const auto& text : texts) {
        list.emplace_back(text);
    }
}

// All or nothing: one element of another type gives no value, while an empty list gives an empty
// vector.
std::optional<std::vector<std::string>> DefaultsValue::asStringArray() const {
    const auto* list = std::get_if<DefaultsArray>(&storage);
    if (list == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const auto& element : *list) {
        const auto* text = std::get_if<std::string>(&element.storage);
        if (text == nullptr) {
            return std::nullopt;
        }
        texts.push_back(*text);
    }
    return texts;
}

bool operator==(const DefaultsValue& a, const DefaultsValue& b) {
    // Variants are equal only when they hold the same type, so the integer 1, the real 1.0 and
    // true all differ. `modify` relies on this to write when only the type changes.
    return a.storage == b.storage;
}

UserDefaults& UserDefaults::standard() {
    return gInstalledStandard.get();
}

ProcessWideInstallation UserDefaults::installStandard(UserDefaults& defaults) {
    return gInstalledStandard.install(defaults);
}

std::filesystem::path UserDefaults::defaultFolder() {
    return paths::configDirectory() / "quorvel" / "defaults";
}

UserDefaults::UserDefaults(std::string suiteName, std::optional<std::filesystem::path> folder)
    : suiteName_(std::move(suiteName)) {
    // Checked before any path is built from the name. The folder is not created here; the first
    // `modify` does that.
    if (!isPlainFileName(suiteName_)) {
        throw std::invalid_argument("A settings suite needs a plain name");
    }
    folder_ = folder ? std::move(*folder) : defaultFolder();
    filePath_ = folder_ / (suiteName_ + ".json");
    watch_.emplace(filePath_);
}

// Only the outermost object takes an identifier and clears it again. If the outer one gets 7, an
// inner one leaves 7 in place at both its start and its end, so checks made before it still count
// after it.
UserDefaults::ReadTogether::ReadTogether() noexcept : outermost_(tReadingTogether == 0) {
    if (outermost_) {
        tReadingTogether = gLastReadTogether.fetch_add(1, std::memory_order_relaxed) + 1;
    }
}

UserDefaults::ReadTogether::~ReadTogether() {
    if (outermost_) {
        tReadingTogether = 0;
    }
}

void UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    synchronizeLocked();
}

// The caller holds `mutex_`. Tries the cheapest proof first: a check already made in this
// ReadTogether, then a quiet watch, then an unchanged file version, and only then reads the file.
// On an error it returns with the old values in place.
void UserDefaults::synchronizeLocked(bool held) {
    if (held && loaded_ && tReadingTogether != 0 && checkedIn_ == tReadingTogether) {
        return;
    }
    // Cleared up front, so that the error returns below leave no check on record and the next read
    // looks again.
    checkedIn_ = 0;
    // Asked on every check, so that its next answer covers what happens
    // from here on; a write through this suite has just changed the file.
    const bool quiet = watch_->quiet();
    if (held && quiet && current_) {
        checkedIn_ = tReadingTogether;
        return;
    }
    // Set again only where the file was matched, read or found missing; otherwise a quiet watch
    // could vouch for values that were never confirmed.
    current_ = false;
    std::error_code statError;
    const auto version = files::fileVersion(filePath_, statError);
    if (!version && statError != std::errc::no_such_file_or_directory) {
        defaultsLog().error("Cannot read the settings file " + filePath_.string() + ": " +
                            statError.message());
        return;
    }
    // The outer optional says whether anything was loaded, the inner one whether the file existed.
    // A file missing both times therefore also compares equal and ends here.
    if (loaded_ && *loaded_ == version) {
        checkedIn_ = tReadingTogether;
        current_ = true;
        return;
    }
    if (!version) {
        values_.clear();
        loaded_.emplace(version);
        checkedIn_ = tReadingTogether;
        current_ = true;
        return;
    }
    std::error_code error;
    const auto text = files::readTextFile(filePath_, error);
    if (!text) {
        // Keep what was read before; the next read tries again.
        defaultsLog().error("Cannot read the settings file " + filePath_.string() + ": " + error.message());
        return;
    }
    values_ = decodeSuite(*text, filePath_);
    // This version was taken before the text was read. If the file was replaced in between, newer
    // text is stored under the older version, and the next comparison reads it once more instead
    // of missing a change.
    loaded_.emplace(version);
    checkedIn_ = tReadingTogether;
    current_ = true;
}

std::optional<DefaultsValue> UserDefaults::object(std::string_view key) {
    std::lock_guard lock(mutex_);
    synchronizeLocked();
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    // A copy, since the entry may be replaced by another thread once the mutex is released.
    return found->second;
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) {
    auto found = object(key);
    return found ? found->asStringArray() : std::nullopt;
}

DefaultsDictionary UserDefaults::dictionaryRepresentation() {
    std::lock_guard lock(mutex_);
    synchronizeLocked();
    return values_;
}

std::error_code UserDefaults::set(std::string_view key, DefaultsValue value) {
    // Setting a value equal to the stored one leaves the file untouched, because `modify` compares
    // before it writes.
    return modify(key, [&value](const std::optional<DefaultsValue>&) { return std::optional(value); });
}

std::error_code UserDefaults::removeObject(std::string_view key) {
    return modify(key, [](const std::optional<DefaultsValue>&) { return std::optional<DefaultsValue>(); });
}

std::error_code UserDefaults::modify(
    std::string_view key,
    const std::function<std::optional<DefaultsValue>(std::optional<DefaultsValue>)>& change) {
    if (auto error = files::createDirectories(folder_, 0700)) {
        return error;
    }
    std::error_code error;
    // The lock is a file of its own because each write replaces the settings file; a lock on the
    // replaced one would not hold back a process that opens the new one.
    auto lock = FileLock::acquire(folder_ / (suiteName_ + ".lock"), FileLock::Mode::exclusive, error);
    if (error) {
        return error;
    }
    // Always the file's current content, never the cache: another process
    // may have written since this one last read.
    DefaultsDictionary values;
    if (const auto text = files::readTextFile(filePath_, error)) {
        values = decodeSuite(*text, filePath_);
    } else if (error != std::errc::no_such_file_or_directory) {
        // Writing now would drop every other key of a file that is merely
        // unreadable for the moment.
        return error;
    }
    // A missing file is a normal start with no values, but it leaves its error behind, which would
    // otherwise be returned as the result of a successful write.
    error.clear();

    const auto found = values.find(key);
    std::optional<DefaultsValue> current;
    if (found != values.end()) {
        current = found->second;
    }
    // `mutex_` is not held here, so `change` may read this suite; it then sees the content from
    // before this write.
    auto next = change(current);
    if (next != current) {
        if (next) {
            values.insert_or_assign(std::string(key), std::move(*next));
        } else {
            // `found` points at an entry here: `next` is empty and differs from `current`, so
            // `current` came from the map.
            values.erase(found);
        }
        error = files::replaceFile(filePath_, encodeSuite(values), 0600);
    }
    std::lock_guard cacheLock(mutex_);
    // Passing false skips both shortcuts, so a later read in the same ReadTogether sees this
    // write. It runs even when the write failed or was not needed, and the write's own error is
    // still what the caller gets.
    synchronizeLocked(false);
    return error;
}

} // namespace quorvel::platform
