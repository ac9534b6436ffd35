/*
 * Checks who can reach the data kept for a user, from single functions up to a real install. The
 * early tests read settings and prepare folders in this process, and ProtectedFolderTest spoils a
 * root-owned folder in one way at a time and expects a refusal that names the cause.
 * InstalledBoundary installs the build as root, runs a probe program as a plain user and lets an
 * intruder program of the same user try to get at what the probe stored. Without root, tests skip
 * or stop after the part a plain user can do.
 */
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include "ProcessTestSupport.hpp"
#include "TestSupport/PlainUser.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// lstat describes a link itself and not its target, so a link cannot pass for the folder or file
// it points to. A failure is recorded and gives a zeroed result, and the test goes on.
struct ::stat statOf(const fs::path& path) {
    struct ::stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Only a view of the text: the characters must outlive the span, as string literals do.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A file that cannot be read gives the same empty string as an empty one, so a caller who needs
// the difference checks that the file exists.
std::string textOf(const fs::path& path) {
    std::error_code error;
    return files::readTextFile(path, error).value_or("");
}

// lchown changes a link itself, not its target. A failed assertion leaves only this helper; the
// calling test runs on with the failure recorded.
void changeOwner(const fs::path& path, uid_t owner, gid_t group) {
    ASSERT_EQ(::lchown(path.c_str(), owner, group), 0) << path;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(ProtectionBoundaryTests, ATestProgramRunsInDevelopmentModeAndSaysSoOnce) {
    EXPECT_FALSE(ProtectionBoundary::current());
    ::testing::internal::CaptureStderr();
    // Both calls fall into one capture, and the single line break counted below shows that the
    // second call did not repeat the notice.
    const auto first = protectedDataDirectory();
    const auto second = protectedDataDirectory();
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, paths::applicationSupportDirectory());
    EXPECT_EQ(second, first);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_TRUE(contains(output, "is not protected from other programs of this user")) << output;
}

TEST(ProtectionBoundaryTests, AProcessStandsBehindTheBoundaryOfAGroupItHolds) {
    // The effective group is one this process surely holds, so the test needs neither root nor a
    // group of its own.
    const ::group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    // The name is copied because getgrgid may reuse its storage in the calls further down.
    const std::string ownName = own->gr_name;
    const auto held = ProtectionBoundary::forSettings({ownName, "/srv/quorvel"});
    ASSERT_TRUE(held);
    EXPECT_EQ(held->group(), ownName);
    EXPECT_EQ(held->groupID(), ::getegid());
    // Each user gets a folder named by the numeric id: for user 1000 this is /srv/quorvel/1000.
    EXPECT_EQ(held->userFolder(), fs::path("/srv/quorvel") / std::to_string(::getuid()));

    EXPECT_FALSE(ProtectionBoundary::forSettings({"quorvel-no-such-group", "/var/lib/quorvel"}));
    const auto nobody = ::getgrgid(65534);
    // Group 65534 is tried only where it exists and is not the one this process runs with, as it
    // would then be held after all.
    if (nobody != nullptr && ::getegid() != 65534) {
        EXPECT_FALSE(ProtectionBoundary::forSettings({nobody->gr_name, "/var/lib/quorvel"}));
    }
}

TEST(ProtectionBoundaryTests, AnInstallsSettingsComeFromItsTrustedManifest) {
    TemporaryFolder folder;
    // The manifest is found from the program's place in the prefix: bin and libexec/quorvel hold
    // the programs, share/quorvel the manifest. Nothing is put at the program paths here; only the
    // manifest is written.
    const auto prefix = folder.path() / "prefix";
    const auto app = prefix / "bin/quorvel-app";
    const auto helper = prefix / "libexec/quorvel/quorvel-headless";
    const auto manifest = prefix / "share/quorvel/code-identity.json";
    ASSERT_FALSE(files::createDirectories(manifest.parent_path()));
    json::Json value = {{"teamIdentifier", "Q7RV4TEAM2"},
                        {"executables", json::Json::array()},
                        {"boundaryGroup", "quorvel-elsewhere"},
                        {"protectedFolder", "/srv/quorvel"}};
    for (const auto& [path, identifier] : std::vector<std::pair<fs::path, std::string>>{
             {app, "app.quorvel"}, {helper, "app.quorvel.headless"}}) {
        value["executables"].push_back(
            {{"path", path.string()}, {"sha256", std::string(64, '0')}, {"identifier", identifier}});
    }
    // Truncating keeps a shorter manifest from ending in the rest of a longer one. The mode is set
    // outright so that the umask has no say in whether others may write the file.
    const auto write = [&](const json::Json& contents) {
        std::ofstream(manifest, std::ios::trunc) << contents.dump();
        ::chmod(manifest.c_str(), 0644);
    };
    write(value);

    const ProtectionBoundarySettings recorded{"quorvel-elsewhere", "/srv/quorvel"};
    const ProtectionBoundarySettings builtIn;
    EXPECT_EQ(builtIn.group, "quorvel");
    EXPECT_EQ(builtIn.folder, "/var/lib/quorvel");
    // A plain user can still check one half: a manifest that does not belong to root is passed
    // over and the built-in settings stay.
    if (::geteuid() != 0) {
        // This user's own file, which any of the user's programs could write.
        EXPECT_EQ(ProtectionBoundarySettings::ofInstall(app), builtIn);
        GTEST_SKIP() << "needs root to own a trusted manifest";
    }
    EXPECT_EQ(ProtectionBoundarySettings::ofInstall(app), recorded);
    EXPECT_EQ(ProtectionBoundarySettings::ofInstall(helper), recorded);
    // In turn: a program the manifest does not list, a listed name one folder too high, one
    // outside the prefix, and a bare name without any folder. Each must get the built-in settings.
    for (const fs::path& elsewhere : {prefix / "bin/quorvel-copy", prefix / "libexec/quorvel-headless",
                                      folder.path() / "quorvel-app", fs::path("quorvel-app")}) {
        EXPECT_EQ(ProtectionBoundarySettings::ofInstall(elsewhere), builtIn) << elsewhere;
    }

    ::chmod(manifest.c_str(), 0666);
    // Writable by anyone, the manifest no longer counts although root owns it. The mode is put
    // back before the next step, so that there the owner alone is wrong.
    EXPECT_EQ(ProtectionBoundarySettings::ofInstall(app), builtIn);
    ::chmod(manifest.c_str(), 0644);
    changeOwner(manifest, 65534, 65534);
    EXPECT_EQ(ProtectionBoundarySettings::ofInstall(app), builtIn);
    changeOwner(manifest, 0, 0);

    // Correct owner and mode, but neither boundary key: the built-in values fill in.
    value.erase("boundaryGroup");
    value.erase("protectedFolder");
    write(value);
    EXPECT_EQ(ProtectionBoundarySettings::ofInstall(app), builtIn);
}

TEST(DataFolderTests, OtherFoldersAreMadeAndKeptPrivate) {
    TemporaryFolder folder;
    const auto data = folder.path() / "data" / "Quorvel";
    std::string problem;
    ASSERT_TRUE(prepareDataFolder(data, std::nullopt, &problem)) << problem;
    // The mask 07777 keeps the permission bits with set-user-ID, set-group-ID and sticky, and
    // drops the file type.
    EXPECT_EQ(statOf(data).st_mode & 07777, 0700u);

    ::chmod(data.c_str(), 0755);
    // An existing folder of the user's own is tightened from 0755 to 0700 without complaint. The
    // user folder behind a boundary is treated more strictly: there a mode of 0750 is refused.
    ASSERT_TRUE(prepareDataFolder(data, std::nullopt, &problem)) << problem;
    EXPECT_EQ(statOf(data).st_mode & 07777, 0700u);

    std::ofstream(folder.path() / "file") << "x";
    EXPECT_FALSE(prepareDataFolder(folder.path() / "file", std::nullopt, &problem));
    EXPECT_TRUE(contains(problem, "cannot create")) << problem;

    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    // The mode is still 0700, so the owner is the only thing left to refuse.
    changeOwner(data, 65534, 65534);
    EXPECT_FALSE(prepareDataFolder(data, std::nullopt, &problem));
    EXPECT_EQ(problem, data.string() + " belongs to the user with id 65534, not to this user");
}

TEST(DataFolderTests, FilesMustBeTheUsersOwnRegularFiles) {
    TemporaryFolder folder;
    const auto file = folder.path() / "keychain.key";
    std::string problem;
    // A file that does not exist yet is usable, since a first start has to be able to make it.
    EXPECT_TRUE(isUsableDataFile(file, &problem));
    std::ofstream(file) << "key";
    EXPECT_TRUE(isUsableDataFile(file, &problem)) << problem;

    const auto link = folder.path() / "link.key";
    fs::create_symlink(file, link);
    // The link leads to the very file accepted above, so it is refused for being a link.
    EXPECT_FALSE(isUsableDataFile(link, &problem));
    EXPECT_EQ(problem, link.string() + " is not a regular file");
    EXPECT_FALSE(isUsableDataFile(folder.path(), &problem));

    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    changeOwner(file, 65534, 65534);
    EXPECT_FALSE(isUsableDataFile(file, &problem));
    EXPECT_TRUE(contains(problem, "belongs to the user with id 65534")) << problem;
}

// The protected folder as an install as root leaves it, with a group id of
// the test's choosing (no such group needs to exist).
class ProtectedFolderTest : public ::testing::Test {
protected:
    static constexpr gid_t kGroup = 4242;

    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to make a root-owned protected folder";
        }
        // An assertion inside the called function returns only from that function. This wrapper
        // makes its failure stop the test as well.
        ASSERT_NO_FATAL_FAILURE(makeProtectedFolder());
    }

    // Removes what an earlier case left, be it a folder or a link, so it can be called again
    // within one test. The user folder lies inside the protected one and goes with it.
    void makeProtectedFolder() {
        fs::remove_all(protected_);
        fs::remove_all(elsewhere_);
        ASSERT_TRUE(fs::create_directory(protected_));
        changeOwner(protected_, 0, kGroup);
        // Root and the group have full access and others none. The set-group-ID bit gives whatever
        // is made inside the group 4242, and new folders inherit the bit itself.
        ASSERT_EQ(::chmod(protected_.c_str(), 02770), 0);
    }

    bool prepare(std::string& problem) { return prepareDataFolder(user_, boundary_, &problem); }

    // The order of these members matters: each is initialised from those above it, down to the
    // user folder, which the boundary derives from the protected one.
    TemporaryFolder folder_;
    fs::path protected_ = folder_.path() / "protected";
    fs::path elsewhere_ = folder_.path() / "elsewhere";
    ProtectionBoundary boundary_{"quorvel-test", kGroup, protected_};
    fs::path user_ = boundary_.userFolder();
};

TEST_F(ProtectedFolderTest, TheUserFolderIsMadePrivateOnFirstUse) {
    std::string problem;
    ASSERT_TRUE(prepare(problem)) << problem;
    const auto info = statOf(user_);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    // Without the set-group-ID bit the protected folder hands down.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The second call meets the finished folder and must accept it as it is.
    EXPECT_TRUE(prepare(problem)) << problem;
}

// A user's programs start together the first time: one finds the folder
// another has just made, still with the bit the protected folder hands
// down, and finishes it rather than refusing it.
TEST_F(ProtectedFolderTest, AFolderAnotherFirstStartIsMakingIsFinished) {
    ASSERT_EQ(::mkdir(user_.c_str(), 0700), 0);
    // Confirms the starting point: mkdir asked for 0700 and the parent's bit came on top. Without
    // it the next step would have nothing to finish.
    ASSERT_EQ(statOf(user_).st_mode & 07777, 02700u);
    std::string problem;
    EXPECT_TRUE(prepare(problem)) << problem;
    EXPECT_EQ(statOf(user_).st_mode & 07777, 0700u);

    // Many at once, as many programs' first starts.
    fs::remove_all(user_);
    std::vector<std::thread> starts;
    std::atomic<int> refused{0};
    for (int index = 0; index < 8; ++index) {
        starts.emplace_back([&] {
            // Each thread has its own message string; the shared counter is atomic.
            std::string why;
            if (!prepareDataFolder(user_, boundary_, &why)) {
                ++refused;
            }
        });
    }
    for (auto& start : starts) {
        start.join();
    }
    // Eight starts race for one folder: one can make it, and the others must cope with finding it
    // at any stage.
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(statOf(user_).st_mode & 07777, 0700u);
}

TEST_F(ProtectedFolderTest, AFolderInTheWrongHandsIsRefused) {
    struct Case {
        std::string name;
        std::function<void()> breakIt;
        // Only a part of the message that names this case's cause, so that a refusal for some
        // other reason does not count.
        std::string problem;
    };
    std::string problem;
    // Cases about the user folder first have it made properly and then spoil one property. The
    // assertion leaves just the lambda, but its failure still marks the test.
    const auto prepared = [&] { ASSERT_TRUE(prepare(problem)) << problem; };
    const std::vector<Case> cases = {
        {"no protected folder", [&] { fs::remove_all(protected_); },
         "the protected folder " + protected_.string() +
             " is missing; install Quorvel again as root to make it"},
        {"protected folder is a link",
         [&] {
             // The real folder keeps its owner, group and mode under another name, so the link in
             // its place is all there is to object to.
             fs::rename(protected_, elsewhere_);
             fs::create_directory_symlink(elsewhere_, protected_);
         },
         "the protected folder " + protected_.string() + " is not a folder"},
        {"protected folder of a user", [&] { changeOwner(protected_, 65534, kGroup); },
         "(it is owned by 65534:4242, mode 2770)"},
        {"protected folder of another group", [&] { changeOwner(protected_, 0, kGroup + 1); },
         "must belong to root and the group quorvel-test and be closed to others"},
        {"protected folder open to others", [&] { ::chmod(protected_.c_str(), 02775); }, "mode 2775"},
        {"user folder of another user",
         [&] {
             prepared();
             changeOwner(user_, 65534, kGroup);
         },
         user_.string() + " belongs to the user with id 65534, not to this user"},
        {"user folder open to the group",
         [&] {
             prepared();
             ::chmod(user_.c_str(), 0750);
         },
         user_.string() + " has mode 0750, not 0700"},
        {"user folder is a link",
         [&] {
             // The target is a private folder of the same user, so the refusal can only come from
             // the link.
             fs::create_directory(elsewhere_);
             ::chmod(elsewhere_.c_str(), 0700);
             fs::create_directory_symlink(elsewhere_, user_);
         },
         user_.string() + " is not a folder"},
        {"user folder is a file", [&] { std::ofstream(user_) << "x"; }, user_.string() + " is not a folder"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Each case starts from a fresh protected folder, since the one before left it broken.
        ASSERT_NO_FATAL_FAILURE(makeProtectedFolder());
        entry.breakIt();
        // Preparing the folder writes to the same string, so it is emptied before the call that
        // must fail. An old message could otherwise be taken for the new one.
        problem.clear();
        EXPECT_FALSE(prepare(problem));
        EXPECT_TRUE(contains(problem, entry.problem)) << problem;
    }
}

// The keychain checks its folder and files before it opens them.
TEST(DataFolderTests, TheKeychainUsesNothingInTheWrongHands) {
    TemporaryFolder folder;
    const auto data = folder.path() / "Quorvel";
    const auto database = data / EmbeddedKeychainBackend::kDatabaseFileName;
    const auto key = data / EmbeddedKeychainBackend::kKeyFileName;
    FixedClock clock(Date(std::chrono::sys_days(std::chrono::year(2024) / 5 / 6)));
    KeychainQuery query;
    query.service = "test.service";
    query.account = "key";
    query.useDataProtectionKeychain = true;
    // Each call makes a new backend on the same folder, so the checks run again on whatever is
    // there by then.
    const auto open = [&] { return Keychain(std::make_shared<EmbeddedKeychainBackend>(data), clock); };
    {
        // This first keychain makes the database and key file and is gone before the cases move
        // them about.
        auto keychain = open();
        ASSERT_EQ(keychain.add(query, bytes("secret")), errSecSuccess);
    }
    const auto planted = folder.path() / "planted";
    // A true copy of the database: a link to it leads to content that would open, so a refusal
    // must be about the link.
    fs::copy_file(database, planted);

    struct Case {
        std::string name;
        std::function<void()> breakIt;
        // Here the same files serve all cases, so each one has to undo its damage. In
        // ProtectedFolderTest the folder is built anew instead.
        std::function<void()> mend;
        bool needsRoot;
    };
    const std::vector<Case> cases = {
        {"database is a link",
         [&] {
             fs::rename(database, data / "real.db");
             fs::create_symlink(planted, database);
         },
         [&] {
             fs::remove(database);
             fs::rename(data / "real.db", database);
         },
         false},
        {"key file is a link",
         [&] {
             fs::rename(key, data / "real.key");
             fs::create_symlink(data / "real.key", key);
         },
         [&] {
             fs::remove(key);
             fs::rename(data / "real.key", key);
         },
         false},
        {"folder of another user", [&] { changeOwner(data, 65534, 65534); }, [&] { changeOwner(data, 0, 0); },
         true},
        {"database of another user", [&] { changeOwner(database, 65534, 65534); },
         [&] { changeOwner(database, 0, 0); }, true},
        {"key file of another user", [&] { changeOwner(key, 65534, 65534); }, [&] { changeOwner(key, 0, 0); },
         true},
    };
    for (const Case& entry : cases) {
        // Cases that change an owner need root; the two about links still run for a plain user.
        if (entry.needsRoot && ::geteuid() != 0) {
            continue;
        }
        SCOPED_TRACE(entry.name);
        entry.breakIt();
        ::testing::internal::CaptureStderr();
        auto keychain = open();
        KeychainItem item;
        // An I/O error and not a missing item: a caller told that nothing is stored might go on
        // and store something new.
        EXPECT_EQ(keychain.copyMatching(query, item), errSecIO);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(log, "cannot be used")) << log;
        entry.mend();
        // Shows that the case was mended and that the refused attempt left the stored item intact.
        // The next case relies on both.
        EXPECT_EQ(open().copyMatching(query, item), errSecSuccess);
    }
}

// Every descriptor of the keychain's files closes on exec, so no program a
// process starts inherits one, whichever way it is started.
TEST(DataFolderTests, NoDescriptorOfTheKeychainOutlivesAnExec) {
    TemporaryFolder folder;
    const auto data = folder.path() / "Quorvel";
    FixedClock clock(Date(std::chrono::sys_days(std::chrono::year(2024) / 5 / 6)));
    // The keychain stays alive through the loop below, so the descriptors it keeps are there to be
    // looked at.
    Keychain keychain(std::make_shared<EmbeddedKeychainBackend>(data), clock);
    KeychainQuery query;
    query.service = "test.service";
    query.account = "key";
    query.useDataProtectionKeychain = true;
    ASSERT_EQ(keychain.add(query, bytes("secret")), errSecSuccess);

    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = fs::read_symlink(entry.path(), error);
        // Keeps only descriptors that lead into the data folder. The listing also holds the
        // standard streams and the one the directory iterator uses itself.
        if (error || !target.string().starts_with(data.string())) {
            continue;
        }
        ++found;
        std::istringstream info(textOf(fs::path("/proc/self/fdinfo") / entry.path().filename()));
        std::string field;
        unsigned long flags = 0;
        while (info >> field) {
            // The kernel prints the open flags in octal, for example "flags: 02100002". Read that
            // way, the bit for O_CLOEXEC (02000000 on common Linux systems) can be tested.
            if (field == "flags:") {
                info >> std::oct >> flags;
                break;
            }
        }
        EXPECT_NE(flags & O_CLOEXEC, 0u) << target;
    }
    // Without this the test would also pass if the loop had matched no descriptor at all.
    EXPECT_GT(found, 0);
}

// Stands in for a set-group-ID process: root takes another effective group
// for the test's duration.
class EffectiveGroup {
public:
    // setegid by root moves the effective group and leaves the real one alone, which is the state
    // of a set-group-ID program. On Linux new files then take the effective group.
    explicit EffectiveGroup(gid_t group) : saved_(::getegid()) { EXPECT_EQ(::setegid(group), 0); }
    // Root may switch back at any time. Left in place, the group would carry over into the tests
    // that follow.
    ~EffectiveGroup() { EXPECT_EQ(::setegid(saved_), 0); }
    EffectiveGroup(const EffectiveGroup&) = delete;
    EffectiveGroup& operator=(const EffectiveGroup&) = delete;

private:
    gid_t saved_;
};

TEST(UserGroupTests, WhatASetGroupIDProcessMakesGetsTheUsersOwnGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to take another effective group";
    }
    constexpr gid_t kBoundaryGroup = 4242;
    TemporaryFolder folder;
    const auto plain = folder.path() / "plain";
    const auto nested = folder.path() / "made" / "nested";
    const auto file = nested / "file";
    const auto lock = folder.path() / "lock";
    {
        EffectiveGroup boundary(kBoundaryGroup);
        // The control: a plain open gets no correction, and the check below finds group 4242 on
        // this file. It shows that the group was really in effect while the others were made.
        const files::Descriptor control(::open(plain.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(control.isOpen());
        // The call returns an error code, so false means success. Two levels are made, and the
        // group of the upper one is checked as well.
        ASSERT_FALSE(files::createDirectories(nested, 0700));
        std::error_code error;
        const files::Descriptor made(files::createExclusive(file, 0600, error));
        ASSERT_TRUE(made.isOpen()) << error.message();
        const auto held = FileLock::acquire(lock, FileLock::Mode::exclusive, error);
        ASSERT_TRUE(held.isHeld()) << error.message();
    }
    EXPECT_EQ(statOf(plain).st_gid, kBoundaryGroup);
    for (const auto& path : {nested.parent_path(), nested, file, lock}) {
        EXPECT_EQ(statOf(path).st_gid, ::getgid()) << path;
    }
}

// An install by a plain user cannot draw the boundary: it makes no group and
// no folder, sets nothing set-group-ID, and says the programs run in
// development mode. As root the install step runs as an unprivileged user.
TEST(BoundaryInstallTests, AnInstallWithoutRootDrawsNoBoundaryAndSaysSo) {
    TemporaryFolder folder;
    const auto protectedFolder = folder.path() / "protected";
    // The process id keeps the name apart from groups of other runs, so finding no such group
    // afterwards says something about this install.
    const std::string group = "quorvel-plain-" + std::to_string(::getpid());
    // The checkout may lie where the other user cannot go (a 0700 home): it
    // gets a copy of the script in a folder it can read.
    std::string pattern = "/tmp/quorvel-install-script.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path scriptFolder = pattern;
    // Removes the script folder on every way out, including failed assertions and the skip further
    // down. The other user works from this copy, so it has to stay until the install has ended.
    const struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{scriptFolder};
    ::chmod(scriptFolder.c_str(), 0755);
    const auto script = scriptFolder / "InstallProtectionBoundary.cmake";
    fs::copy_file(QUORVEL_INSTALL_BOUNDARY_SCRIPT, script);
    ::chmod(script.c_str(), 0644);
    ProcessLaunch launch{.executable = fs::canonical(testing::requireTool("cmake")),
                         .arguments = {"-DQUORVEL_BOUNDARY_GROUP=" + group,
                                       "-DQUORVEL_PROTECTED_FOLDER=" + protectedFolder.string(),
                                       "-DQUORVEL_SOCKET_FOLDER=" + (folder.path() / "sockets").string(),
                                       "-DQUORVEL_BOUNDARY_EXECUTABLES=libexec/quorvel/quorvel-headless",
                                       "-DCMAKE_INSTALL_PREFIX=" + (folder.path() / "prefix").string(), "-P",
                                       script.string()},
                         .environment = std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"},
                         .workingDirectory = fs::path("/")};
    if (::geteuid() == 0) {
        const auto setpriv = findExecutable("setpriv");
        if (!setpriv) {
            GTEST_SKIP() << "needs setpriv to install as a plain user";
        }
        // The command becomes an argument of setpriv: "cmake -D..." turns into "setpriv
        // --reuid=65534 ... -- cmake -D...". The old executable must be put into the list before
        // the next statement overwrites it. Clearing the groups and capabilities leaves the
        // install step nothing of root's.
        launch.arguments.insert(launch.arguments.begin(),
                                {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all", "--",
                                 launch.executable.string()});
        launch.executable = *setpriv;
    }
    std::error_code error;
    const auto installed = runProcess(launch, {.timeout = std::chrono::minutes(1)}, error);
    ASSERT_TRUE(installed) << error.message();
    // Doing without the boundary is no error: the install succeeds and says what is missing.
    EXPECT_TRUE(installed->termination.succeeded()) << installed->standardError;
    EXPECT_TRUE(
        contains(installed->standardOutput, "Installed without root, so there is no protection boundary"))
        << installed->standardOutput;
    EXPECT_TRUE(contains(installed->standardOutput, "The programs run in development mode"))
        << installed->standardOutput;
    EXPECT_EQ(::getgrnam(group.c_str()), nullptr);
    // The folders were named on the command line, in a place this test made, so one that exists
    // now would come from the install.
    EXPECT_FALSE(fs::exists(protectedFolder));
    EXPECT_FALSE(fs::exists(folder.path() / "sockets"));
}

// ---------------------------------------------------------------------------
// The boundary end to end: the build installed as root into a temporary
// prefix with a temporary group and protected folder; a set-group-ID program
// of that install run by an unprivileged user; and that user's plain
// programs trying to get at what it keeps.

constexpr uid_t kUser = quorvel::testing::plainUser;
constexpr gid_t kUserGroup = quorvel::testing::plainUserGroup;
// The names under which the probe stores and reads the secret. Later runs must use the same pair
// to find the item again.
constexpr const char* kService = "app.quorvel.boundary-test";
constexpr const char* kAccount = "canary";

// Two digits for each byte, the upper half first, so leading zeros stay: 0x0a gives "0a".
std::string hex(const std::vector<std::uint8_t>& data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : data) {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

// "key value" lines a program printed, up to its line "ready".
std::map<std::string, std::string> readReport(int fd, std::chrono::seconds timeout) {
    std::map<std::string, std::string> report;
    std::string pending;
    // A steady clock, so that setting the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!report.contains("ready") && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        // A wait of at most a second that brings nothing leads back to the loop condition, so the
        // deadline is noticed soon even if the program stays silent.
        if (::poll(&entry, 1, 1000) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // End of file or an error ends the reading early. The caller gets what has arrived so far
        // and must look for "ready" itself.
        if (count <= 0) {
            break;
        }
        // One read may end in the middle of a line; the rest stays in pending until its line end
        // comes.
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const auto space = line.find(' ');
            // Split at the first space only, so a value may hold spaces: "child 4711" gives "4711"
            // under "child". A line without a space, such as "ready", becomes a key with an empty
            // value. A repeated key keeps the last value.
            report[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
    }
    return report;
}

// The four group ids (real, effective, saved, file system) and the
// supplementary groups of a running process.
std::pair<std::vector<gid_t>, std::vector<gid_t>> groupsOf(pid_t pid) {
    // If the process is gone the text is empty and both lists come back empty, which the caller's
    // comparison with four ids then catches.
    std::istringstream status(textOf(fs::path("/proc") / std::to_string(pid) / "status"));
    std::vector<gid_t> ids;
    std::vector<gid_t> groups;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        gid_t value = 0;
        if (name == "Gid:") {
            // The line reads like "Gid: 1000 1000 1000 1000"; reading stops by itself at the end
            // of the line.
            while (fields >> value) {
                ids.push_back(value);
            }
        } else if (name == "Groups:") {
            while (fields >> value) {
                groups.push_back(value);
            }
        }
    }
    return {ids, groups};
}

std::string coreLimitOf(pid_t pid) {
    std::istringstream limits(textOf(fs::path("/proc") / std::to_string(pid) / "limits"));
    std::string line;
    while (std::getline(limits, line)) {
        if (line.starts_with("Max core file size")) {
            // The limit's name has spaces of its own, so it is cut off by length. From "Max core
            // file size  0  unlimited  bytes" the result is "0 unlimited".
            std::istringstream fields(line.substr(std::string_view("Max core file size").size()));
            std::string soft;
            std::string hard;
            fields >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return "";
}

// The probe is the installed set-group-ID program and the intruder a plain program; run starts
// both as the same unprivileged user. SetUp builds the user's root first and installs into it, and
// TearDown goes the other way.
class InstalledBoundary : public ::testing::Test {
protected:
    struct Outcome {
        // Stays -1 unless the program ended by exiting, so a start that failed or a death by
        // signal matches none of the statuses the tests expect.
        int status = -1;
        std::string output;
        std::string errors;
    };

    void SetUp() override {
        // Outside the test's own home, which only root may enter: the
        // plain user must reach the install.
        if (const auto why = quorvel::testing::preparePlainUserRun(
                plainRoot_, "quorvel-boundary", {"setpriv", "groupadd", "groupdel", "getent", "sleep"})) {
            GTEST_SKIP() << *why;
        }
        root_ = plainRoot_->path();
        ASSERT_FALSE(root_.empty());
        home_ = plainRoot_->home();
        tools_ = root_ / "tools";
        ASSERT_TRUE(fs::create_directory(tools_));
        ::chmod(tools_.c_str(), 0755);
        intruder_ = tools_ / "quorvel-boundary-intruder";
        marker_ = tools_ / "libquorvel-boundary-marker.so";
        // Copied into a folder with mode 0755 that the plain user can enter, since the build
        // folder may be closed to that user.
        fs::copy_file(QUORVEL_BOUNDARY_INTRUDER, intruder_);
        fs::copy_file(QUORVEL_BOUNDARY_MARKER, marker_);

        install_.emplace(root_);
        ASSERT_NO_FATAL_FAILURE(install_->install());
        const auto groupID = install_->groupID();
        ASSERT_TRUE(groupID) << install_->group();
        groupID_ = *groupID;
        probe_ = fs::canonical(install_->prefix() / "libexec/quorvel/quorvel-boundary-probe");
        // Only the name is worked out here. The folder itself is made when the probe first needs
        // it.
        userFolder_ = install_->protectedFolder() / std::to_string(kUser);
    }

    void TearDown() override {
        // The install was put into the plain user's root, so it has to be undone while that still
        // exists.
        install_.reset();
        plainRoot_.reset();
    }

    // A program started as the unprivileged user, from a home of its own.
    ProcessLaunch asUser(const fs::path& program, const std::vector<std::string>& arguments) const {
        return plainRoot_->asUser(program, arguments);
    }

    Outcome run(const ProcessLaunch& launch) const {
        std::error_code error;
        // The limit keeps a hanging program from holding up the whole run; a timeout is recorded
        // as a failure in its own right.
        const auto result = runProcess(launch, {.timeout = std::chrono::seconds(60)}, error);
        EXPECT_TRUE(result) << error.message();
        if (!result) {
            return {};
        }
        EXPECT_FALSE(result->timedOut);
        return {result->termination.reason == ProcessTermination::Reason::exit ? result->termination.status
                                                                               : -1,
                result->standardOutput, result->standardError};
    }

    Outcome intrude(const std::vector<std::string>& arguments) const {
        return run(asUser(intruder_, arguments));
    }

    void expectRefused(const std::vector<std::string>& arguments) const {
        const auto outcome = intrude(arguments);
        // Only status 10 counts as a refusal. An intruder that did not start or broke down gives
        // another status and fails the check, so it cannot pass for a closed door.
        EXPECT_EQ(outcome.status, 10) << joined(arguments) << ": " << outcome.output << outcome.errors;
    }

    void expectAllowed(const std::vector<std::string>& arguments) const {
        const auto outcome = intrude(arguments);
        EXPECT_EQ(outcome.status, 0) << joined(arguments) << ": " << outcome.output << outcome.errors;
    }

    static std::string joined(const std::vector<std::string>& arguments) {
        std::string text;
        for (const auto& argument : arguments) {
            text += (text.empty() ? "" : " ") + argument;
        }
        return text;
    }

    fs::path root_;
    fs::path home_;
    fs::path tools_;
    fs::path intruder_;
    fs::path marker_;
    fs::path probe_;
    fs::path userFolder_;
    gid_t groupID_ = 0;
    // Optional because both can be made only in SetUp, after the check for root and tools. A
    // skipped test leaves them empty, and TearDown may still reset them.
    std::optional<quorvel::testing::PlainUserRoot> plainRoot_;
    std::optional<quorvel::testing::TemporaryInstall> install_;
};

TEST_F(InstalledBoundary, TheInstallDrawsTheBoundaryWithItsOwnGroupAndFolder) {
    const auto probe = statOf(probe_);
    EXPECT_EQ(probe.st_uid, 0u);
    EXPECT_EQ(probe.st_gid, groupID_);
    // 02755 is an ordinary program mode plus the set-group-ID bit: any user may run it, and it
    // then runs with the boundary's group.
    EXPECT_EQ(probe.st_mode & 07777, 02755u);
    // Programs without the boundary are installed as they are.
    const auto other = statOf(install_->prefix() / "libexec/quorvel/quorvel-identity-probe");
    EXPECT_EQ(other.st_gid, 0u);
    EXPECT_EQ(other.st_mode & 07777, 0755u);

    const auto folder = statOf(install_->protectedFolder());
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_gid, groupID_);
    EXPECT_EQ(folder.st_mode & 07777, 02770u);
    const auto sockets = statOf(install_->socketFolder());
    EXPECT_TRUE(S_ISDIR(sockets.st_mode));
    EXPECT_EQ(sockets.st_uid, 0u);
    EXPECT_EQ(sockets.st_gid, groupID_);
    // Differs from the protected folder in the last digit: 1 lets others pass through to a name
    // they know, but not list or change the folder.
    EXPECT_EQ(sockets.st_mode & 07777, 02771u);

    // No one is added to the group.
    const ::group* entry = ::getgrgid(groupID_);
    ASSERT_NE(entry, nullptr);
    // The member list ends with a null pointer, so null in the first place means it is empty.
    EXPECT_EQ(entry->gr_mem[0], nullptr);

    EXPECT_EQ(ProtectionBoundarySettings::ofInstall(probe_),
              (ProtectionBoundarySettings{install_->group(), install_->protectedFolder(),
                                          install_->socketFolder()}));
    const auto service = boundaryServiceOfInstall(probe_);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->socketFolder, install_->socketFolder());
    EXPECT_EQ(service->groupID, groupID_);
    // Nothing to find for a program outside an install.
    EXPECT_FALSE(boundaryServiceOfInstall(tools_ / "quorvel-boundary-intruder"));
    EXPECT_TRUE(contains(install_->output(), "Protected folder (root:" + install_->group() + " 2770)"))
        << install_->output();
}

// A program behind the boundary reads a path another program named with
// the user's own rights: a file only the group reaches is refused, named
// straight, through a link of the user's or with ".." on the way, and the
// socket folder is refused as well; the user's own files are read. The same
// program reading with its own rights reaches the protected file, which is
// what it would lend.
TEST_F(InstalledBoundary, APathNamedFromOutsideIsReadWithTheUsersOwnRights) {
    const auto hidden = userFolder_ / "Quorvel/CLI/vault_metadata_snapshot.json";
    fs::create_directories(hidden.parent_path());
    std::ofstream(hidden) << "names";
    for (const auto& path : {userFolder_, userFolder_ / "Quorvel", hidden.parent_path(), hidden}) {
        // File and folders belong to the user, so their own modes would let the user in. What
        // stands in the way is the protected folder above them, open to root and the group alone.
        ASSERT_EQ(::chown(path.c_str(), kUser, kUserGroup), 0);
    }
    ::chmod(userFolder_.c_str(), 0700);
    const auto own = home_ / "own.json";
    std::ofstream(own) << "mine";
    ASSERT_EQ(::chown(own.c_str(), kUser, kUserGroup), 0);
    const auto link = home_ / "link.json";
    // The user makes the link with a plain ln, which needs no access to the target.
    ASSERT_EQ(run(asUser("/bin/ln", {"-s", hidden.string(), link.string()})).status, 0);
    // Goes through the socket folder, which others may pass, and climbs from there to the
    // protected folder.
    const auto roundabout = install_->socketFolder() / ".." / install_->protectedFolder().filename() /
                            std::to_string(kUser) / "Quorvel/CLI/vault_metadata_snapshot.json";

    // The control: with its own rights the probe does read the file, so the refusals below come
    // from the way of reading and not from a file out of reach.
    EXPECT_EQ(run(asUser(probe_, {"read-file", hidden.string()})).output, "read names\n")
        << "the group does not reach the file, so the test shows nothing";
    const struct {
        fs::path path;
        std::string said;
    } cases[] = {
        {hidden, "refused 13\n"},
        {link, "refused 13\n"},
        {roundabout, "refused 13\n"},
        {install_->socketFolder() / ("Quorvel.Bridge." + std::to_string(kUser) + ".sock"), "refused 13\n"},
        {own, "read mine\n"},
    };
    for (const auto& each : cases) {
        // The user's own file is among the cases, so a program that refused every path would fail
        // too.
        const auto outcome = run(asUser(probe_, {"read-outside", each.path.string()}));
        EXPECT_EQ(outcome.output, each.said) << each.path << ": " << outcome.errors;
    }
}

TEST_F(InstalledBoundary, TheVaultOfARunningProgramIsOutOfReachOfItsUsersOtherPrograms) {
    // 16 random bytes give 32 hex digits, so finding this text somewhere cannot be chance.
    const std::string canary = "canary-" + hex(crypto::randomBytes(16));
    auto launch = asUser(probe_, {"serve", kService, kAccount});
    // The open pipe keeps the probe running while the intruder tries its hand; closing it further
    // down lets the probe end.
    launch.standardInput = StandardStream::pipe;
    launch.standardOutput = StandardStream::pipe;
    std::error_code error;
    const auto serving = Process::launch(launch, error);
    ASSERT_TRUE(serving) << error.message();
    // The secret goes in through the pipe. As an argument it would stand in the command line,
    // which other programs can read.
    ASSERT_FALSE(serving->writeToStandardInput(canary + "\n"));
    auto report = readReport(serving->standardOutput(), std::chrono::seconds(60));
    ASSERT_TRUE(report.contains("ready")) << "the program did not get ready";
    const pid_t pid = serving->processIdentifier();
    const pid_t child = std::stoi(report["child"]);
    EXPECT_EQ(report["folder"], userFolder_.string());
    EXPECT_EQ(report["stored"], "0");
    EXPECT_EQ(report["readBack"], "same");

    const auto folder = statOf(userFolder_);
    EXPECT_EQ(folder.st_uid, kUser);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    const auto database = userFolder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    const auto key = userFolder_ / EmbeddedKeychainBackend::kKeyFileName;
    // Both files must be there first: an attempt on a missing file would fail for the wrong
    // reason.
    ASSERT_TRUE(fs::exists(database));
    ASSERT_TRUE(fs::exists(key));

    // A plain program of the same user can neither list, open, rename nor
    // remove the protected folder or anything in it.
    const std::string protectedFolder = install_->protectedFolder().string();
    // The targets in the home folder are places the user may write, so a refused rename is due to
    // the source.
    for (const std::vector<std::string>& attempt : std::vector<std::vector<std::string>>{
             {"list", protectedFolder},
             {"list", userFolder_.string()},
             {"open", database.string()},
             {"open", key.string()},
             {"write", database.string()},
             {"write", key.string()},
             {"rename", userFolder_.string(), (home_ / "moved").string()},
             {"rename", database.string(), (home_ / "moved.db").string()},
             {"rename", key.string(), (userFolder_ / "moved.key").string()},
             {"rename", protectedFolder, (home_ / "moved").string()},
             {"remove", database.string()},
             {"remove", key.string()},
             {"remove", userFolder_.string()},
         }) {
        expectRefused(attempt);
    }
    EXPECT_TRUE(fs::exists(database));
    EXPECT_TRUE(fs::exists(key));
    // Nor does the secret show in anything the user can read.
    const auto scan = intrude({"scan", root_.string(), canary});
    EXPECT_EQ(scan.status, 0) << scan.output;
    // This read is done as root and does reach the database, so it shows that the secret is not
    // stored there in plain form.
    EXPECT_FALSE(contains(textOf(database), canary));

    // The running program is closed to the user's programs...
    const auto proc = fs::path("/proc") / std::to_string(pid);
    for (const std::vector<std::string>& attempt : std::vector<std::vector<std::string>>{
             {"ptrace", std::to_string(pid)},
             {"open", (proc / "mem").string()},
             {"open", (proc / "environ").string()},
             {"list", (proc / "fd").string()},
             {"readlink", (proc / "exe").string()},
         }) {
        expectRefused(attempt);
    }
    // ...while the program it started is one of theirs like any other.
    const auto childProc = fs::path("/proc") / std::to_string(child);
    // The same two attempts were refused for the probe. That they succeed on its child shows that
    // the intruder itself works and that the target makes the difference.
    expectAllowed({"open", (childProc / "environ").string()});
    expectAllowed({"readlink", (childProc / "exe").string()});
    // The program reads its user's programs as their own group would.
    EXPECT_EQ(report["childExecutable"], fs::canonical(*findExecutable("sleep")).string());
    EXPECT_EQ(report["childIdentity"], "sleep");
    const auto [ids, groups] = groupsOf(child);
    // All four ids must be the user's. A saved group left over from the boundary would let the
    // child switch back to it.
    EXPECT_EQ(ids, std::vector<gid_t>(4, kUserGroup));
    EXPECT_EQ(std::count(groups.begin(), groups.end(), groupID_), 0);
    for (const auto& entry : fs::directory_iterator(childProc / "fd")) {
        std::error_code ignored;
        // A link that cannot be read gives an empty path and passes; the child may close a
        // descriptor while the loop runs.
        EXPECT_FALSE(fs::read_symlink(entry.path(), ignored).string().starts_with(protectedFolder))
            << entry.path();
    }
    // Soft and hard limit are both 0, so a crash writes no core file with the secret in it, and
    // without privilege the limit cannot be raised again.
    EXPECT_EQ(coreLimitOf(pid), "0 0");

    // What it made outside the protected folder has the user's own group.
    const auto outside = home_ / "made-by-probe";
    EXPECT_EQ(report["outside"], outside.string());
    // The home folder would have received files of the boundary's group if the probe had left the
    // group to the system.
    for (const auto& path : {outside, outside / "file", outside / "lock"}) {
        const auto info = statOf(path);
        EXPECT_EQ(info.st_uid, kUser) << path;
        EXPECT_EQ(info.st_gid, kUserGroup) << path;
    }

    // LD_PRELOAD reaches a plain program, and not the set-group-ID one.
    const auto plainMarker = home_ / "marker-plain";
    const auto probeMarker = home_ / "marker-probe";
    // The control for the next step: the marker file appears, so the library loads and does its
    // work in an ordinary program.
    expectAllowed({"preload", marker_.string(), plainMarker.string(), intruder_.string(), "noop"});
    EXPECT_TRUE(fs::exists(plainMarker));
    const auto preloaded = intrude(
        {"preload", marker_.string(), probeMarker.string(), probe_.string(), "read", kService, kAccount});
    EXPECT_EQ(preloaded.status, 0) << preloaded.errors;
    // The probe ran to its end and printed the secret, so the missing marker means that the
    // library was not loaded, not that the program failed to start.
    EXPECT_TRUE(contains(preloaded.output, "data " + canary + "\n")) << preloaded.output;
    EXPECT_FALSE(fs::exists(probeMarker));

    serving->closeStandardInput();
    // The first program must be gone before the next read, so that the item comes from what was
    // kept on disk.
    const auto ended = serving->waitUntilExit(std::chrono::seconds(30));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->succeeded());

    // A second run finds the item.
    const auto again = run(asUser(probe_, {"read", kService, kAccount}));
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_TRUE(contains(again.output, "data " + canary + "\n")) << again.output;

    // A copy the user makes runs without the group, in development mode,
    // and finds nothing.
    const auto copy = home_ / "quorvel-boundary-probe";
    expectAllowed({"copy", probe_.string(), copy.string()});
    // A copy made by the user does not carry the set-group-ID bit, and without it the program has
    // no claim to the group.
    EXPECT_EQ(statOf(copy).st_mode & S_ISGID, 0u);
    const auto copied = run(asUser(copy, {"read", kService, kAccount}));
    // Status 3 is the probe's answer when it can use its folder but holds no such item. Here the
    // folder is the one in the user's home.
    EXPECT_EQ(copied.status, 3) << copied.output << copied.errors;
    EXPECT_TRUE(contains(copied.output, "folder " + (home_ / ".local/share/Quorvel").string() + "\n"))
        << copied.output;
    EXPECT_TRUE(contains(copied.errors, "Development mode")) << copied.errors;

    // A link to it runs the installed program itself, which takes its group
    // and folder from its own install: a manifest the user plants beside the
    // link changes nothing.
    const auto link = home_ / "bin" / "quorvel-boundary-probe";
    const auto planted = home_ / "share/quorvel/code-identity.json";
    fs::create_directories(link.parent_path());
    fs::create_directories(planted.parent_path());
    // Names the link as a listed program and points to a vault in the home folder, so the checks
    // below would see another folder if this manifest were used.
    std::ofstream(planted) << json::Json{{"teamIdentifier", "Q7RV4TEAM2"},
                                         {"executables",
                                          json::Json::array({{{"path", link.string()},
                                                              {"sha256", std::string(64, '0')},
                                                              {"identifier", "app.quorvel"}}})},
                                         {"boundaryGroup", "nogroup"},
                                         {"protectedFolder", (home_ / "vault").string()}}
                                  .dump();
    fs::create_symlink(probe_, link);
    for (const auto& path :
         {link.parent_path(), planted.parent_path().parent_path(), planted.parent_path(), planted, link}) {
        // Everything planted is given to the user, the link itself included, as though the user
        // had made it.
        changeOwner(path, kUser, kUserGroup);
    }
    const auto linked = run(asUser(link, {"read", kService, kAccount}));
    EXPECT_EQ(linked.status, 0) << linked.errors;
    // The folder is the one recorded by the install, so the settings follow the program the link
    // leads to.
    EXPECT_TRUE(contains(linked.output, "folder " + userFolder_.string() + "\n")) << linked.output;
    EXPECT_TRUE(contains(linked.output, "data " + canary + "\n")) << linked.output;
}

TEST_F(InstalledBoundary, AUserFolderInTheWrongHandsIsNeverUsed) {
    struct Case {
        std::string name;
        std::function<void()> breakIt;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"open to the group", [&] { ::chmod(userFolder_.c_str(), 0770); }, "has mode 0770, not 0700"},
        {"another user's", [&] { changeOwner(userFolder_, kUser - 1, kUserGroup); },
         "belongs to the user with id " + std::to_string(kUser - 1)},
        {"planted by root before first use",
         [&] {
             // Made again by root with the correct mode 0700, so only the owner, id 0, is wrong.
             fs::remove_all(userFolder_);
             fs::create_directory(userFolder_);
             ::chmod(userFolder_.c_str(), 0700);
         },
         "belongs to the user with id 0"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto first = run(asUser(probe_, {"read", kService, kAccount}));
        // The first run makes the user folder properly and finds no item, hence 3. Each case then
        // spoils a folder the program had accepted.
        ASSERT_EQ(first.status, 3) << first.output << first.errors;
        ASSERT_TRUE(fs::is_directory(userFolder_));
        entry.breakIt();
        const auto refused = run(asUser(probe_, {"read", kService, kAccount}));
        // Status 1 and not 3: a folder in the wrong hands is reported as a failure and never as an
        // empty keychain.
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(contains(refused.errors, "The keychain folder cannot be used: ")) << refused.errors;
        EXPECT_TRUE(contains(refused.errors, entry.problem)) << refused.errors;
        // Takes the spoiled folder away, so that the first run of the next case can make its own.
        fs::remove_all(userFolder_);
    }
}

} // namespace
} // namespace quorvel::platform
