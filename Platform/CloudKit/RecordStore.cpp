/*
 * Keeps zones, records and their typed fields in a private SQLite file and answers calls to save,
 * fetch, query and delete them. A call first goes through enter, where a test may hold it or make
 * it fail, then takes the connection's mutex, works inside one transaction and reports each item's
 * outcome beside its id. Stores of one file in one process share a Connection, and with it the
 * mutex and the cached statements. A save is accepted only with the change tag the store holds,
 * which is how two writers notice each other.
 */
#include "Platform/CloudKit/RecordStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform::cloudkit {

namespace {

constexpr int busyTimeoutMilliseconds = 10'000;

// seq orders the pages of a query: AUTOINCREMENT never hands out a deleted record's number again,
// and an update keeps the number, so a cursor stays usable while records change. int_value holds
// integers, booleans and the bit pattern of doubles and dates; blob_value is filled for strings
// and bytes. IF NOT EXISTS is needed because the schema runs on each new connection.
const char* const schema = R"sql(
CREATE TABLE IF NOT EXISTS zones(zone_name TEXT NOT NULL, zone_owner TEXT NOT NULL,
  PRIMARY KEY(zone_name, zone_owner));
CREATE TABLE IF NOT EXISTS records(seq INTEGER PRIMARY KEY AUTOINCREMENT,
  zone_name TEXT NOT NULL, zone_owner TEXT NOT NULL, record_name TEXT NOT NULL,
  record_type TEXT NOT NULL, change_tag TEXT NOT NULL,
  UNIQUE(zone_name, zone_owner, record_name));
CREATE INDEX IF NOT EXISTS records_by_type ON records(zone_name, zone_owner, record_type, seq);
CREATE TABLE IF NOT EXISTS fields(seq INTEGER NOT NULL REFERENCES records(seq) ON DELETE CASCADE,
  key TEXT NOT NULL, value_type INTEGER NOT NULL, width INTEGER NOT NULL,
  int_value INTEGER, blob_value BLOB, PRIMARY KEY(seq, key));
)sql";

// The statements of every call, prepared once per connection: preparing
// them anew costs as much as a small write.
class StatementCache {
public:
    // Holds a reference to the pointer, not its value: Connection builds the cache while db is
    // still null and opens the database later.
    explicit StatementCache(sqlite3*& db) noexcept : db_(db) {}
    ~StatementCache() {
        for (const auto& [sql, statement] : held_) {
            sqlite3_finalize(statement);
        }
    }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    sqlite3* db() const noexcept { return db_; }
    // `sql` must outlive the cache: a literal.
    sqlite3_stmt* get(const char* sql) {
        // Found by the text of the SQL, not its address, so equal literals in different methods
        // share one prepared statement.
        const auto found = held_.find(sql);
        if (found != held_.end()) {
            return found->second;
        }
        sqlite3_stmt* statement = nullptr;
        // The flag tells SQLite that the statement will live long. One that fails to prepare is
        // not kept, so a later call tries again.
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            throw CallError(Error{ErrorCode::serviceUnavailable, std::nullopt});
        }
        held_.emplace(sql, statement);
        return statement;
    }

private:
    sqlite3*& db_;
    std::map<std::string_view, sqlite3_stmt*> held_;
};

// One use of a prepared statement, either its own, finalized at the end, or one borrowed from the
// cache. Two borrowed ones with the same SQL must not be alive together: they drive the same
// sqlite3_stmt, and the first to end would reset the other's rows and bindings. Parameters count
// from 1, columns from 0.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            throw CallError(Error{ErrorCode::serviceUnavailable, std::nullopt});
        }
    }
    // Borrowed from the cache, and given back reset with no bindings.
    Statement(StatementCache& cache, const char* sql)
        : db_(cache.db()), statement_(cache.get(sql)), borrowed_(true) {}
    ~Statement() {
        // The reset also ends the statement's read, and clearing the bindings keeps one call's
        // values from showing up in the next.
        if (borrowed_) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        } else {
            sqlite3_finalize(statement_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the argument may go away before step.
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    Statement& bindBlob(int index, const Bytes& data) {
        // An empty blob is still a blob, not NULL.
        sqlite3_bind_blob(statement_, index, data.empty() ? "" : static_cast<const void*>(data.data()),
                          static_cast<int>(data.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindNull(int index) {
        sqlite3_bind_null(statement_, index);
        return *this;
    }
    // True while rows come.
    bool step() {
        const int status = sqlite3_step(statement_);
        if (status == SQLITE_ROW) {
            return true;
        }
        if (status == SQLITE_DONE) {
            return false;
        }
        throw CallError(
            Error{status == SQLITE_BUSY ? ErrorCode::zoneBusy : ErrorCode::serviceUnavailable, std::nullopt});
    }
    // For statements whose rows don't matter. The reset makes it ready to run again with its
    // bindings still in place, so a loop such as the one in store must bind each parameter anew.
    void run() {
        step();
        sqlite3_reset(statement_);
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string text(int column) const {
        const auto* data = sqlite3_column_text(statement_, column);
        return data ? std::string(reinterpret_cast<const char*>(data),
                                  static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                    : std::string();
    }
    Bytes blob(int column) const {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
        // SQLite gives a null pointer for a blob of length zero as well as for NULL, and both
        // become empty Bytes.
        return data ? Bytes(data, data + sqlite3_column_bytes(statement_, column)) : Bytes();
    }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    bool borrowed_ = false;
};

void execute(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw CallError(
            Error{sqlite3_errcode(db) == SQLITE_BUSY ? ErrorCode::zoneBusy : ErrorCode::serviceUnavailable,
                  std::nullopt});
    }
}

std::string freshChangeTag() {
    crypto::SystemRandom random;
    const Bytes raw = random.bytes(10);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuv";
    std::string tag;
    // 80 random bits in base 32.
    std::uint64_t high = 0;
    // Each half takes 5 bytes, 40 bits, which is exactly 8 digits of 5 bits; all 80 bits would not
    // fit one 64-bit integer.
    for (std::size_t i = 0; i < 5; ++i) {
        high = (high << 8) | raw[i];
    }
    std::uint64_t low = 0;
    for (std::size_t i = 5; i < 10; ++i) {
        low = (low << 8) | raw[i];
    }
    for (const std::uint64_t part : {high, low}) {
        // From the top digit down: bytes 08 00 00 00 00 give 1 at shift 35 and 0 at the other
        // seven, so this half reads 10000000. Leading zeros are kept, and a tag has 16 characters.
        for (int shift = 35; shift >= 0; shift -= 5) {
            tag += digits[(part >> shift) & 31];
        }
    }
    return tag;
}

std::uint64_t bitsOf(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// -1, 0, 1, or none when the two cannot be compared.
std::optional<int> compare(const Value& stored, const Value& wanted) {
    const auto order = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
    if (stored.isInteger() && wanted.isInteger()) {
        // Signed values sit in an unsigned field, where -1 is 2^64 - 1 and would pass for the
        // largest number. So the signs are compared first: a stored -1 against a wanted unsigned 1
        // gives -1.
        const bool storedNegative =
            stored.type == Value::Type::signedInteger && static_cast<std::int64_t>(stored.integer) < 0;
        const bool wantedNegative =
            wanted.type == Value::Type::signedInteger && static_cast<std::int64_t>(wanted.integer) < 0;
        if (storedNegative != wantedNegative) {
            return storedNegative ? -1 : 1;
        }
        // Two negatives compare as signed. Otherwise neither is negative, and comparing unsigned
        // keeps values beyond the signed range in order, such as 2^63 above 5.
        return storedNegative ? order(static_cast<std::int64_t>(stored.integer),
                                      static_cast<std::int64_t>(wanted.integer))
                              : order(stored.integer, wanted.integer);
    }
    // Different types do not compare, not even an integer with a double, and matches takes that as
    // a failed comparison.
    if (stored.type != wanted.type) {
        return std::nullopt;
    }
    switch (stored.type) {
    case Value::Type::boolean:
        return order(stored.integer, wanted.integer);
    case Value::Type::real:
    case Value::Type::date:
        // Only NaN differs from itself. It has no order, so a comparison with it does not hold.
        if (stored.real != stored.real || wanted.real != wanted.real) {
            return std::nullopt;
        }
        return order(stored.real, wanted.real);
    case Value::Type::string:
    case Value::Type::bytes:
        return order(stored.data, wanted.data);
    default:
        return std::nullopt;
    }
}

// Each comparison must hold, so an empty list accepts every record and a missing key rejects it.
bool matches(const Record& record, const Query& query) {
    for (const auto& comparison : query.all) {
        const Value* stored = record.find(comparison.key);
        if (!stored) {
            return false;
        }
        const auto order = compare(*stored, comparison.value);
        // The operator other than equals means stored at most wanted: for a wanted 7, a stored 5
        // gives -1 and passes, while 8 gives 1 and fails.
        if (!order || (comparison.op == Comparison::Operator::equals ? *order != 0 : *order > 0)) {
            return false;
        }
    }
    return true;
}

void preparePrivateFolder(const std::filesystem::path& folder) {
    // Made with the user's own group, whatever group the process runs with.
    (void)files::createDirectories(folder, 0700);
    struct stat info {};
    // What is found here decides, not the result of the creation above. lstat does not follow
    // links, so a symbolic link in the folder's place is refused even when it leads to a folder of
    // this user.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        throw StoreOpenError("the record store's folder is not a folder of this user");
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        throw StoreOpenError("the record store's folder cannot be made private");
    }
}

// The store file as it lies in its private folder, looked at by its path:
// closing any descriptor of a database file drops every lock this process
// holds on it, a live connection's included, and with them the promise
// that its log stays in place, so the file is never opened here.
std::optional<struct stat> privateFileInfo(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        // A missing file is no error here: it tells Connection::of to let SQLite create one. Other
        // failures stop the opening.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw StoreOpenError(std::string("the record store cannot be opened: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        throw StoreOpenError("the record store is not a private file of this user");
    }
    // By its path, in a folder only this user reaches: no descriptor.
    if ((info.st_mode & 0777) != 0600 && ::chmod(file.c_str(), 0600) != 0) {
        throw StoreOpenError("the record store is not a private file of this user");
    }
    // Taken before the chmod, so st_mode may be out of date; callers rely on the device and inode.
    return info;
}

} // namespace

// The value is kept as its 64-bit pattern, so -1 becomes 2^64 - 1, and compare reads it back as
// signed because of the type.
Value Value::signedInteger(std::int64_t value, int width) {
    return {Type::signedInteger, width, static_cast<std::uint64_t>(value), 0, {}};
}
Value Value::unsignedInteger(std::uint64_t value, int width) {
    return {Type::unsignedInteger, width, value, 0, {}};
}
Value Value::boolean(bool value) {
    return {Type::boolean, 0, value ? 1u : 0u, 0, {}};
}
Value Value::doubleValue(double value) {
    // The double is kept twice: as a number for compare, and as bits for the integer column and
    // for equality, which brings it back from the file unchanged.
    return {Type::real, 0, bitsOf(value), value, {}};
}
Value Value::string(std::string_view value) {
    return {Type::string, 0, 0, 0, Bytes(value.begin(), value.end())};
}
Value Value::bytes(Bytes value) {
    return {Type::bytes, 0, 0, 0, std::move(value)};
}
Value Value::date(double secondsSince1970) {
    return {Type::date, 0, bitsOf(secondsSince1970), secondsSince1970, {}};
}

bool operator==(const Value& a, const Value& b) noexcept {
    return a.type == b.type && a.width == b.width && a.integer == b.integer && a.data == b.data;
}

void Gate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void Gate::release() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    changed_.notify_all();
}

// Returns false when the deadline comes before count calls are held.
bool Gate::waitUntilHeld(std::size_t count, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return held_ >= count; });
}

// An open gate lets the call through at once. At a closed one the call counts itself as held,
// wakes waitUntilHeld and sleeps until release. Both kinds of waiters share one condition
// variable, so a notification goes to all and each waiter checks its own condition.
void Gate::pass() {
    std::unique_lock lock(mutex_);
    if (!closed_) {
        return;
    }
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !closed_; });
    --held_;
}

// Errors queue per operation: scripting two fails the next two calls in that order, and enter
// removes each as it throws it.
void TestHooks::failNextCall(Operation operation, Error error) {
    std::lock_guard lock(mutex);
    callErrors[operation].push_back(error);
}

// Fails one item rather than the whole call. scriptedRecordError uses the error up at the next
// record of that name, whatever its zone.
void TestHooks::failNextForRecord(Operation operation, const std::string& recordName, Error error) {
    std::lock_guard lock(mutex);
    recordErrors[{operation, recordName}].push_back(error);
}

// Made on first request and kept, so a test and the calls meet at the same gate. An operation
// nobody asked a gate for passes freely.
std::shared_ptr<Gate> TestHooks::gate(Operation operation) {
    std::lock_guard lock(mutex);
    auto& gate = gates[operation];
    if (!gate) {
        gate = std::make_shared<Gate>();
    }
    return gate;
}

// One open database with what its users share. Callers hold the mutex around the methods below,
// because these share cached statements and run inside the caller's transaction.
struct RecordStore::Connection {
    sqlite3* db = nullptr;
    StatementCache statements{db};
    std::mutex mutex;

    // Runs before the members are destroyed, so cached statements are still open here.
    // sqlite3_close_v2 allows that: the database is really closed once the cache has finalized the
    // last of them. A null db is a no-op.
    ~Connection() { sqlite3_close_v2(db); }

    // The one connection of this process to the store file at `file`,
    // opened (and the file created, 0600) when none is open.
    static std::shared_ptr<Connection> of(const std::filesystem::path& file);

    bool zoneExists(const ZoneID& zone) {
        Statement statement(statements, "SELECT 1 FROM zones WHERE zone_name = ? AND zone_owner = ?");
        statement.bind(1, zone.zoneName).bind(2, zone.ownerName);
        return statement.step();
    }

    // The stored record's sequence number and change tag.
    std::optional<std::pair<std::int64_t, std::string>> find(const RecordID& id) {
        Statement statement(statements,
                            "SELECT seq, change_tag FROM records WHERE zone_name = ? AND zone_owner = ? "
                            "AND record_name = ?");
        statement.bind(1, id.zone.zoneName).bind(2, id.zone.ownerName).bind(3, id.recordName);
        if (!statement.step()) {
            return std::nullopt;
        }
        return std::pair(statement.integer(0), statement.text(1));
    }

    Record load(std::int64_t seq) {
        Record record;
        {
            Statement statement(statements,
                                "SELECT zone_name, zone_owner, record_name, record_type, change_tag "
                                "FROM records WHERE seq = ?");
            statement.bind(1, seq);
            if (!statement.step()) {
                throw CallError(Error{ErrorCode::unknownItem, std::nullopt});
            }
            record.id = {statement.text(2), {statement.text(0), statement.text(1)}};
            record.recordType = statement.text(3);
            record.changeTag = statement.text(4);
        }
        Statement statement(statements,
                            "SELECT key, value_type, width, int_value, blob_value FROM fields WHERE seq = ?");
        statement.bind(1, seq);
        while (statement.step()) {
            Value value;
            value.type = static_cast<Value::Type>(statement.integer(1));
            value.width = static_cast<int>(statement.integer(2));
            value.integer = static_cast<std::uint64_t>(statement.integer(3));
            if (value.type == Value::Type::real || value.type == Value::Type::date) {
                // Turns the bits that store wrote back into the same double, NaN and -0.0
                // included.
                value.real = std::bit_cast<double>(value.integer);
            }
            // Only a text or bytes has its bytes there; whatever another
            // writer left beside a value of another type is not read, as a
            // save would not keep it.
            if (value.type == Value::Type::string || value.type == Value::Type::bytes) {
                value.data = statement.blob(4);
            }
            record.fields.emplace(statement.text(0), std::move(value));
        }
        return record;
    }

    // Writes the record and gives it a new change tag; returns it as stored.
    Record store(const Record& record, std::optional<std::int64_t> existing) {
        Record stored = record;
        stored.changeTag = freshChangeTag();
        std::int64_t seq = 0;
        // existing is the number found earlier in the same transaction. An update keeps it, so the
        // record keeps its place in queries. The old fields are dropped first because a save
        // replaces the whole set: a key missing from record is gone afterwards.
        if (existing) {
            seq = *existing;
            Statement update(statements, "UPDATE records SET record_type = ?, change_tag = ? WHERE seq = ?");
            update.bind(1, record.recordType).bind(2, *stored.changeTag).bind(3, seq).run();
            Statement clear(statements, "DELETE FROM fields WHERE seq = ?");
            clear.bind(1, seq).run();
        } else {
            Statement insert(statements,
                             "INSERT INTO records(zone_name, zone_owner, record_name, record_type, "
                             "change_tag) VALUES (?, ?, ?, ?, ?)");
            insert.bind(1, record.id.zone.zoneName)
                .bind(2, record.id.zone.ownerName)
                .bind(3, record.id.recordName)
                .bind(4, record.recordType)
                .bind(5, *stored.changeTag)
                .run();
            // This is the connection's latest insert, which is the one above as long as the caller
            // holds the mutex.
            seq = sqlite3_last_insert_rowid(db);
        }
        Statement field(statements, "INSERT INTO fields(seq, key, value_type, width, int_value, blob_value) "
                                    "VALUES (?, ?, ?, ?, ?, ?)");
        for (const auto& [key, value] : record.fields) {
            field.bind(1, seq)
                .bind(2, key)
                .bind(3, static_cast<std::int64_t>(value.type))
                .bind(4, static_cast<std::int64_t>(value.width))
                .bind(5, static_cast<std::int64_t>(value.integer));
            if (value.type == Value::Type::string || value.type == Value::Type::bytes) {
                field.bindBlob(6, value.data);
            } else {
                field.bindNull(6);
            }
            field.run();
        }
        return stored;
    }

    void remove(std::int64_t seq) {
        Statement clear(statements, "DELETE FROM fields WHERE seq = ?");
        clear.bind(1, seq).run();
        Statement statement(statements, "DELETE FROM records WHERE seq = ?");
        statement.bind(1, seq).run();
    }
};

// A write transaction that rolls back unless committed.
class WriteTransaction {
public:
    // IMMEDIATE takes the write lock at the start, so what the caller reads before writing cannot
    // be changed by another process in between.
    explicit WriteTransaction(sqlite3* db) : db_(db) { execute(db, "BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        if (!done_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    void commit() {
        execute(db_, "COMMIT");
        // Set only after COMMIT succeeded; a failed one throws, and the destructor rolls back.
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

std::shared_ptr<RecordStore::Connection> RecordStore::Connection::of(const std::filesystem::path& file) {
    // Every store of a process shares its file's one connection: SQLite
    // keeps the locks of one process's connections in step, but nothing
    // keeps a second set of descriptors from dropping the first's.
    struct Open {
        pid_t process = 0;
        std::weak_ptr<Connection> connection;
    };
    static std::mutex mutex;
    // Keyed by device and inode, so two paths to one file find the same connection. The weak
    // pointer lets the connection close with its last store.
    static std::map<std::pair<dev_t, ino_t>, Open> open;
    // Held until the new connection is in the map, so two threads opening the same file cannot
    // each open their own.
    const std::lock_guard lock(mutex);
    preparePrivateFolder(file.parent_path());
    const auto existing = privateFileInfo(file);
    if (existing) {
        const auto found = open.find({existing->st_dev, existing->st_ino});
        // A forked child has its parent's connections in memory, not its
        // locks: it opens its own.
        if (found != open.end() && found->second.process == ::getpid()) {
            if (auto shared = found->second.connection.lock()) {
                return shared;
            }
        }
    }
    auto connection = std::make_shared<Connection>();
    // SQLite creates a missing file itself, under the umask, in a folder
    // only this user reaches; it is made 0600 before anything is written,
    // so its log and index take that mode too.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX |
                      (existing ? 0 : SQLITE_OPEN_CREATE);
    // Without the create flag, a known file that vanished since the look above is not made anew.
    // If the open fails, ~Connection closes the handle SQLite may still have handed out.
    if (sqlite3_open_v2(file.c_str(), &connection->db, flags, nullptr) != SQLITE_OK) {
        throw StoreOpenError("the record store cannot be opened");
    }
    // The second look gives a new file its 0600 mode and its inode for the map. For a known file
    // it shows a swap during the opening, say inode 7 before and 9 after.
    const auto info = privateFileInfo(file);
    if (!info || (existing && (info->st_dev != existing->st_dev || info->st_ino != existing->st_ino))) {
        throw StoreOpenError("the record store is not a private file of this user");
    }
    sqlite3_busy_timeout(connection->db, busyTimeoutMilliseconds);
    try {
        execute(connection->db, "PRAGMA journal_mode=WAL");
        execute(connection->db, "PRAGMA synchronous=FULL");
        execute(connection->db, "PRAGMA foreign_keys=ON");
        WriteTransaction transaction(connection->db);
        execute(connection->db, schema);
        transaction.commit();
    } catch (const CallError&) {
        throw StoreOpenError("the file is not a record store");
    }
    std::erase_if(open, [](const auto& entry) { return entry.second.connection.expired(); });
    // In a forked child this replaces the entry inherited from the parent.
    open[{info->st_dev, info->st_ino}] = Open{::getpid(), connection};
    return connection;
}

RecordStore::RecordStore(const std::filesystem::path& file) : connection_(Connection::of(file)) {}

RecordStore::~RecordStore() = default;

std::filesystem::path RecordStore::defaultFile(const std::string& containerIdentifier) {
    return protectedDataDirectory() / "CloudKit" / (containerIdentifier + ".sqlite");
}

std::unique_ptr<RecordStore> RecordStore::openDefault(const std::string& containerIdentifier) {
    std::string problem;
    // Checked before the constructor runs, as that would already create the folder and the file.
    if (!prepareDataFolder(protectedDataDirectory(), &problem)) {
        throw StoreOpenError("the record store's folder may not be used: " + problem);
    }
    return std::make_unique<RecordStore>(defaultFile(containerIdentifier));
}

// The public calls start here, before they take the connection's mutex, so a call held at its gate
// does not block others on the same file.
void RecordStore::enter(Operation operation) {
    std::shared_ptr<Gate> gate;
    {
        std::lock_guard lock(hooks_.mutex);
        if (const auto it = hooks_.gates.find(operation); it != hooks_.gates.end()) {
            gate = it->second;
        }
    }
    if (gate) {
        gate->pass();
    }
    // Taken afresh after the gate, so what a test scripts while the call is held still counts.
    std::lock_guard lock(hooks_.mutex);
    // Comes before the scripted errors, which stay queued while there is no account.
    if (hooks_.noAccount) {
        throw CallError(Error{ErrorCode::notAuthenticated, std::nullopt});
    }
    if (auto it = hooks_.callErrors.find(operation); it != hooks_.callErrors.end() && !it->second.empty()) {
        const Error error = it->second.front();
        it->second.erase(it->second.begin());
        throw CallError(error);
    }
}

// Takes the oldest error scripted for this record, if there is one, and removes it. Callers may
// hold the connection's mutex, so the lock order is connection first, then hooks; taking them the
// other way round could deadlock.
std::optional<Error> RecordStore::scriptedRecordError(Operation operation, const std::string& recordName) {
    std::lock_guard lock(hooks_.mutex);
    const auto it = hooks_.recordErrors.find({operation, recordName});
    if (it == hooks_.recordErrors.end() || it->second.empty()) {
        return std::nullopt;
    }
    const Error error = it->second.front();
    it->second.erase(it->second.begin());
    return error;
}

// Saves come before deletes, so a zone named in both ends up deleted. A failure throws and undoes
// the whole call; no zone gets an error of its own.
std::vector<std::pair<ZoneID, ItemResult>> RecordStore::modifyZones(const std::vector<ZoneID>& saving,
                                                                    const std::vector<ZoneID>& deleting) {
    enter(Operation::modifyZones);
    std::lock_guard lock(connection_->mutex);
    sqlite3* db = connection_->db;
    WriteTransaction transaction(db);
    std::vector<std::pair<ZoneID, ItemResult>> results;
    for (const auto& zone : saving) {
        // Saving a zone that exists succeeds and leaves its records alone.
        Statement statement(db, "INSERT OR IGNORE INTO zones(zone_name, zone_owner) VALUES (?, ?)");
        statement.bind(1, zone.zoneName).bind(2, zone.ownerName).run();
        results.emplace_back(zone, std::nullopt);
    }
    for (const auto& zone : deleting) {
        // Fields are found through their records, so they have to go while the records are still
        // there. A zone the store lacks deletes nothing and still counts as a success.
        Statement fields(db, "DELETE FROM fields WHERE seq IN (SELECT seq FROM records WHERE zone_name = ? "
                             "AND zone_owner = ?)");
        fields.bind(1, zone.zoneName).bind(2, zone.ownerName).run();
        Statement records(db, "DELETE FROM records WHERE zone_name = ? AND zone_owner = ?");
        records.bind(1, zone.zoneName).bind(2, zone.ownerName).run();
        Statement zones(db, "DELETE FROM zones WHERE zone_name = ? AND zone_owner = ?");
        zones.bind(1, zone.zoneName).bind(2, zone.ownerName).run();
        results.emplace_back(zone, std::nullopt);
    }
    transaction.commit();
    return results;
}

// Works in two passes: the first only reads and settles an error for each item, the second writes
// the items without one. Both run in the same write transaction, so the decisions still hold when
// the writing starts.
ModifyResult RecordStore::modifyRecords(const std::vector<Record>& saving,
                                        const std::vector<RecordID>& deleting, bool atomically) {
    enter(Operation::modifyRecords);
    std::lock_guard lock(connection_->mutex);
    sqlite3* db = connection_->db;
    WriteTransaction transaction(db);

    // Every item is judged against the store as the call found it.
    std::vector<ItemResult> saveErrors;
    std::vector<std::optional<std::int64_t>> existing;
    std::set<RecordID> seen;
    for (const auto& record : saving) {
        ItemResult error = scriptedRecordError(Operation::modifyRecords, record.id.recordName);
        const auto stored = connection_->find(record.id);
        if (!error && !connection_->zoneExists(record.id.zone)) {
            error = Error{ErrorCode::zoneNotFound, std::nullopt};
        }
        // An item is noted only if it has no error so far; a second copy then fails while the
        // first goes on.
        if (!error && !seen.insert(record.id).second) {
            // The same record twice in one call cannot both be unchanged.
            error = Error{ErrorCode::serverRecordChanged, std::nullopt};
        }
        // The tag must equal the stored one, and a record the store lacks must come without a tag.
        // With x1 stored, x1 passes, while x2 or no tag fails; with nothing stored, no tag passes
        // and x1 fails.
        if (!error && (stored ? record.changeTag != stored->second : record.changeTag.has_value())) {
            error = Error{ErrorCode::serverRecordChanged, std::nullopt};
        }
        saveErrors.push_back(error);
        existing.push_back(stored ? std::optional(stored->first) : std::nullopt);
    }
    std::vector<ItemResult> deleteErrors;
    // Deletes carry no change tag, so they remove whatever version is stored.
    for (const auto& id : deleting) {
        ItemResult error = scriptedRecordError(Operation::modifyRecords, id.recordName);
        if (!error && !connection_->zoneExists(id.zone)) {
            error = Error{ErrorCode::zoneNotFound, std::nullopt};
        }
        deleteErrors.push_back(error);
    }

    const auto failed = [](const ItemResult& error) { return error.has_value(); };
    const bool anyFailed = std::any_of(saveErrors.begin(), saveErrors.end(), failed) ||
                           std::any_of(deleteErrors.begin(), deleteErrors.end(), failed);
    ModifyResult result;
    if (atomically && anyFailed) {
        const Error batch{ErrorCode::batchRequestFailed, std::nullopt};
        for (std::size_t i = 0; i < saving.size(); ++i) {
            // Items at fault keep their own error and the rest get batchRequestFailed: of three
            // saves with only the second stale, the results are batchRequestFailed,
            // serverRecordChanged, batchRequestFailed.
            result.saved.emplace_back(saving[i].id, saveErrors[i].value_or(batch));
        }
        for (std::size_t i = 0; i < deleting.size(); ++i) {
            result.deleted.emplace_back(deleting[i], deleteErrors[i].value_or(batch));
        }
        // Returns without a commit, so the transaction rolls back; nothing had been written yet.
        return result;
    }
    for (std::size_t i = 0; i < saving.size(); ++i) {
        if (saveErrors[i]) {
            result.saved.emplace_back(saving[i].id, *saveErrors[i]);
        } else {
            result.saved.emplace_back(saving[i].id, connection_->store(saving[i], existing[i]));
        }
    }
    for (std::size_t i = 0; i < deleting.size(); ++i) {
        if (!deleteErrors[i]) {
            // Looked up again because a save in this same call may have just created the record.
            // One that is not there counts as deleted.
            if (const auto stored = connection_->find(deleting[i])) {
                connection_->remove(stored->first);
            }
        }
        result.deleted.emplace_back(deleting[i], deleteErrors[i]);
    }
    transaction.commit();
    return result;
}

std::vector<std::pair<RecordID, RecordResult>> RecordStore::fetchRecords(const std::vector<RecordID>& ids) {
    enter(Operation::fetchRecords);
    std::lock_guard lock(connection_->mutex);
    sqlite3* db = connection_->db;
    // One read transaction gives all ids the same view of the file, even while another process
    // writes.
    execute(db, "BEGIN");
    std::vector<std::pair<RecordID, RecordResult>> results;
    try {
        for (const auto& id : ids) {
            if (auto error = scriptedRecordError(Operation::fetchRecords, id.recordName)) {
                results.emplace_back(id, *error);
            } else if (!connection_->zoneExists(id.zone)) {
                results.emplace_back(id, Error{ErrorCode::zoneNotFound, std::nullopt});
            } else if (const auto stored = connection_->find(id)) {
                results.emplace_back(id, connection_->load(stored->first));
            } else {
                results.emplace_back(id, Error{ErrorCode::unknownItem, std::nullopt});
            }
        }
    } catch (...) {
        // A transaction left open would make the next BEGIN on this shared connection fail.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    execute(db, "COMMIT");
    return results;
}

QueryPage RecordStore::query(const Query& query, const ZoneID& zone, std::size_t limit) {
    enter(Operation::query);
    // Sequence numbers start at 1, so 0 means from the beginning.
    return page(query, zone, 0, limit);
}

QueryPage RecordStore::query(const Cursor& cursor, std::size_t limit) {
    enter(Operation::query);
    return page(cursor.query, cursor.zone, cursor.afterSequence, limit);
}

QueryPage RecordStore::page(const Query& query, const ZoneID& zone, std::int64_t after, std::size_t limit) {
    std::size_t pageSize = 0;
    {
        std::lock_guard lock(hooks_.mutex);
        pageSize = hooks_.pageSize;
    }
    // A limit of 0 asks for the largest page: with a page size of 100, limits 0 and 500 both
    // become 100, and 20 stays.
    if (limit == 0 || limit > pageSize) {
        limit = pageSize;
    }
    std::lock_guard lock(connection_->mutex);
    sqlite3* db = connection_->db;
    execute(db, "BEGIN");
    QueryPage page;
    try {
        if (!connection_->zoneExists(zone)) {
            throw CallError(Error{ErrorCode::zoneNotFound, std::nullopt});
        }
        // SQL narrows by zone, type and position; the query's own comparisons are left to matches,
        // on the loaded records.
        Statement candidates(db, "SELECT seq FROM records WHERE zone_name = ? AND zone_owner = ? AND "
                                 "record_type = ? AND seq > ? ORDER BY seq");
        candidates.bind(1, zone.zoneName).bind(2, zone.ownerName).bind(3, query.recordType).bind(4, after);
        std::int64_t last = after;
        std::vector<std::int64_t> sequences;
        while (candidates.step()) {
            sequences.push_back(candidates.integer(0));
        }
        for (const std::int64_t seq : sequences) {
            Record record = connection_->load(seq);
            if (!matches(record, query)) {
                continue;
            }
            // Reached only with one more match in hand, so a cursor promises that a match was left
            // over. With limit 2 and matches 3, 5 and 9, the page holds 3 and 5 and the cursor
            // points after 5; the next page finds 9 and ends without a cursor.
            if (page.results.size() == limit) {
                page.cursor = Cursor{query, zone, last};
                break;
            }
            last = seq;
            RecordID id = record.id;
            page.results.emplace_back(std::move(id), std::move(record));
        }
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    execute(db, "COMMIT");
    for (auto& [id, result] : page.results) {
        // A scripted error replaces the record but not its place: the id stays, and it has counted
        // toward the limit. Records that were not returned use up no error.
        if (auto error = scriptedRecordError(Operation::query, id.recordName)) {
            result = *error;
        }
    }
    return page;
}

} // namespace quorvel::platform::cloudkit
