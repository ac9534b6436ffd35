#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"
#include "MCPTestSupport.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace quorvel {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using Store = MCPManagementAuditStore;

const platform::Date now = platform::dateFromSecondsSince1970(1'740'821'400); // 2025-03-01T09:30:00Z

MCPManagementAuditEvent event(const platform::Uuid& id, platform::Date recordedAt = now,
                              std::string summary = "Add docs") {
    json::Json fields = json::Json::object();
    fields["schemaVersion"] = 1;
    fields["id"] = json::uuidValue(id);
    fields["operationID"] = json::uuidValue(id);
    fields["kind"] = "declare";
    fields["phase"] = "intent";
    fields["actorClass"] = "native";
    fields["recordedAt"] = json::referenceDateValue(recordedAt);
    fields["summary"] = summary;
    fields["result"] = "pending";
    return MCPManagementAuditEvent::fromJson(fields);
}

std::vector<std::string> lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::optional<MCPManagementError> auditFailure(const std::function<void()>& run) {
    try {
        run();
    } catch (const MCPManagementError& error) {
        return error;
    }
    return std::nullopt;
}

class MCPManagementJournal : public ::testing::Test {
protected:
    fs::path folder =
        fs::path(::testing::TempDir()) / ("journal-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path file = folder / "Quorvel" / "mcp-manager-audit.jsonl";
    void SetUp() override { fs::remove_all(folder); }
    void TearDown() override { fs::remove_all(folder); }
    Store store(std::size_t bytes = Store::standardMaximumBytes,
                std::size_t events = Store::standardMaximumEvents) {
        return Store(file, bytes, events, Store::standardRetentionSeconds, [] { return now; });
    }
};

TEST_F(MCPManagementJournal, FirstAppendCreatesFolderJournalAndLockWithOwnerOnlyModes) {
    Store journal = store();
    const MCPManagementAuditSnapshot empty = journal.readMCPManagementAuditEvents();
    EXPECT_TRUE(empty.events.empty());
    EXPECT_FALSE(empty.retentionLimited);

    const platform::Uuid id = platform::Uuid::random();
    journal.append(event(id));
    struct stat info {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(journal.lockFileURL().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);

    const std::vector<std::string> written = lines(file);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], R"({"journalVersion":1,"retentionLimited":false})");
    EXPECT_NE(written[1].find(R"("recordedAt":"2025-03-01T09:30:00Z")"), std::string::npos);
    EXPECT_NE(written[1].find(id.uppercaseString()), std::string::npos);
    const MCPManagementAuditSnapshot read = journal.readMCPManagementAuditEvents();
    ASSERT_EQ(read.events.size(), 1u);
    EXPECT_EQ(read.events[0], event(id));
}

TEST_F(MCPManagementJournal, RetentionDuplicatesAndHeaderlessJournals) {
    Store journal = store(Store::standardMaximumBytes, 2);
    const platform::Uuid first = platform::Uuid::random();
    journal.append(event(first));
    journal.append(event(first));
    EXPECT_EQ(lines(file).size(), 2u);
    EXPECT_FALSE(journal.readMCPManagementAuditEvents().retentionLimited);

    journal.append(event(platform::Uuid::random()));
    journal.append(event(platform::Uuid::random()));
    MCPManagementAuditSnapshot read = journal.readMCPManagementAuditEvents();
    EXPECT_EQ(read.events.size(), 2u);
    EXPECT_TRUE(read.retentionLimited);
    EXPECT_EQ(lines(file)[0], R"({"journalVersion":1,"retentionLimited":true})");

    // An old event goes at the next read; a journal with no header is read.
    fs::remove(file);
    const std::string old =
        Store::encodeLine(event(platform::Uuid::random(), now - std::chrono::hours(24 * 31)));
    const std::string recent = Store::encodeLine(event(first));
    write(file, old + "\n\n" + recent + "\n");
    read = journal.readMCPManagementAuditEvents();
    ASSERT_EQ(read.events.size(), 1u);
    EXPECT_EQ(read.events[0], event(first));
    EXPECT_TRUE(read.retentionLimited);
    journal.append(event(platform::Uuid::random()));
    EXPECT_EQ(lines(file)[0], R"({"journalVersion":1,"retentionLimited":true})");
}

TEST_F(MCPManagementJournal, TornOrForeignContentRefusesReadsAndAppends) {
    Store journal = store();
    journal.append(event(platform::Uuid::random()));
    const std::string good = lines(file)[1];
    struct Row {
        std::string content;
        bool unavailable; // otherwise a decoding error
    };
    for (const Row& row : {Row{R"({"journalVersion":1,"retentionLimited":false})"
                               "\n" +
                                   good,
                               true},
                           Row{R"({"journalVersion":2,"retentionLimited":false})"
                               "\n",
                               true},
                           Row{R"({"journalVersion":1,"retentionLimited":false})"
                               "\n{\"not\":1}\n",
                               false}}) {
        write(file, row.content);
        const auto before = lines(file);
        if (row.unavailable) {
            EXPECT_EQ(auditFailure([&] { journal.append(event(platform::Uuid::random())); }),
                      MCPManagementError(MCPManagementError::Case::auditUnavailable));
        } else {
            EXPECT_THROW(journal.append(event(platform::Uuid::random())), json::JsonError);
        }
        EXPECT_EQ(lines(file), before);
    }
}

TEST_F(MCPManagementJournal, SizeBoundsClampAndRefuseEventsThatCannotFit) {
    const Store clamped(file, 0, 0, 0);
    EXPECT_EQ(clamped.maximumBytes(), 1024u);
    EXPECT_EQ(clamped.maximumEvents(), 1u);
    EXPECT_EQ(clamped.retentionInterval(), 1.0);

    Store journal = store(1024);
    const std::size_t base = Store::encodeLine(event(platform::Uuid::random(), now, "")).size();
    const std::size_t fits = 1024 - 128 - 1 - base;
    journal.append(event(platform::Uuid::random(), now, std::string(fits, 'a')));
    EXPECT_EQ(lines(file).size(), 2u);
    EXPECT_EQ(auditFailure(
                  [&] { journal.append(event(platform::Uuid::random(), now, std::string(fits + 1, 'a'))); }),
              MCPManagementError(MCPManagementError::Case::auditUnavailable));

    // A file grown past the bound by someone else: only its tail is read.
    std::string big = R"({"journalVersion":1,"retentionLimited":false})"
                      "\n";
    for (int index = 0; index < 20; ++index) {
        big += Store::encodeLine(event(platform::Uuid::random())) + "\n";
    }
    write(file, big);
    const MCPManagementAuditSnapshot read = journal.readMCPManagementAuditEvents();
    EXPECT_TRUE(read.retentionLimited);
    EXPECT_LT(read.events.size(), 20u);
    EXPECT_FALSE(read.events.empty());
}

TEST_F(MCPManagementJournal, NoHomeGivesNoJournalRatherThanAFallbackFolder) {
    const char* home = std::getenv("HOME");
    const std::string saved = home ? home : "";
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string savedData = data ? data : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    const std::optional<MCPManagementError> error = auditFailure([] { (void)Store::defaultFileURL(); });
    if (home) {
        ::setenv("HOME", saved.c_str(), 1);
    }
    if (data) {
        ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    }
    EXPECT_EQ(error, MCPManagementError(MCPManagementError::Case::auditUnavailable));
}

// A thousand appends each flush the journal and its folder to disk; in
// memory the flushes cost nothing, so the writers meet on the lock rather
// than queue behind the disk.
class MCPManagementJournalProcesses : public MCPManagementJournal {
protected:
    void SetUp() override {
        if (fs::is_directory("/dev/shm")) {
            folder = fs::path("/dev/shm") / folder.filename();
            file = folder / "Quorvel" / "mcp-manager-audit.jsonl";
        }
        MCPManagementJournal::SetUp();
    }
};

TEST_F(MCPManagementJournalProcesses, TwoWritersEachAppendFiveHundredEvents) {
    store().append(event(platform::Uuid::random()));
    fs::remove(file);
    std::vector<pid_t> writers;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            try {
                Store journal = store();
                for (int index = 0; index < 500; ++index) {
                    const auto next = event(platform::Uuid::random());
                    // On a loaded machine a writer can miss the other's
                    // free moments for the whole 2 s lock wait; that append
                    // then writes nothing and is made again, as a caller
                    // would. What is checked is that nothing written is
                    // lost or torn.
                    for (int attempt = 1;; ++attempt) {
                        try {
                            journal.append(next);
                            break;
                        } catch (const MCPManagementError& error) {
                            if (error.kind() != MCPManagementError::Case::auditUnavailable || attempt == 20) {
                                throw;
                            }
                        }
                    }
                    // The bridge appends once per request, never back to
                    // back; a writer that retakes the lock at once would
                    // starve the other one's 1 ms polls.
                    ::usleep(2000);
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> written = lines(file);
    ASSERT_EQ(written.size(), 1001u);
    EXPECT_EQ(written[0], R"({"journalVersion":1,"retentionLimited":false})");
    EXPECT_EQ(store().readMCPManagementAuditEvents().events.size(), 1000u);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(MCPManagementJournalProcesses, ALockHeldElsewhereFailsTheAppendAfterTwoSeconds) {
    if (!mcptest::onPath("flock")) {
        GTEST_SKIP() << "flock is not installed";
    }
    Store journal = store();
    journal.append(event(platform::Uuid::random()));
    const auto before = lines(file);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::execlp("flock", "flock", journal.lockFileURL().c_str(), "sleep", "3", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the other process has the lock.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        std::error_code error;
        if (!platform::FileLock::tryAcquire(journal.lockFileURL(), platform::FileLock::Mode::exclusive,
                                            error)) {
            break;
        }
        ::usleep(1000);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(auditFailure([&] { journal.append(event(platform::Uuid::random())); }),
              MCPManagementError(MCPManagementError::Case::auditUnavailable));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 2.9);
    EXPECT_EQ(lines(file), before);
    int status = -1;
    ::waitpid(holder, &status, 0);
    journal.append(event(platform::Uuid::random()));
    EXPECT_EQ(lines(file).size(), before.size() + 1);
}

} // namespace
} // namespace quorvel
