/*
 * Forks real processes that share one audit log, one lock file and one keychain, and checks that
 * the hash chain stays single and no record is lost. Children get their turns and signals through
 * pipes and report back mainly through their exit status, since an expectation failing in a child
 * would not count in the parent. Two tests exercise the chain itself, by strict turns and by a
 * free race. The other three put a rival lock in the logger's way: one held too long, one on a
 * lock file that was swapped, and one held through a descriptor inherited across a fork.
 */
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"

#include "AuditTestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Clock = std::chrono::steady_clock;

// Four writers with 250 records each must leave exactly 1000 lines. The start pipe gets appenders
// + 1 bytes, one for each writer and one for the verifier.
constexpr int appenders = 4;
constexpr int recordsPerAppender = 250;

// Returns after one byte or at end of file, so a peer that dies releases the waiter as long as no
// other copy of the write end is open. That is why both sides close the pipe ends they do not use.
void waitFor(int fd) {
    char byte = 0;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// The lines sent here are far shorter than PIPE_BUF, so a pipe takes each in one piece. The result
// is dropped: a line that did not arrive shows up in what the parent reads.
void writeLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
}

// Reads until end of file, which comes only once every copy of the write end is closed, including
// those inherited by other children.
std::string readAll(int fd) {
    std::string text;
    char buffer[256];
    ssize_t count = 0;
    // An interrupted read is neither data nor the end, so it goes round again without appending.
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
    }
    return text;
}

// Reaps the child and folds both ways of ending into one number. A death by signal becomes 128
// plus the signal, so signal 9 gives 137 and cannot pass for the 0 of success.
int exitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every child builds its own keychain connection and logger, as a separate
// program of the system would, and never returns.
template <class Body>
pid_t forkProcess(Body body) {
    // The child works on its own copy of the parent's memory, so bodies may capture by reference.
    // It leaves through _exit, so the parent's exit handlers, buffered output and remaining tests
    // do not run a second time in the child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 1;
        try {
            status = body();
        } catch (const std::exception& failure) {
            // stderr is unbuffered, so the message gets out although _exit flushes nothing.
            std::fprintf(stderr, "process %d failed: %s\n", static_cast<int>(::getpid()), failure.what());
            status = 2;
        } catch (...) {
            status = 2;
        }
        ::_exit(status);
    }
    return pid;
}

// One byte is one turn, matching the single byte waitFor consumes.
void handOver(int fd) {
    [[maybe_unused]] const auto written = ::write(fd, "g", 1);
}

// The two processes alternate strictly, so each append has to chain onto an entry the other
// process wrote since this logger's last one.
TEST(BridgeAuditProcesses, TwoProcessesAppendingInTurnKeepOneChain) {
    constexpr int rounds = 20;
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    // The fork comes before the parent builds its own stack, so the child inherits no logger or
    // keychain connection.
    const pid_t child = forkProcess([&] {
        ::close(toChild[1]);
        ::close(toParent[0]);
        AuditStack stack;
        for (int n = 0; n < rounds; ++n) {
            waitFor(toChild[0]);
            BridgeAuditRecord record = minimalRecord(n);
            record.itemId = "child:" + std::to_string(n);
            stack.logger.append(record);
            handOver(toParent[1]);
        }
        return 0;
    });
    ::close(toChild[0]);
    ::close(toParent[1]);
    AuditStack stack;
    for (int n = 0; n < rounds; ++n) {
        BridgeAuditRecord record = minimalRecord(n);
        record.itemId = "parent:" + std::to_string(n);
        stack.logger.append(record);
        // The turn is passed only after append has returned. Passing it earlier would let the two
        // appends overlap and make the order of lines a matter of chance.
        handOver(toChild[1]);
        waitFor(toParent[0]);
    }
    ::close(toChild[1]);
    ::close(toParent[0]);
    EXPECT_EQ(exitStatus(child), 0);

    const auto lines = textLines(fileText(stack.logger.fileURL()));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * rounds));
    std::optional<Json> previous;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const Json entry = Json::parse(lines[n]);
        const std::string writer = n % 2 == 0 ? "parent:" : "child:";
        EXPECT_EQ(BridgeAuditRecord::fromJson(entry.at("record")).itemId, writer + std::to_string(n / 2));
        if (previous) {
            // Compares the stored link directly, so a break is reported with its position, which
            // verifyChain's single answer cannot give.
            EXPECT_EQ(entry.at("previousHash"), previous->at("entryHash")) << "entry " << n;
        }
        previous = entry;
    }
    EXPECT_TRUE(stack.logger.verifyChain());
}

TEST(BridgeAuditProcesses, FourWritersAndAVerifierKeepOneChain) {
    int start[2];
    int stop[2];
    int report[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(report), 0);

    std::vector<pid_t> writers;
    for (int process = 0; process < appenders; ++process) {
        writers.push_back(forkProcess([&, process] {
            ::close(start[1]);
            // The wait comes before the stack is built, so that opening the keychain is part of
            // the race and not only the appending.
            waitFor(start[0]);
            AuditStack stack;
            for (int n = 0; n < recordsPerAppender; ++n) {
                BridgeAuditRecord record = minimalRecord(n);
                record.itemId = std::to_string(process) + ":" + std::to_string(n);
                stack.logger.append(record);
            }
            return 0;
        }));
    }
    const pid_t verifier = forkProcess([&] {
        ::close(start[1]);
        ::close(stop[1]);
        ::close(report[0]);
        waitFor(start[0]);
        AuditStack stack;
        int checks = 0;
        int invalid = 0;
        // Verifies until the parent closes the stop pipe.
        const int flags = ::fcntl(stop[0], F_GETFL);
        ::fcntl(stop[0], F_SETFL, flags | O_NONBLOCK);
        char byte = 0;
        // While a write end is open the empty non-blocking pipe fails with EAGAIN, and another
        // check runs. Once the last write end is closed, read returns 0 and the loop ends.
        while (::read(stop[0], &byte, 1) < 0 && errno == EAGAIN) {
            ++checks;
            if (!stack.logger.verifyChain()) {
                ++invalid;
            }
        }
        // The number of checks depends on timing, so it is reduced to 0 or 1. The parent can then
        // compare against one fixed line and still learn that at least one check ran.
        writeLine(report[1], "checks=" + std::to_string(checks > 0) + " invalid=" + std::to_string(invalid));
        return 0;
    });
    ::close(start[0]);
    ::close(stop[0]);
    ::close(report[1]);
    // The children are still blocked on the start pipe, so the folder exists before the first of
    // them touches the log.
    fs::create_directories(auditFolder());
    // Guards the premise of the race: a keychain that already existed would leave nothing to
    // compete for.
    ASSERT_FALSE(fs::exists(platform::paths::applicationSupportDirectory() /
                            platform::EmbeddedKeychainBackend::kDatabaseFileName));

    // Everyone starts at once, with no keychain and no key yet: they race to
    // create the keychain, then to store the audit key in it; the first to
    // store it wins and the others use it.
    ASSERT_EQ(::write(start[1], std::string(appenders + 1, 'g').data(), appenders + 1), appenders + 1);
    ::close(start[1]);
    // The writers inherited write ends of the stop and report pipes too. They must be gone before
    // closing the parent's copy of stop can reach the verifier as end of file.
    for (const pid_t writer : writers) {
        EXPECT_EQ(exitStatus(writer), 0) << "every append of writer " << writer << " went through";
    }
    ::close(stop[1]);
    EXPECT_EQ(readAll(report[0]), "checks=1 invalid=0\n") << "no verification during the appends failed";
    EXPECT_EQ(exitStatus(verifier), 0);
    ::close(report[0]);

    AuditStack stack;
    const auto lines = textLines(fileText(stack.logger.fileURL()));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(appenders * recordsPerAppender));
    std::set<std::string> previousHashes;
    std::set<std::string> items;
    for (const auto& line : lines) {
        const Json entry = Json::parse(line);
        items.insert(BridgeAuditRecord::fromJson(entry.at("record")).itemId);
        // Only the first entry has no previousHash. Two entries written onto the same predecessor
        // would carry the same value, and the second insertion would fail.
        if (entry.contains("previousHash")) {
            EXPECT_TRUE(previousHashes.insert(entry.at("previousHash")).second) << "the chain forked";
        }
    }
    // 1000 lines must give 999 distinct links, which also proves that just one entry started a
    // chain.
    EXPECT_EQ(previousHashes.size(), lines.size() - 1);
    EXPECT_EQ(items.size(), lines.size()) << "no record lost or doubled";
    EXPECT_TRUE(stack.logger.verifyChain());
}

// Another process takes the log's lock and keeps it for `hold`.
pid_t holdLock(const fs::path& lockFile, std::chrono::milliseconds hold) {
    // Tells the parent when the lock is really held, so that timing in the tests does not start
    // before there is anything to wait for.
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t pid = forkProcess([&] {
        ::close(ready[0]);
        // A flock belongs to the open file description. Opening the path afresh gives this process
        // a lock that competes with the logger's, which an inherited descriptor would not.
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // On failure nothing is written. The parent is then released by end of file and finds the
        // 1 in the exit status.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
            return 1;
        }
        writeLine(ready[1], "held");
        // No explicit unlock is needed: the lock goes when the process exits and its descriptor
        // closes.
        std::this_thread::sleep_for(hold);
        return 0;
    });
    ::close(ready[1]);
    waitFor(ready[0]);
    ::close(ready[0]);
    return pid;
}

TEST(BridgeAuditProcesses, ALockHeldPastTheTimeoutFailsTheAppendAndAShorterHoldOnlyDelaysIt) {
    fs::create_directories(auditFolder());
    AuditStack stack;
    stack.logger.append(minimalRecord(0));
    const std::string before = fileText(stack.logger.fileURL());

    // The holder outlasts the timeout by two seconds, which leaves a window in which giving up can
    // be told apart from getting the lock late.
    const pid_t longHolder =
        holdLock(stack.logger.lockFileURL(), BridgeAuditLogger::lockTimeout + std::chrono::seconds(2));
    auto started = Clock::now();
    try {
        stack.logger.append(minimalRecord(1));
        ADD_FAILURE() << "appended while another process held the lock";
    } catch (const BridgeAuditLoggerError& error) {
        EXPECT_EQ(error, BridgeAuditLoggerError::lockTimeout());
    }
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, BridgeAuditLogger::lockTimeout);
    // The upper bound shows that append gave up by itself and did not return because the holder
    // had gone.
    EXPECT_LT(waited, BridgeAuditLogger::lockTimeout + std::chrono::seconds(2));
    EXPECT_EQ(fileText(stack.logger.fileURL()), before) << "nothing written";
    // Reaping the first holder also makes sure its lock is released before the second one asks for
    // it.
    EXPECT_EQ(exitStatus(longHolder), 0);

    // This must stay below lockTimeout, because the append that meets it has to succeed.
    const auto shortHold = std::chrono::milliseconds(800);
    const pid_t shortHolder = holdLock(stack.logger.lockFileURL(), shortHold);
    started = Clock::now();
    stack.logger.append(minimalRecord(2));
    // The clock starts after the holder has reported its lock, so part of the hold may already be
    // over. With 100 ms of allowance the wait must still last 700 ms.
    EXPECT_GE(Clock::now() - started, shortHold - std::chrono::milliseconds(100)) << "it waited for the lock";
    EXPECT_EQ(exitStatus(shortHolder), 0);
    // Records 0 and 2 are in the log, while record 1 was refused and left no line.
    EXPECT_EQ(textLines(fileText(stack.logger.fileURL())).size(), 2U);
    EXPECT_TRUE(stack.logger.verifyChain());
}

// A lock file no longer at its path excludes nobody: the lock taken is the
// one on the file another process finds there.
TEST(BridgeAuditProcesses, ALockFileSwappedForANewOneIsTheOneLocked) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> swap;
        // Whether this logger appends once more before the other process
        // takes the lock: the lock file is then the one it made anew.
        bool appendsBetween = false;
    };
    const Case cases[] = {
        {"the lock file removed and made anew by the other process",
         [](const fs::path& lock) { fs::remove(lock); }},
        {"the lock file removed and made anew by this logger", [](const fs::path& lock) { fs::remove(lock); },
         true},
        {"the lock file replaced",
         [](const fs::path& lock) {
             // The rename puts a different file at the path in one step, so at no moment is the
             // lock file missing.
             const fs::path replacement = lock.string() + ".new";
             writeText(replacement, "");
             fs::rename(replacement, lock);
         }},
        {"its folder moved and a copy put in its place",
         [](const fs::path& lock) {
             const fs::path folder = lock.parent_path();
             // The original is moved aside before the copy takes its name, since a directory
             // cannot be renamed over one that is not empty. Descriptors opened earlier now lead
             // into the moved folder.
             fs::copy(folder, folder.string() + ".copy", fs::copy_options::recursive);
             fs::rename(folder, folder.string() + ".moved");
             fs::rename(folder.string() + ".copy", folder);
         }},
    };
    for (const auto& testCase : cases) {
        // Each case needs an empty log for its line count, and a leftover moved folder would block
        // the rename in the last case.
        fs::remove_all(auditFolder());
        fs::remove_all(auditFolder().string() + ".moved");
        AuditStack stack;
        stack.logger.append(minimalRecord(0));
        stack.logger.append(minimalRecord(1));
        testCase.swap(stack.logger.lockFileURL());
        if (testCase.appendsBetween) {
            stack.logger.append(minimalRecord(9));
        }

        const auto hold = std::chrono::milliseconds(800);
        const pid_t holder = holdLock(stack.logger.lockFileURL(), hold);
        const auto started = Clock::now();
        stack.logger.append(minimalRecord(2));
        // A logger still locking its old file would meet no rival and return at once, so the
        // elapsed time is what tells the two apart.
        EXPECT_GE(Clock::now() - started, hold - std::chrono::milliseconds(100))
            << testCase.name << ": it waited for the lock at the path";
        EXPECT_EQ(exitStatus(holder), 0) << testCase.name;
        // Two records before the swap and one after make 3, and the append in between makes 4.
        EXPECT_EQ(textLines(fileText(stack.logger.fileURL())).size(), testCase.appendsBetween ? 4U : 3U)
            << testCase.name;
        EXPECT_TRUE(stack.logger.verifyChain()) << testCase.name;
    }
}

// The number of this process's descriptor open on `file`; -1 when none is.
int descriptorOpenOn(const fs::path& file) {
    // The links in /proc/self/fd show resolved paths, so the wanted path is resolved the same way.
    // This throws when the file does not exist.
    const fs::path wanted = fs::canonical(file);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // With an error code, a descriptor whose link cannot be read is passed over instead of
        // ending the search.
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target == wanted) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

// Here the child uses the parent's logger on purpose, unlike the other tests, where each process
// builds its own.
TEST(BridgeAuditProcesses, ALoggerCarriedIntoAForkedChildTakesALockOfItsOwn) {
    fs::create_directories(auditFolder());
    AuditStack stack;
    // This append makes the logger open its lock file, and the search below relies on that
    // descriptor staying open.
    stack.logger.append(minimalRecord(0));
    // The parent holds the lock through the logger's own lock descriptor,
    // which the child inherits: a lock taken through that would not make
    // the child wait.
    const int inherited = descriptorOpenOn(stack.logger.lockFileURL());
    ASSERT_GE(inherited, 0);
    ASSERT_EQ(::flock(inherited, LOCK_EX), 0);
    const pid_t child = forkProcess([&] {
        stack.logger.append(minimalRecord(1));
        return 0;
    });
    // Gives the child time to reach its append. A child that got through would have added a second
    // line by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(textLines(fileText(stack.logger.fileURL())).size(), 1U) << "the child waits for the lock";
    // Unlocking through this descriptor frees the lock for the child, which must still be within
    // its own timeout.
    ASSERT_EQ(::flock(inherited, LOCK_UN), 0);
    EXPECT_EQ(exitStatus(child), 0);
    EXPECT_EQ(textLines(fileText(stack.logger.fileURL())).size(), 2U);
    EXPECT_TRUE(stack.logger.verifyChain());
}

} // namespace
} // namespace quorvel
