/*
 * Checks a store of typed values kept as one JSON file per suite, by writing through one instance
 * and reading through another. The tests move from a single process to several: values first round
 * trip, then instances see each other's writes, and finally forked children change the same file
 * while the parent reads or waits. Setters are expected to return something false on success.
 * Forked children leave with _exit, so that they do not go on to run the test program's remaining
 * work.
 */
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
protected:
    // Just a path; nothing is created here. The test that writes the file by hand therefore has to
    // make the folder first.
    fs::path folder_ = paths::temporaryDirectory() / "defaults";
};

TEST_F(UserDefaultsTest, TypedValuesRoundTripThroughTheFile) {
    // A leap day five seconds past midnight, 2024-02-29 00:00:05.
    const Date date = Date(std::chrono::sys_days(std::chrono::year(2024) / 2 / 29)) + std::chrono::seconds(5);
    // The ratio 0.25 is exact in binary, so it can be compared for equality. The bytes 254 and 255
    // do not occur in UTF-8, so the blob cannot sit in the JSON as plain text.
    const std::vector<std::pair<std::string, DefaultsValue>> values = {
        {"flag", true},
        {"count", std::int64_t{-42}},
        {"ratio", 0.25},
        {"name", "Quorvel"},
        {"blob", DefaultsData{0, 1, 254, 255}},
        {"when", date},
        {"keys", std::vector<std::string>{"b", "a"}},
        {"nested", DefaultsDictionary{{"inner", DefaultsArray{1, "two", DefaultsDictionary{{"x", false}}}}}},
    };
    UserDefaults writer("suite", folder_);
    for (const auto& [key, value] : values) {
        ASSERT_FALSE(writer.set(key, value)) << key;
    }
    // A second instance reads the values, so they have to come from the file and not from the
    // writer's memory.
    UserDefaults reader("suite", folder_);
    for (const auto& [key, value] : values) {
        EXPECT_EQ(reader.object(key), value) << key;
    }
    EXPECT_EQ(reader.value<bool>("flag"), true);
    EXPECT_EQ(reader.value<std::int64_t>("count"), -42);
    EXPECT_EQ(reader.stringArray("keys"), (std::vector<std::string>{"b", "a"}));

    // A value of another type is not a missing value.
    EXPECT_TRUE(reader.object("count"));
    // The count is -42, which is not zero, yet it must not read as true: a typed read converts
    // nothing here and gives an empty result.
    EXPECT_FALSE(reader.value<bool>("count"));
    EXPECT_FALSE(reader.value<std::string>("blob"));
    EXPECT_FALSE(reader.stringArray("nested"));
    EXPECT_FALSE(reader.object("absent"));
}

TEST_F(UserDefaultsTest, ReadsSeeWhatAnotherInstanceWrote) {
    UserDefaults first("suite", folder_);
    UserDefaults second("suite", folder_);
    ASSERT_FALSE(first.set("a", 1));
    ASSERT_FALSE(second.set("b", 2));
    EXPECT_EQ(first.value<std::int64_t>("b"), 2);
    // The second instance was made before "a" existed, so its write of "b" must start from the
    // file's present content and not from what it knew when it was constructed.
    EXPECT_EQ(second.value<std::int64_t>("a"), 1) << "a write keeps the keys another instance wrote";

    ASSERT_FALSE(second.set("a", 3));
    EXPECT_EQ(first.value<std::int64_t>("a"), 3);
    ASSERT_FALSE(second.removeObject("a"));
    EXPECT_FALSE(first.object("a"));
}

TEST_F(UserDefaultsTest, UnreadableValuesAreDroppedOneByOne) {
    fs::create_directories(folder_);
    // The stream is a temporary, closed at the end of this statement, so the content is on file
    // before the read below. An entry is an object with one member, named for its type: 7.5 is no
    // integer, "odd" has two members and "set" is an unknown type, which leaves "good".
    std::ofstream(folder_ / "suite.json")
        << R"({"good": {"integer": 7}, "bad": {"integer": 7.5},)"
        << R"( "odd": {"string": "x", "bool": true}, "unknown": {"set": []}})";
    UserDefaults defaults("suite", folder_);
    EXPECT_EQ(defaults.dictionaryRepresentation(), (DefaultsDictionary{{"good", 7}}));

    // The same instance must notice the replaced file. Content that does not parse reads as an
    // empty suite, and the next write puts a proper file in its place.
    std::ofstream(folder_ / "suite.json", std::ios::trunc) << "not json";
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    ASSERT_FALSE(defaults.set("fresh", true));
    EXPECT_EQ(UserDefaults("suite", folder_).dictionaryRepresentation(),
              (DefaultsDictionary{{"fresh", true}}));
}

TEST_F(UserDefaultsTest, StandardIsTheSharedSuiteKeptPrivate) {
    // As every program's main installs it.
    UserDefaults shared{std::string(UserDefaults::kSharedSuiteName)};
    // The returned object is held in a local for as long as standard() is used below.
    const auto installation = UserDefaults::installStandard(shared);
    auto& standard = UserDefaults::standard();
    EXPECT_EQ(standard.filePath(), paths::configDirectory() / "quorvel" / "defaults" / "app.quorvel.json");
    ASSERT_FALSE(standard.set("key", "value"));
    struct stat info {};
    ASSERT_EQ(::stat(standard.filePath().c_str(), &info), 0);
    // The mask 07777 drops the file type but keeps the set-id and sticky bits, so the comparison
    // is with the exact mode.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(standard.filePath().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // The suite name becomes part of a file name, so names that are empty, begin with a dot or
    // contain a slash are refused in the constructor.
    for (const std::string name : {"", ".", "..", ".hidden", "a/b"}) {
        EXPECT_THROW(UserDefaults(name, folder_), std::invalid_argument) << name;
    }
}

// Sets `key` to `value` in the suite from a child process.
void setFromAnotherProcess(const fs::path& folder, const std::string& key, std::int64_t value) {
    // The ASSERT macros here return from the helper and not from the calling test. The child
    // builds an instance of its own, so it takes no part in what the parent's reader holds.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool ok = !UserDefaults("suite", folder).set(key, value);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Reads held together see the file as it was at each suite's first read,
// except for this instance's own writes, and only on their own thread; the
// first read after the outermost one ends sees the other process's change.
TEST_F(UserDefaultsTest, ReadsHeldTogetherSeeOneStateUntilTheyEnd) {
    UserDefaults reader("suite", folder_);
    UserDefaults late("suite", folder_);
    ASSERT_FALSE(reader.set("shared", 1));
    {
        const UserDefaults::ReadTogether outer;
        EXPECT_EQ(reader.value<std::int64_t>("shared"), 1);
        setFromAnotherProcess(folder_, "shared", 2);
        EXPECT_EQ(reader.value<std::int64_t>("shared"), 1) << "held from the first read";
        // late has not read since outer began, so its held state starts here, after the 2 was
        // written, while reader still holds 1.
        EXPECT_EQ(late.value<std::int64_t>("shared"), 2) << "a suite first read now checks now";
        {
            const UserDefaults::ReadTogether inner;
            setFromAnotherProcess(folder_, "shared", 3);
        }
        // The file holds 3 by now; reading 1 shows that the end of inner released nothing.
        EXPECT_EQ(reader.value<std::int64_t>("shared"), 1) << "an inner one ending lets nothing go";

        ASSERT_FALSE(reader.set("own", 4));
        EXPECT_EQ(reader.value<std::int64_t>("own"), 4) << "this instance's write is read back";
        EXPECT_EQ(reader.value<std::int64_t>("shared"), 3) << "and the write re-read the file";
        setFromAnotherProcess(folder_, "shared", 5);
        EXPECT_EQ(reader.value<std::int64_t>("shared"), 3);
        std::optional<std::int64_t> seenElsewhere;
        // The file holds 5 while this thread still reads 3. The join comes before the comparison,
        // so seenElsewhere is set by then.
        std::thread([&] { seenElsewhere = reader.value<std::int64_t>("shared"); }).join();
        EXPECT_EQ(seenElsewhere, 5) << "another thread is not held";
    }
    EXPECT_EQ(reader.value<std::int64_t>("shared"), 5);
    {
        const UserDefaults::ReadTogether next;
        setFromAnotherProcess(folder_, "shared", 6);
        // The group began before the 6 was written, but reader had not read within it, so its
        // first read takes the new state.
        EXPECT_EQ(reader.value<std::int64_t>("shared"), 6) << "a new one holds nothing from the last";
    }
}

// Two processes increment one counter and add keys of their own at the same
// time: every change survives.
TEST_F(UserDefaultsTest, ProcessesChangingOneSuiteKeepEachOthersChanges) {
    constexpr int kRounds = 30;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            {
                // The inner block destroys the instance before _exit, which runs no destructors.
                UserDefaults defaults("suite", folder_);
                for (int round = 0; round < kRounds; ++round) {
                    // Reading and writing have to be one step across processes. With a separate
                    // read and set, both children could read 10 and both write 11, losing an
                    // increment.
                    ok &= !defaults.modify("counter", [](std::optional<DefaultsValue> value) {
                        const auto count = value ? value->as<std::int64_t>().value_or(0) : 0;
                        return std::optional<DefaultsValue>(count + 1);
                    });
                    ok &= !defaults.set("child" + std::to_string(child) + "-" + std::to_string(round), round);
                }
            }
            ::_exit(ok ? 0 : 1);
        }
        // Both children are started before either is waited for, so that their changes overlap.
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto values = UserDefaults("suite", folder_).dictionaryRepresentation();
    EXPECT_EQ(values.at("counter"), DefaultsValue(std::int64_t{2 * kRounds}));
    // One counter plus 30 keys from each of two children makes 61.
    EXPECT_EQ(values.size(), 1u + 2 * kRounds);
}

} // namespace
} // namespace quorvel::platform
