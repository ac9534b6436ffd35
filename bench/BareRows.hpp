#pragma once

#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::bench {

// One row per item in a table of the keychain's shape, with its journal and
// sync settings: what storing one item costs the database alone.
class BareRows {
public:
    explicit BareRows(std::int64_t size) {
        const auto path = folder_.path() / "bare.db";
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            throw std::runtime_error("cannot open the bare database");
        }
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = FULL");
        exec("CREATE TABLE items (id INTEGER PRIMARY KEY, account TEXT NOT NULL UNIQUE, modified INTEGER, "
             "row BLOB NOT NULL)");
        exec("BEGIN");
        for (std::int64_t n = 0; n < size; ++n) {
            insert(n);
        }
        exec("COMMIT");
        next_ = size;
    }
    ~BareRows() { sqlite3_close(db_); }
    BareRows(const BareRows&) = delete;
    BareRows& operator=(const BareRows&) = delete;

    std::int64_t next() { return next_++; }

    // What the database's log holds: the pages its commits wrote since the
    // log was last started over.
    std::uintmax_t logBytes() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(folder_.path() / "bare.db-wal", error);
        return error ? 0 : size;
    }

    void insert(std::int64_t n) { run("INSERT INTO items (account, modified, row) VALUES (?1, 0, ?2)", n); }
    // A row of the given bytes, for a store that writes bytes of its own.
    void insert(std::int64_t n, std::span<const std::uint8_t> row) {
        run("INSERT INTO items (account, modified, row) VALUES (?1, 0, ?2)", n, row);
    }
    // One transaction around what follows, committed (and synced) once.
    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }
    void update(std::int64_t n) {
        run("UPDATE items SET modified = modified + 1, row = ?2 WHERE account = ?1", n);
    }
    void remove(std::int64_t n) {
        run("DELETE FROM items WHERE account = ?1 AND length(?2) > 0", n);
        if (sqlite3_changes(db_) != 1) {
            throw std::runtime_error("no row to delete");
        }
    }

private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }
    void run(const char* sql, std::int64_t n) {
        static const std::vector<std::uint8_t> row(300, 0x5a);
        run(sql, n, row);
    }
    void run(const char* sql, std::int64_t n, std::span<const std::uint8_t> row) {
        auto& statement = statements_[sql];
        if (statement == nullptr && sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        const auto account = std::to_string(n);
        sqlite3_bind_text(statement, 1, account.data(), static_cast<int>(account.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 2, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
        const int result = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (result != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }

    ScratchFolder folder_;
    sqlite3* db_ = nullptr;
    std::map<const char*, sqlite3_stmt*> statements_;
    std::int64_t next_ = 0;
};

// The same change to a bare table of as many rows, for the figures beside
// a store's.
inline void BareRowInsert(benchmark::State& state) {
    BareRows rows(state.range(0));
    for (auto _ : state) {
        rows.insert(rows.next());
    }
}

inline void BareRowUpdate(benchmark::State& state) {
    BareRows rows(state.range(0));
    std::int64_t n = 0;
    for (auto _ : state) {
        rows.update(n++ % state.range(0));
    }
}

inline void BareRowDelete(benchmark::State& state) {
    BareRows rows(state.range(0));
    std::int64_t n = 0;
    for (auto _ : state) {
        rows.remove(n++);
    }
}

} // namespace quorvel::bench
