/*
 * Checks how the host decides which files belong to its install, and so which tool it may run.
 * FakeInstall lays out a host, a tool and a manifest recording both; its tests then alter a file
 * or the record and ask again for the host's team or the resolved tool. Because the manifest
 * describes the files as they were when it was written, a test calls writeManifest after a change
 * that should be accepted and leaves it out after one that should not. The remaining tests need no
 * install: they cover digests, account lines and candidate paths.
 */
#include "QuorvelNativeHostCore/CLIClient.hpp"
#include "QuorvelNativeHostCore/CodeIdentity.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Writes the high half of each byte first, in lower case: 0xba becomes "ba", and the 32 bytes of a
// SHA-256 become 64 characters.
std::string hexOf(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Hashes through a descriptor, which is what sha256OfFile takes; a file that cannot be hashed
// gives a value-initialised digest, not an exception.
Sha256Digest digestOf(const fs::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return sha256OfFile(file.get()).value_or(Sha256Digest{});
}

// An install laid out as `cmake --install` lays one out, with the stand-in
// tool as its command-line tool and the host, and its record of both.
class FakeInstall : public ::testing::Test {
protected:
    // The manifest comes after the last change to either binary, since it takes their digests as
    // they stand. copy_file throws when its target exists, so a second call needs the old tree
    // removed first.
    void SetUp() override {
        // Made canonical so that paths built from it compare equal to resolved ones even when HOME
        // itself passes through a link.
        root_ = fs::canonical(fs::path(std::getenv("HOME"))) / "install";
        prefix_ = root_ / "prefix";
        home_ = root_ / "home";
        for (const auto* folder : {"libexec/quorvel", "bin", "share/quorvel"}) {
            fs::create_directories(prefix_ / folder);
        }
        fs::create_directories(home_ / ".local/bin");
        host_ = prefix_ / "libexec/quorvel/QuorvelNativeHost";
        tool_ = prefix_ / "bin/quorvel";
        fs::copy_file(QUORVEL_STAND_IN_TOOL, host_);
        fs::copy_file(QUORVEL_STAND_IN_TOOL, tool_);
        // Unlike the tool's bytes, so that a digest tells them apart.
        std::ofstream(host_, std::ios::app) << "host";
        // Tests reach in by position: entry 0 is the host, entry 1 the tool.
        entries_ = {{host_, "QuorvelNativeHost"}, {tool_, "quorvel"}};
        writeManifest();
        ::setenv("STAND_IN_RECORD", (root_ / "record").c_str(), 1);
        ::setenv("STAND_IN_OUTPUT", (root_ / "answer").c_str(), 1);
        std::ofstream(root_ / "answer") << "[]";
    }
    void TearDown() override {
        ::unsetenv("STAND_IN_RECORD");
        ::unsetenv("STAND_IN_OUTPUT");
    }

    // With `files`, each entry also records its file as the install does;
    // with `digests` false, a digest no file has.
    void writeManifest(const std::string& team = "TESTTEAM01", bool files = false, bool digests = true) {
        Json executables = Json::array();
        for (const auto& [path, identifier] : entries_) {
            Json entry{{"path", path.string()},
                       {"sha256", digests ? hexOf(digestOf(path)) : std::string(64, '0')},
                       {"identifier", identifier}};
            if (files) {
                struct ::stat info {};
                ::stat(path.c_str(), &info);
                // Taken from stat at this moment, so any later change to the file, even to its
                // mode, leaves this entry out of date.
                entry["file"] = fileIdentity(info);
            }
            executables.push_back(std::move(entry));
        }
        const auto manifest = prefix_ / "share/quorvel/code-identity.json";
        // Removed first so that a link left at this path is replaced; opening it for writing would
        // change the file it points to.
        fs::remove(manifest);
        std::ofstream(manifest)
            << Json{{"teamIdentifier", team}, {"executables", executables}, {"boundaryGroup", "x"}}.dump();
        // Sets exactly 0644 whatever the umask, because a record that its group or others may
        // write is not accepted.
        fs::permissions(manifest, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
    }

    // A new object for each call, so nothing held in an earlier one can hide a change to the
    // files.
    HostInstallation installation() const { return HostInstallation(host_); }
    std::optional<fs::path> resolvedTool() const {
        const auto tool = ToolLocation::resolveExecutable(installation(), home_);
        return tool ? std::optional(tool->path) : std::nullopt;
    }
    bool toolRan() const { return fs::exists(root_ / "record"); }

    static bool isRoot() { return ::geteuid() == 0; }

    fs::path root_;
    fs::path prefix_;
    fs::path home_;
    fs::path host_;
    fs::path tool_;
    std::vector<std::pair<fs::path, std::string>> entries_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it is written in, which
// has to be the test itself. The do and while make it a single statement that takes a semicolon.
#define SKIP_UNLESS_ROOT()                                                                                   \
    do {                                                                                                     \
        if (!isRoot()) {                                                                                     \
            GTEST_SKIP() << "needs root: only files root owns carry the install's team";                     \
        }                                                                                                    \
    } while (false)

// The empty file is valid input with a digest of its own, and the million bytes cover content much
// longer than a small read buffer.
TEST(CodeIdentityTests, TheDigestIsSHA256OfTheWholeFile) {
    const struct {
        std::string content;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        const auto path = fs::path(std::getenv("HOME")) / "hashed";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is hashed.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(hexOf(digestOf(path)), c.digest) << c.content.size() << " bytes";
    }
}

// A line has seven fields split by colons, and the home is the sixth. The second row shows that an
// empty shell and a missing newline are fine. The refused rows hold a relative home, no shell
// field, an empty home, one field too few, two lines, and nothing. In the row with a field too
// few, counting to the sixth would take /bin/sh for the home.
TEST(CodeIdentityTests, AnAccountsHomeIsTheHomeFieldOfItsOneDatabaseLine) {
    const struct {
        const char* line;
        std::optional<fs::path> home;
    } cases[] = {
        {"ada:x:1000:1000:Ada Lovelace,,,:/home/ada:/bin/bash\n", fs::path("/home/ada")},
        {"ada:x:1000:1000::/var/lib/ada:", fs::path("/var/lib/ada")},
        {"ada:x:1000:1000:Ada:home/ada:/bin/sh\n", std::nullopt},
        {"ada:x:1000:1000:Ada:/home/ada", std::nullopt},
        {"ada:x:1000:1000:Ada::/bin/sh", std::nullopt},
        {"ada:x:1000:1000:/home/ada:/bin/sh\n", std::nullopt},
        {"ada:x:1000:1000:Ada:/home/ada:/bin/sh\nbob:x:1001:1001:Bob:/home/bob:/bin/sh\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToolLocation::homeOfAccountEntry(c.line), c.home) << c.line;
    }
}

TEST(CodeIdentityTests, TheAccountLookupProgramAgreesWithTheCLibrary) {
    if (::access("/usr/bin/getent", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/getent";
    }
    for (const uid_t user : {::getuid(), uid_t{0}}) {
        struct ::passwd entry {};
        struct ::passwd* found = nullptr;
        // getpwuid_r puts the strings of the entry in this buffer, so it must live as long as
        // pw_dir is read.
        std::string buffer(16 * 1024, '\0');
        ASSERT_EQ(::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found), 0);
        ASSERT_NE(found, nullptr) << user;
        EXPECT_EQ(ToolLocation::homeFromAccountLookup(user), fs::path(found->pw_dir)) << user;
    }
    // No account has this number.
    EXPECT_EQ(ToolLocation::homeFromAccountLookup(uid_t{4000000000U}), std::nullopt);
}

TEST(CodeIdentityTests, ToolCandidatesAreTheInstallsThenTheSystemsThenTheUsers) {
    EXPECT_EQ(ToolLocation::candidatePaths(fs::path("/opt/q"), fs::path("/home/ada")),
              (std::vector<fs::path>{"/opt/q/bin/quorvel", "/usr/local/bin/quorvel",
                                     "/home/ada/.local/bin/quorvel"}));
    // Without a prefix or a home their candidates are left out, and only the system's path
    // remains.
    EXPECT_EQ(ToolLocation::candidatePaths(std::nullopt, std::nullopt),
              (std::vector<fs::path>{"/usr/local/bin/quorvel"}));
    EXPECT_EQ(HostInstallation("/opt/q/libexec/quorvel/QuorvelNativeHost").prefix(), fs::path("/opt/q"));
    EXPECT_EQ(HostInstallation("/opt/q/libexec/quorvel/QuorvelNativeHost").appExecutable(),
              fs::path("/opt/q/bin/quorvel-app"));
    // The prefix is known only from an absolute path ending in libexec/quorvel/QuorvelNativeHost.
    // These break that by another folder, another name under libexec, another file name, and a
    // relative path.
    for (const auto* elsewhere :
         {"/opt/q/bin/QuorvelNativeHost", "/opt/q/libexec/other/QuorvelNativeHost",
          "/opt/q/libexec/quorvel/Renamed", "relative/libexec/quorvel/QuorvelNativeHost"}) {
        EXPECT_EQ(HostInstallation(elsewhere).prefix(), std::nullopt) << elsewhere;
    }
}

// Each step spoils one condition and then puts it right before the next, so a nullopt has a single
// cause. Keep that order when adding a step.
TEST_F(FakeInstall, TheHostsTeamNeedsATrustedRecordOfItsOwnFileAndBytes) {
    SKIP_UNLESS_ROOT();
    EXPECT_EQ(installation().currentTeamIdentifier(), "TESTTEAM01");

    const auto manifest = prefix_ / "share/quorvel/code-identity.json";
    fs::permissions(manifest, fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(installation().currentTeamIdentifier(), std::nullopt) << "a record others may write";
    writeManifest();

    // The record keeps its bytes, owner and mode; only the way to it now goes through a link.
    fs::rename(manifest, root_ / "elsewhere.json");
    fs::create_symlink(root_ / "elsewhere.json", manifest);
    EXPECT_EQ(installation().currentTeamIdentifier(), std::nullopt) << "a record through a link";
    fs::remove(manifest);
    writeManifest();

    fs::permissions(host_, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(installation().currentTeamIdentifier(), std::nullopt) << "a host others may write";
    fs::permissions(host_, fs::perms::others_write, fs::perm_options::remove);

    // Changed bytes count only against the record: once it is written again with the new digest,
    // the same host has its team back.
    std::ofstream(host_, std::ios::app) << "changed";
    EXPECT_EQ(installation().currentTeamIdentifier(), std::nullopt) << "a host whose bytes changed";
    writeManifest();
    EXPECT_EQ(installation().currentTeamIdentifier(), "TESTTEAM01");

    // Path and digest still match here; only the identifier is wrong.
    entries_[0].second = "quorvel";
    writeManifest();
    EXPECT_EQ(installation().currentTeamIdentifier(), std::nullopt) << "the host recorded as another program";
}

TEST_F(FakeInstall, TheToolRunIsTheFirstCandidateRecordedAsTheToolWithItsBytes) {
    SKIP_UNLESS_ROOT();
    EXPECT_EQ(resolvedTool(), tool_);
    // Run from the opened file, with its own name dropped from the arguments.
    const auto runner = CLIClient::processRunnerFor(installation(), home_);
    EXPECT_EQ(runner(CLICommand::autofillMatchesJSON("example.com", std::nullopt, std::nullopt)).text(),
              "[]");
    std::ifstream record(root_ / "record");
    std::string arguments;
    std::getline(record, arguments);
    EXPECT_EQ(arguments, "chrome-autofill\tmatches\t--host\texample.com\t--chrome-native-host\t");

    // A copy of the very same bytes where the install put none is no tool of its.
    const auto copy = home_ / ".local/bin/quorvel";
    fs::copy_file(tool_, copy);
    // With the install's own tool moved away, the copy in the user's folder is left as a
    // candidate, and its path is not in the record.
    fs::rename(tool_, prefix_ / "bin/moved");
    EXPECT_EQ(resolvedTool(), std::nullopt);

    // A link resolves to what the install placed.
    fs::remove(copy);
    entries_[1].first = prefix_ / "bin/moved";
    writeManifest();
    fs::create_symlink(prefix_ / "bin/moved", copy);
    // The result is the link's target, the path that the manifest names, and not the link in the
    // user's folder.
    EXPECT_EQ(resolvedTool(), prefix_ / "bin/moved");

    std::ofstream(prefix_ / "bin/moved", std::ios::app) << "changed";
    EXPECT_EQ(resolvedTool(), std::nullopt) << "bytes other than those recorded";
    // Records the appended bytes, so that the mode is the only thing wrong in the next check.
    writeManifest();
    fs::permissions(prefix_ / "bin/moved", fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(resolvedTool(), std::nullopt) << "a tool others may write";
    fs::permissions(prefix_ / "bin/moved", fs::perms::group_write, fs::perm_options::remove);
    entries_[1].second = "app.quorvel";
    writeManifest();
    EXPECT_EQ(resolvedTool(), std::nullopt) << "another program of the install";
}

// The install's record of a file stands for its bytes (nothing is hashed:
// the record's digest is one no file has) only while the file is the very
// one it recorded, unchanged; any change since, even one that puts the size
// and content time back, has it hashed again.
TEST_F(FakeInstall, TheRecordOfAnUnchangedFileStandsForItsBytes) {
    SKIP_UNLESS_ROOT();
    // Overwrites one byte in place, so the inode and size stay the same, then restores both times.
    // futimens cannot set the status time, which the kernel moves on for the write and for the
    // call itself; that is the trace left to find.
    const auto rewrite = [](const fs::path& path) {
        struct ::stat before {};
        ::stat(path.c_str(), &before);
        const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(file.get(), "#", 1, 0), 1);
        const struct ::timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(file.get(), times), 0);
    };
    // Ends with the mode it began with, but each change of mode moves the status time.
    const auto modeBack = [](const fs::path& path) {
        fs::permissions(path, fs::perms::group_exec, fs::perm_options::remove);
        fs::permissions(path, fs::perms::group_exec, fs::perm_options::add);
    };
    // Where digests is false, hashing can never succeed, so trust can come only from the recorded
    // file identity. The two modeBack rows differ in that flag alone: the changed status time
    // forces a hash, which fails in the first and matches in the second. The last row forces one
    // too, and there the bytes differ.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool digests;
        bool trusted;
    } cases[] = {
        {"as recorded", {}, false, true},
        {"rewritten, with its size and content time put back", rewrite, false, false},
        {"its mode changed and put back", modeBack, false, false},
        {"its mode changed and put back, bytes as recorded", modeBack, true, true},
        {"rewritten, bytes other than recorded", rewrite, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already been set up once, and the previous case altered its files, so
        // every case starts from a new tree.
        fs::remove_all(root_);
        SetUp();
        writeManifest("TESTTEAM01", true, c.digests);
        // The status time has whole ticks of the file system's clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (c.change) {
            c.change(host_);
            c.change(tool_);
        }
        EXPECT_EQ(installation().currentTeamIdentifier().has_value(), c.trusted);
        // The tool is looked up only for a host that has a team; without one there is none to
        // resolve.
        if (c.trusted) {
            EXPECT_EQ(resolvedTool(), tool_);
        }
    }
}

TEST_F(FakeInstall, AHostWithoutATeamOfItsOwnNeverRunsATool) {
    // Not root's, or not this install's: the host has no team either way.
    if (isRoot()) {
        // As root the files would be accepted, so the host's own entry is dropped while the tool's
        // stays. For another user nothing needs changing, since the files are then not root's.
        entries_.erase(entries_.begin());
        writeManifest();
    }
    EXPECT_EQ(installation().currentTeamIdentifier(), std::nullopt);
    const auto runner = CLIClient::processRunnerFor(installation(), home_);
    // Written out instead of EXPECT_THROW because the error's value matters too: it must equal
    // notFound, the same answer as for a missing tool.
    try {
        (void)runner(CLICommand::getChromePasswordJSON(*Uuid::parse("6f1c1a3e-0b7d-4d3b-9f8e-2a4b5c6d7e8f")));
        ADD_FAILURE() << "a tool ran";
    } catch (const CLIClientError& error) {
        EXPECT_EQ(error, CLIClientError::notFound());
    }
    // The exception alone would not show that nothing was started before it was thrown.
    EXPECT_FALSE(toolRan());
}

} // namespace
} // namespace quorvel
