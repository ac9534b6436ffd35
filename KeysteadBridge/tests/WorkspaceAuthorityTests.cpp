/*
 * Exercises WorkspaceAuthority on real folders, links, git repositories and mounts. Each fixture
 * builds its tree under a randomly named folder in the temporary directory and deletes it in
 * TearDown. The git fixture extends the marker fixture with repositories made by the git program,
 * and its tests are skipped when git is absent. The mount test needs root: it starts its own
 * executable again inside a private mount namespace and judges that child by its exit status and
 * by the summary line it prints.
 */
#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The sibling "pp" is there to catch a comparison by plain text prefix: ".../pp" starts with
// ".../p" and still lies outside it.
class WorkspaceAuthorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes folder_ and root_ on the way to "src", so the link below has both a place and a
        // target.
        fs::create_directories(root_ / "src");
        fs::create_directories(folder_ / "pp");
        fs::create_symlink(root_, folder_ / "link");
    }
    // remove_all deletes a symbolic link itself and does not follow it. The tests rely on this,
    // because one of them leaves a link to the real home folder in here.
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const fs::path& p) const { return p.string(); }

    // Canonical because the expectations compare whole strings: a temporary directory reached
    // through a link would make a resolved result differ from path(root_). The random part keeps
    // parallel runs apart.
    fs::path folder_ = fs::canonical(platform::paths::temporaryDirectory()) /
                       ("workspace-" + platform::Uuid::random().uppercaseString());
    // Must stay below folder_, since members are initialised in the order they are declared.
    fs::path root_ = folder_ / "p";
};

TEST_F(WorkspaceAuthorityTest, ARootHoldsItsOwnFoldersOnly) {
    EXPECT_EQ(WorkspaceAuthority::validatedRoot(path(root_), path(root_ / "src")), path(root_));
    // "src/.." resolves to the root itself, so a root counts as holding itself.
    EXPECT_EQ(WorkspaceAuthority::validatedRoot(path(root_), path(root_ / "src" / "..")), path(root_));
    // The result is the real path of the root, not the spelling that was passed in.
    EXPECT_EQ(WorkspaceAuthority::validatedRoot(path(folder_ / "link"), path(root_ / "src")), path(root_));
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot(path(root_), path(folder_ / "pp")));
    // By its text alone this path lies below the root; it is refused because nothing exists there.
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot(path(root_), path(root_ / "missing")));
    // A relative path is refused on either side, so the answer cannot depend on the directory the
    // tests run from.
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot("p", path(root_ / "src")));
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot(path(root_), "src"));
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot(std::nullopt, path(root_)));
}

TEST_F(WorkspaceAuthorityTest, TheTopTheHomeFolderAndMountPointsAreNeverRoots) {
    const auto home = fs::canonical(platform::paths::homeDirectory());
    // "/" holds every absolute path, so containment cannot be the reason for this refusal.
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot("/", path(root_)));
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot(path(home), path(home)));
    // Named through a link, it is the home all the same; a folder beside it
    // that is another file stays a root.
    fs::create_directory_symlink(home, folder_ / "home-link");
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot(path(folder_ / "home-link"), path(home)));
    // The counterpart to the home cases: root and folder are equal here too, so equality is not
    // what refuses them.
    EXPECT_EQ(WorkspaceAuthority::validatedRoot(path(root_), path(root_)), path(root_));
    // /proc/self resolves to a folder below /proc, so containment holds and the refusal rests on
    // /proc being a mount point.
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot("/proc", "/proc/self"));
}

TEST_F(WorkspaceAuthorityTest, TheResolvedRootFallsBackToTheWorkingDirectory) {
    // The working directory comes first and the proposed root second. The root wins when it holds
    // the directory.
    EXPECT_EQ(WorkspaceAuthority::resolvedRoot(path(root_ / "src"), path(root_)), path(root_));
    EXPECT_EQ(WorkspaceAuthority::resolvedRoot(path(root_ / "src"), std::nullopt), path(root_ / "src"));
    // A root that does not hold the directory is set aside, and the directory itself is the
    // answer.
    EXPECT_EQ(WorkspaceAuthority::resolvedRoot(path(root_ / "src"), path(folder_ / "pp")),
              path(root_ / "src"));
    // A valid root alone is not enough: without an existing working directory there is no result.
    EXPECT_FALSE(WorkspaceAuthority::resolvedRoot(std::nullopt, path(root_)));
    EXPECT_FALSE(WorkspaceAuthority::resolvedRoot(path(root_ / "missing"), std::nullopt));
}

} // namespace
} // namespace quorvel

namespace quorvel::workspace_authority_git_tests {
namespace {

namespace fs = std::filesystem;

// The first argument is the program, so the list must not be empty. The status becomes 0 for
// success, 1 for any other ending and -1 when there is no result, in which case the returned text
// is the error message. Standard error follows standard output and is not interleaved with it.
std::string run(const std::vector<std::string>& arguments, int* status = nullptr) {
    std::error_code error;
    const auto result = platform::runProcess(
        {.executable = arguments.front(), .arguments = {arguments.begin() + 1, arguments.end()}}, {}, error);
    if (status != nullptr) {
        *status = result ? (result->termination.succeeded() ? 0 : 1) : -1;
    }
    return result ? result->standardOutput + result->standardError : error.message();
}

// Replaces the content of an existing file, which the worktree test uses to redirect a pointer.
// Binary mode keeps the line breaks exactly as given.
void write(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

class WorkspaceMarkersTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_); }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_ = fs::canonical(platform::paths::temporaryDirectory()) /
                       ("markers-" + platform::Uuid::random().uppercaseString());
};

TEST_F(WorkspaceMarkersTest, TheFirstLineOfASmallFileOnly) {
    // Leading line breaks are skipped and the line is trimmed, so "\r\n\n \tgitdir: y \t\r\n"
    // gives "gitdir: y". A first line of blanks ends the search, so "  \nsecond" gives nothing.
    // U+2028 and U+2029 count as line breaks, and bytes that are not UTF-8 give nothing. The size
    // limit includes 4096 bytes and excludes 4097.
    const struct {
        std::string content;
        std::optional<std::string> line;
    } cases[] = {
        {"gitdir: ../x\nmore", "gitdir: ../x"},
        {"\r\n\n \tgitdir: y \t\r\n", "gitdir: y"},
        {"\u2028first\u2029second", "first"},
        {"  \nsecond", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe", std::nullopt},
        {std::string(4096, 'a'), std::string(4096, 'a')},
        {std::string(4097, 'a'), std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto file = folder_ / ("f" + std::to_string(n++));
        write(file, c.content);
        // The message is cut to 20 bytes so that a failure in the long cases stays readable.
        EXPECT_EQ(WorkspaceAuthority::firstLine(file.string()), c.line) << c.content.substr(0, 20);
    }
    // f0 gives a line when read directly in the loop, so the empty result comes from the link
    // alone.
    fs::create_symlink(folder_ / "f0", folder_ / "link");
    EXPECT_FALSE(WorkspaceAuthority::firstLine((folder_ / "link").string())) << "a link is not followed";
    EXPECT_FALSE(WorkspaceAuthority::firstLine(folder_.string()));
}

TEST_F(WorkspaceMarkersTest, AProjectFileAuthorisesTheFoldersBelowItsRoot) {
    const auto root = folder_ / "app";
    fs::create_directories(root / "src");
    fs::create_directories(folder_ / "other");
    EXPECT_TRUE(WorkspaceAuthority::isAuthorizedRoot("relative", "relative")) << "the same path, unchecked";
    // The same call is made again after the project file is written, so the file alone accounts
    // for the change. An empty JSON object is enough.
    EXPECT_FALSE(WorkspaceAuthority::isAuthorizedRoot((root / "src").string(), root.string()));
    write(root / ".quorvel" / "workspace.json", "{}");
    EXPECT_TRUE(WorkspaceAuthority::isAuthorizedRoot((root / "src").string(), root.string()));
    EXPECT_FALSE(WorkspaceAuthority::isAuthorizedRoot((folder_ / "other").string(), root.string()));
    EXPECT_FALSE(WorkspaceAuthority::isAuthorizedRoot(std::nullopt, root.string()));
}

// Real repositories made by git: a checkout with a linked worktree and a
// submodule, and an unrelated repository.
class GitWorkspaceTest : public WorkspaceMarkersTest {
protected:
    // A skip or a failed assertion here keeps the test body from running, while TearDown still
    // removes the folder.
    void SetUp() override {
        WorkspaceMarkersTest::SetUp();
        const auto found = platform::findExecutable("git");
        if (!found) {
            GTEST_SKIP() << "git is not installed (scripts/install-deps.sh installs it)";
        }
        git_ = found->string();
        for (const auto& repository : {main_, library_, unrelated_}) {
            fs::create_directories(repository);
            ASSERT_EQ(git({"-C", repository.string(), "init", "-q"}), "");
            // Both the worktree and the submodule need a commit to check out; --allow-empty makes
            // one without any file.
            ASSERT_EQ(git({"-C", repository.string(), "commit", "-q", "--allow-empty", "-m", "first"}), "");
        }
        ASSERT_EQ(git({"-C", main_.string(), "worktree", "add", "-q", worktree_.string()}), "");
        // Git refuses by default to clone a submodule from a local path, so the file protocol is
        // allowed for this one command.
        ASSERT_EQ(git({"-C", main_.string(), "-c", "protocol.file.allow=always", "submodule", "add", "-q",
                       library_.string(), "vendor/library"}),
                  "");
        fs::create_directories(worktree_ / "src" / "deep");
    }

    // Git's own output, or nothing when it succeeded quietly.
    std::string git(std::vector<std::string> arguments) const {
        // These are options of git itself and must stand before the subcommand. They supply the
        // identity that a commit needs on a machine without git settings.
        arguments.insert(arguments.begin(), {git_, "-c", "user.name=t", "-c", "user.email=t@example.com",
                                             "-c", "init.defaultBranch=main"});
        int status = 0;
        auto output = run(arguments, &status);
        // A failure without output becomes "failed", so comparing with "" in SetUp cannot mistake
        // it for success.
        return status == 0 ? std::string() : output.empty() ? std::string("failed") : output;
    }

    std::string git_;
    fs::path main_ = folder_ / "main";
    fs::path worktree_ = folder_ / "feature";
    fs::path library_ = folder_ / "library";
    fs::path unrelated_ = folder_ / "unrelated";
};

TEST_F(GitWorkspaceTest, ALinkedWorktreeSharesItsCheckoutsGitDirectory) {
    const auto common = (main_ / ".git").string();
    // The main checkout has a .git directory and the worktree only a .git file that points into
    // it; both must lead to the same directory.
    EXPECT_EQ(WorkspaceAuthority::gitCommonDirectory(main_.string()), common);
    EXPECT_EQ(WorkspaceAuthority::gitCommonDirectory(worktree_.string()), common);
    // The climb stops at the first folder with a .git entry, which is the worktree and not the
    // main checkout.
    EXPECT_EQ(WorkspaceAuthority::nearestGitRoot((worktree_ / "src" / "deep").string()), worktree_.string());
    EXPECT_TRUE(
        WorkspaceAuthority::sharesGitRepository(main_.string(), (worktree_ / "src" / "deep").string()));
    EXPECT_TRUE(WorkspaceAuthority::sharesGitRepository(worktree_.string(), main_.string()));
    EXPECT_FALSE(WorkspaceAuthority::sharesGitRepository(main_.string(), unrelated_.string()));
    // The search goes upwards, so the repositories below folder_ do not count. This expects that
    // no parent of the temporary directory is a git checkout.
    EXPECT_FALSE(WorkspaceAuthority::sharesGitRepository(main_.string(), folder_.string()))
        << "no .git above";
    EXPECT_FALSE(WorkspaceAuthority::sharesGitRepository(main_.string(), "relative"));
}

TEST_F(GitWorkspaceTest, ASubmoduleOrAWorktreeThatIsNotNamedBackIsNoWorktree) {
    const auto submodule = main_ / "vendor" / "library";
    // Asserted first because a .git file is also what a worktree has. With a directory here, the
    // refusals below would not show that the two are told apart.
    ASSERT_TRUE(fs::is_regular_file(submodule / ".git")) << "git made the submodule's .git a file";
    EXPECT_FALSE(WorkspaceAuthority::gitCommonDirectory(submodule.string()));
    EXPECT_FALSE(WorkspaceAuthority::sharesGitRepository(main_.string(), submodule.string()));
    // Finding the nearest root is a separate question: the submodule is still found, though it
    // shares no repository with the main checkout.
    EXPECT_EQ(WorkspaceAuthority::nearestGitRoot(submodule.string()), submodule.string());

    // The worktree's git directory names another place back.
    const auto pointer = WorkspaceAuthority::firstLine((worktree_ / ".git").string());
    // Checked before use, because the text after the eight characters of "gitdir: " is taken as a
    // path.
    ASSERT_TRUE(pointer && pointer->starts_with("gitdir: "));
    const fs::path gitDirectory = pointer->substr(8);
    // Git keeps the path of the worktree's .git file here. Only this way back is changed and the
    // worktree's own pointer stays intact, so the refusals show that both directions must agree.
    write(gitDirectory / "gitdir", (unrelated_ / ".git").string() + "\n");
    EXPECT_FALSE(WorkspaceAuthority::gitCommonDirectory(worktree_.string()));
    EXPECT_FALSE(WorkspaceAuthority::sharesGitRepository(main_.string(), worktree_.string()));

    // A .git that is a link, or a file without "gitdir:", leads nowhere.
    fs::create_directories(folder_ / "linked");
    // The link leads to a valid git directory, so being a link is the only reason to refuse it.
    fs::create_symlink(main_ / ".git", folder_ / "linked" / ".git");
    EXPECT_FALSE(WorkspaceAuthority::gitCommonDirectory((folder_ / "linked").string()));
    write(folder_ / "plain" / ".git", "not a pointer\n");
    EXPECT_FALSE(WorkspaceAuthority::gitCommonDirectory((folder_ / "plain").string()));
}

// A tmpfs mounted in a mount namespace of the test's own (unshare -m) is a
// volume: never a workspace root, whatever is inside it. The test program
// runs itself again inside the namespace, where the check takes place.
constexpr const char* kMountedRootVariable = "QUORVEL_TEST_MOUNTED_ROOT";

TEST(WorkspaceMountPoint, AMountedVolumeIsNeverARoot) {
    // The child's part. It must come before everything else: the child runs as root too, and would
    // otherwise start a further child of its own.
    if (const char* mounted = std::getenv(kMountedRootVariable)) {
        const std::string root = mounted;
        fs::create_directories(root + "/src");
        EXPECT_FALSE(WorkspaceAuthority::validatedRoot(root, root + "/src")) << "the mount point itself";
        EXPECT_EQ(WorkspaceAuthority::validatedRoot(root + "/src", root + "/src"), root + "/src")
            << "a folder inside the volume";
        return;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs in a mount namespace of our own needs root";
    }
    const auto unshare = platform::findExecutable("unshare");
    const auto shell = platform::findExecutable("sh");
    if (!unshare || !shell) {
        GTEST_SKIP() << "unshare (util-linux) is not installed";
    }
    const fs::path root = fs::canonical(platform::paths::temporaryDirectory()) /
                          ("volume-" + platform::Uuid::random().uppercaseString());
    fs::create_directories(root);
    // Outside the namespace the folder is an ordinary root.
    EXPECT_EQ(WorkspaceAuthority::validatedRoot(root.string(), root.string()), root.string());
    // Read in this process, because inside the shell the same link would name the shell.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    int status = 0;
    // Private propagation keeps the mount out of the namespace outside, and it ends with the
    // child. The word "sh" after the script fills $0, so root becomes $1 and the test program $2.
    // With && the test does not run after a failed mount, and exec hands its exit status back.
    const auto output =
        run({unshare->string(), "--mount", "--propagation", "private", shell->string(), "-c",
             "mount -t tmpfs quorvel-test \"$1\" && exec env " + std::string(kMountedRootVariable) +
                 "=\"$1\" \"$2\" --gtest_filter=WorkspaceMountPoint.AMountedVolumeIsNeverARoot",
             "sh", root.string(), self},
            &status);
    EXPECT_EQ(status, 0) << output;
    // The exit status is not enough, since a skipped test also ends with 0 but reports no passed
    // test. The filter holds the name of this test and must change with it.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    // A folder bound onto itself stays on its file system's device, and is
    // a volume all the same.
    const auto bound =
        run({unshare->string(), "--mount", "--propagation", "private", shell->string(), "-c",
             "mount --bind \"$1\" \"$1\" && exec env " + std::string(kMountedRootVariable) +
                 "=\"$1\" \"$2\" --gtest_filter=WorkspaceMountPoint.AMountedVolumeIsNeverARoot",
             "sh", root.string(), self},
            &status);
    EXPECT_EQ(status, 0) << bound;
    EXPECT_NE(bound.find("[  PASSED  ] 1 test"), std::string::npos) << bound;
    // Both mounts are gone by now, so this clears the ordinary folder, including the "src" made
    // through the bind mount.
    fs::remove_all(root);
}

} // namespace
} // namespace quorvel::workspace_authority_git_tests
