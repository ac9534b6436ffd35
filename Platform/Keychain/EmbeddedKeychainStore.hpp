// The keychain store's own pieces, shared by the files that open it,
// write to it and read from it: the sealed forms and the manifest of a
// large item's pieces, the SQLite statement and transaction wrappers, and
// the backend's connection and log copier. Nothing outside the store
// includes this.
#pragma once

#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include "Platform/Crypto/AEAD.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/InParts.hpp"
#include "Platform/Keychain/ContentChunker.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
namespace quorvel::platform::embedded_keychain {

// Far beyond the tick of any file system's times: a log written this
// recently may be written again with the same times.
inline constexpr std::chrono::seconds kLogSettling{1};

inline const Log& keychainLog() {
    static const Log log("Keychain");
    return log;
}

inline OSStatus statusOf(int result) noexcept {
    switch (result & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return errSecSuccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return errSecInteractionNotAllowed;
    case SQLITE_CONSTRAINT:
        return errSecDuplicateItem;
    case SQLITE_FULL:
        return errSecDiskFull;
    default:
        return errSecIO;
    }
}

inline OSStatus failure(sqlite3* db, int result, std::string_view what) {
    const OSStatus status = statusOf(result);
    if (status == errSecIO || status == errSecDiskFull) {
        keychainLog().error(std::string(what) + ": " +
                            (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result)));
    }
    return status;
}

inline std::int64_t partitionCode(KeychainPartition partition) noexcept {
    switch (partition) {
    case KeychainPartition::dataProtection:
        return 0;
    case KeychainPartition::fileBased:
        return 1;
    case KeychainPartition::synchronizable:
        return 2;
    }
    return 0;
}

inline std::optional<KeychainPartition> partitionFromCode(std::int64_t code) noexcept {
    switch (code) {
    case 0:
        return KeychainPartition::dataProtection;
    case 1:
        return KeychainPartition::fileBased;
    case 2:
        return KeychainPartition::synchronizable;
    default:
        return std::nullopt;
    }
}

inline std::int64_t nanosecondsOf(Date date) noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

inline Date dateOf(std::int64_t nanoseconds) noexcept {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds)));
}

inline void appendBigEndian(crypto::Bytes& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// What a sealed box in the database holds: an item's whole data, the list
// of an item's pieces, or one piece. Each is sealed under its own label, so
// that none opens as another.
enum class SealedForm { data, manifest, chunk };

// Binds sealed data to the item it belongs to, so that a row's data cannot
// be moved to another item in the database without failing to open; a
// piece is bound to its digest as well, so that it opens only in its place.
inline crypto::Bytes associatedData(SealedForm form, const KeychainItemAttributes& item,
                                    std::string_view account, std::span<const std::uint8_t> digest = {}) {
    std::string_view label;
    switch (form) {
    case SealedForm::data:
        label = "quorvel.keychain.item.v1";
        break;
    case SealedForm::manifest:
        label = "quorvel.keychain.manifest.v1";
        break;
    case SealedForm::chunk:
        label = "quorvel.keychain.chunk.v1";
        break;
    }
    const auto partition = std::to_string(partitionCode(item.partition));
    // Made once in its size: an import seals thousands of items, and each
    // growth of the bytes was an allocation and a copy.
    crypto::Bytes out;
    out.reserve(6 * 8 + label.size() + partition.size() + item.accessGroup.size() + item.service.size() +
                account.size() + digest.size());
    const auto append = [&out](std::span<const std::uint8_t> field) {
        appendBigEndian(out, field.size(), 8);
        out.insert(out.end(), field.begin(), field.end());
    };
    const auto appendText = [&append](std::string_view field) { append(crypto::bytesOf(field)); };
    appendText(label);
    appendText(partition);
    appendText(item.accessGroup);
    appendText(item.service);
    appendText(account);
    if (form == SealedForm::chunk) {
        append(digest);
    }
    return out;
}

inline crypto::Bytes associatedData(SealedForm form, const KeychainItemAttributes& item,
                                    std::span<const std::uint8_t> digest = {}) {
    return associatedData(form, item, item.account, digest);
}

// Large data is kept as pieces, each sealed and stored in a row of its own;
// the item's row then holds the sealed list of its pieces in order.
inline constexpr std::size_t kDigestSize = 32;

// Pieces of one write hashed and sealed together, over the cores: a
// batch's threads cost as much as hashing a few dozen pieces, and a list
// of thousands of records is some hundreds of pieces.
inline constexpr std::size_t kPiecesPerBatch = 256;

// Small items inserted in one run are sealed together over the cores; a
// run bounds what is held sealed at once.
inline constexpr std::size_t kItemsSealedTogether = 4096;
inline constexpr std::size_t kBytesSealedTogether = 4 * 1024 * 1024;
// Fewer small items than this a part are sealed on fewer threads: a thread
// costs more than sealing them.
inline constexpr std::size_t kItemsSealedBesideAThread = 512;

// Runs `work(part, parts)` for parts that share `count` pieces, the first
// part on the calling thread; a few pieces are not worth a thread.
template <class Work>
inline void forEachPart(std::size_t count, const Work& work) {
    const std::size_t parts = platform::partsFor(count, 8, 8);
    platform::runInParts(parts, [&](std::size_t part) { work(part, parts); });
}

// The nonce drawn for a piece before the pieces were sealed apart.
class GivenNonce final : public crypto::RandomSource {
public:
    explicit GivenNonce(std::span<const std::uint8_t, crypto::kAESGCMNonceSize> nonce) : nonce_(nonce) {}
    void fill(std::span<std::uint8_t> out) override {
        if (out.size() != nonce_.size()) {
            throw crypto::CryptoError("a nonce of another size was asked for");
        }
        std::ranges::copy(nonce_, out.begin());
    }

private:
    std::span<const std::uint8_t, crypto::kAESGCMNonceSize> nonce_;
};

// One piece in an item's list: its row, its length and its keyed digest.
// The copy of an item's data kept to compare its next write against. It
// sits in its buffer after some room, so that a change of the middle moves
// whichever side of it is shorter: one near the front of a long list moves
// the bytes before it, not the whole of what follows. The room and every
// buffer let go are wiped, as the data's own are.
class KeptData {
public:
    KeptData() = default;
    explicit KeptData(std::span<const std::uint8_t> data) : buffer_(data) {}

    std::span<const std::uint8_t> span() const noexcept { return buffer_.span().subspan(start_); }
    const std::uint8_t* data() const noexcept { return buffer_.data() + start_; }
    std::size_t size() const noexcept { return buffer_.size() - start_; }

    // The `count` bytes at `offset` replaced by `with`.
    void replace(std::size_t offset, std::size_t count, std::span<const std::uint8_t> with) {
        const std::size_t size = this->size();
        offset = std::min(offset, size);
        count = std::min(count, size - offset);
        if (with.size() == count || offset >= size - offset - count) {
            buffer_.replace(start_ + offset, count, with);
            return;
        }
        if (with.size() > count && start_ < with.size() - count) {
            const std::size_t room = with.size() - count + size / 32;
            SecretBytes laidOut(room + size - count + with.size());
            auto* out = laidOut.data() + room;
            out = std::copy_n(data(), offset, out);
            out = std::copy(with.begin(), with.end(), out);
            std::copy(data() + offset + count, data() + size, out);
            buffer_ = std::move(laidOut);
            start_ = room;
            return;
        }
        // Unsigned wrap-around: a shrinking middle moves the front back.
        const std::size_t start = start_ - (with.size() - count);
        std::memmove(buffer_.data() + start, buffer_.data() + start_, offset);
        if (!with.empty()) {
            std::memcpy(buffer_.data() + start + offset, with.data(), with.size());
        }
        if (start > start_) {
            secureWipe(buffer_.data() + start_, start - start_);
        }
        start_ = start;
    }

private:
    SecretBytes buffer_;
    std::size_t start_ = 0;
};

struct ManifestEntry {
    std::int64_t row = 0;
    std::uint32_t size = 0;
    std::array<std::uint8_t, kDigestSize> digest{};
};

inline constexpr std::uint8_t kManifestFormat = 1;
inline constexpr std::size_t kManifestEntrySize = 8 + 4 + kDigestSize;

inline std::uint64_t readBigEndian(std::span<const std::uint8_t> in, std::size_t offset, int bytes) {
    std::uint64_t value = 0;
    for (int index = 0; index < bytes; ++index) {
        value = (value << 8) | in[offset + static_cast<std::size_t>(index)];
    }
    return value;
}

inline crypto::Bytes encodeManifest(const std::vector<ManifestEntry>& entries) {
    crypto::Bytes out;
    out.reserve(5 + entries.size() * kManifestEntrySize);
    out.push_back(kManifestFormat);
    appendBigEndian(out, entries.size(), 4);
    for (const auto& entry : entries) {
        appendBigEndian(out, static_cast<std::uint64_t>(entry.row), 8);
        appendBigEndian(out, entry.size, 4);
        out.insert(out.end(), entry.digest.begin(), entry.digest.end());
    }
    return out;
}

// The list opened only after its seal checked out; its shape is checked
// all the same.
inline std::optional<std::vector<ManifestEntry>> decodeManifest(std::span<const std::uint8_t> in) {
    if (in.size() < 5 || in[0] != kManifestFormat) {
        return std::nullopt;
    }
    const auto count = readBigEndian(in, 1, 4);
    if ((in.size() - 5) / kManifestEntrySize != count || (in.size() - 5) % kManifestEntrySize != 0) {
        return std::nullopt;
    }
    std::vector<ManifestEntry> entries(count);
    std::size_t offset = 5;
    for (auto& entry : entries) {
        entry.row = static_cast<std::int64_t>(readBigEndian(in, offset, 8));
        entry.size = static_cast<std::uint32_t>(readBigEndian(in, offset + 8, 4));
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(offset + 12), kDigestSize, entry.digest.begin());
        offset += kManifestEntrySize;
    }
    return entries;
}

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql) {
        result_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    }
    // A statement kept prepared by its owner: left reset and unbound for the
    // next use, never finalized here.
    Statement(sqlite3_stmt* kept, int prepareResult)
        : statement_(kept), result_(prepareResult), kept_(true) {}
    ~Statement() {
        if (!kept_) {
            sqlite3_finalize(statement_);
        } else if (statement_ != nullptr) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int prepareResult() const noexcept { return result_; }
    sqlite3_stmt* get() const noexcept { return statement_; }

    // Texts and blobs are bound without copying: they outlive every step.
    void bind(int index, std::string_view text) {
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), nullptr);
    }
    void bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void bindBlob(int index, std::span<const std::uint8_t> bytes) {
        sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()), nullptr);
    }
    void bindOptional(int index, const std::optional<std::string>& text) {
        if (text) {
            bind(index, *text);
        } else {
            sqlite3_bind_null(statement_, index);
        }
    }
    int step() { return sqlite3_step(statement_); }
    // Ready to be stepped again with new bindings.
    void reset() { sqlite3_reset(statement_); }

    std::string text(int column) const {
        const auto* data = sqlite3_column_text(statement_, column);
        const int size = sqlite3_column_bytes(statement_, column);
        return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::span<const std::uint8_t> blob(int column) const {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
        const int size = sqlite3_column_bytes(statement_, column);
        return data == nullptr ? std::span<const std::uint8_t>()
                               : std::span(data, static_cast<std::size_t>(size));
    }
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

private:
    sqlite3_stmt* statement_ = nullptr;
    int result_ = SQLITE_OK;
    bool kept_ = false;
};

// An item's identity as parameters 1 to 4, in the order of the unique key.
// The item's identity, its account given apart for a run of items that
// share the rest.
inline void bindIdentity(Statement& statement, const KeychainItemAttributes& attributes,
                         std::string_view account) {
    statement.bind(1, partitionCode(attributes.partition));
    statement.bind(2, attributes.accessGroup);
    statement.bind(3, attributes.service);
    statement.bind(4, account);
}

inline void bindIdentity(Statement& statement, const KeychainItemAttributes& attributes) {
    bindIdentity(statement, attributes, attributes.account);
}

// A new item's row; its sealed data (?8) is bound by the caller.
inline constexpr std::string_view kInsertItem =
    "INSERT INTO items (part, access_group, service, account, label, "
    "created, modified, sealed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

inline void bindNewItem(Statement& statement, const KeychainItemAttributes& attributes,
                        std::string_view account, Date created, Date modified) {
    bindIdentity(statement, attributes, account);
    statement.bindOptional(5, attributes.label);
    statement.bind(6, nanosecondsOf(created));
    statement.bind(7, nanosecondsOf(modified));
}

// The WHERE clause of a selector, with its parameters bound from 1 on. Its
// text depends only on which fields the selector names (and how many access
// groups), so statements made with it are kept by that shape: a walk over
// thousands of items builds no text per item.
struct Filter {
    // The selector's texts, bound without copying: the selector outlives
    // every use of its filter.
    std::vector<std::string_view> texts;
    std::uint64_t shape = 0;

    explicit Filter(const KeychainSelector& selector) {
        texts.reserve(selector.accessGroups.size() + 2);
        for (const auto& group : selector.accessGroups) {
            texts.emplace_back(group);
        }
        if (selector.service) {
            texts.emplace_back(*selector.service);
        }
        if (selector.account) {
            texts.emplace_back(*selector.account);
        }
        shape = (static_cast<std::uint64_t>(selector.accessGroups.size()) << 2) |
                (selector.service ? 2U : 0U) | (selector.account ? 1U : 0U);
        partition = partitionCode(selector.partition);
    }

    // Parameters are numbered, so that a statement may name more of its own
    // before the clause.
    std::string sql() const {
        std::string clause = "part = ?1";
        int next = 2;
        const auto parameter = [&] { return "?" + std::to_string(next++); };
        const std::size_t groups = shape >> 2;
        if (groups > 0) {
            clause += " AND access_group IN (";
            for (std::size_t index = 0; index < groups; ++index) {
                clause += (index == 0 ? "" : ", ") + parameter();
            }
            clause += ")";
        }
        if ((shape & 2U) != 0) {
            clause += " AND service = " + parameter();
        }
        if ((shape & 1U) != 0) {
            clause += " AND account = " + parameter();
        }
        return clause;
    }

    void bind(Statement& statement) const {
        statement.bind(1, partition);
        for (std::size_t index = 0; index < texts.size(); ++index) {
            statement.bind(static_cast<int>(index) + 2, texts[index]);
        }
    }

    std::int64_t partition = 0;
};

inline void copyNonce(std::span<const std::uint8_t> sealed, KeychainItemVersion& version) {
    const auto size = std::min(sealed.size(), version.seal.size());
    std::copy_n(sealed.begin(), size, version.seal.begin());
}

// One write's transaction; inside an open write batch a savepoint of it,
// so that the write still stands or falls whole within the batch.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db), nested_(sqlite3_get_autocommit(db) == 0) {
        result_ =
            sqlite3_exec(db_, nested_ ? "SAVEPOINT one_write" : "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    ~Transaction() {
        if (result_ == SQLITE_OK && !committed_) {
            if (nested_) {
                sqlite3_exec(db_, "ROLLBACK TO one_write", nullptr, nullptr, nullptr);
                sqlite3_exec(db_, "RELEASE one_write", nullptr, nullptr, nullptr);
            } else {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    int beginResult() const noexcept { return result_; }
    int commit() {
        const int result =
            sqlite3_exec(db_, nested_ ? "RELEASE one_write" : "COMMIT", nullptr, nullptr, nullptr);
        committed_ = result == SQLITE_OK;
        return result;
    }

private:
    sqlite3* db_;
    bool nested_;
    int result_;
    bool committed_ = false;
};

// The layout of the database, kept in SQLite's user version. Databases
// written before the layout had a number read 0 and already hold the items
// table of version 1. Version 2 added the table of pieces: an item written
// before keeps its data whole in its row and still reads; its next write
// moves it to pieces if it is large.
inline constexpr int kSchemaVersion = 2;

inline constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS items ("
    "id INTEGER PRIMARY KEY, "
    "part INTEGER NOT NULL, "
    "access_group TEXT NOT NULL, "
    "service TEXT NOT NULL, "
    "account TEXT NOT NULL, "
    "label TEXT, "
    "created INTEGER NOT NULL, "
    "modified INTEGER NOT NULL, "
    "sealed BLOB NOT NULL, "
    "UNIQUE (part, access_group, service, account)); "
    // No order column: the item's sealed list orders its pieces, and
    // a piece once written is never updated, only kept or deleted.
    "CREATE TABLE IF NOT EXISTS chunks ("
    "id INTEGER PRIMARY KEY, "
    "item INTEGER NOT NULL, "
    "digest BLOB NOT NULL, "
    "sealed BLOB NOT NULL, "
    "UNIQUE (item, digest)); "
    "CREATE TRIGGER IF NOT EXISTS items_delete_chunks AFTER DELETE ON items "
    "BEGIN DELETE FROM chunks WHERE item = old.id; END";

inline constexpr std::string_view kColumns =
    "id, part, access_group, service, account, label, created, modified, sealed";
inline const std::string kSelectColumns = "SELECT " + std::string(kColumns) + " FROM items WHERE ";

} // namespace quorvel::platform::embedded_keychain

namespace quorvel::platform {

using namespace embedded_keychain;

struct EmbeddedKeychainBackend::Store {
    sqlite3* db = nullptr;
    SecretBytes key;
    // Both drawn from the key, so that neither a piece's digest nor where
    // the pieces are cut lets someone holding the file check a guess of its
    // content.
    SecretBytes digestKey;
    std::optional<ContentChunker> chunker;
    // The key set up once: sealing or opening a small item under a fresh
    // setup cost as much again as the work itself.
    std::optional<crypto::AES256GCMKey> cipher;
    // While a write batch is open its nonces come from one draw of the
    // system generator per block instead of one per seal: an import seals
    // thousands.
    std::optional<crypto::BatchedSystemRandom> batchNonces;
    // The page cache a write batch has, and the connection's own (read when
    // the first batch begins) that it goes back to after it. A batch of
    // thousands of items (an import) dirties more pages than SQLite's usual
    // 2 MiB hold: it then spills them into the log in the middle of the
    // transaction and writes many of them again at the commit. Only a batch
    // gets the room, and gives it back, so that a process that only reads
    // keeps the usual cache.
    static constexpr std::int64_t kBatchCacheKiB = 16 * 1024;
    std::optional<std::int64_t> usualCacheSize;

    void setCacheSize(std::int64_t size) const {
        sqlite3_exec(db, ("PRAGMA cache_size = " + std::to_string(size)).c_str(), nullptr, nullptr, nullptr);
    }
    // Every statement is prepared once per connection and then only reset:
    // preparing costs as much as the read it serves.
    // Looked up by the caller's text as it is, mostly a literal, so that a
    // lookup makes no copy of it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements;
    // Those of `statements` made by `filtered`, by their texts' addresses and
    // the filter's shape.
    std::map<std::tuple<const char*, const char*, std::uint64_t>, sqlite3_stmt*> filteredStatements;

    // The pieces an item's data was cut into when it was written last, with
    // their digests. A change to a long list leaves most pieces as they were,
    // and comparing a piece's bytes costs far less than hashing them again.
    struct WrittenPieces {
        KeptData data;
        // The caller's tag of `data`, 0 when it gave none.
        std::uint64_t tag = 0;
        std::vector<std::size_t> ends;
        // By piece size: offset into `data` and digest.
        std::unordered_multimap<std::size_t, std::pair<std::size_t, crypto::Bytes>> bySize;
    };
    std::unordered_map<std::int64_t, WrittenPieces> writtenPieces;
    // Beyond this many items the kept pieces are let go rather than grow.
    static constexpr std::size_t kItemsWithPiecesKept = 16;

    // The digest `before` kept for a piece of `size` bytes cut at `sameAt`,
    // where `before` holds the piece's bytes for certain (they lie in the
    // stretch both share at the front or back): found without comparing a
    // byte.
    static const crypto::Bytes* keptDigest(const WrittenPieces* before, std::size_t size,
                                           std::optional<std::size_t> sameAt) {
        if (before == nullptr || !sameAt) {
            return nullptr;
        }
        const auto [first, last] = before->bySize.equal_range(size);
        for (auto it = first; it != last; ++it) {
            if (it->second.first == *sameAt) {
                return &it->second.second;
            }
        }
        return nullptr;
    }

    // The digest of a piece: the one `before` kept for the same bytes, found
    // by comparing them, or a fresh one.
    crypto::Bytes pieceDigest(const WrittenPieces* before, std::span<const std::uint8_t> piece) const {
        if (before != nullptr) {
            const auto [first, last] = before->bySize.equal_range(piece.size());
            for (auto it = first; it != last; ++it) {
                if (std::equal(piece.begin(), piece.end(), before->data.data() + it->second.first)) {
                    return it->second.second;
                }
            }
        }
        return crypto::hmac(crypto::HashAlgorithm::sha256, digestKey.span(), piece);
    }

    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() {
        for (const auto& [sql, statement] : statements) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db);
    }

    // `head`, the filter's clause and `tail`: both texts are literals (or
    // live as long), so their addresses name them.
    Statement filtered(const char* head, const Filter& filter, const char* tail = "") {
        const auto key = std::make_tuple(head, tail, filter.shape);
        if (const auto found = filteredStatements.find(key); found != filteredStatements.end()) {
            return {found->second, SQLITE_OK};
        }
        const auto [prepared, result] = kept(std::string(head) + filter.sql() + tail);
        if (result == SQLITE_OK) {
            filteredStatements.emplace(key, prepared);
        }
        return {prepared, result};
    }

    Statement statement(std::string_view sql) {
        const auto [prepared, result] = kept(sql);
        return {prepared, result};
    }

    // The statement of `sql`, prepared on first use and kept; none, with
    // SQLite's answer, when it cannot be prepared.
    std::pair<sqlite3_stmt*, int> kept(std::string_view sql) {
        if (const auto found = statements.find(sql); found != statements.end()) {
            return {found->second, SQLITE_OK};
        }
        sqlite3_stmt* prepared = nullptr;
        const int result = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                              SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
        if (result != SQLITE_OK) {
            sqlite3_finalize(prepared);
            return {nullptr, result};
        }
        statements.emplace(std::string(sql), prepared);
        return {prepared, SQLITE_OK};
    }

    void adoptKey(SecretBytes newKey) {
        key = std::move(newKey);
        cipher.emplace(key.span());
        writtenPieces.clear();
        auto derived = crypto::hmac(crypto::HashAlgorithm::sha256, key.span(),
                                    crypto::bytesOf("quorvel.keychain.chunk-digest.v1"));
        digestKey = SecretBytes(derived);
        secureWipe(derived);
        auto seed = crypto::hmac(crypto::HashAlgorithm::sha256, key.span(),
                                 crypto::bytesOf("quorvel.keychain.chunk-cuts.v1"));
        chunker.emplace(seed);
        secureWipe(seed);
    }

    crypto::Bytes seal(SealedForm form, const KeychainItemAttributes& attributes,
                       std::span<const std::uint8_t> data, std::span<const std::uint8_t> digest = {}) {
        crypto::RandomSource& nonces = batchNonces ? *batchNonces : crypto::systemRandom();
        return cipher->seal(data, associatedData(form, attributes, digest), nonces);
    }

    std::optional<SecretBytes> open(SealedForm form, const KeychainItemAttributes& attributes,
                                    std::span<const std::uint8_t> sealed,
                                    std::span<const std::uint8_t> digest = {}) {
        return cipher->open(sealed, associatedData(form, attributes, digest));
    }

    // One large item's write as pieces: what the item held, what it holds
    // now, and the pieces' ends.
    struct PieceWrite {
        std::int64_t id;
        const KeychainItemAttributes& attributes;
        std::span<const std::uint8_t> data;
        std::string_view what;
        const WrittenPieces* before = nullptr;
        ContentChunker::SharedEnds shared{};
        std::vector<std::size_t> ends{};
        std::unordered_map<std::string, std::int64_t> existing{};
        std::unordered_set<std::int64_t> kept{};
        std::vector<ManifestEntry> entries{};
        WrittenPieces now{};

        std::size_t startOf(std::size_t index) const { return index == 0 ? 0 : ends[index - 1]; }
        std::span<const std::uint8_t> pieceOf(std::size_t index) const {
            return data.subspan(startOf(index), ends[index] - startOf(index));
        }
    };

    // Writes `data` as the item in row `id`, inside the caller's
    // transaction: small data sealed whole into the row, large data as
    // pieces. Pieces the item already holds with the same digest are kept
    // as they are; pieces no longer listed are deleted.
    // `told`, when given, tells how `data` stands to what the caller wrote
    // before: when that is the copy kept, the bytes it says are the same are
    // taken as the same without comparing them.
    OSStatus writeData(std::int64_t id, const KeychainItemAttributes& attributes,
                       std::span<const std::uint8_t> data, Date modificationDate, std::string_view what,
                       const KeychainDataChange* told = nullptr) {
        crypto::Bytes sealed;
        PieceWrite write{id, attributes, data, what};
        if (data.size() <= kChunkedAbove) {
            sealed = seal(SealedForm::data, attributes, data);
            writtenPieces.erase(id);
        } else if (const auto status = writePieces(write, told, sealed); status != errSecSuccess) {
            return status;
        }
        auto change = statement("UPDATE items SET sealed = ?1, modified = ?2 WHERE id = ?3");
        if (change.prepareResult() != SQLITE_OK) {
            return failure(db, change.prepareResult(), what);
        }
        change.bindBlob(1, sealed);
        change.bind(2, nanosecondsOf(modificationDate));
        change.bind(3, id);
        if (const int result = change.step(); result != SQLITE_DONE) {
            return failure(db, result, what);
        }
        if (data.size() <= kChunkedAbove) {
            auto drop = statement("DELETE FROM chunks WHERE item = ?1");
            if (drop.prepareResult() != SQLITE_OK) {
                return failure(db, drop.prepareResult(), what);
            }
            drop.bind(1, id);
            const int result = drop.step();
            return result == SQLITE_DONE ? errSecSuccess : failure(db, result, what);
        }
        return dropUnlistedPieces(write);
    }

    // The pieces of a large item written, and its manifest sealed into
    // `sealed`.
    OSStatus writePieces(PieceWrite& write, const KeychainDataChange* told, crypto::Bytes& sealed) {
        const std::int64_t id = write.id;
        const auto data = write.data;
        auto select = statement("SELECT id, digest FROM chunks WHERE item = ?1");
        if (select.prepareResult() != SQLITE_OK) {
            return failure(db, select.prepareResult(), write.what);
        }
        select.bind(1, id);
        int step = SQLITE_OK;
        while ((step = select.step()) == SQLITE_ROW) {
            const auto digest = select.blob(1);
            write.existing.emplace(std::string(digest.begin(), digest.end()), select.integer(0));
        }
        if (step != SQLITE_DONE) {
            return failure(db, step, write.what);
        }
        const auto held = writtenPieces.find(id);
        const WrittenPieces* before = held != writtenPieces.end() ? &held->second : nullptr;
        write.before = before;
        auto& shared = write.shared;
        const bool trusted = before != nullptr && told != nullptr && told->before != 0 &&
                             before->tag == told->before &&
                             told->front + told->back <= std::min(data.size(), before->data.size());
        if (trusted && !before->ends.empty() && before->ends.back() == before->data.size()) {
            shared = {told->front, told->back};
        }
        write.ends = trusted ? chunker->boundariesSharing(data, before->data.span(), before->ends, shared)
                     : before != nullptr
                         ? chunker->boundaries(data, before->data.span(), before->ends, &shared)
                         : chunker->boundaries(data);
        write.entries.reserve(write.ends.size());
        auto insert = statement("INSERT INTO chunks (item, digest, sealed) VALUES (?1, ?2, ?3)");
        if (insert.prepareResult() != SQLITE_OK) {
            return failure(db, insert.prepareResult(), write.what);
        }
        // The pieces are hashed and sealed a batch at a time over the
        // cores, then written one after another in their order: the
        // rows, their ids and the nonces drawn are those of sealing and
        // writing each piece in turn, and a batch bounds what is held
        // sealed at once.
        for (std::size_t first = 0; first < write.ends.size(); first += kPiecesPerBatch) {
            if (const auto status = writePieceBatch(write, insert, first); status != errSecSuccess) {
                return status;
            }
        }
        if (held == writtenPieces.end() && writtenPieces.size() >= kItemsWithPiecesKept) {
            writtenPieces.clear();
        }
        WrittenPieces& now = write.now;
        if (before != nullptr) {
            // The copy kept differs from the data only between the
            // bytes both share: only that stretch is written into it,
            // instead of a fresh copy of the whole item.
            now.data = std::move(held->second.data);
            const std::size_t middle = data.size() - shared.front - shared.back;
            now.data.replace(shared.front, now.data.size() - shared.front - shared.back,
                             data.subspan(shared.front, middle));
        } else {
            now.data = KeptData(data);
        }
        now.ends = std::move(write.ends);
        now.tag = told != nullptr ? told->after : 0;
        writtenPieces.insert_or_assign(id, std::move(now));
        sealed = seal(SealedForm::manifest, write.attributes, encodeManifest(write.entries));
        return errSecSuccess;
    }

    // The digests of the batch of pieces from `first`.
    std::vector<crypto::Bytes> pieceBatchDigests(const PieceWrite& write, std::size_t first,
                                                 std::size_t count) const {
        const auto& ends = write.ends;
        const auto& shared = write.shared;
        const auto data = write.data;
        std::vector<crypto::Bytes> digests(count);
        // The pieces in the stretch both copies share take their
        // kept digests here; only the others are compared or hashed
        // over the cores. A change to one record of a long list
        // leaves one or two of them, fewer than are worth a thread.
        std::vector<std::size_t> unknown;
        for (std::size_t at = 0; at < count; ++at) {
            const std::size_t index = first + at;
            const std::size_t start = write.startOf(index);
            std::optional<std::size_t> sameAt;
            if (ends[index] <= shared.front) {
                sameAt = start;
            } else if (shared.back > 0 && start >= data.size() - shared.back) {
                sameAt = start - data.size() + write.before->data.size();
            }
            if (const crypto::Bytes* digest = keptDigest(write.before, ends[index] - start, sameAt)) {
                digests[at] = *digest;
            } else {
                unknown.push_back(at);
            }
        }
        forEachPart(unknown.size(), [&](std::size_t part, std::size_t parts) {
            for (std::size_t next = part; next < unknown.size(); next += parts) {
                const std::size_t at = unknown[next];
                digests[at] = pieceDigest(write.before, write.pieceOf(first + at));
            }
        });
        return digests;
    }

    // The batch of pieces from `first`: the new ones sealed over the cores
    // and inserted in order, each listed in the item's manifest.
    OSStatus writePieceBatch(PieceWrite& write, Statement& insert, std::size_t first) {
        const auto& ends = write.ends;
        const std::size_t count = std::min(kPiecesPerBatch, ends.size() - first);
        const std::vector<crypto::Bytes> digests = pieceBatchDigests(write, first, count);
        // Which pieces are new: a piece the item holds already, or
        // one that came earlier in this write, is not sealed again.
        std::vector<std::size_t> fresh;
        std::unordered_set<std::string> freshNames;
        for (std::size_t at = 0; at < count; ++at) {
            const std::size_t index = first + at;
            write.now.bySize.emplace(ends[index] - write.startOf(index),
                                     std::pair{write.startOf(index), digests[at]});
            std::string name(digests[at].begin(), digests[at].end());
            if (!write.existing.contains(name) && freshNames.insert(std::move(name)).second) {
                fresh.push_back(at);
            }
        }
        std::vector<std::array<std::uint8_t, crypto::kAESGCMNonceSize>> nonces(fresh.size());
        crypto::RandomSource& source = batchNonces ? *batchNonces : crypto::systemRandom();
        for (auto& nonce : nonces) {
            source.fill(nonce);
        }
        std::vector<crypto::Bytes> sealedPieces(fresh.size());
        forEachPart(fresh.size(), [&](std::size_t part, std::size_t parts) {
            // A key set up for one thread only: the kept one serves
            // the calling thread.
            std::optional<crypto::AES256GCMKey> own;
            crypto::AES256GCMKey& sealing = part == 0 ? *cipher : own.emplace(key.span());
            for (std::size_t at = part; at < fresh.size(); at += parts) {
                GivenNonce given(nonces[at]);
                sealedPieces[at] = sealing.seal(
                    write.pieceOf(first + fresh[at]),
                    associatedData(SealedForm::chunk, write.attributes, digests[fresh[at]]), given);
            }
        });
        std::size_t nextFresh = 0;
        for (std::size_t at = 0; at < count; ++at) {
            ManifestEntry entry;
            entry.size = static_cast<std::uint32_t>(ends[first + at] - write.startOf(first + at));
            std::copy_n(digests[at].begin(), kDigestSize, entry.digest.begin());
            std::string name(digests[at].begin(), digests[at].end());
            if (nextFresh < fresh.size() && fresh[nextFresh] == at) {
                insert.bind(1, write.id);
                insert.bindBlob(2, entry.digest);
                insert.bindBlob(3, sealedPieces[nextFresh]);
                const int result = insert.step();
                insert.reset();
                if (result != SQLITE_DONE) {
                    return failure(db, result, write.what);
                }
                ++nextFresh;
                entry.row = sqlite3_last_insert_rowid(db);
                write.existing.emplace(std::move(name), entry.row);
            } else {
                entry.row = write.existing.at(name);
            }
            write.kept.insert(entry.row);
            write.entries.push_back(entry);
        }
        return errSecSuccess;
    }

    // The pieces the item held that its new manifest no longer lists.
    OSStatus dropUnlistedPieces(const PieceWrite& write) {
        for (const auto& [digest, row] : write.existing) {
            if (write.kept.contains(row)) {
                continue;
            }
            auto drop = statement("DELETE FROM chunks WHERE id = ?1");
            if (drop.prepareResult() != SQLITE_OK) {
                return failure(db, drop.prepareResult(), write.what);
            }
            drop.bind(1, row);
            if (const int result = drop.step(); result != SQLITE_DONE) {
                return failure(db, result, write.what);
            }
        }
        return errSecSuccess;
    }

    // Opens an item's sealed row: its data whole, or its list of pieces read
    // and opened in order. The caller keeps the statement that read the row
    // open, so the pieces come from the same snapshot of the database. Each
    // piece was sealed bound to its item and its digest, so a piece that is
    // missing, moved, swapped or changed fails to open instead of reading as
    // other data.
    OSStatus readData(std::int64_t id, const KeychainItemAttributes& attributes,
                      std::span<const std::uint8_t> sealed, SecretBytes& data) {
        if (auto whole = open(SealedForm::data, attributes, sealed)) {
            data = std::move(*whole);
            return errSecSuccess;
        }
        const auto opened = open(SealedForm::manifest, attributes, sealed);
        const auto entries = opened ? decodeManifest(opened->span()) : std::nullopt;
        if (!entries) {
            keychainLog().error("A keychain item failed to decrypt");
            return errSecDecode;
        }
        std::size_t total = 0;
        for (const auto& entry : *entries) {
            total += entry.size;
        }
        SecretBytes out(total);
        std::size_t offset = 0;
        for (const auto& entry : *entries) {
            auto select = statement("SELECT item, sealed FROM chunks WHERE id = ?1");
            if (select.prepareResult() != SQLITE_OK) {
                return failure(db, select.prepareResult(), "Cannot read a keychain item");
            }
            select.bind(1, entry.row);
            const int step = select.step();
            if (step != SQLITE_ROW && step != SQLITE_DONE) {
                return failure(db, step, "Cannot read a keychain item");
            }
            std::optional<SecretBytes> piece;
            if (step == SQLITE_ROW && select.integer(0) == id) {
                piece = open(SealedForm::chunk, attributes, select.blob(1), entry.digest);
            }
            if (!piece || piece->size() != entry.size) {
                keychainLog().error("A piece of a keychain item is missing or failed to decrypt");
                return errSecDecode;
            }
            std::copy(piece->span().begin(), piece->span().end(),
                      out.mutableSpan().begin() + static_cast<std::ptrdiff_t>(offset));
            offset += entry.size;
        }
        data = std::move(out);
        return errSecSuccess;
    }
};

// SQLite copies the log into the database at the commit that grows it
// past 1,000 pages, and syncs the database file too: a large batch would
// wait for that after its change is already safe in the log. A batch's
// commit instead leaves the copy owed to this, which runs it on a thread
// and connection of its own (a passive copy: no reader or writer waits for
// it). Should it not get to it, the next commit past the mark copies as
// before, so the log never grows without end.
class EmbeddedKeychainBackend::LogCopier {
public:
    explicit LogCopier(std::filesystem::path database) : database_(std::move(database)) {
        // A process forked while a copy runs would find SQLite's locks held
        // by a thread it does not have: a fork waits for every copy to end.
        static const int registered = ::pthread_atfork(&beforeFork, &afterFork, &afterFork);
        (void)registered;
        const std::lock_guard live(liveLock());
        liveCopiers().insert(this);
    }
    ~LogCopier() {
        const std::lock_guard live(liveLock());
        liveCopiers().erase(this);
        finish();
    }
    LogCopier(const LogCopier&) = delete;
    LogCopier& operator=(const LogCopier&) = delete;

    // Set while a batch commits: the commit's hook leaves the copy owed.
    bool batchCommitting = false;
    bool owed = false;

    void copyAside() {
        const std::lock_guard live(liveLock());
        const std::lock_guard lock(mutex_);
        pending_ = true;
        if (running_) {
            return;
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }

    // SQLite's own rule, but a copy a batch's commit asks for waits for
    // the thread.
    static int onCommit(void* context, sqlite3* db, const char* name, int pages) {
        auto* copier = static_cast<LogCopier*>(context);
        if (pages < kPagesBeforeCopy) {
            return SQLITE_OK;
        }
        if (copier->batchCommitting) {
            copier->owed = true;
            return SQLITE_OK;
        }
        sqlite3_wal_checkpoint(db, name);
        return SQLITE_OK;
    }

private:
    static constexpr int kPagesBeforeCopy = 1000;

    // Every copier of the process, and the lock under which one starts or
    // ends its thread; a fork holds it from before to after.
    static std::mutex& liveLock() {
        static std::mutex lock;
        return lock;
    }
    static std::set<LogCopier*>& liveCopiers() {
        static std::set<LogCopier*> copiers;
        return copiers;
    }
    static void beforeFork() {
        liveLock().lock();
        for (LogCopier* copier : liveCopiers()) {
            copier->finish();
        }
    }
    static void afterFork() { liveLock().unlock(); }

    // Under the live lock: the thread, if any, ends its copies and is
    // joined.
    void finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (pending_) {
            pending_ = false;
            lock.unlock();
            copyOnce();
            lock.lock();
        }
        running_ = false;
    }

    void copyOnce() const {
        sqlite3* db = nullptr;
        int result =
            sqlite3_open_v2(database_.c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (result == SQLITE_OK) {
            // A fresh connection learns the database keeps a log only
            // when it first reads it; until then it has nothing to copy.
            result = sqlite3_exec(db, "PRAGMA user_version", nullptr, nullptr, nullptr);
        }
        if (result == SQLITE_OK) {
            result = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        if (result != SQLITE_OK && result != SQLITE_BUSY) {
            keychainLog().notice("The keychain log was not copied into its database yet: " +
                                 std::string(sqlite3_errstr(result)));
        }
        sqlite3_close_v2(db);
    }

    std::filesystem::path database_;
    std::mutex mutex_;
    std::thread thread_;
    bool pending_ = false;
    bool running_ = false;
};

} // namespace quorvel::platform
