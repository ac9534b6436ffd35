#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::testing_support {

// The variables that decide where a test writes: the home, and the data and
// config folders the keychain, the stores and the settings live in.
struct TestHomeEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> dataHome;
    std::optional<std::string> configHome;

    // HOME, XDG_DATA_HOME and XDG_CONFIG_HOME of this process.
    static TestHomeEnvironment current();
};

// The name scripts/test-env.sh gives the folder it makes for one run, with
// mktemp's six letters and digits after it.
inline constexpr std::string_view kTestRunFolderPrefix = "quorvel-test.";

bool isTestRunFolderName(std::string_view name);

// Why tests may not run with this environment, or nothing when the home,
// data and config folders all lie inside one folder made for this run: a
// "quorvel-test.XXXXXX" folder owned by this user and closed to everyone
// else. Judged by real paths (symbolic links and ".." resolved, compared by
// component), so a link out of the run folder or a look-alike name does not
// pass.
std::optional<std::string> testHomeRefusal(const TestHomeEnvironment& environment);

// How to run tests instead; `program` names this executable.
std::string testHomeAdvice(std::string_view program);

} // namespace quorvel::testing_support
