#include "Platform/Keychain/ContentChunker.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/FaultInjectingKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include "Platform/Crypto/AEAD.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include "TestSupport/ChildProcesses.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kGroup = "Q7RV4TEAM2.app.quorvel";

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

KeychainQuery query(std::string account, KeychainPartition partition = KeychainPartition::dataProtection,
                    std::optional<std::string> group = std::nullopt, std::string service = "test.service") {
    KeychainQuery query;
    query.service = std::move(service);
    query.account = std::move(account);
    query.accessGroup = std::move(group);
    query.synchronizable = partition == KeychainPartition::synchronizable;
    query.useDataProtectionKeychain = partition == KeychainPartition::dataProtection;
    return query;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Runs SQL straight on the database, as another program could.
void runSQL(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The first column of the first row `sql` yields, read straight from the
// database.
std::string querySQL(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    } else {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// The rows of every stored piece of data, read straight from the database.
std::set<std::string> chunkRows(const fs::path& database) {
    const auto list = querySQL(database, "SELECT coalesce(group_concat(id), '') FROM chunks");
    std::set<std::string> rows;
    std::stringstream stream(list);
    for (std::string row; std::getline(stream, row, ',');) {
        rows.insert(row);
    }
    return rows;
}

// Text shaped like a stored list of records, different in every record, of
// exactly `size` bytes.
std::string recordsText(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string text = "[";
    for (int index = 0; text.size() < size; ++index) {
        text += R"({"id":")" + std::to_string(index) + R"(","name":"Record )" + std::to_string(generator()) +
                R"(","secret":")" + std::to_string(generator()) + std::to_string(generator()) + R"("},)";
    }
    text.resize(size);
    return text;
}

class KeychainTest : public ::testing::Test {
protected:
    KeychainTest()
        : folder_(paths::applicationSupportDirectory()),
          clock_(Date(std::chrono::sys_days(std::chrono::year(2024) / 5 / 6)) + 123456789ns),
          faults_(std::make_shared<FaultInjectingKeychainBackend>(
              std::make_shared<EmbeddedKeychainBackend>(folder_))),
          keychain_(faults_, clock_, {kGroup}) {}

    std::string read(const KeychainQuery& query, OSStatus expected = errSecSuccess) {
        KeychainItem item;
        EXPECT_EQ(keychain_.copyMatching(query, item), expected);
        return std::string(item.data.view());
    }

    // Runs `work` in two processes at once, each over a keychain of its own
    // on the folder, and expects both to report success.
    void inTwoProcesses(const std::function<bool(Keychain&, int child)>& work, const char* failure) {
        std::vector<pid_t> children;
        for (int child = 0; child < 2; ++child) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                bool ok = false;
                {
                    Keychain keychain(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
                    ok = work(keychain, child);
                }
                ::_exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << failure;
        }
    }

    fs::path folder_;
    FixedClock clock_;
    std::shared_ptr<FaultInjectingKeychainBackend> faults_;
    Keychain keychain_;
};

TEST_F(KeychainTest, CallsAnswerTheirStatuses) {
    const auto item = query("one");
    EXPECT_EQ(keychain_.update(item, bytes("x")), errSecItemNotFound);
    EXPECT_EQ(keychain_.remove(item), errSecItemNotFound);
    EXPECT_EQ(keychain_.exists(item), errSecItemNotFound);
    read(item, errSecItemNotFound);

    EXPECT_EQ(keychain_.add(item, bytes("first")), errSecSuccess);
    EXPECT_EQ(keychain_.add(item, bytes("second")), errSecDuplicateItem);
    EXPECT_EQ(read(item), "first");
    EXPECT_EQ(keychain_.update(item, bytes("")), errSecSuccess);
    EXPECT_EQ(keychain_.exists(item), errSecSuccess);
    EXPECT_EQ(read(item), "");

    EXPECT_EQ(keychain_.remove(item), errSecSuccess);
    EXPECT_EQ(keychain_.exists(item), errSecItemNotFound);
}

TEST_F(KeychainTest, PartitionsAreKeptApart) {
    const std::vector<std::pair<KeychainPartition, std::string>> partitions = {
        {KeychainPartition::dataProtection, "protected"},
        {KeychainPartition::fileBased, "file"},
        {KeychainPartition::synchronizable, "synced"},
    };
    for (const auto& [partition, data] : partitions) {
        EXPECT_EQ(keychain_.add(query("key", partition), bytes(data)), errSecSuccess);
    }
    for (const auto& [partition, data] : partitions) {
        EXPECT_EQ(read(query("key", partition)), data);
    }
    EXPECT_EQ(keychain_.remove(query("key", KeychainPartition::fileBased)), errSecSuccess);
    EXPECT_EQ(keychain_.exists(query("key", KeychainPartition::fileBased)), errSecItemNotFound);
    EXPECT_EQ(read(query("key", KeychainPartition::dataProtection)), "protected");
    EXPECT_EQ(read(query("key", KeychainPartition::synchronizable)), "synced");
}

TEST_F(KeychainTest, AccessGroupsFollowTheEntitlement) {
    Keychain twoGroups(faults_, clock_, {"T.first", "T.second"});
    EXPECT_EQ(twoGroups.add(query("key"), bytes("one")), errSecSuccess);
    EXPECT_EQ(twoGroups.add(query("key", KeychainPartition::dataProtection, "T.second"), bytes("two")),
              errSecSuccess);

    KeychainItem item;
    ASSERT_EQ(twoGroups.copyMatching(query("key"), item), errSecSuccess);
    EXPECT_EQ(item.attributes.accessGroup, "T.first") << "an add without a group takes the first";
    // A query without a group reaches every group the process holds.
    EXPECT_EQ(twoGroups.remove(query("key")), errSecSuccess);
    EXPECT_EQ(twoGroups.exists(query("key", KeychainPartition::dataProtection, "T.second")),
              errSecItemNotFound);

    Keychain none(faults_, clock_, {});
    struct Case {
        Keychain* keychain;
        KeychainPartition partition;
        std::optional<std::string> group;
        OSStatus expected;
    };
    const std::vector<Case> cases = {
        {&twoGroups, KeychainPartition::dataProtection, "T.other", errSecMissingEntitlement},
        {&twoGroups, KeychainPartition::synchronizable, "T.other", errSecMissingEntitlement},
        {&twoGroups, KeychainPartition::fileBased, "T.other", errSecSuccess},
        {&none, KeychainPartition::dataProtection, std::nullopt, errSecMissingEntitlement},
        {&none, KeychainPartition::synchronizable, std::nullopt, errSecMissingEntitlement},
        {&none, KeychainPartition::fileBased, std::nullopt, errSecSuccess},
    };
    for (const auto& c : cases) {
        const auto probe = query("groups", c.partition, c.group);
        EXPECT_EQ(c.keychain->add(probe, bytes("x")), c.expected);
        EXPECT_EQ(c.keychain->exists(probe), c.expected == errSecSuccess ? errSecSuccess : c.expected);
        EXPECT_EQ(c.keychain->remove(probe), c.expected);
    }
}

TEST_F(KeychainTest, DatesComeFromTheClockAndCanBePlanted) {
    const Date added = clock_.now();
    ASSERT_EQ(keychain_.add(query("key"), bytes("v1")), errSecSuccess);
    clock_.advance(1500ms);
    ASSERT_EQ(keychain_.update(query("key"), bytes("v2")), errSecSuccess);

    KeychainItem item;
    ASSERT_EQ(keychain_.copyMatching(query("key"), item), errSecSuccess);
    EXPECT_EQ(item.attributes.creationDate, added);
    EXPECT_EQ(item.attributes.modificationDate, added + 1500ms) << "sub-second precision is kept";

    KeychainItem legacy;
    legacy.attributes = {KeychainPartition::synchronizable,
                         kGroup,
                         "legacy.service",
                         "old",
                         "label",
                         added - 48h,
                         added - 24h};
    legacy.data = SecretBytes(std::string_view("planted"));
    ASSERT_EQ(keychain_.plant(legacy), errSecSuccess);
    ASSERT_EQ(keychain_.copyMatching(
                  query("old", KeychainPartition::synchronizable, std::nullopt, "legacy.service"), item),
              errSecSuccess);
    EXPECT_EQ(item.attributes, legacy.attributes);
    EXPECT_EQ(item.data.view(), "planted");
}

TEST_F(KeychainTest, AVersionChangesWithEveryWriteEvenWithinOneTick) {
    KeychainItemVersion version;
    EXPECT_EQ(keychain_.version(query("key"), version), errSecItemNotFound);
    ASSERT_EQ(keychain_.add(query("key"), bytes("v1")), errSecSuccess);
    ASSERT_EQ(keychain_.version(query("key"), version), errSecSuccess);
    KeychainItem item;
    ASSERT_EQ(keychain_.copyMatching(query("key"), item), errSecSuccess);
    EXPECT_EQ(item.version, version) << "a read reports the version it read";

    std::vector<KeychainItemVersion> seen{version};
    // The clock stands still: the dates alone cannot tell these writes apart.
    ASSERT_EQ(keychain_.update(query("key"), bytes("v1")), errSecSuccess);
    ASSERT_EQ(keychain_.version(query("key"), version), errSecSuccess);
    seen.push_back(version);
    ASSERT_EQ(keychain_.remove(query("key")), errSecSuccess);
    ASSERT_EQ(keychain_.add(query("key"), bytes("v1")), errSecSuccess);
    ASSERT_EQ(keychain_.version(query("key"), version), errSecSuccess);
    seen.push_back(version);
    for (std::size_t a = 0; a < seen.size(); ++a) {
        for (std::size_t b = a + 1; b < seen.size(); ++b) {
            EXPECT_NE(seen[a], seen[b]) << a << " and " << b;
        }
    }

    // Another connection's write is seen too.
    Keychain other(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    ASSERT_EQ(other.update(query("key"), bytes("v2")), errSecSuccess);
    KeychainItemVersion after;
    ASSERT_EQ(keychain_.version(query("key"), after), errSecSuccess);
    EXPECT_NE(after, version);
}

// Versions asked together answer as each asked alone, whether the backend
// reads them in one go or one by one.
TEST_F(KeychainTest, VersionsAskedTogetherAnswerAsEachAlone) {
    ASSERT_EQ(keychain_.add(query("a"), bytes("1")), errSecSuccess);
    ASSERT_EQ(keychain_.add(query("b", KeychainPartition::fileBased), bytes("2")), errSecSuccess);
    const std::vector<KeychainQuery> queries{query("a"), query("missing"),
                                             query("b", KeychainPartition::fileBased),
                                             query("a", KeychainPartition::dataProtection, "not.entitled")};
    Keychain direct(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    for (Keychain* keychain : {&keychain_, &direct}) {
        const auto together = keychain->versions(queries);
        ASSERT_EQ(together.size(), queries.size());
        for (std::size_t index = 0; index < queries.size(); ++index) {
            KeychainItemVersion alone;
            EXPECT_EQ(together[index].first, keychain->version(queries[index], alone)) << index;
            if (together[index].first == errSecSuccess) {
                EXPECT_EQ(together[index].second, alone) << index;
            }
        }
        EXPECT_EQ(together[1].first, errSecItemNotFound);
        EXPECT_EQ(together[3].first, errSecMissingEntitlement);
    }
}

TEST_F(KeychainTest, AccountsListEveryMatchOfAService) {
    std::vector<std::string> accounts{"stale"};
    EXPECT_EQ(keychain_.accounts(query("", KeychainPartition::dataProtection), accounts), errSecSuccess);
    EXPECT_TRUE(accounts.empty());

    for (const auto* account : {"b", "a", "c"}) {
        ASSERT_EQ(keychain_.add(query(account), bytes("v")), errSecSuccess);
    }
    ASSERT_EQ(keychain_.add(query("file", KeychainPartition::fileBased), bytes("v")), errSecSuccess);
    ASSERT_EQ(keychain_.add(query("elsewhere", KeychainPartition::dataProtection, std::nullopt, "other"),
                            bytes("v")),
              errSecSuccess);
    auto all = query("");
    all.account.reset();
    ASSERT_EQ(keychain_.accounts(all, accounts), errSecSuccess);
    std::ranges::sort(accounts);
    EXPECT_EQ(accounts, (std::vector<std::string>{"a", "b", "c"}));

    Keychain ungranted(faults_, clock_, {});
    EXPECT_EQ(ungranted.accounts(all, accounts), errSecMissingEntitlement);

    // A fault on one account makes the listing answer it, so callers ask
    // that account on its own; the fault itself is left for that call.
    faults_->inject({KeychainOperation::copyMatching, errSecInteractionNotAllowed,
                     KeychainPartition::dataProtection, "test.service", "b", 1});
    EXPECT_EQ(keychain_.accounts(all, accounts), errSecInteractionNotAllowed);
    EXPECT_EQ(keychain_.exists(query("a")), errSecSuccess);
    EXPECT_EQ(keychain_.exists(query("b")), errSecInteractionNotAllowed);
    EXPECT_EQ(keychain_.accounts(all, accounts), errSecSuccess);
}

TEST_F(KeychainTest, FaultsAnswerPerOperationPartitionAndService) {
    ASSERT_EQ(keychain_.add(query("key"), bytes("v")), errSecSuccess);
    ASSERT_EQ(keychain_.add(query("key", KeychainPartition::fileBased), bytes("v")), errSecSuccess);
    faults_->inject({KeychainOperation::copyMatching, errSecInteractionNotAllowed,
                     KeychainPartition::dataProtection, "test.service", std::nullopt, 1});

    EXPECT_EQ(keychain_.exists(query("key", KeychainPartition::fileBased)), errSecSuccess);
    EXPECT_EQ(keychain_.exists(query("key", KeychainPartition::dataProtection, std::nullopt, "other")),
              errSecItemNotFound);
    EXPECT_EQ(keychain_.update(query("key"), bytes("w")), errSecSuccess);
    EXPECT_EQ(keychain_.exists(query("key")), errSecInteractionNotAllowed);
    EXPECT_EQ(keychain_.exists(query("key")), errSecSuccess) << "the fault fired once";
}

TEST_F(KeychainTest, CallFaultsCountEveryOperation) {
    ASSERT_EQ(keychain_.add(query("key"), bytes("v")), errSecSuccess);
    const auto before = faults_->callCount();
    faults_->failCallAfter(2, errSecIO);
    EXPECT_EQ(keychain_.exists(query("key")), errSecSuccess);
    EXPECT_EQ(keychain_.update(query("key"), bytes("w")), errSecSuccess);
    EXPECT_EQ(keychain_.remove(query("key")), errSecIO) << "the third call fails, whatever it is";
    EXPECT_EQ(keychain_.exists(query("key")), errSecSuccess) << "only once";
    EXPECT_EQ(faults_->callCount(), before + 4);

    faults_->failCallAfter(1, errSecInteractionNotAllowed, true);
    EXPECT_EQ(keychain_.exists(query("key")), errSecSuccess);
    EXPECT_EQ(keychain_.exists(query("key")), errSecInteractionNotAllowed);
    EXPECT_EQ(keychain_.add(query("other"), bytes("x")), errSecInteractionNotAllowed)
        << "and every later call";
    faults_->clearFaults();
    EXPECT_EQ(keychain_.add(query("other"), bytes("x")), errSecSuccess);
}

TEST_F(KeychainTest, DatabaseHoldsNoPlaintextAndFilesArePrivate) {
    const std::string secret = "correct horse battery staple";
    ASSERT_EQ(keychain_.add(query("key"), bytes(secret)), errSecSuccess);
    ASSERT_EQ(keychain_.update(query("key"), bytes(secret + " again")), errSecSuccess);

    for (const auto& entry : fs::directory_iterator(folder_)) {
        std::error_code error;
        const auto contents = files::readFile(entry.path(), error);
        ASSERT_TRUE(contents) << entry.path();
        EXPECT_EQ(std::search(contents->begin(), contents->end(), secret.begin(), secret.end()),
                  contents->end())
            << entry.path() << " holds the secret in plain text";
    }
    EXPECT_EQ(modeOf(folder_), 0700u);
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    EXPECT_EQ(modeOf(database), 0600u);
    EXPECT_EQ(modeOf(folder_ / EmbeddedKeychainBackend::kKeyFileName), 0600u);
    // The write-ahead log and its index exist while the keychain is open.
    EXPECT_EQ(modeOf(database.string() + "-wal"), 0600u);
    EXPECT_EQ(modeOf(database.string() + "-shm"), 0600u);
}

// Each case breaks the storage in one way; the keychain must report the
// fault and never claim that the item is missing.
TEST_F(KeychainTest, StorageFaultsAreNeverReportedAsAbsence) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    const auto keyFile = folder_ / EmbeddedKeychainBackend::kKeyFileName;
    struct Case {
        std::string name;
        std::function<void()> breakIt;
        OSStatus expected;
    };
    const std::vector<Case> cases = {
        {"data moved to another item",
         [&] {
             runSQL(database, "UPDATE items SET sealed = (SELECT sealed FROM items WHERE account = 'other') "
                              "WHERE account = 'key'");
         },
         errSecDecode},
        {"data changed", [&] { runSQL(database, "UPDATE items SET sealed = zeroblob(40)"); }, errSecDecode},
        {"key file lost", [&] { fs::remove(keyFile); }, errSecNotAvailable},
        {"key file damaged", [&] { std::ofstream(keyFile, std::ios::trunc) << "short"; }, errSecDecode},
        {"database not a database",
         [&] { std::ofstream(database, std::ios::trunc) << std::string(4096, 'x'); }, errSecIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        {
            Keychain writer(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
            ASSERT_EQ(writer.add(query("key"), bytes("secret")), errSecSuccess);
            ASSERT_EQ(writer.add(query("other"), bytes("another")), errSecSuccess);
        }
        c.breakIt();
        Keychain reader(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
        KeychainItem item;
        EXPECT_EQ(reader.copyMatching(query("key"), item), c.expected);
    }

    // The key stays missing: no new key is made while the items remain.
    fs::remove_all(folder_);
    {
        Keychain writer(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
        ASSERT_EQ(writer.add(query("key"), bytes("secret")), errSecSuccess);
    }
    fs::remove(keyFile);
    Keychain reader(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    EXPECT_EQ(reader.add(query("new"), bytes("x")), errSecNotAvailable);
    EXPECT_FALSE(fs::exists(keyFile));
}

TEST_F(KeychainTest, ABusyDatabaseAnswersInteractionNotAllowed) {
    {
        Keychain writer(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
        ASSERT_EQ(writer.add(query("key"), bytes("secret")), errSecSuccess);
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ / EmbeddedKeychainBackend::kDatabaseFileName).c_str(), &holder),
              SQLITE_OK);
    // Readers go on beside an ordinary write transaction; a connection in
    // exclusive locking mode that has written shuts out readers as well
    // (and can only take that lock while no other connection is open).
    ASSERT_EQ(sqlite3_exec(holder,
                           "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                           "UPDATE items SET label = 'held'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(holder);

    Keychain waiting(std::make_shared<EmbeddedKeychainBackend>(folder_, 50ms), clock_, {kGroup});
    KeychainItem item;
    EXPECT_EQ(waiting.copyMatching(query("key"), item), errSecInteractionNotAllowed);
    EXPECT_EQ(waiting.update(query("key"), bytes("new")), errSecInteractionNotAllowed);

    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(waiting.copyMatching(query("key"), item), errSecSuccess);
    EXPECT_EQ(item.data.view(), "secret");
}

// A database written before the layout had a version: the same table and
// rows, user version 0 and a rollback journal.
TEST_F(KeychainTest, AnUnversionedDatabaseIsUpgradedAndKeepsItsItems) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    {
        Keychain writer(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
        ASSERT_EQ(writer.add(query("key"), bytes("secret"), "label"), errSecSuccess);
    }
    runSQL(database, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 0");
    ASSERT_EQ(querySQL(database, "PRAGMA journal_mode"), "delete");
    ASSERT_EQ(querySQL(database, "PRAGMA user_version"), "0");

    {
        Keychain reader(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
        KeychainItem item;
        ASSERT_EQ(reader.copyMatching(query("key"), item), errSecSuccess);
        EXPECT_EQ(item.data.view(), "secret");
        EXPECT_EQ(item.attributes.label, "label");
        EXPECT_EQ(reader.update(query("key"), bytes("changed")), errSecSuccess);
        EXPECT_EQ(querySQL(database, "PRAGMA user_version"), "2");
        EXPECT_EQ(querySQL(database, "PRAGMA journal_mode"), "wal");
    }

    // A database file that holds nothing yet gets the whole layout.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::ofstream(database).close();
    Keychain fresh(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    EXPECT_EQ(fresh.add(query("key"), bytes("new")), errSecSuccess);
    EXPECT_EQ(querySQL(database, "PRAGMA user_version"), "2");
}

TEST_F(KeychainTest, ANewerLayoutIsRefusedAndLeftUntouched) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    {
        Keychain writer(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
        ASSERT_EQ(writer.add(query("key"), bytes("secret")), errSecSuccess);
    }
    runSQL(database, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 3");
    const auto rows = querySQL(database, "SELECT hex(sealed) || modified FROM items");

    Keychain newer(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    KeychainItem item;
    EXPECT_EQ(newer.copyMatching(query("key"), item), errSecWrongSecVersion);
    EXPECT_EQ(newer.exists(query("key")), errSecWrongSecVersion);
    EXPECT_EQ(newer.update(query("key"), bytes("changed")), errSecWrongSecVersion);
    EXPECT_EQ(newer.add(query("other"), bytes("x")), errSecWrongSecVersion);
    EXPECT_EQ(newer.remove(query("key")), errSecWrongSecVersion);
    EXPECT_EQ(querySQL(database, "PRAGMA user_version"), "3");
    EXPECT_EQ(querySQL(database, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(querySQL(database, "SELECT count(*) FROM items"), "1");
    EXPECT_EQ(querySQL(database, "SELECT hex(sealed) || modified FROM items"), rows);
}

// Values on both sides of the size where data is stored in pieces, and
// of the pieces' own limits, read back as written, whichever form they
// replace; a piece that repeats is stored once and read twice.
TEST_F(KeychainTest, LargeValuesRoundTripInEitherForm) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    constexpr auto threshold = EmbeddedKeychainBackend::kChunkedAbove;
    const std::vector<std::string> values{
        recordsText(threshold - 1, 1),
        recordsText(threshold, 2),
        recordsText(threshold + 1, 3),
        recordsText(threshold + 4 * 1024 + 1, 4),
        std::string(5 * 64 * 1024, 'x'),
        std::string(5 * 64 * 1024 + 1, 'x'),
        recordsText(3'000'000, 5),
        "small",
        "",
    };
    ASSERT_EQ(keychain_.add(query("big"), bytes(values.front())), errSecSuccess);
    KeychainItemVersion previous;
    ASSERT_EQ(keychain_.version(query("big"), previous), errSecSuccess);
    for (std::size_t index = 0; index < values.size(); ++index) {
        const auto& value = values[index];
        SCOPED_TRACE("value " + std::to_string(index) + " of " + std::to_string(value.size()) + " bytes");
        ASSERT_EQ(keychain_.update(query("big"), bytes(value)), errSecSuccess);
        KeychainItem item;
        ASSERT_EQ(keychain_.copyMatching(query("big"), item), errSecSuccess);
        EXPECT_TRUE(item.data.view() == value);
        EXPECT_NE(item.version, previous);
        previous = item.version;
        EXPECT_EQ(chunkRows(database).empty(), value.size() <= threshold);

        // The same value added as a new item reads the same.
        ASSERT_EQ(keychain_.add(query("added"), bytes(value)), errSecSuccess);
        ASSERT_EQ(keychain_.copyMatching(query("added"), item), errSecSuccess);
        EXPECT_TRUE(item.data.view() == value);
        ASSERT_EQ(keychain_.remove(query("added")), errSecSuccess);
    }
    ASSERT_EQ(keychain_.update(query("big"), bytes(values[6])), errSecSuccess);
    ASSERT_FALSE(chunkRows(database).empty());
    ASSERT_EQ(keychain_.remove(query("big")), errSecSuccess);
    EXPECT_TRUE(chunkRows(database).empty()) << "deleting an item deletes its pieces";
}

// A run of adds, its small values sealed together over the cores: each
// stops the run where a single add would fail (a duplicate, an injected
// fault) with the ones before it stored and none after; the items take
// their rows in the run's order, a large one in its place, each under a
// nonce of its own, and read back as given here and from a fresh keychain.
TEST_F(KeychainTest, ARunOfAddsStopsWhereAnAddFailsAndKeepsItsOrder) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    constexpr std::size_t kCount = 3'000;
    const auto name = [](std::size_t n) { return "run-" + std::to_string(n); };
    std::vector<std::string> values;
    std::vector<std::string> accounts;
    std::vector<KeychainQuery> queries;
    for (std::size_t n = 0; n < kCount; ++n) {
        values.push_back(n == 1'200 ? recordsText(200'000, 5) : "secret " + std::to_string(n * 7919));
        accounts.push_back(name(n));
        queries.push_back(query(name(n)));
    }
    const std::vector<std::string_view> names(accounts.begin(), accounts.end());
    std::vector<std::span<const std::uint8_t>> data;
    for (const auto& value : values) {
        data.push_back(bytes(value));
    }
    ASSERT_EQ(keychain_.add(queries[2'000], bytes("stored before")), errSecSuccess);
    faults_->inject({.operation = KeychainOperation::add,
                     .status = errSecIO,
                     .partition = std::nullopt,
                     .service = std::nullopt,
                     .account = name(2'500),
                     .times = 1});
    OSStatus refused = errSecSuccess;
    EXPECT_EQ(keychain_.addInOrder(query("", KeychainPartition::dataProtection, "Q7RV4TEAM2.app.other"),
                                   names, data, refused),
              0U);
    EXPECT_EQ(refused, errSecMissingEntitlement);
    const auto calls = faults_->callCount();

    const struct {
        std::size_t from;
        std::size_t stop;
        OSStatus status;
        const char* stored;
    } runs[] = {
        {0, 2'000, errSecDuplicateItem, "2001"},
        {2'001, 2'500, errSecIO, "2500"},
        {2'500, kCount, errSecSuccess, "3000"},
    };
    for (const auto& run : runs) {
        OSStatus status = errSecSuccess;
        const auto added = keychain_.addInOrder(query("not asked"), std::span(names).subspan(run.from),
                                                std::span(data).subspan(run.from), status);
        EXPECT_EQ(run.from + added, run.stop);
        EXPECT_EQ(status, run.status);
        EXPECT_EQ(querySQL(database, "SELECT count(*) FROM items"), run.stored)
            << "an item after the stop was stored";
    }
    EXPECT_EQ(faults_->callCount() - calls, kCount + 1) << "each add counts once, as one by one";
    EXPECT_EQ(read(queries[2'000]), "stored before");

    // Rows in the order of the run, the one stored before first.
    std::string expected = name(2'000);
    for (std::size_t n = 0; n < kCount; ++n) {
        if (n != 2'000) {
            expected += "," + name(n);
        }
    }
    EXPECT_EQ(querySQL(database, "SELECT group_concat(account) FROM (SELECT account FROM items ORDER BY id)"),
              expected);
    EXPECT_EQ(querySQL(database, "SELECT count(DISTINCT substr(sealed, 1, 12)) = count(*) FROM items"), "1");
    EXPECT_FALSE(chunkRows(database).empty()) << "the large value is kept as pieces";
    Keychain fresh(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    for (std::size_t n = 0; n < kCount; ++n) {
        if (n == 2'000) {
            continue;
        }
        KeychainItem item;
        ASSERT_EQ(fresh.copyMatching(queries[n], item), errSecSuccess) << n;
        ASSERT_TRUE(item.data.view() == values[n]) << n;
    }
}

// A value whose second half repeats its first: its pieces, hashed and
// sealed many at once, are each stored once under a nonce of their own,
// and the value reads back whole here and from a fresh keychain.
TEST_F(KeychainTest, PiecesSealedTogetherAreStoredOnceEachUnderTheirOwnNonce) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    const auto half = recordsText(1'500'000, 11);
    const auto value = half + half;
    ASSERT_EQ(keychain_.add(query("big"), bytes(value)), errSecSuccess);
    EXPECT_EQ(read(query("big")), value);
    const auto rows = chunkRows(database);
    EXPECT_GT(rows.size(), 30U);
    EXPECT_LT(rows.size(), value.size() / ContentChunker::kAverageSize)
        << "the repeated half is stored again";
    EXPECT_EQ(querySQL(database, "SELECT count(DISTINCT digest) = count(*) FROM chunks"), "1");
    EXPECT_EQ(querySQL(database, "SELECT count(DISTINCT substr(sealed, 1, 12)) = count(*) FROM chunks"), "1");
    const auto edited = value.substr(0, 700'000) + "edited" + value.substr(700'000);
    ASSERT_EQ(keychain_.update(query("big"), bytes(edited)), errSecSuccess);
    Keychain fresh(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    KeychainItem item;
    ASSERT_EQ(fresh.copyMatching(query("big"), item), errSecSuccess);
    EXPECT_TRUE(item.data.view() == edited);
}

// An insertion, deletion or replacement in the middle of a large value
// writes a few new pieces and deletes a few; every other piece's row stays.
// The cuts come from each keychain's own random seed, so how far a change
// moves them before old and new cuts meet again differs from run to run:
// over 3,000 seeds, one in twenty of these edits changed more than one
// piece and one in three hundred more than five (nine at most). The bound
// leaves room for that tail while still refusing a rewrite of the value's
// more than a hundred pieces.
TEST_F(KeychainTest, AnEditInTheMiddleRewritesOnlyAFewPieces) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    const auto original = recordsText(2'000'000, 9);
    const auto middle = original.size() / 2;
    const std::vector<std::pair<std::string, std::string>> edits{
        {"insert",
         original.substr(0, middle) + R"({"id":"new","name":"Inserted"},)" + original.substr(middle)},
        {"delete", original.substr(0, middle) + original.substr(middle + 200)},
        {"replace", original.substr(0, middle) + std::string(120, 'r') + original.substr(middle + 120)},
    };
    for (const auto& [name, edited] : edits) {
        SCOPED_TRACE(name);
        ASSERT_EQ(keychain_.add(query("big"), bytes(original)), errSecSuccess);
        const auto before = chunkRows(database);
        ASSERT_GT(before.size(), 20U);
        ASSERT_EQ(keychain_.update(query("big"), bytes(edited)), errSecSuccess);
        const auto after = chunkRows(database);
        std::vector<std::string> added;
        std::vector<std::string> deleted;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                            std::back_inserter(deleted));
        EXPECT_GE(added.size(), 1U);
        EXPECT_LE(added.size(), 12U);
        EXPECT_GE(deleted.size(), 1U);
        EXPECT_LE(deleted.size(), 12U);
        EXPECT_EQ(read(query("big")), edited);
        ASSERT_EQ(keychain_.remove(query("big")), errSecSuccess);
    }
}

// Edits one after another to a large item, each at another place of it
// (its front, its back, its middle, growing and shrinking it), read back as
// written, from this keychain and from a fresh one over the same file, and
// none rewrites the value: how many of its some sixty pieces an edit writes
// again depends on where the random cuts fall around it, as above.
TEST_F(KeychainTest, SuccessiveEditsOfALargeValueReadBackAsWritten) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    auto value = recordsText(1'000'000, 5);
    ASSERT_EQ(keychain_.add(query("big"), bytes(value)), errSecSuccess);
    const std::vector<std::pair<std::string, std::function<void(std::string&)>>> edits{
        {"front", [](std::string& text) { text.replace(1, 40, std::string(60, 'f')); }},
        {"back", [](std::string& text) { text.insert(text.size() - 1, R"(,{"id":"last"})"); }},
        {"middle grows", [](std::string& text) { text.insert(text.size() / 2, std::string(3000, 'g')); }},
        {"middle shrinks", [](std::string& text) { text.erase(text.size() / 3, 5000); }},
        {"same size", [](std::string& text) { text.replace(text.size() / 4, 100, std::string(100, 's')); }},
        {"back shrinks", [](std::string& text) { text.erase(text.size() - 30'000, 20'000); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        const auto before = chunkRows(database);
        edit(value);
        ASSERT_EQ(keychain_.update(query("big"), bytes(value)), errSecSuccess);
        EXPECT_EQ(read(query("big")), value);
        const auto after = chunkRows(database);
        std::vector<std::string> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        EXPECT_LT(added.size(), before.size() / 2);
    }
    Keychain fresh(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    KeychainItem item;
    ASSERT_EQ(fresh.copyMatching(query("big"), item), errSecSuccess);
    EXPECT_EQ(item.data.view(), value);
}

// Updates told how their data stands to the data written before read back
// as written; a tag the keychain does not hold, or shares larger than the
// data, leave it comparing for itself, so even a wrong account of the edit
// does no harm then.
TEST_F(KeychainTest, UpdatesToldTheirChangeReadBackAsWritten) {
    auto value = recordsText(1'000'000, 7);
    ASSERT_EQ(keychain_.add(query("big"), bytes(value)), errSecSuccess);
    const auto size = [&] { return value.size(); };
    const struct {
        const char* name;
        std::size_t at;
        std::size_t removed;
        std::string inserted;
        // Shares of 0 are filled in from the edit.
        KeychainDataChange change;
    } steps[] = {
        {"nothing written before under a tag", 400'000, 10, std::string(30, 'a'), {0, 11, 0, 0}},
        {"told by the tag written last", 600'000, 0, std::string(5000, 'b'), {11, 12, 0, 0}},
        {"a tag not written", 1, 40, std::string(60, 'c'), {99, 13, size() - 10, 5}},
        {"told again", 0, 0, "[", {13, 14, 0, 0}},
        {"shares beyond the data", 300'000, 100, "", {14, 15, size() * 2, size() * 2}},
        {"at the back", size() - 30, 20, std::string(10, 'd'), {15, 16, 0, 0}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto change = step.change;
        const auto at = std::min(step.at, value.size());
        const auto removed = std::min(step.removed, value.size() - at);
        if (change.front == 0 && change.back == 0) {
            change.front = at;
            change.back = value.size() - at - removed;
        }
        value.replace(at, removed, step.inserted);
        ASSERT_EQ(keychain_.update(query("big"), bytes(value), &change), errSecSuccess);
        EXPECT_EQ(read(query("big")), value);
    }
    Keychain fresh(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    KeychainItem item;
    ASSERT_EQ(fresh.copyMatching(query("big"), item), errSecSuccess);
    EXPECT_EQ(item.data.view(), value);
}

// Whatever is done to the rows of a large item from outside, it reads as an
// error, never as other data; the items around it still read.
TEST_F(KeychainTest, DamagedPiecesOrListsReadAsErrors) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    const auto first = recordsText(400'000, 21);
    const auto second = recordsText(400'000, 22);
    const std::string a = "(SELECT id FROM items WHERE account = 'a')";
    const std::string b = "(SELECT id FROM items WHERE account = 'b')";
    const std::string firstPiece = "(SELECT min(id) FROM chunks WHERE item = " + a + ")";
    const std::string lastPiece = "(SELECT max(id) FROM chunks WHERE item = " + a + ")";
    const std::vector<std::pair<std::string, std::string>> damages{
        {"piece zeroed", "UPDATE chunks SET sealed = zeroblob(length(sealed)) WHERE id = " + firstPiece},
        {"piece missing", "DELETE FROM chunks WHERE id = " + lastPiece},
        {"pieces swapped", "CREATE TEMP TABLE pick AS SELECT " + firstPiece + " AS x, " + lastPiece +
                               " AS y; UPDATE chunks SET id = -1 WHERE id = (SELECT x FROM pick); "
                               "UPDATE chunks SET id = (SELECT x FROM pick) WHERE id = (SELECT y FROM pick); "
                               "UPDATE chunks SET id = (SELECT y FROM pick) WHERE id = -1"},
        {"piece of another item", "UPDATE chunks SET sealed = (SELECT sealed FROM chunks WHERE item = " + b +
                                      " ORDER BY id LIMIT 1) WHERE id = " + firstPiece},
        {"piece moved to another item", "UPDATE chunks SET item = " + b + " WHERE id = " + firstPiece},
        {"list zeroed", "UPDATE items SET sealed = zeroblob(length(sealed)) WHERE account = 'a'"},
        {"list of another item",
         "UPDATE items SET sealed = (SELECT sealed FROM items WHERE account = 'b') WHERE account = 'a'"},
    };
    for (const auto& [name, sql] : damages) {
        SCOPED_TRACE(name);
        ASSERT_EQ(keychain_.add(query("a"), bytes(first)), errSecSuccess);
        ASSERT_EQ(keychain_.add(query("b"), bytes(second)), errSecSuccess);
        ASSERT_EQ(keychain_.add(query("c"), bytes("small")), errSecSuccess);
        runSQL(database, sql);
        KeychainItem item;
        EXPECT_EQ(keychain_.copyMatching(query("a"), item), errSecDecode);
        EXPECT_TRUE(item.data.empty());
        EXPECT_EQ(read(query("b")), second);
        EXPECT_EQ(read(query("c")), "small");
        for (const auto* account : {"a", "b", "c"}) {
            ASSERT_EQ(keychain_.remove(query(account)), errSecSuccess);
        }
    }
}

// A database of the layout before pieces, holding a large value sealed whole
// in its row: it reads as it is, and its next write moves it to pieces.
TEST_F(KeychainTest, ALargeItemOfTheEarlierLayoutReadsAndMovesToPiecesOnWrite) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    {
        Keychain writer(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
        ASSERT_EQ(writer.add(query("small"), bytes("secret")), errSecSuccess);
    }
    std::error_code error;
    const auto key = files::readFile(folder_ / EmbeddedKeychainBackend::kKeyFileName, error);
    ASSERT_TRUE(key) << error.message();
    // The earlier layout's binding of sealed data to its item.
    crypto::Bytes associated;
    for (const std::string_view field :
         {std::string_view("quorvel.keychain.item.v1"), std::string_view("0"), std::string_view(kGroup),
          std::string_view("test.service"), std::string_view("big")}) {
        for (int shift = 56; shift >= 0; shift -= 8) {
            associated.push_back(static_cast<std::uint8_t>(field.size() >> shift));
        }
        associated.insert(associated.end(), field.begin(), field.end());
    }
    const auto value = recordsText(500'000, 31);
    const auto sealed = crypto::aes256GCMSeal(*key, bytes(value), associated, crypto::systemRandom());
    std::string hex;
    for (const auto byte : sealed) {
        static constexpr char kHex[] = "0123456789abcdef";
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0f];
    }
    runSQL(database, "INSERT INTO items (part, access_group, service, account, label, created, modified, "
                     "sealed) VALUES (0, '" +
                         kGroup + "', 'test.service', 'big', NULL, 1, 1, x'" + hex +
                         "'); DROP TRIGGER items_delete_chunks; DROP TABLE chunks; PRAGMA user_version = 1");

    Keychain reader(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    EXPECT_EQ(read(query("big")), value);
    EXPECT_EQ(querySQL(database, "PRAGMA user_version"), "2");
    EXPECT_TRUE(chunkRows(database).empty());

    const auto changed = "[" + value.substr(1);
    ASSERT_EQ(reader.update(query("big"), bytes(changed)), errSecSuccess);
    EXPECT_FALSE(chunkRows(database).empty());
    EXPECT_LT(std::stoul(querySQL(database, "SELECT length(sealed) FROM items WHERE account = 'big'")),
              64'000U);
    EXPECT_EQ(read(query("big")), changed);
    EXPECT_EQ(read(query("small")), "secret");
}

// Two processes write and read one large item at once: every read sees one
// whole value some process wrote, and no piece is left behind.
TEST_F(KeychainTest, TwoProcessesWritingOneLargeItemStayConsistent) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    const auto base = recordsText(600'000, 41);
    const auto middle = base.size() / 2;
    const auto valueOf = [&](int child, int round) {
        return base.substr(0, middle) + "child" + std::to_string(child) + "-" + std::to_string(round) + ";" +
               base.substr(middle);
    };
    const auto isWhole = [&](std::string_view read) {
        return read.size() > base.size() && read.starts_with(std::string_view(base).substr(0, middle)) &&
               read.ends_with(std::string_view(base).substr(middle)) &&
               read.substr(middle).starts_with("child");
    };
    {
        Keychain setup(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
        ASSERT_EQ(setup.add(query("shared"), bytes(valueOf(9, 0))), errSecSuccess);
    }
    inTwoProcesses(
        [&](Keychain& keychain, int child) {
            bool ok = true;
            for (int round = 0; round < 12 && ok; ++round) {
                ok &= keychain.update(query("shared"), bytes(valueOf(child, round))) == errSecSuccess;
                KeychainItem item;
                ok &= keychain.copyMatching(query("shared"), item) == errSecSuccess;
                ok &= isWhole(item.data.view());
            }
            return ok;
        },
        "a process saw a failure or a torn value");
    const auto last = read(query("shared"));
    EXPECT_TRUE(last == valueOf(0, 11) || last == valueOf(1, 11));

    // The pieces left are exactly those the value needs.
    ASSERT_EQ(keychain_.update(query("shared"), bytes(base)), errSecSuccess);
    const auto kept = chunkRows(database).size();
    ASSERT_EQ(keychain_.remove(query("shared")), errSecSuccess);
    ASSERT_EQ(keychain_.add(query("shared"), bytes(base)), errSecSuccess);
    EXPECT_EQ(chunkRows(database).size(), kept);
}

// Another process stores an item, then holds a write transaction open with
// an uncommitted change. A keychain opened meanwhile reads the committed
// state at once, while its own write waits for the holder and gives up.
// The fork comes before this process opens the database.
TEST_F(KeychainTest, AReaderIsNotBlockedByAnotherProcessWriting) {
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    int holding[2];
    int release[2];
    ASSERT_EQ(::pipe(holding), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        bool ok = false;
        {
            Keychain writer(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
            sqlite3* db = nullptr;
            ok = writer.add(query("key"), bytes("committed")) == errSecSuccess &&
                 sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
                 sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM items", nullptr, nullptr, nullptr) ==
                     SQLITE_OK;
            char signal = ok ? 'y' : 'n';
            ok &= ::write(holding[1], &signal, 1) == 1;
            ok &= ::read(release[0], &signal, 1) == 1;
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        ::_exit(ok ? 0 : 1);
    }
    char signal = 0;
    ASSERT_EQ(::read(holding[0], &signal, 1), 1);
    ASSERT_EQ(signal, 'y') << "the other process could not open its transaction";

    Keychain reader(std::make_shared<EmbeddedKeychainBackend>(folder_, 50ms), clock_, {kGroup});
    KeychainItem item;
    EXPECT_EQ(reader.copyMatching(query("key"), item), errSecSuccess);
    EXPECT_EQ(item.data.view(), "committed");
    EXPECT_EQ(reader.exists(query("key")), errSecSuccess);
    EXPECT_EQ(reader.add(query("new"), bytes("x")), errSecInteractionNotAllowed);

    ASSERT_EQ(::write(release[1], &signal, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const int fd : {holding[0], holding[1], release[0], release[1]}) {
        ::close(fd);
    }
    EXPECT_EQ(reader.add(query("new"), bytes("x")), errSecSuccess);
}

// Writes made together are one change: another connection to the database
// (as another process has) sees none of them until the work returns, and
// none at all when it throws; a write that fails inside (a large value, whose
// own transaction nests) leaves the others to the end's decision; another
// thread's call waits for the end; the writes read back in the work itself.
TEST_F(KeychainTest, WritesMadeTogetherAreKeptAllOrNone) {
    keychain_.add(query("before"), bytes("kept"));
    Keychain other(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    // Opened first: opening may write, and would wait for the change.
    ASSERT_EQ(other.exists(query("before")), errSecSuccess);
    const std::string large(3 * EmbeddedKeychainBackend::kChunkedAbove, 'L');
    const struct {
        const char* name;
        bool throws;
        std::string large;
    } cases[] = {
        {"kept", false, large},
        {"thrown out", true, large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto* account : {"a", "b", "big"}) {
            keychain_.remove(query(account));
        }
        bool sawNoneOutside = false;
        bool readOwnWrites = false;
        bool otherThreadWaited = false;
        std::thread waiting;
        std::atomic<bool> otherThreadDone = false;
        const auto run = [&] {
            EXPECT_EQ(keychain_.add(query("a"), bytes("1")), errSecSuccess);
            EXPECT_EQ(keychain_.add(query("big"), bytes(c.large)), errSecSuccess);
            EXPECT_EQ(keychain_.update(query("before"), bytes("changed")), errSecSuccess);
            EXPECT_EQ(keychain_.add(query("a"), bytes("again")), errSecDuplicateItem) << "a refused write";
            EXPECT_EQ(keychain_.add(query("b"), bytes("2")), errSecSuccess);
            readOwnWrites = read(query("big")) == c.large && read(query("before")) == "changed";
            KeychainItem seen;
            sawNoneOutside = other.copyMatching(query("a"), seen) == errSecItemNotFound &&
                             other.copyMatching(query("before"), seen) == errSecSuccess &&
                             seen.data.view() == "kept";
            waiting = std::thread([&] {
                keychain_.exists(query("a"));
                otherThreadDone = true;
            });
            std::this_thread::sleep_for(100ms);
            otherThreadWaited = !otherThreadDone;
            if (c.throws) {
                throw std::runtime_error("stopped");
            }
        };
        if (c.throws) {
            EXPECT_THROW(keychain_.writeTogether(run), std::runtime_error);
        } else {
            EXPECT_EQ(keychain_.writeTogether(run), errSecSuccess);
        }
        waiting.join();
        EXPECT_TRUE(sawNoneOutside);
        EXPECT_TRUE(readOwnWrites);
        EXPECT_TRUE(otherThreadWaited);
        for (Keychain* reader : {&keychain_, &other}) {
            KeychainItem item;
            EXPECT_EQ(reader->copyMatching(query("b"), item), c.throws ? errSecItemNotFound : errSecSuccess);
            EXPECT_EQ(reader->copyMatching(query("big"), item),
                      c.throws ? errSecItemNotFound : errSecSuccess);
            EXPECT_EQ(reader->copyMatching(query("before"), item), errSecSuccess);
            EXPECT_EQ(item.data.view(), c.throws ? "kept" : "changed");
        }
        keychain_.update(query("before"), bytes("kept"));
    }
}

// Reads made together read one snapshot: another writer's change lands
// beside them and shows only once they end, thrown out of or not; inside a
// write batch they read that batch's own writes.
TEST_F(KeychainTest, ReadsMadeTogetherReadOneSnapshot) {
    Keychain other(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "thrown out" : "returned");
        keychain_.remove(query("a"));
        ASSERT_EQ(keychain_.add(query("a"), bytes("before")), errSecSuccess);
        std::string first;
        std::string second;
        const auto run = [&] {
            first = read(query("a"));
            EXPECT_EQ(other.update(query("a"), bytes("after")), errSecSuccess)
                << "a writer waits for no reader";
            second = read(query("a"));
            if (throws) {
                throw std::runtime_error("stopped");
            }
        };
        if (throws) {
            EXPECT_THROW(keychain_.readTogether(run), std::runtime_error);
        } else {
            keychain_.readTogether(run);
        }
        EXPECT_EQ(first, "before");
        EXPECT_EQ(second, "before");
        EXPECT_EQ(read(query("a")), "after");
    }
    EXPECT_EQ(keychain_.writeTogether([&] {
        EXPECT_EQ(keychain_.update(query("a"), bytes("in the batch")), errSecSuccess);
        keychain_.readTogether([&] { EXPECT_EQ(read(query("a")), "in the batch"); });
    }),
              errSecSuccess);
    EXPECT_EQ(read(query("a")), "in the batch");
}

// A batch far past the log's copy mark: when it answers, its change is on
// disk for another process, and the log is then copied into the database
// file aside, with nothing lost once the keychain is opened again.
TEST_F(KeychainTest, ALargeBatchIsDurableWhenItAnswersAndItsLogIsCopiedAfter) {
    constexpr int kItems = 40;
    const auto value = [](int index) { return recordsText(150'000, static_cast<std::uint32_t>(index)); };
    ASSERT_EQ(keychain_.writeTogether([&] {
        for (int index = 0; index < kItems; ++index) {
            ASSERT_EQ(keychain_.add(query("big-" + std::to_string(index)), bytes(value(index))),
                      errSecSuccess);
        }
    }),
              errSecSuccess);
    inTwoProcesses(
        [&](Keychain& keychain, int) {
            for (int index = 0; index < kItems; ++index) {
                KeychainItem item;
                if (keychain.copyMatching(query("big-" + std::to_string(index)), item) != errSecSuccess ||
                    item.data.view() != value(index)) {
                    return false;
                }
            }
            return true;
        },
        "a reader missed the batch");

    // The database file alone, without its log, holds the batch once the
    // copy has run; a copy of the file taken while it runs may be torn, and
    // is taken again.
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    const auto copy = fs::path(::testing::TempDir()) / "keychain-without-log.db";
    const auto rowsInCopy = [&] {
        fs::copy_file(database, copy, fs::copy_options::overwrite_existing);
        fs::remove(copy.string() + "-wal");
        fs::remove(copy.string() + "-shm");
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        int rows = -1;
        if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT count(*) FROM items WHERE account LIKE 'big-%'", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    };
    int rows = rowsInCopy();
    for (int attempt = 0; attempt < 100 && rows != kItems; ++attempt) {
        std::this_thread::sleep_for(50ms);
        rows = rowsInCopy();
    }
    EXPECT_EQ(rows, kItems);
    fs::remove(copy);

    Keychain reopened(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    for (int index = 0; index < kItems; ++index) {
        KeychainItem item;
        ASSERT_EQ(reopened.copyMatching(query("big-" + std::to_string(index)), item), errSecSuccess);
        EXPECT_EQ(item.data.view(), value(index));
    }
}

// A batch's own writes to the log go unwatched; another process's write
// after it still moves the change stamp, in the first round (the watch not
// yet set) as in the next (the watch set again after a batch).
TEST_F(KeychainTest, WritesOfOtherProcessesAfterABatchMoveTheChangeStamp) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto name = [round](const std::string& what, int index) {
            return what + "-" + std::to_string(round) + "-" + std::to_string(index);
        };
        ASSERT_EQ(keychain_.writeTogether([&] {
            for (int index = 0; index < 50; ++index) {
                ASSERT_EQ(keychain_.add(query(name("batch", index)), bytes(recordsText(2'000, index))),
                          errSecSuccess);
            }
        }),
                  errSecSuccess);
        const auto afterBatch = keychain_.changeStamp();
        ASSERT_TRUE(afterBatch);
        EXPECT_EQ(keychain_.changeStamp(), afterBatch) << "nothing written since the batch";
        inTwoProcesses(
            [&](Keychain& keychain, int child) {
                return keychain.add(query(name("child", child)), bytes("x")) == errSecSuccess;
            },
            "a child could not write");
        const auto afterChildren = keychain_.changeStamp();
        EXPECT_NE(afterChildren, afterBatch);
        EXPECT_EQ(keychain_.changeStamp(), afterChildren);
        EXPECT_EQ(read(query(name("child", 1))), "x");
    }
}

// Two processes start on an empty folder at once (so both race to create the
// key), each adds items of its own and both write the same shared items.
TEST_F(KeychainTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kItems = 40;
    inTwoProcesses(
        [&](Keychain& keychain, int child) {
            bool ok = true;
            for (int index = 0; index < kItems; ++index) {
                const std::string value = "child" + std::to_string(child) + "-" + std::to_string(index);
                ok &= keychain.add(query("own-" + value), bytes(value)) == errSecSuccess;
                const auto shared = query("shared-" + std::to_string(index));
                OSStatus status = keychain.add(shared, bytes(value));
                if (status == errSecDuplicateItem) {
                    status = keychain.update(shared, bytes(value));
                }
                ok &= status == errSecSuccess;
            }
            return ok;
        },
        "a writer saw a failure");

    Keychain reader(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    for (int index = 0; index < kItems; ++index) {
        for (int child = 0; child < 2; ++child) {
            const std::string value = "child" + std::to_string(child) + "-" + std::to_string(index);
            KeychainItem item;
            ASSERT_EQ(reader.copyMatching(query("own-" + value), item), errSecSuccess) << value;
            EXPECT_EQ(item.data.view(), value);
        }
        KeychainItem item;
        ASSERT_EQ(reader.copyMatching(query("shared-" + std::to_string(index)), item), errSecSuccess);
        EXPECT_TRUE(item.data.view().ends_with("-" + std::to_string(index)));
    }
}

// Two keychains of one folder in one process (as the app's and a role's
// may be), the second opened while the first writes, and another program
// of the user opening and closing the database between the writes:
// nothing acknowledged is lost, and the log is never unlinked under the
// first.
TEST_F(KeychainTest, AnotherProgramOpeningAndClosingTheDatabaseTakesNothingFromIt) {
    const auto shell = findExecutable("sqlite3");
    if (!shell) {
        GTEST_SKIP() << "the sqlite3 shell is not installed";
    }
    const auto database = folder_ / EmbeddedKeychainBackend::kDatabaseFileName;
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_EQ(keychain_.add(query("item-" + std::to_string(round)), bytes("value")), errSecSuccess);
        {
            Keychain second(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
            ASSERT_EQ(second.add(query("second-" + std::to_string(round)), bytes("value")), errSecSuccess);
        }
        const pid_t other = ::fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, STDOUT_FILENO);
            ::execl(shell->c_str(), "sqlite3", database.c_str(), "SELECT count(*) FROM items;", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(other, &status, 0), other);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << round;
        EXPECT_TRUE(fs::exists(database.string() + "-wal")) << "the log was unlinked in round " << round;
        for (const auto& held : quorvel::testing::openFilesOf(::getpid(), database.string())) {
            EXPECT_FALSE(held.ends_with(" (deleted)")) << held << " in round " << round;
        }
    }
    Keychain reopened(std::make_shared<EmbeddedKeychainBackend>(folder_), clock_, {kGroup});
    for (int round = 0; round < rounds; ++round) {
        for (const auto* name : {"item-", "second-"}) {
            KeychainItem item;
            EXPECT_EQ(reopened.copyMatching(query(name + std::to_string(round)), item), errSecSuccess)
                << name << round << " was acknowledged and then lost";
        }
    }
}

// Several programs open a folder with no keychain yet at the same moment,
// released together by a gate, folder after folder: in each every program
// stores an item and reads it back, and every item then opens with the one
// key they end up sharing.
TEST_F(KeychainTest, ProcessesOpeningANewKeychainTogetherAllSucceed) {
    constexpr int kProcesses = 6;
    constexpr int kFolders = 16;
    const auto folderAt = [this](int index) { return folder_ / ("keychain-" + std::to_string(index)); };
    std::vector<std::array<int, 2>> gates(kFolders);
    for (auto& gate : gates) {
        ASSERT_EQ(::pipe(gate.data()), 0);
    }
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < kProcesses; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (const auto& gate : gates) {
                ::close(gate[1]);
            }
            ::close(report[0]);
            bool written = true;
            for (int index = 0; index < kFolders; ++index) {
                char byte = 0;
                while (::read(gates[index][0], &byte, 1) < 0 && errno == EINTR) {
                }
                std::string line;
                {
                    Keychain keychain(std::make_shared<EmbeddedKeychainBackend>(folderAt(index)), clock_,
                                      {kGroup});
                    const std::string name = "process-" + std::to_string(child);
                    KeychainItem item;
                    const OSStatus added = keychain.add(query(name), bytes(name));
                    const OSStatus read = keychain.copyMatching(query(name), item);
                    line = std::to_string(index) + " " + name + " add=" + std::to_string(added) +
                           " read=" + std::to_string(read) + (item.data.view() == name ? "" : " wrong data") +
                           "\n";
                }
                written &= ::write(report[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
            }
            ::_exit(written ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const auto& gate : gates) {
        ::close(gate[0]);
    }
    ::close(report[1]);

    // Closing a gate's write end wakes every child at once; the next gate
    // opens once all of them have answered.
    std::vector<std::string> lines;
    std::string pending;
    for (int index = 0; index < kFolders; ++index) {
        ::close(gates[index][1]);
        const std::size_t wanted = static_cast<std::size_t>(index + 1) * kProcesses;
        char buffer[512];
        ssize_t count = 0;
        while (lines.size() < wanted && (count = ::read(report[0], buffer, sizeof buffer)) != 0) {
            if (count < 0) {
                ASSERT_EQ(errno, EINTR);
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(count));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }
    ::close(report[0]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::vector<std::string> expected;
    for (int index = 0; index < kFolders; ++index) {
        for (int child = 0; child < kProcesses; ++child) {
            expected.push_back(std::to_string(index) + " process-" + std::to_string(child) + " add=0 read=0");
        }
    }
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);

    for (int index = 0; index < kFolders; ++index) {
        SCOPED_TRACE("folder " + std::to_string(index));
        Keychain reader(std::make_shared<EmbeddedKeychainBackend>(folderAt(index)), clock_, {kGroup});
        for (int child = 0; child < kProcesses; ++child) {
            const std::string name = "process-" + std::to_string(child);
            KeychainItem item;
            EXPECT_EQ(reader.copyMatching(query(name), item), errSecSuccess) << name;
            EXPECT_EQ(item.data.view(), name);
        }
        EXPECT_EQ(
            querySQL(folderAt(index) / EmbeddedKeychainBackend::kDatabaseFileName, "PRAGMA journal_mode"),
            "wal");
    }
}

} // namespace
} // namespace quorvel::platform
