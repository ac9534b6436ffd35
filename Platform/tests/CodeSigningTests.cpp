/*
 * Starts real programs and asks CodeSigning who they are, so the answers depend on the running
 * process, the file behind it, its environment and the install's manifest. The fixture installs
 * the build into a temporary prefix; its tests then change an owner, a mode, a variable or a
 * tracer and expect the probe's signature to give way to the unsigned one. A process has to be
 * asked about while it still waits, and is finished afterwards. Changes are mostly undone before
 * the next check, so that each refusal has one cause.
 */
#include "Platform/CodeSigning/CodeSigning.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

#include "ProcessTestSupport.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::platform {
namespace {

using testing::TemporaryFolder;

// The file that runs, symbolic links resolved, as /proc names it.
std::filesystem::path tool(const char* name) {
    return std::filesystem::canonical(testing::requireTool(name));
}

// The same text is spelled out inside a requirement string further down, and the installed
// manifest has to list it too, so these change together.
constexpr const char* probeIdentifier = "app.quorvel.identity-probe";
const SigningInformation unsignedCode{};

// The build installed into a temporary prefix, the way `cmake --install`
// lays out a real install.
class InstalledBuild : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside install() would only leave install() itself. The wrapper makes it
        // stop SetUp as well, before the paths below are used.
        ASSERT_NO_FATAL_FAILURE(install_.install());
        prefix_ = install_.prefix();
        // Resolved because it is compared with the path in the manifest and the path of the
        // running file, and the temporary folder may itself lie behind a link.
        probe_ = std::filesystem::canonical(prefix_ / "libexec/quorvel/quorvel-identity-probe");
        manifest_ = install_.manifest();
    }

    void requireRoot() {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: only root-owned installs are trusted";
        }
    }

    // Starts the program, asks about it while it waits, and only then lets it finish, since a
    // process that is gone has no signature to give. A new CodeSigning is made for each call, so
    // no answer carries over from an earlier one. An empty environment leaves the launch's default
    // in place.
    std::optional<SigningInformation> signingOf(const std::filesystem::path& program,
                                                std::vector<std::string> environment = {}) {
        ProcessLaunch launch{.executable = program};
        if (!environment.empty()) {
            launch.environment = std::move(environment);
        }
        auto process = testing::startWaiting(launch);
        auto signing = CodeSigning(manifest_).signingInformation(process->processIdentifier());
        testing::finish(*process);
        return signing;
    }

    // What the manifest of the temporary install should yield for the probe. Team and signing
    // identity must agree with the values the install writes, which the first test checks.
    SigningInformation probeSigning() const {
        return {probeIdentifier, "Q7RV4TEAM2", "Quorvel (Q7RV4TEAM2)", false};
    }

    // Declaration order matters here: install_ is built from folder_'s path, so folder_ must come
    // first. Destruction runs the other way round, so the folder outlives the install inside it.
    TemporaryFolder folder_;
    quorvel::testing::TemporaryInstall install_{folder_.path()};
    std::filesystem::path prefix_;
    std::filesystem::path probe_;
    std::filesystem::path manifest_;
};

TEST_F(InstalledBuild, InstallLaysOutTheTreeAndListsEachExecutable) {
    for (const char* folder : {"bin", "libexec/quorvel", "lib/systemd/user", "share/quorvel"}) {
        EXPECT_TRUE(std::filesystem::is_directory(prefix_ / folder)) << folder;
    }
    // The exact mode is checked because a manifest that its group or others can write is not used,
    // as a later test shows.
    EXPECT_EQ(files::permissions(manifest_), 0644);
    std::error_code error;
    const auto text = files::readTextFile(manifest_, error);
    ASSERT_TRUE(text);
    const auto manifest = CodeIdentityManifest::fromJson(json::parse(*text));
    EXPECT_EQ(manifest.teamIdentifier, "Q7RV4TEAM2");
    EXPECT_EQ(manifest.signingIdentity, "Quorvel (Q7RV4TEAM2)");
    EXPECT_EQ(manifest.boundaryGroup, install_.group());
    EXPECT_EQ(manifest.protectedFolder, install_.protectedFolder().string());
    const auto* entry = manifest.executableWithIdentifier(probeIdentifier);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->path, probe_.string());
    const auto bytes = files::readFile(probe_, error);
    ASSERT_TRUE(bytes);
    const auto digest = crypto::sha256(*bytes);
    // Hashes the file as it lies in the prefix, so an install step that altered the program after
    // its digest was taken would fail here. Passing both ends of both ranges makes a difference in
    // length count as a mismatch.
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), entry->sha256.begin(), entry->sha256.end()));
}

TEST_F(InstalledBuild, TheInstalledExecutableGetsItsIdentifierACopyNothing) {
    requireRoot();
    EXPECT_EQ(signingOf(probe_), probeSigning());

    // The copy has the same file name and the same bytes, so only its place differs. An identifier
    // belongs to the listed path and does not travel with the contents.
    const auto copy = folder_.path() / "quorvel-identity-probe";
    std::filesystem::copy_file(probe_, copy);
    EXPECT_EQ(signingOf(copy), unsignedCode);

    auto running = testing::startWaiting({.executable = probe_});
    const CodeSigning signing(manifest_);
    EXPECT_EQ(signing.validatedCodeIdentity(running->processIdentifier()),
              (CodeIdentity{probeIdentifier, "Q7RV4TEAM2"}));
    EXPECT_TRUE(signing.satisfiesRequirement(
        running->processIdentifier(),
        R"(identifier "app.quorvel.identity-probe" and anchor apple generic and certificate leaf[subject.OU] = "Q7RV4TEAM2")"));
    testing::finish(*running);
}

TEST_F(InstalledBuild, CodeThatMayNotBeTheFilesGetsNoTeam) {
    requireRoot();
    // Each loader variable is enough by its mere presence: the preload names the plain C library,
    // the library folder does not exist, and the audit list is empty. PATH is the control, showing
    // that passing an environment is not itself the cause.
    EXPECT_EQ(signingOf(probe_, {"LD_PRELOAD=libc.so.6"}), unsignedCode);
    EXPECT_EQ(signingOf(probe_, {"LD_LIBRARY_PATH=/nonexistent"}), unsignedCode);
    EXPECT_EQ(signingOf(probe_, {"LD_AUDIT="}), unsignedCode);
    EXPECT_EQ(signingOf(probe_, {"PATH=/usr/bin"}), probeSigning());

    // A traced process runs whatever its tracer writes into it.
    auto traced = testing::startWaiting({.executable = probe_});
    const pid_t pid = traced->processIdentifier();
    // PTRACE_SEIZE attaches without stopping the process, unlike PTRACE_ATTACH, so the probe keeps
    // waiting as before and can still be finished normally. Being traced is the only thing that
    // changes.
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(CodeSigning(manifest_).signingInformation(pid), unsignedCode);
    testing::finish(*traced);
}

TEST_F(InstalledBuild, AManifestOrExecutableOthersCanChangeIsNotTrusted) {
    requireRoot();
    // One object answers all the questions below while files change under it, so a remembered
    // manifest or verdict would make the test fail.
    const CodeSigning signing(manifest_);
    auto running = testing::startWaiting({.executable = probe_});
    const pid_t pid = running->processIdentifier();
    EXPECT_EQ(signing.signingInformation(pid), probeSigning());

    ::testing::internal::CaptureStderr();
    ::chmod(manifest_.c_str(), 0666);
    EXPECT_EQ(signing.signingInformation(pid), unsignedCode);
    // Read out before the next capture begins, because GoogleTest allows only one capture of
    // stderr at a time.
    const std::string openToOthers = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(openToOthers.find("] error: "), std::string::npos) << openToOthers;
    EXPECT_NE(openToOthers.find("is not used: not owned by root or writable by others"), std::string::npos)
        << openToOthers;
    ::chmod(manifest_.c_str(), 0644);
    // The answer recovers once the mode is back, with the same object and the same process, so a
    // refusal is not held on to.
    EXPECT_EQ(signing.signingInformation(pid), probeSigning());

    // What an install without root leaves: unsigned, as development mode
    // is, which is no fault.
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(::chown(manifest_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(signing.signingInformation(pid), unsignedCode);
    const std::string userOwned = ::testing::internal::GetCapturedStderr();
    // A manifest owned by another user is reported without an error line, while a root-owned one
    // open to others is reported as an error. Both leave the process unsigned.
    EXPECT_EQ(userOwned.find("] error: "), std::string::npos) << userOwned;
    EXPECT_NE(userOwned.find("is not root-owned, so this install is unsigned (development mode)"),
              std::string::npos)
        << userOwned;
    ASSERT_EQ(::chown(manifest_.c_str(), 0, 0), 0);
    EXPECT_EQ(signing.signingInformation(pid), probeSigning());

    // The executable is held to the same rule as the manifest: first the owner alone is changed,
    // then the group write bit alone, 0775 against 0755. The process runs on throughout, so it is
    // the file on disk that is judged at each question.
    ASSERT_EQ(::chown(probe_.c_str(), 65534, 0), 0);
    EXPECT_EQ(signing.signingInformation(pid), unsignedCode);
    ASSERT_EQ(::chown(probe_.c_str(), 0, 0), 0);
    ::chmod(probe_.c_str(), 0775);
    EXPECT_EQ(signing.signingInformation(pid), unsignedCode);
    ::chmod(probe_.c_str(), 0755);
    EXPECT_EQ(signing.signingInformation(pid), probeSigning());
    testing::finish(*running);
}

TEST_F(InstalledBuild, APathReadByTheCallerCountsOnlyWhileItNamesTheFileThatRuns) {
    requireRoot();
    const CodeSigning signing(manifest_);
    const ProcessInfo processes;
    const auto copy = folder_.path() / "quorvel-identity-probe";
    std::filesystem::copy_file(probe_, copy);
    // Records which file each path names before the probe starts. The copy has equal bytes but is
    // another file, which is what the cases below depend on.
    const auto probeFile = processes.regularFileIdentity(probe_.string());
    const auto copyFile = processes.regularFileIdentity(copy.string());
    ASSERT_TRUE(probeFile && copyFile);

    auto running = testing::startWaiting({.executable = probe_});
    const pid_t pid = running->processIdentifier();
    // A sighting pairs a path with the file the caller found there. Of the five pairs only the
    // first has both right; the last shows that the right file under the wrong path is not enough,
    // and the third shows the reverse.
    const struct {
        const char* what;
        ExecutableSighting seen;
        SigningInformation expected;
    } cases[] = {
        {"the path and file that run", {probe_.string(), probeFile}, probeSigning()},
        {"the path, with no regular file found there", {probe_.string(), std::nullopt}, unsignedCode},
        {"the path, with another file found there", {probe_.string(), copyFile}, unsignedCode},
        {"another file's path and file", {copy.string(), copyFile}, unsignedCode},
        {"another file's path with the running file", {copy.string(), probeFile}, unsignedCode},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(signing.signingInformationSighted(pid, each.seen), each.expected) << each.what;
    }
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr), 0) << std::strerror(errno);
    // A correct sighting stands in only for looking up the path: a traced process is still
    // refused.
    EXPECT_EQ(signing.signingInformationSighted(pid, {probe_.string(), probeFile}), unsignedCode);
    testing::finish(*running);
    // A process that is gone gives an empty result, which differs from the unsigned signature of
    // one that runs.
    EXPECT_FALSE(signing.signingInformationSighted(pid, {probe_.string(), probeFile}));
}

TEST_F(InstalledBuild, PeersAcrossTheBoundaryAreKnownByGroupAndStatedIdentifier) {
    requireRoot();
    const CodeSigning signing(manifest_);
    // No process is started in this test. The peer is worked out from a group number and the
    // identifier it states, and the answer carries the path along with the signature.
    const BoundaryPeer expected{probe_.string(), probeSigning()};
    // The owner and group come before the mode because Linux clears the set-group-ID bit of an
    // executable when its ownership changes. In the other order 02755 would be lost.
    ASSERT_EQ(::chown(probe_.c_str(), 0, 4242), 0);
    ::chmod(probe_.c_str(), 02755);
    EXPECT_EQ(signing.boundaryPeer(4242, probeIdentifier), expected);
    // The next three change one input at a time: a group that is not the file's, an identifier
    // that is not the probe's, and group 0.
    EXPECT_FALSE(signing.boundaryPeer(4243, probeIdentifier));
    EXPECT_FALSE(signing.boundaryPeer(4242, "quorvel"));
    EXPECT_FALSE(signing.boundaryPeer(0, probeIdentifier));
    // Not set-group-ID: that group was never the program's to give.
    ::chmod(probe_.c_str(), 0755);
    EXPECT_FALSE(signing.boundaryPeer(4242, probeIdentifier));
    ::chmod(probe_.c_str(), 02755);
    // Changed since the install.
    std::ofstream(probe_, std::ios::app) << "x";
    // The extra byte leaves path, owner and group as they were, so the contents must count as
    // well. This comes last because nothing takes the byte away again.
    EXPECT_FALSE(signing.boundaryPeer(4242, probeIdentifier));
}

TEST(CodeSigningTests, SystemProgramsAreKnownByNameTheirCopiesAreNot) {
    TemporaryFolder folder;
    // No manifest exists at this path, so the answer for a system program cannot depend on one.
    const CodeSigning signing(folder.path() / "no-manifest.json");
    const auto sleep = tool("sleep");
    // Unlike the probe or cat, sleep does not wait for input, so it gets a time long enough to
    // still be running when it is asked about.
    auto running = testing::startWaiting({.executable = sleep, .arguments = {"30"}});
    EXPECT_EQ(signing.signingInformation(running->processIdentifier()),
              (SigningInformation{"sleep", std::nullopt, std::nullopt, true}));
    testing::finish(*running);

    auto preloaded = testing::startWaiting({.executable = sleep,
                                            .arguments = {"30"},
                                            .environment = std::vector<std::string>{"LD_PRELOAD=libc.so.6"}});
    EXPECT_EQ(signing.signingInformation(preloaded->processIdentifier()), unsignedCode);
    testing::finish(*preloaded);

    // Same name and same bytes, but outside the system's folders: the name alone earns nothing.
    const auto copy = folder.path() / "sleep";
    std::filesystem::copy_file(sleep, copy);
    auto copied = testing::startWaiting({.executable = copy, .arguments = {"30"}});
    EXPECT_EQ(signing.signingInformation(copied->processIdentifier()), unsignedCode);
    testing::finish(*copied);
}

TEST(CodeSigningTests, ThisBuildAndGoneProcesses) {
    TemporaryFolder folder;
    const CodeSigning signing(folder.path() / "no-manifest.json");
    // The test program runs from the build tree: unsigned.
    EXPECT_EQ(signing.ownSigningInformation(), unsignedCode);
    EXPECT_FALSE(signing.currentTeamIdentifier());
    // Numbers that name no single process give an empty result, not the unsigned signature.
    EXPECT_FALSE(signing.signingInformation(0));
    EXPECT_FALSE(signing.signingInformation(-1));
    auto gone = testing::startWaiting({.executable = tool("cat")});
    // Copied out first, because the question is asked after the process has been finished.
    const pid_t pid = gone->processIdentifier();
    testing::finish(*gone);
    EXPECT_FALSE(signing.signingInformation(pid));
    EXPECT_EQ(CodeSigning::installedManifestPath().filename(), "code-identity.json");
}

} // namespace
} // namespace quorvel::platform
