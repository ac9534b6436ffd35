// libFuzzer entry point for the records of the shared record store, which a
// companion written in any language may have put in its SQLite file: rows of
// any kind (an unknown value type, a width that is none, text that is not
// UTF-8, a blob where a number belongs) read back as records or fail the
// call with its error, queries over them compare what they can, a cursor
// pages through them to its end, and a record read that saves again reads
// back the same.
#include "Platform/CloudKit/RecordStore.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace cloudkit = quorvel::platform::cloudkit;

// The input read front to back; past its end every read gives zeroes.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    std::int64_t integer() {
        std::uint64_t bits = 0;
        for (int index = 0; index < 8; ++index) {
            bits = bits << 8 | byte();
        }
        std::int64_t value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::string text() {
        const std::size_t wanted = byte() % 24;
        const std::size_t length = std::min(wanted, size_ - std::min(offset_, size_));
        std::string taken(reinterpret_cast<const char*>(data_ + offset_), length);
        offset_ += length;
        return taken;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

void run(sqlite3* database, const char* sql) {
    if (sqlite3_exec(database, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::abort();
    }
}

// The record names put in the file, with the types they were given.
std::vector<std::pair<std::string, std::string>> plant(const fs::path& file, Input& input) {
    std::vector<std::pair<std::string, std::string>> planted;
    sqlite3* database = nullptr;
    if (sqlite3_open(file.c_str(), &database) != SQLITE_OK) {
        std::abort();
    }
    run(database, "INSERT INTO zones(zone_name, zone_owner) VALUES('z', '__defaultOwner__')");
    sqlite3_stmt* record = nullptr;
    sqlite3_stmt* field = nullptr;
    sqlite3_prepare_v2(
        database,
        "INSERT OR IGNORE INTO records(zone_name, zone_owner, record_name, record_type, change_tag) "
        "VALUES('z', '__defaultOwner__', ?, ?, ?)",
        -1, &record, nullptr);
    sqlite3_prepare_v2(database,
                       "INSERT OR IGNORE INTO fields(seq, key, value_type, width, int_value, blob_value) "
                       "VALUES(?, ?, ?, ?, ?, ?)",
                       -1, &field, nullptr);
    const int records = input.byte() % 4 + 1;
    for (int index = 0; index < records; ++index) {
        const std::string name = input.text();
        const std::string type = input.byte() % 2 == 0 ? "T" : input.text();
        const std::string tag = input.text();
        sqlite3_bind_text(record, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(record, 2, type.data(), static_cast<int>(type.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(record, 3, tag.data(), static_cast<int>(tag.size()), SQLITE_TRANSIENT);
        const bool stored = sqlite3_step(record) == SQLITE_DONE && sqlite3_changes(database) == 1;
        sqlite3_reset(record);
        if (!stored) {
            continue;
        }
        planted.emplace_back(name, type);
        const sqlite3_int64 seq = sqlite3_last_insert_rowid(database);
        const int fields = input.byte() % 6;
        for (int count = 0; count < fields; ++count) {
            const std::string key = input.text();
            const std::uint8_t shape = input.byte();
            sqlite3_bind_int64(field, 1, seq);
            sqlite3_bind_text(field, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
            // Mostly the seven types and four widths, sometimes anything.
            sqlite3_bind_int64(field, 3, shape & 0x80 ? input.integer() : shape % 7 + 1);
            static constexpr int widths[] = {0, 8, 16, 32, 64};
            sqlite3_bind_int64(field, 4, shape & 0x40 ? input.integer() : widths[shape % 5]);
            if (shape & 0x20) {
                sqlite3_bind_null(field, 5);
            } else {
                sqlite3_bind_int64(field, 5, input.integer());
            }
            const std::string blob = input.text();
            if (shape & 0x10) {
                sqlite3_bind_null(field, 6);
            } else {
                sqlite3_bind_blob(field, 6, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
            }
            sqlite3_step(field);
            sqlite3_reset(field);
        }
    }
    sqlite3_finalize(record);
    sqlite3_finalize(field);
    sqlite3_close(database);
    return planted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path folder =
        fs::temp_directory_path() / ("record-store-fuzz-" + std::to_string(::getpid()));
    const fs::path file = folder / "store.sqlite";
    fs::remove_all(folder);
    fs::create_directories(folder);
    Input input(data, size);
    { const cloudkit::RecordStore schema(file); }
    const auto planted = plant(file, input);

    cloudkit::RecordStore store(file);
    const cloudkit::ZoneID zone{"z"};
    std::vector<cloudkit::RecordID> ids;
    for (const auto& [name, type] : planted) {
        ids.push_back({name, zone});
    }
    ids.push_back({"missing", zone});
    std::vector<cloudkit::Record> read;
    try {
        for (auto& [id, result] : store.fetchRecords(ids)) {
            if (auto* record = std::get_if<cloudkit::Record>(&result)) {
                read.push_back(std::move(*record));
            }
        }
    } catch (const cloudkit::CallError&) {
    }

    // A query on a key and value of the input's, paged one record at a time.
    cloudkit::Query query{"T", {}};
    cloudkit::Comparison comparison;
    comparison.key = input.text();
    comparison.op = input.byte() % 2 == 0 ? cloudkit::Comparison::Operator::equals
                                          : cloudkit::Comparison::Operator::lessOrEqual;
    comparison.value = input.byte() % 2 == 0 ? cloudkit::Value::signedInteger(input.integer())
                                             : cloudkit::Value::string(input.text());
    query.all.push_back(comparison);
    try {
        auto page = store.query(query, zone, 1);
        for (std::size_t pages = 0; page.cursor && pages <= planted.size(); ++pages) {
            page = store.query(*page.cursor, 1);
        }
        if (page.cursor) {
            std::abort();
        }
    } catch (const cloudkit::CallError&) {
    }

    for (const cloudkit::Record& record : read) {
        try {
            const auto saved = store.modifyRecords({record}, {}, true);
            if (saved.saved.size() != 1 || !std::holds_alternative<cloudkit::Record>(saved.saved[0].second)) {
                continue;
            }
            const auto again = store.fetchRecords({record.id});
            const auto* back = std::get_if<cloudkit::Record>(&again.at(0).second);
            if (back == nullptr || back->fields != record.fields || back->recordType != record.recordType) {
                std::abort();
            }
        } catch (const cloudkit::CallError&) {
        }
    }
    return 0;
}
