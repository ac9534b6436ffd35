#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/FileVersion.hpp"
#include "Platform/Files/PathWatch.hpp"
#include "Platform/ProcessWide/ProcessWide.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <variant>
#include <vector>

namespace quorvel::platform {

struct DefaultsValue;
using DefaultsArray = std::vector<DefaultsValue>;
using DefaultsDictionary = std::map<std::string, DefaultsValue, std::less<>>;
using DefaultsData = std::vector<std::uint8_t>;

// A typed settings value, as in property lists.
struct DefaultsValue {
    using Storage = std::variant<bool, std::int64_t, double, std::string, DefaultsData, Date, DefaultsArray,
                                 DefaultsDictionary>;
    Storage storage;

    DefaultsValue(bool value) : storage(value) {}
    DefaultsValue(int value) : storage(std::int64_t{value}) {}
    DefaultsValue(std::int64_t value) : storage(value) {}
    DefaultsValue(double value) : storage(value) {}
    DefaultsValue(std::string value) : storage(std::move(value)) {}
    DefaultsValue(const char* value) : storage(std::string(value)) {}
    DefaultsValue(DefaultsData value) : storage(std::move(value)) {}
    DefaultsValue(Date value) : storage(value) {}
    DefaultsValue(DefaultsArray value) : storage(std::move(value)) {}
    DefaultsValue(DefaultsDictionary value) : storage(std::move(value)) {}
    DefaultsValue(const std::vector<std::string>& texts);

    // The value when it holds a T; a value of another type gives nothing.
    template <class T>
    std::optional<T> as() const {
        if (const T* value = std::get_if<T>(&storage)) {
            return *value;
        }
        return std::nullopt;
    }
    // A list whose every element is text.
    std::optional<std::vector<std::string>> asStringArray() const;

    friend bool operator==(const DefaultsValue& a, const DefaultsValue& b);
};

// One settings suite kept as a JSON file of typed values, shared by every
// process of the user. A read picks up what another process wrote (the file
// is re-read when its identity, size or modification time changed); a write
// takes the suite's advisory lock, re-reads the file, changes one key and
// replaces the file atomically, so no process overwrites another's keys.
class UserDefaults {
public:
    // The suite shared by the app and both background roles; also the
    // standard domain of every process of this system.
    static constexpr std::string_view kSharedSuiteName = "app.quorvel";

    // The process's standard defaults (the shared suite in every program),
    // as the program's main installed them; std::logic_error when none are.
    // Composition roots only.
    static UserDefaults& standard();
    // Refused (std::logic_error) while other standard defaults are
    // installed.
    static ProcessWideInstallation installStandard(UserDefaults& defaults);
    // $XDG_CONFIG_HOME/quorvel/defaults.
    static std::filesystem::path defaultFolder();

    // Throws std::invalid_argument for a name that cannot be a file name.
    explicit UserDefaults(std::string suiteName, std::optional<std::filesystem::path> folder = std::nullopt);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& suiteName() const noexcept { return suiteName_; }
    const std::filesystem::path& filePath() const noexcept { return filePath_; }

    // No value when the key is missing.
    std::optional<DefaultsValue> object(std::string_view key);
    // No value when the key is missing or holds another type; `object`
    // tells the two apart.
    template <class T>
    std::optional<T> value(std::string_view key) {
        auto found = object(key);
        return found ? found->as<T>() : std::nullopt;
    }
    std::optional<std::vector<std::string>> stringArray(std::string_view key);
    // Test hook: a test reads every stored setting at once.
    DefaultsDictionary dictionaryRepresentation();

    std::error_code set(std::string_view key, DefaultsValue value);
    std::error_code removeObject(std::string_view key);
    // Reads, changes and writes one key under the suite's lock: `change`
    // gets the current value (none when missing) and returns the new one
    // (none removes the key). Nothing is written when the value stays.
    std::error_code
    modify(std::string_view key,
           const std::function<std::optional<DefaultsValue>(std::optional<DefaultsValue>)>& change);

    // Re-reads the file when it changed on disk; every read does this.
    void synchronize();

    // While one is alive on a thread, each suite that thread reads checks
    // its file once and answers that thread's later reads from the check,
    // so a request pays one stat a suite however often it reads; what it
    // reads is never older than its start. A write through the suite, or a
    // read of it on another thread (never held), checks again. Nests. Keep
    // it around work that never waits on a person or on another process.
    class ReadTogether {
    public:
        ReadTogether() noexcept;
        ~ReadTogether();
        ReadTogether(const ReadTogether&) = delete;
        ReadTogether& operator=(const ReadTogether&) = delete;

    private:
        bool outermost_;
        // The files' watches share one look too.
        files::PathWatch::AskTogether asked_;
    };

private:
    // `held` lets a read answer from the file's check made earlier in the
    // same ReadTogether on this thread.
    void synchronizeLocked(bool held = true);

    std::string suiteName_;
    std::filesystem::path folder_;
    std::filesystem::path filePath_;
    std::mutex mutex_;
    // The version of the file last read, an empty one when it was missing;
    // none before the first read.
    std::optional<std::optional<files::FileVersion>> loaded_;
    // The ReadTogether in which the file was last checked; 0 for none.
    std::uint64_t checkedIn_ = 0;
    // Asked before each check of the file: while it stays quiet after a
    // check that ended with the file read or found missing, what was read
    // still stands without a look at the path.
    std::optional<files::PathWatch> watch_;
    bool current_ = false;
    DefaultsDictionary values_;
};

} // namespace quorvel::platform
