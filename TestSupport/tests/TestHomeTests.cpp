/*
 * Tests the guard that lets test programs run only with their home, data and config folders inside
 * one private temporary run folder. The first tests call the guard's functions in process, on
 * folders made by `makeRunFolder` and described by `inside`. The last one starts this same program
 * again under an unsuitable environment and checks its exit status and what it prints.
 */
#include "TestSupport/TestHome.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel::testing_support {
namespace {

namespace fs = std::filesystem;

// An empty TMPDIR counts as unset; otherwise the run folder would be made relative to the working
// directory.
fs::path temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
}

// A run folder as scripts/test-env.sh makes one, with home, data and config
// folders inside.
fs::path makeRunFolder() {
    std::string pattern = (temporaryFolder() / "quorvel-test.XXXXXX").string();
    // Replaces the six X's in place, so `pattern` holds the real name afterwards. The folder is
    // created with access for its owner alone, which the guard's privacy check depends on.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a run folder");
    }
    const fs::path root(pattern);
    for (const char* name : {"home", "data", "config"}) {
        fs::create_directory(root / name);
    }
    return root;
}

// The environment the guard accepts, and the starting point from which the refusal cases depart.
TestHomeEnvironment inside(const fs::path& root) {
    return {(root / "home").string(), (root / "data").string(), (root / "config").string()};
}

// The refusal, or "" when the environment is accepted.
std::string refusalOf(const TestHomeEnvironment& environment) {
    return testHomeRefusal(environment).value_or("");
}

// The suffix must be exactly six letters or digits: three, seven or none are refused, as is a
// hyphen among six. The prefix must match from the start and in case.
TEST(TestHome, RunFolderNamesAreExactlyThoseMktempMakes) {
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"quorvel-test.a1B2c3", true},  {"quorvel-test.abc", false},     {"quorvel-test.abcdefg", false},
        {"quorvel-test.abc-ef", false}, {"xquorvel-test.abcdef", false}, {"quorvel-test.", false},
        {"Quorvel-test.abcdef", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isTestRunFolderName(c.name), c.accepted) << c.name;
    }
}

TEST(TestHome, AcceptsFoldersInsideOnePrivateRunFolder) {
    const auto root = makeRunFolder();
    EXPECT_EQ(refusalOf(inside(root)), "");
    // Reads the real environment, so this holds only when the program itself was started inside a
    // run folder.
    EXPECT_EQ(refusalOf(TestHomeEnvironment::current()), "") << "this very run, started by CTest";
}

TEST(TestHome, RefusesAnythingElseSayingWhy) {
    const auto root = makeRunFolder();
    const auto other = makeRunFolder();
    // By its path the link lies inside the run folder, but it resolves to /usr. It shows that the
    // guard judges where a folder really is.
    fs::create_directory_symlink("/usr", root / "escape");

    // Starts from an accepted environment and applies one change, so a refusal can come only from
    // that change.
    const auto with = [&](auto change) {
        auto environment = inside(root);
        change(environment);
        return environment;
    };
    const struct {
        const char* label;
        TestHomeEnvironment environment;
        // Compared as the whole message, so the variable named and the path shown are checked
        // along with the reason.
        std::string expected;
    } cases[] = {
        {"no home", with([](auto& e) { e.home.reset(); }), "HOME is not set"},
        {"empty data folder", with([](auto& e) { e.dataHome = ""; }), "XDG_DATA_HOME is not set"},
        {"relative home", with([](auto& e) { e.home = "home"; }), "HOME (home) is not an absolute path"},
        {"missing config folder", with([&](auto& e) { e.configHome = (root / "missing").string(); }),
         "XDG_CONFIG_HOME (" + (root / "missing").string() + ") is not an existing folder"},
        {"a real folder", with([](auto& e) { e.home = "/usr"; }),
         "HOME (/usr) is not inside a \"quorvel-test.XXXXXX\" folder made for this run"},
        {"a link out of the run folder", with([&](auto& e) { e.dataHome = (root / "escape").string(); }),
         "XDG_DATA_HOME (" + (root / "escape").string() +
             ") is not inside a \"quorvel-test.XXXXXX\" folder made for this run (it resolves to /usr)"},
        {"two run folders", with([&](auto& e) { e.configHome = (other / "config").string(); }),
         "XDG_CONFIG_HOME (" + (other / "config").string() + ") lies in another run folder than HOME (" +
             root.string() + ")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusalOf(c.environment), c.expected) << c.label;
    }

    // Done after the loop because the cases above share `root` and expect it to be private still.
    // The folders are the ones accepted before; group access alone brings the refusal.
    fs::permissions(root, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
    EXPECT_EQ(refusalOf(inside(root)), "the run folder " + root.string() + " is not private to this user");
}

// Started by hand from a shell whose home is the real one, a test program
// stops before any test runs and says how to run it instead.
TEST(TestHome, ATestProgramStartedOutsideARunFolderRefusesToStart) {
    // Resolves to the running binary, so the child is this very program with the same startup
    // check.
    const auto program = fs::read_symlink("/proc/self/exe").string();
    const auto errors = temporaryFolder() / "refusal.txt";
    // Listing is enough to show whether startup got past the guard, and it keeps the child from
    // running this test again and spawning further children.
    std::vector<std::string> arguments = {program, "--gtest_list_tests"};
    // The child's complete environment, with nothing inherited from this run. The folders are
    // ordinary system ones, so the refusal is for lying outside a run folder.
    std::vector<std::string> environment = {"HOME=/usr", "XDG_DATA_HOME=/usr/share", "XDG_CONFIG_HOME=/etc",
                                            "PATH=/usr/bin:/bin"};
    // Builds the null-terminated array that spawning expects. The pointers lead into the given
    // strings, so those vectors must stay alive and unchanged until the spawn call returns.
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& text : texts) {
            out.push_back(text.data());
        }
        out.push_back(nullptr);
        return out;
    };
    auto argv = pointers(arguments);
    auto envp = pointers(environment);

    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    // Standard output is opened on the file first, then standard error is duplicated from it. In
    // this order both share one file position, and neither stream overwrites the other.
    ASSERT_EQ(::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, errors.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0600),
              0);
    ASSERT_EQ(::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO), 0);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    // The spawn call returns its error number directly, so zero means the child was started.
    ASSERT_EQ(spawned, 0);
    int status = 0;
    // Waits for the child to end before the file is read, so the output is complete.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    std::ifstream in(errors);
    const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The exit status has meaning only if the child ended by exiting, not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(output.find("refusing to run: HOME (/usr) is not inside"), std::string::npos) << output;
    EXPECT_NE(output.find("ctest --test-dir build/test"), std::string::npos) << output;
    EXPECT_NE(output.find("scripts/test-env.sh " + program), std::string::npos) << output;
    // GoogleTest lists a suite as its name and a dot, so finding "TestHome." would mean the guard
    // let the program go on.
    EXPECT_EQ(output.find("TestHome."), std::string::npos) << "no test was listed: " << output;
}

} // namespace
} // namespace quorvel::testing_support
