/*
 * Exercises a record store on real SQLite files, in one process and across several. Most tests
 * share a fixture that creates a fresh file with one zone; they save records through it, read them
 * back and compare values, change tags or error codes. Since a save must carry the stored change
 * tag, tests that write a record twice pass on the record returned by the save before. The later
 * tests fork children that open the same file, and learn the outcome from exit codes and from what
 * the parent's store then reads.
 */
#include "Platform/CloudKit/RecordStore.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include "TestSupport/ChildProcesses.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel::platform::cloudkit {
namespace {

using namespace std::chrono_literals;

const ZoneID zone{"RemoteJITApprovalsV1"};

// The record has no change tag, so saving it means "create": it succeeds while the name is free in
// the zone and fails with serverRecordChanged once it is taken.
Record record(const std::string& name, const std::string& type = "Note") {
    Record r;
    r.recordType = type;
    r.id = {name, zone};
    r.fields["n"] = Value::signedInteger(1);
    return r;
}

// The reference points into `result`, so a caller passing a temporary must copy the record within
// the same statement. An error is thrown, which fails the running test, or makes a forked child
// exit with 100.
const Record& savedRecord(const RecordResult& result) {
    if (const auto* error = std::get_if<Error>(&result)) {
        throw std::runtime_error("item failed with " + std::to_string(static_cast<int>(error->code)));
    }
    return std::get<Record>(result);
}

// Empty means the item succeeded, so EXPECT_FALSE(errorOf(...)) reads as "no error".
std::optional<ErrorCode> errorOf(const RecordResult& result) {
    if (const auto* error = std::get_if<Error>(&result)) {
        return error->code;
    }
    return std::nullopt;
}

class RecordStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder; an
        // id can come round again, so leftovers are removed before the store is created.
        folder_ = paths::temporaryDirectory() / ("quorvel-cloudkit-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        file_ = folder_ / "CloudKit" / "iCloud.app.quorvel.sqlite";
        store_ = std::make_unique<RecordStore>(file_);
        store_->modifyZones({zone}, {});
    }
    void TearDown() override {
        // The store goes first, so that its files are no longer in use when the folder is deleted.
        store_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Gives back the record as stored, with its new change tag, which the next save of it needs. A
    // refused save throws through savedRecord.
    Record save(const Record& r) {
        auto result = store_->modifyRecords({r}, {}, true);
        return savedRecord(result.saved.at(0).second);
    }

    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::unique_ptr<RecordStore> store_;
};

TEST_F(RecordStoreTest, TheFileIsPrivateAndReopensWithWhatWasSaved) {
    save(record("a"));
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also carries, leaving the permissions to
    // compare.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    // Stores of one file share a connection within a process, so the first must be gone for the
    // second to open the file anew.
    store_.reset();
    RecordStore again(file_);
    EXPECT_FALSE(errorOf(again.fetchRecords({{"a", zone}}).at(0).second));
}

// Runs without the fixture, on the default location instead of a temporary folder, and so leaves
// its file there.
TEST(RecordStoreDefault, TheContainersFileIsPrivateInTheProtectedFolder) {
    const auto store = RecordStore::openDefault("iCloud.app.quorvel");
    const auto file = RecordStore::defaultFile("iCloud.app.quorvel");
    EXPECT_EQ(file, protectedDataDirectory() / "CloudKit" / "iCloud.app.quorvel.sqlite");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
}

// Takes the extremes of each kind. The largest unsigned 64-bit number, for one, has the same bits
// as -1 in SQLite's signed integer column, so it comes back right only if the type is stored
// beside it.
TEST_F(RecordStoreTest, ValuesKeepTheirTypeWidthAndBits) {
    const std::vector<std::pair<std::string, Value>> values{
        {"i8", Value::signedInteger(-5, 8)},
        {"u8", Value::unsignedInteger(1, 8)},
        {"u64", Value::unsignedInteger(std::numeric_limits<std::uint64_t>::max())},
        {"i64", Value::signedInteger(std::numeric_limits<std::int64_t>::min())},
        {"bool", Value::boolean(true)},
        {"one", Value::doubleValue(1.0)},
        {"negativeZero", Value::doubleValue(-0.0)},
        {"date", Value::date(1'700'000'000.123)},
        {"text", Value::string("żółw")},
        {"empty", Value::bytes({})},
        {"bytes", Value::bytes({0, 1, 255})},
    };
    Record r = record("typed");
    // Drops the "n" that record() puts in, so the field count below can be compared with the list.
    r.fields.clear();
    for (const auto& [key, value] : values) {
        r.fields[key] = value;
    }
    save(r);
    const Record back = savedRecord(store_->fetchRecords({r.id}).at(0).second);
    ASSERT_EQ(back.fields.size(), values.size());
    for (const auto& [key, value] : values) {
        ASSERT_TRUE(back.find(key)) << key;
        EXPECT_EQ(*back.find(key), value) << key;
    }
    // Checks that the comparison used above is strict enough to notice a change: a plain == on
    // doubles would call 0.0 and -0.0 equal, and number alone would not tell an 8-bit 1 from a
    // 64-bit 1 or from true.
    EXPECT_NE(Value::doubleValue(0.0), Value::doubleValue(-0.0));
    EXPECT_NE(Value::signedInteger(1, 8), Value::signedInteger(1));
    EXPECT_NE(Value::boolean(true), Value::signedInteger(1));
    EXPECT_EQ(std::llround(back.find("date")->real * 1000), 1'700'000'000'123);
}

// Bytes another writer left beside a number are not the number's: the
// record reads as a save of it would store it.
TEST_F(RecordStoreTest, BytesBesideAValueOfAnotherTypeAreNotRead) {
    const Record saved = save(record("companion"));
    // A plain SQLite connection plays the other writer, going round the store's own code for
    // values.
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, "UPDATE fields SET blob_value = x'0102' WHERE key = 'n'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(database);
    const Record read = savedRecord(store_->fetchRecords({saved.id}).at(0).second);
    EXPECT_EQ(read.fields, saved.fields);
    // The UPDATE left change_tag alone, so the tag just read is still the stored one and this save
    // is accepted.
    save(read);
    EXPECT_EQ(savedRecord(store_->fetchRecords({saved.id}).at(0).second).fields, saved.fields);
}

TEST_F(RecordStoreTest, ASaveOnlyGoesOverTheRecordItWasReadFrom) {
    const Record first = save(record("a"));
    ASSERT_TRUE(first.changeTag);

    // No tag while the record exists, and a tag from before the last save.
    EXPECT_EQ(errorOf(store_->modifyRecords({record("a")}, {}, true).saved.at(0).second),
              ErrorCode::serverRecordChanged);
    // `next` keeps the tag of `first`. Saving it once works and gives the stored record a new tag,
    // so saving the same `next` again is refused.
    Record next = first;
    next.fields["n"] = Value::signedInteger(2);
    const Record second = save(next);
    EXPECT_NE(second.changeTag, first.changeTag);
    EXPECT_EQ(errorOf(store_->modifyRecords({next}, {}, true).saved.at(0).second),
              ErrorCode::serverRecordChanged);

    // A key assigned no value is gone.
    Record removed = second;
    // A save replaces the whole set of fields: a key absent from the saved record is removed from
    // the stored one, not kept from before.
    removed.fields.erase("n");
    removed.fields["m"] = Value::string("x");
    save(removed);
    const Record back = savedRecord(store_->fetchRecords({removed.id}).at(0).second);
    EXPECT_FALSE(back.find("n"));
    EXPECT_TRUE(back.find("m"));
}

TEST_F(RecordStoreTest, AnAtomicModifyStoresAllOrNothingWithAResultPerRecord) {
    const Record existing = save(record("b"));
    Record stale = existing;
    stale.changeTag = "stale";
    // One stale tag in the middle sinks the call. The stale record reports its own error, while
    // its neighbours and the deletion of "b" report batchRequestFailed, so a caller can tell the
    // cause from the bystanders.
    const auto failed = store_->modifyRecords({record("a"), stale, record("c")}, {{"b", zone}}, true);
    EXPECT_EQ(errorOf(failed.saved.at(0).second), ErrorCode::batchRequestFailed);
    EXPECT_EQ(errorOf(failed.saved.at(1).second), ErrorCode::serverRecordChanged);
    EXPECT_EQ(errorOf(failed.saved.at(2).second), ErrorCode::batchRequestFailed);
    EXPECT_EQ(failed.deleted.at(0).second->code, ErrorCode::batchRequestFailed);
    const auto fetched = store_->fetchRecords({{"a", zone}, {"b", zone}, {"c", zone}});
    EXPECT_EQ(errorOf(fetched.at(0).second), ErrorCode::unknownItem);
    // The old tag shows that "b" was neither deleted nor rewritten.
    EXPECT_EQ(savedRecord(fetched.at(1).second).changeTag, existing.changeTag);
    EXPECT_EQ(errorOf(fetched.at(2).second), ErrorCode::unknownItem);

    // Not atomic: the others are stored.
    const auto partly = store_->modifyRecords({record("a"), stale}, {}, false);
    EXPECT_FALSE(errorOf(partly.saved.at(0).second));
    EXPECT_EQ(errorOf(partly.saved.at(1).second), ErrorCode::serverRecordChanged);
    EXPECT_FALSE(errorOf(store_->fetchRecords({{"a", zone}}).at(0).second));

    // Deleting what is not there succeeds; a missing zone fails per item.
    const ZoneID elsewhere{"Missing"};
    const auto deleted = store_->modifyRecords({}, {{"never", zone}, {"b", zone}}, true);
    EXPECT_FALSE(deleted.deleted.at(0).second);
    EXPECT_FALSE(deleted.deleted.at(1).second);
    Record lost = record("x");
    lost.id.zone = elsewhere;
    EXPECT_EQ(errorOf(store_->modifyRecords({lost}, {}, true).saved.at(0).second), ErrorCode::zoneNotFound);
    EXPECT_EQ(errorOf(store_->fetchRecords({lost.id}).at(0).second), ErrorCode::zoneNotFound);
    // A query has no per-item result to carry the error, so the missing zone comes as an
    // exception, unlike the save and the fetch above.
    EXPECT_THROW(store_->query(Query{"Note", {}}, elsewhere), CallError);
}

TEST_F(RecordStoreTest, QueriesMatchTypedValuesOnly) {
    // "asString" holds the same two bytes as "match" but as a string, so a comparison by bytes
    // alone would wrongly return both.
    const std::vector<std::pair<std::string, Value>> tags{{"match", Value::bytes({1, 2})},
                                                          {"otherBytes", Value::bytes({1, 3})},
                                                          {"asString", Value::string("\x01\x02")},
                                                          {"missing", Value::signedInteger(0)}};
    for (const auto& [name, value] : tags) {
        Record r = record(name, "Approval");
        r.fields.clear();
        // This record is saved with no "tag" at all; the 0 in the list is just a placeholder.
        if (name != "missing") {
            r.fields["tag"] = value;
        }
        r.fields["expires"] = Value::date(name == "match" ? 10.0 : 20.0);
        r.fields["state"] = Value::unsignedInteger(2, 8);
        save(r);
    }
    save(record("match-but-other-type", "Note"));
    const auto names = [&](const Query& q) {
        std::vector<std::string> out;
        for (const auto& [id, result] : store_->query(q, zone).results) {
            out.push_back(id.recordName);
        }
        return out;
    };
    using Op = Comparison::Operator;
    EXPECT_EQ(names({"Approval", {{"tag", Op::equals, Value::bytes({1, 2})}}}),
              std::vector<std::string>{"match"});
    // "match" expires at 10.0 and the others at 20.0, so it is found by the "equal" half of
    // lessOrEqual.
    EXPECT_EQ(names({"Approval", {{"expires", Op::lessOrEqual, Value::date(10.0)}}}),
              std::vector<std::string>{"match"});
    // Each stored date is below 30.0, yet none matches, because a date and a double are different
    // kinds of value.
    EXPECT_EQ(names({"Approval", {{"expires", Op::lessOrEqual, Value::doubleValue(30.0)}}}),
              std::vector<std::string>{});
    // Integers compare by number whatever their width.
    EXPECT_EQ(names({"Approval", {{"state", Op::equals, Value::signedInteger(2)}}}).size(), 4U);
    // Comparisons are joined by "and": the state alone fits four records, and the tag narrows them
    // to one.
    EXPECT_EQ(
        names({"Approval",
               {{"state", Op::equals, Value::signedInteger(2)}, {"tag", Op::equals, Value::bytes({1, 3})}}}),
        std::vector<std::string>{"otherBytes"});
}

TEST_F(RecordStoreTest, APagedListingWithDeletionsBetweenPagesLosesNothing) {
    // With two to a page, the seven records would take four pages; deleting r5 ahead of the
    // listing brings that down to three.
    store_->testHooks().pageSize = 2;
    for (int i = 0; i < 7; ++i) {
        save(record("r" + std::to_string(i)));
    }
    std::vector<std::string> seen;
    QueryPage page = store_->query(Query{"Note", {}}, zone);
    int pages = 1;
    for (;;) {
        for (const auto& [id, result] : page.results) {
            seen.push_back(id.recordName);
        }
        // No cursor means nothing is left to list. The last page here is full, with r4 and r6, and
        // still has none, so a page's size does not tell whether another follows.
        if (!page.cursor) {
            break;
        }
        // Delete what was delivered, and one record still ahead, between pages.
        std::vector<RecordID> gone;
        for (const auto& [id, result] : page.results) {
            gone.push_back(id);
        }
        if (pages == 1) {
            gone.push_back({"r5", zone});
        }
        // This also deletes the record the cursor stands after. The listing goes on because the
        // cursor holds a sequence number, not a row that must still exist. An offset of 2 would
        // instead skip r2 and r3 once r0 and r1 are gone.
        store_->modifyRecords({}, gone, true);
        page = store_->query(*page.cursor);
        ++pages;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r6"}));
    EXPECT_EQ(pages, 3);
}

TEST_F(RecordStoreTest, ScriptedErrorsGatesAndNoAccount) {
    auto& hooks = store_->testHooks();
    hooks.failNextCall(Operation::modifyRecords, {ErrorCode::requestRateLimited, 30.0});
    try {
        store_->modifyRecords({record("a")}, {}, true);
        ADD_FAILURE() << "the scripted error did not come";
    } catch (const CallError& error) {
        EXPECT_EQ(error.error(), (Error{ErrorCode::requestRateLimited, 30.0}));
    }
    hooks.failNextForRecord(Operation::fetchRecords, "a", {ErrorCode::networkFailure, std::nullopt});
    // The save passes although an error is scripted for "a", since that one waits for a fetch. It
    // also shows that the failed call above stored nothing: otherwise this untagged save would
    // conflict.
    save(record("a"));
    EXPECT_EQ(errorOf(store_->fetchRecords({{"a", zone}}).at(0).second), ErrorCode::networkFailure);
    // A scripted error is used up by the call it fails, so the same fetch now succeeds.
    EXPECT_FALSE(errorOf(store_->fetchRecords({{"a", zone}}).at(0).second));

    const auto gate = hooks.gate(Operation::fetchRecords);
    // Closed before the thread starts, or the fetch could slip through before there is anything to
    // hold it.
    gate->close();
    std::atomic<bool> done = false;
    std::thread reader([&] {
        store_->fetchRecords({{"a", zone}});
        done = true;
    });
    ASSERT_TRUE(gate->waitUntilHeld(1, std::chrono::steady_clock::now() + 10s));
    EXPECT_FALSE(done);
    gate->release();
    reader.join();
    EXPECT_TRUE(done);

    hooks.noAccount = true;
    try {
        store_->query(Query{"Note", {}}, zone);
        ADD_FAILURE() << "no account still answered";
    } catch (const CallError& error) {
        EXPECT_EQ(error.error().code, ErrorCode::notAuthenticated);
    }
}

// Runs `body` in a child process and gives its exit status.
template <typename Body>
pid_t forked(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Stays 100 if the body throws, a value apart from the error codes and the 127 that the
        // bodies here return.
        int code = 100;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return child;
}

// Blocks until the child has ended and reaps it. A child ended by a signal has no exit status and
// gives -1.
int exitCode(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using RecordStoreProcesses = RecordStoreTest;

TEST_F(RecordStoreProcesses, TwoProcessesSavingOneRecordWithOneTagGiveExactlyOneConflict) {
    for (int round = 0; round < 10; ++round) {
        // Each round takes a new name, because an untagged save of a name used before would be
        // refused.
        const Record read = save(record("shared-" + std::to_string(round)));
        // The pipe is the starting signal. A read returns at end of file once no process holds the
        // write end, so each child closes its inherited copy and the parent closes its own after
        // both forks.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (int writer = 0; writer < 2; ++writer) {
            children.push_back(forked([&, writer] {
                ::close(go[1]);
                // Opened before the wait, so that the two modify calls race and not the opening of
                // the file.
                RecordStore own(file_);
                Record mine = read;
                mine.fields["writer"] = Value::signedInteger(writer);
                char byte = 0;
                // Both start when the pipe closes.
                (void)!::read(go[0], &byte, 1);
                const auto result = own.modifyRecords({mine}, {}, true);
                const auto code = errorOf(result.saved.at(0).second);
                return !code ? 0 : static_cast<int>(*code);
            }));
        }
        ::close(go[0]);
        ::close(go[1]);
        std::vector<int> codes;
        for (const pid_t child : children) {
            codes.push_back(exitCode(child));
        }
        // Either child may win, so the codes are sorted: 0 for the one saved, then 14 for the one
        // whose tag was out of date by then.
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(codes, (std::vector<int>{0, static_cast<int>(ErrorCode::serverRecordChanged)})) << round;
    }
}

TEST_F(RecordStoreProcesses, AKilledModifyLeavesAllOrNothing) {
    constexpr int batch = 200;
    for (int run = 0; run < 20; ++run) {
        std::vector<Record> records;
        for (int i = 0; i < batch; ++i) {
            Record r = record("k" + std::to_string(i));
            r.fields["n"] = Value::signedInteger(0);
            // 200 records of 512 bytes make each batch carry about 100 KB, so a commit is a
            // sizeable write that a kill can interrupt.
            r.fields["padding"] = Value::bytes(Bytes(512, static_cast<std::uint8_t>(run)));
            records.push_back(r);
        }
        const auto first = store_->modifyRecords(records, {}, true);
        for (int i = 0; i < batch; ++i) {
            // Keeps the stored tags, which the child's first save needs.
            records[i] = savedRecord(first.saved[i].second);
        }
        const pid_t child = forked([&] {
            RecordStore own(file_);
            std::vector<Record> mine = records;
            // Runs until the parent kills it. Each version goes to the whole batch in one atomic
            // call, so at any moment the stored records must agree on "n".
            for (std::int64_t version = 1;; ++version) {
                for (auto& r : mine) {
                    r.fields["n"] = Value::signedInteger(version);
                }
                const auto result = own.modifyRecords(mine, {}, true);
                for (int i = 0; i < batch; ++i) {
                    // Every save changes the tags, so the next version must be built on the
                    // records just returned.
                    mine[i] = savedRecord(result.saved[i].second);
                }
            }
            return 0;
        });
        // Kill it once a few batches are in, somewhere inside a later one.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const auto now = store_->fetchRecords({{"k0", zone}});
            // Waits for version 2, 3 or 4 depending on the run (run 5 gives 2 + 5 % 3 = 4), so the
            // kill comes at varying points.
            if (savedRecord(now.at(0).second).find("n")->integer >= 2 + static_cast<unsigned>(run % 3)) {
                break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::yield();
        }
        ::kill(child, SIGKILL);
        // Waits for the child to be gone, so it can commit nothing more while the records are
        // checked. The -1 it gives is expected.
        exitCode(child);

        std::vector<RecordID> ids;
        for (const auto& r : records) {
            ids.push_back(r.id);
        }
        const auto after = store_->fetchRecords(ids);
        // Which version survived depends on timing, so the first record's number is the yardstick:
        // a different number elsewhere would mean half a batch was stored.
        const std::uint64_t version = savedRecord(after.at(0).second).find("n")->integer;
        for (const auto& [id, result] : after) {
            ASSERT_EQ(savedRecord(result).find("n")->integer, version) << id.recordName << " in run " << run;
        }
        // The next run creates the same names without tags, which works only after these are
        // deleted.
        store_->modifyRecords({}, ids, true);
    }
}

// The app keeps two stores of the one file (its bridge's and its settings'),
// and any other program of the user may open and close the file beside
// them: nothing the app was told was saved is lost, and its log is never
// unlinked under it.
TEST_F(RecordStoreProcesses, AnotherProgramOpeningAndClosingTheStoreTakesNothingFromIt) {
    const auto shell = findExecutable("sqlite3");
    if (!shell) {
        GTEST_SKIP() << "the sqlite3 shell is not installed";
    }
    // SQLite names the write-ahead log after the database file with "-wal" added. The last
    // connection to close normally deletes it, which must not happen while this process still has
    // the store open.
    const auto log = std::filesystem::path(file_.string() + "-wal");
    auto settings = std::make_unique<RecordStore>(file_);
    constexpr int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        // A third store opened and closed in this process, as a pane that
        // comes and goes.
        {
            // POSIX file locks belong to the process, and closing any descriptor of a file drops
            // them all. Were this store to close one of its own, the shell below could take itself
            // for the last user and remove the log.
            RecordStore passing(file_);
            (void)passing.fetchRecords({{"r0", zone}});
        }
        RecordStore& writer = round % 2 == 0 ? *store_ : *settings;
        ASSERT_FALSE(errorOf(
            writer.modifyRecords({record("r" + std::to_string(round))}, {}, true).saved.at(0).second));
        const pid_t other = forked([&] {
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, STDOUT_FILENO);
            ::execl(shell->c_str(), "sqlite3", file_.c_str(), "SELECT count(*) FROM records;", nullptr);
            // Reached only if execl fails, since a successful one replaces the child's program.
            return 127;
        });
        ASSERT_EQ(exitCode(other), 0) << round;
        EXPECT_TRUE(std::filesystem::exists(log)) << "the log was unlinked in round " << round;
        // The name existing is not enough: a log may be unlinked and a new one created in its
        // place. Linux marks an open file whose name is gone with " (deleted)", which shows that
        // case.
        for (const auto& held : quorvel::testing::openFilesOf(::getpid(), file_.string())) {
            EXPECT_FALSE(held.ends_with(" (deleted)")) << held << " in round " << round;
        }
    }
    // Both stores must go before the file is opened again, so that the records are read through a
    // new connection and not the one that wrote them.
    store_.reset();
    settings.reset();
    RecordStore again(file_);
    std::vector<RecordID> ids;
    for (int round = 0; round < rounds; ++round) {
        ids.push_back({"r" + std::to_string(round), zone});
    }
    for (const auto& [id, result] : again.fetchRecords(ids)) {
        EXPECT_FALSE(errorOf(result)) << id.recordName << " was acknowledged and then lost";
    }
}

} // namespace
} // namespace quorvel::platform::cloudkit
