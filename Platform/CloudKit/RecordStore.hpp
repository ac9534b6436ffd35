#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// A record database of the shape the companion phone exchanges records
// through: zones holding typed records, change tags that guard concurrent
// writers, atomic modify calls with a result per record, and queries paged
// by cursor. It is one SQLite file per container, shared by every process
// of the user that opens it (the app, the bridge, the SSH agent and a test
// phone), so a companion written in any language can take part by reading
// and writing the same file.
//
// The file's schema, for such a companion (all in one SQLite database in
// WAL mode; every write is one `BEGIN IMMEDIATE` transaction):
//
//   zones(zone_name TEXT, zone_owner TEXT, PRIMARY KEY(zone_name, zone_owner))
//   records(seq INTEGER PRIMARY KEY AUTOINCREMENT, zone_name TEXT,
//           zone_owner TEXT, record_name TEXT, record_type TEXT,
//           change_tag TEXT NOT NULL, UNIQUE(zone_name, zone_owner, record_name))
//   fields(seq INTEGER REFERENCES records(seq) ON DELETE CASCADE, key TEXT,
//          value_type INTEGER, width INTEGER, int_value INTEGER, blob_value BLOB,
//          PRIMARY KEY(seq, key))
//
// value_type: 1 signed integer, 2 unsigned integer (int_value holds the 64
// bits), 3 boolean (int_value 0 or 1), 4 double and 7 date (int_value holds
// the IEEE-754 bits, a date being seconds since 1970), 5 string (blob_value
// holds the UTF-8 bytes), 6 bytes (blob_value). width is 8, 16, 32 or 64 for
// integers and 0 otherwise. A save writes a fresh change_tag; a record keeps
// its seq while it exists, and listings go in seq order.
namespace quorvel::platform::cloudkit {

using Bytes = std::vector<std::uint8_t>;

// The numbers are those the companion's side reports, so both agree on them.
enum class ErrorCode : int {
    networkUnavailable = 3,
    networkFailure = 4,
    serviceUnavailable = 6,
    requestRateLimited = 7,
    notAuthenticated = 9,
    permissionFailure = 10,
    unknownItem = 11,
    serverRecordChanged = 14,
    batchRequestFailed = 22,
    zoneBusy = 23,
    zoneNotFound = 26,
};

struct Error {
    ErrorCode code = ErrorCode::serviceUnavailable;
    std::optional<double> retryAfterSeconds;

    friend bool operator==(const Error&, const Error&) = default;
};

// A failure of a whole call (as against one item's result).
class CallError : public std::exception {
public:
    explicit CallError(Error error) noexcept : error_(error) {}
    const Error& error() const noexcept { return error_; }
    const char* what() const noexcept override { return "record store call failed"; }

private:
    Error error_;
};

// A value that keeps its type: integers with their width and signedness,
// doubles and dates bit for bit.
struct Value {
    enum class Type : int { signedInteger = 1, unsignedInteger, boolean, real, string, bytes, date };

    Type type = Type::signedInteger;
    // 8, 16, 32 or 64 for integers; 0 for every other type.
    int width = 64;
    // The integer's bits, the boolean as 0 or 1.
    std::uint64_t integer = 0;
    double real = 0;
    // The string's UTF-8 bytes or the bytes.
    Bytes data;

    static Value signedInteger(std::int64_t value, int width = 64);
    static Value unsignedInteger(std::uint64_t value, int width = 64);
    static Value boolean(bool value);
    // Test hook: no record of this system holds a double; tests write one to see readers refuse it.
    static Value doubleValue(double value);
    static Value string(std::string_view value);
    static Value bytes(Bytes value);
    static Value date(double secondsSince1970);

    bool isInteger() const noexcept { return type == Type::signedInteger || type == Type::unsignedInteger; }
    std::string text() const { return {data.begin(), data.end()}; }

    // Same type, width and bits (so NaN equals the same NaN, and 0.0 differs
    // from -0.0).
    friend bool operator==(const Value& a, const Value& b) noexcept;
};

struct ZoneID {
    std::string zoneName;
    std::string ownerName = defaultOwner;

    static constexpr const char* defaultOwner = "__defaultOwner__";

    friend auto operator<=>(const ZoneID&, const ZoneID&) = default;
};

struct RecordID {
    std::string recordName;
    ZoneID zone;

    friend auto operator<=>(const RecordID&, const RecordID&) = default;
};

struct Record {
    std::string recordType;
    RecordID id;
    // None for a record never saved.
    std::optional<std::string> changeTag;
    // The keys present. Erasing a key is assigning it no value.
    std::map<std::string, Value> fields;

    const Value* find(const std::string& key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    }
    friend bool operator==(const Record&, const Record&) = default;
};

// A record or the error of that one item.
using RecordResult = std::variant<Record, Error>;
// Success (none) or the error of that one item.
using ItemResult = std::optional<Error>;

struct Comparison {
    enum class Operator { equals, lessOrEqual };
    std::string key;
    Operator op = Operator::equals;
    Value value;
};

// Records of one type whose fields satisfy every comparison; a field that is
// missing or of another kind of value does not match. Integers of any width
// and signedness compare by their numbers.
struct Query {
    std::string recordType;
    std::vector<Comparison> all;
};

// Where a listing goes on: after the last record it delivered, so records
// deleted or added between pages make it skip nothing that is still there.
struct Cursor {
    Query query;
    ZoneID zone;
    std::int64_t afterSequence = 0;
};

struct QueryPage {
    std::vector<std::pair<RecordID, RecordResult>> results;
    std::optional<Cursor> cursor;
};

struct ModifyResult {
    std::vector<std::pair<RecordID, RecordResult>> saved;
    std::vector<std::pair<RecordID, ItemResult>> deleted;
};

enum class Operation { modifyZones, modifyRecords, fetchRecords, query };

// Holds calls of one operation at their start until released, so a test can
// line up what happens between two processes' or threads' calls.
class Gate {
public:
    void close();
    void release();
    // True once `count` calls are held, false at the deadline.
    // Test hook: a test holds a call at the gate until it is under way.
    bool waitUntilHeld(std::size_t count, std::chrono::steady_clock::time_point deadline);
    void pass();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::size_t held_ = 0;
};

// What tests script into a store: errors of whole calls and of single
// records (each used once), gates, the page size, and no account at all.
struct TestHooks {
    std::mutex mutex;
    std::map<Operation, std::vector<Error>> callErrors;
    std::map<std::pair<Operation, std::string>, std::vector<Error>> recordErrors;
    std::map<Operation, std::shared_ptr<Gate>> gates;
    std::size_t pageSize = 100;
    bool noAccount = false;

    // Test hook: a test scripts the store's failures.
    void failNextCall(Operation operation, Error error);
    // Test hook: a test scripts one record's failure.
    void failNextForRecord(Operation operation, const std::string& recordName, Error error);
    std::shared_ptr<Gate> gate(Operation operation);
};

class StoreOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RecordStore {
public:
    // Opens (creating, 0600 in a 0700 folder) the store file of a container.
    // Throws StoreOpenError when the file cannot be opened or is not a store.
    // Stores of one file in one process share one connection, so that no
    // store drops another's locks.
    explicit RecordStore(const std::filesystem::path& file);
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Where a container's store lives for this user: CloudKit/<container>.sqlite
    // in the user's protected folder behind the install's boundary, in the
    // application-support folder in development mode.
    static std::filesystem::path defaultFile(const std::string& containerIdentifier);
    // Opens that file once its protected folder is ready. Throws
    // StoreOpenError, naming the problem of a folder that may not be used.
    static std::unique_ptr<RecordStore> openDefault(const std::string& containerIdentifier);

    // Saving a zone that exists succeeds. Per-zone results in input order.
    std::vector<std::pair<ZoneID, ItemResult>> modifyZones(const std::vector<ZoneID>& saving,
                                                           const std::vector<ZoneID>& deleting);

    // Saves only over an unchanged server record: a record's change tag must
    // be the stored one, and one without a tag must not exist yet. Atomic:
    // one failure stores nothing, the others failing with batchRequestFailed.
    // Deleting a missing record succeeds. Throws CallError for a failure of
    // the whole call.
    ModifyResult modifyRecords(const std::vector<Record>& saving, const std::vector<RecordID>& deleting,
                               bool atomically);

    // A missing record: unknownItem; in a missing zone: zoneNotFound.
    std::vector<std::pair<RecordID, RecordResult>> fetchRecords(const std::vector<RecordID>& ids);

    // At most `limit` records (0: the page size), in the order they were
    // first saved. A missing zone fails the call with zoneNotFound.
    QueryPage query(const Query& query, const ZoneID& zone, std::size_t limit = 0);
    QueryPage query(const Cursor& cursor, std::size_t limit = 0);

    TestHooks& testHooks() noexcept { return hooks_; }

private:
    struct Connection;
    void enter(Operation operation);
    std::optional<Error> scriptedRecordError(Operation operation, const std::string& recordName);
    QueryPage page(const Query& query, const ZoneID& zone, std::int64_t after, std::size_t limit);

    std::shared_ptr<Connection> connection_;
    TestHooks hooks_;
};

} // namespace quorvel::platform::cloudkit
