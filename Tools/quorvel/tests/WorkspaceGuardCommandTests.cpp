#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/WorkspaceGuardCommand.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cli {
namespace {

namespace fs = std::filesystem;

TEST(WorkspaceGuardCommandTests, OnlyTheGuardWithPrintEnvIsAWorkspaceCommand) {
    const auto parsed = parseCommandLine({"workspace", "guard", "--print-env"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(parsed));
    EXPECT_EQ(std::get<Invocation>(parsed).verb, Verb::workspaceGuard);
    EXPECT_TRUE(std::get<Invocation>(parsed).printGuardEnvironment);
    const auto help = parseCommandLine({"workspace", "guard", "--help"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(help));
    EXPECT_TRUE(std::get<Invocation>(help).help);
    EXPECT_NE(helpText(Verb::workspaceGuard).find("quorvel workspace guard --print-env"), std::string::npos);

    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } wrong[] = {
        {{"workspace"},
         "\"workspace\" needs a command: init, update, status, run, sync, reset, env or guard."},
        {{"workspace", "deploy"},
         "Unknown workspace command \"deploy\": use init, update, status, run, sync, reset, env or guard."},
        {{"workspace", "guard"}, "workspace guard needs --print-env."},
        {{"workspace", "guard", "--print-env", "--quiet"}, "Unknown option \"--quiet\" for workspace guard."},
    };
    for (const auto& c : wrong) {
        const auto failed = parseCommandLine(c.arguments);
        ASSERT_TRUE(std::holds_alternative<UsageError>(failed)) << c.message;
        EXPECT_TRUE(std::get<UsageError>(failed).message.starts_with(c.message))
            << std::get<UsageError>(failed).message;
    }
}

class WorkspaceGuardCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorvel-guard-test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "project/.quorvel");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void writeProject(const std::string& text) {
        std::ofstream(root_ / "project/.quorvel/workspace.json") << text;
    }

    struct Printed {
        int status;
        std::string out;
        std::string err;
    };
    Printed guard(std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"}}) {
        std::ostringstream out, err;
        const int status =
            runWorkspaceGuard({root_ / "project", std::move(environment), root_ / "run"}, out, err);
        return {status, out.str(), err.str()};
    }

    // What a shell makes of the lines: the variables it then has.
    std::string evaluated(const std::string& lines, const std::string& names) {
        const fs::path script = root_ / "lines.sh";
        std::ofstream(script) << lines << "for n in " << names
                              << "; do eval \"printf '%s=%s\\n' $n \\\"\\$$n\\\"\"; done\n";
        const fs::path result = root_ / "result";
        const std::string command = "env -i /bin/sh " + script.string() + " > " + result.string();
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream file(result);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    fs::path root_;
};

constexpr const char* projectHead =
    R"({"schemaVersion": 2, "workspace": {"name": "shop", "quorvelFolder": "Shop"},
  "managedEnvFiles": [".env"], "unknown": {"kept": true}, "envBindings": [)";

TEST_F(WorkspaceGuardCommand, PrintsTheGuardAndEachBindingsReferenceAsExportLines) {
    writeProject(std::string(projectHead) + R"json(
    {"name": "DATABASE_URL", "reference": "quorvel://password/db?folder=Shop"},
    {"name": "DATABASE_URL", "reference": "quorvel://password/db-staging"},
    {"name": "STRIPE_KEY", "reference": "quorvel://api-key/it's/key"},
    {"name": "PATH", "reference": "quorvel://password/path"},
    {"name": "QUORVEL_WORKSPACE_GUARD", "reference": "quorvel://password/guard"},
    {"name": "$(touch pwned)", "reference": "quorvel://password/x"},
    {"name": "PLAIN", "reference": "hunter2"},
    {"name": "TWO_LINES", "reference": "quorvel://password/a\nrm -rf ~"}]})json");
    const auto printed = guard();
    ASSERT_EQ(printed.status, 0) << printed.err;
    const std::string shims = (root_ / "run/quorvel-guard-shims").string();
    EXPECT_EQ(printed.out, "export QUORVEL_WORKSPACE_GUARD='1'\n"
                           "export QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH='/usr/bin:/bin'\n"
                           "export QUORVEL_WORKSPACE_GUARD_SHIM_DIR='" +
                               shims +
                               "'\n"
                               "export PATH='" +
                               shims +
                               ":/usr/bin:/bin'\n"
                               "export DATABASE_URL='quorvel://password/db?folder=Shop'\n"
                               "export STRIPE_KEY='quorvel://api-key/it'\\''s/key'\n");
    for (const char* left :
         {"\"PATH\"", "\"QUORVEL_WORKSPACE_GUARD\"", "\"$(touch pwned)\"", "PLAIN", "TWO_LINES"}) {
        EXPECT_NE(printed.err.find(left), std::string::npos) << left << "\n" << printed.err;
    }
    EXPECT_EQ(printed.err.find("hunter2"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(shims.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A shell evaluates them into exactly those values.
    EXPECT_EQ(evaluated(printed.out, "STRIPE_KEY DATABASE_URL QUORVEL_WORKSPACE_GUARD"),
              "STRIPE_KEY=quorvel://api-key/it's/key\nDATABASE_URL=quorvel://password/db?folder=Shop\n"
              "QUORVEL_WORKSPACE_GUARD=1\n");
    EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(WorkspaceGuardCommand, AShellGuardedAlreadyKeepsThePathItHadBeforeTheGuard) {
    writeProject(std::string(projectHead) + "]}");
    const auto printed =
        guard({{"PATH", "/tmp/quorvel-guard-old/:/home/dev/bin:/usr/bin"},
               {"QUORVEL_WORKSPACE_GUARD_SHIM_DIR", "/run/shims"},
               {"QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH", "/run/shims:/x/quorvel-guard-y:/usr/bin:/bin"}});
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_NE(printed.out.find("export QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH='/usr/bin:/bin'\n"),
              std::string::npos)
        << printed.out;
}

TEST_F(WorkspaceGuardCommand, AFolderWithoutAReadableWorkspaceFilePrintsNothing) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {nullptr, "is no workspace: it has no .quorvel/workspace.json."},
        {"{", "is not a workspace file this tool reads."},
        {R"({"schemaVersion": 4, "workspace": {"name": "a", "quorvelFolder": "b"}, "managedEnvFiles": []})",
         "is not a workspace file this tool reads."},
        {R"({"schemaVersion": 1, "workspace": {"name": " ", "quorvelFolder": "b"}, "managedEnvFiles": []})",
         "is not a workspace file this tool reads."},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove(root_ / "project/.quorvel/workspace.json", ignored);
        if (c.text != nullptr) {
            writeProject(c.text);
        }
        const auto printed = guard();
        EXPECT_EQ(printed.status, 1) << c.message;
        EXPECT_EQ(printed.out, "");
        EXPECT_NE(printed.err.find(c.message), std::string::npos) << printed.err;
    }
    // A project file that is a link to a file elsewhere is not read.
    std::ofstream(root_ / "elsewhere.json")
        << R"({"schemaVersion": 1, "workspace": {"name": "a", "quorvelFolder": "b"}, "managedEnvFiles": []})";
    fs::remove(root_ / "project/.quorvel/workspace.json");
    fs::create_symlink(root_ / "elsewhere.json", root_ / "project/.quorvel/workspace.json");
    const auto linked = guard();
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.out, "");
}

} // namespace
} // namespace quorvel::cli
