/*
 * Decides whether the process environment points into a private folder made for one test run. Each
 * variable's folder is resolved to its real path, then its parents are climbed until one has a run
 * folder's name. All variables must lead to the same run folder, whose owner and mode are checked
 * last. The first failure ends the check and its reason is returned as text; no value means the
 * tests may run.
 */
#include "TestSupport/TestHome.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvel::testing_support {

namespace fs = std::filesystem;

namespace {

// Copies the value, as the storage getenv points to may change when the environment does.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

struct Resolved {
    fs::path real;
    fs::path runFolder;
};

// The real path of one variable's folder and the run folder it lies in, or
// the reason it cannot be used.
std::optional<Resolved> resolve(const char* name, const std::optional<std::string>& value,
                                std::string& refusal) {
    if (!value || value->empty()) {
        refusal = std::string(name) + " is not set";
        return std::nullopt;
    }
    const fs::path given(*value);
    const std::string quoted = std::string(name) + " (" + *value + ")";
    if (!given.is_absolute()) {
        refusal = quoted + " is not an absolute path";
        return std::nullopt;
    }
    std::error_code error;
    // canonical fails on a path that does not exist and resolves links and "..", so the climb
    // below sees where writes would really land.
    const fs::path real = fs::canonical(given, error);
    if (error || !fs::is_directory(real, error)) {
        refusal = quoted + " is not an existing folder";
        return std::nullopt;
    }
    // The nearest enclosing run folder, never the folder itself: the
    // variable must point inside one.
    for (fs::path folder = real.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        // For /tmp/quorvel-test.Ab12Cd/home the first parent matches. Given
        // /tmp/quorvel-test.Ab12Cd itself, the climb starts at /tmp and finds nothing.
        if (isTestRunFolderName(folder.filename().string())) {
            return Resolved{real, folder};
        }
        // The parent of "/" is "/" again, so without this stop the loop would never end.
        if (folder == folder.root_path()) {
            break;
        }
    }
    refusal = quoted + " is not inside a \"" + std::string(kTestRunFolderPrefix) +
              "XXXXXX\" folder made for this run" +
              (real != given ? " (it resolves to " + real.string() + ")" : "");
    return std::nullopt;
}

} // namespace

bool isTestRunFolderName(std::string_view name) {
    constexpr std::size_t kRandomLength = 6;
    // The prefix has 13 characters, so only names of exactly 19 go on: "quorvel-test.Ab12Cd" does,
    // "quorvel-test.Ab12Cde" does not.
    if (name.size() != kTestRunFolderPrefix.size() + kRandomLength ||
        !name.starts_with(kTestRunFolderPrefix)) {
        return false;
    }
    for (std::size_t i = kTestRunFolderPrefix.size(); i < name.size(); ++i) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

TestHomeEnvironment TestHomeEnvironment::current() {
    return {variable("HOME"), variable("XDG_DATA_HOME"), variable("XDG_CONFIG_HOME")};
}

std::optional<std::string> testHomeRefusal(const TestHomeEnvironment& environment) {
    // HOME must stay first: it sets the run folder the others are compared with, and the message
    // below names it.
    const struct {
        const char* name;
        const std::optional<std::string>& value;
    } variables[] = {
        {"HOME", environment.home},
        {"XDG_DATA_HOME", environment.dataHome},
        {"XDG_CONFIG_HOME", environment.configHome},
    };
    std::string refusal;
    std::optional<fs::path> runFolder;
    for (const auto& entry : variables) {
        const auto resolved = resolve(entry.name, entry.value, refusal);
        if (!resolved) {
            return refusal;
        }
        if (!runFolder) {
            runFolder = resolved->runFolder;
        } else if (*runFolder != resolved->runFolder) {
            return std::string(entry.name) + " (" + resolved->real.string() +
                   ") lies in another run folder than HOME (" + runFolder->string() + ")";
        }
    }

    struct stat info {};
    // The mask 077 covers all group and other bits: 0700 passes, while 0750 leaves 050 and is
    // refused. A folder that cannot be examined is refused too.
    if (::stat(runFolder->c_str(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return "the run folder " + runFolder->string() + " is not private to this user";
    }
    return std::nullopt;
}

std::string testHomeAdvice(std::string_view program) {
    const std::string name(program);
    return "Tests only run in a temporary home made for the run, so that no test can write into a real "
           "vault.\n"
           "Run them through CTest:\n"
           "    ctest --test-dir build/test -R <test name>\n"
           "or run this program through the test environment script:\n"
           "    scripts/test-env.sh " +
           name + " [arguments]\n";
}

} // namespace quorvel::testing_support
