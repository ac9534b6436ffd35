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

namespace quorvel::platform {

namespace {

// Far beyond the tick of any file system's times: a log written this
// recently may be written again with the same times.
constexpr std::chrono::seconds kLogSettling{1};

const Log& keychainLog() {
    static const Log log("Keychain");
    return log;
}

OSStatus statusOf(int result) noexcept {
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

OSStatus failure(sqlite3* db, int result, std::string_view what) {
    const OSStatus status = statusOf(result);
    if (status == errSecIO || status == errSecDiskFull) {
        keychainLog().error(std::string(what) + ": " +
                            (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result)));
    }
    return status;
}

std::int64_t partitionCode(KeychainPartition partition) noexcept {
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

std::optional<KeychainPartition> partitionFromCode(std::int64_t code) noexcept {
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

std::int64_t nanosecondsOf(Date date) noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

Date dateOf(std::int64_t nanoseconds) noexcept {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds)));
}

void appendBigEndian(crypto::Bytes& out, std::uint64_t value, int bytes) {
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
crypto::Bytes associatedData(SealedForm form, const KeychainItemAttributes& item, std::string_view account,
                             std::span<const std::uint8_t> digest = {}) {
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

crypto::Bytes associatedData(SealedForm form, const KeychainItemAttributes& item,
                             std::span<const std::uint8_t> digest = {}) {
    return associatedData(form, item, item.account, digest);
}

// Large data is kept as pieces, each sealed and stored in a row of its own;
// the item's row then holds the sealed list of its pieces in order.
constexpr std::size_t kDigestSize = 32;

// Pieces of one write hashed and sealed together, over the cores: a
// batch's threads cost as much as hashing a few dozen pieces, and a list
// of thousands of records is some hundreds of pieces.
constexpr std::size_t kPiecesPerBatch = 256;

// Small items inserted in one run are sealed together over the cores; a
// run bounds what is held sealed at once.
constexpr std::size_t kItemsSealedTogether = 4096;
constexpr std::size_t kBytesSealedTogether = 4 * 1024 * 1024;
// Fewer small items than this a part are sealed on fewer threads: a thread
// costs more than sealing them.
constexpr std::size_t kItemsSealedBesideAThread = 512;

// Runs `work(part, parts)` for parts that share `count` pieces, the first
// part on the calling thread; a few pieces are not worth a thread.
template <class Work>
void forEachPart(std::size_t count, const Work& work) {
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

constexpr std::uint8_t kManifestFormat = 1;
constexpr std::size_t kManifestEntrySize = 8 + 4 + kDigestSize;

std::uint64_t readBigEndian(std::span<const std::uint8_t> in, std::size_t offset, int bytes) {
    std::uint64_t value = 0;
    for (int index = 0; index < bytes; ++index) {
        value = (value << 8) | in[offset + static_cast<std::size_t>(index)];
    }
    return value;
}

crypto::Bytes encodeManifest(const std::vector<ManifestEntry>& entries) {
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
std::optional<std::vector<ManifestEntry>> decodeManifest(std::span<const std::uint8_t> in) {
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
void bindIdentity(Statement& statement, const KeychainItemAttributes& attributes, std::string_view account) {
    statement.bind(1, partitionCode(attributes.partition));
    statement.bind(2, attributes.accessGroup);
    statement.bind(3, attributes.service);
    statement.bind(4, account);
}

void bindIdentity(Statement& statement, const KeychainItemAttributes& attributes) {
    bindIdentity(statement, attributes, attributes.account);
}

// A new item's row; its sealed data (?8) is bound by the caller.
constexpr std::string_view kInsertItem = "INSERT INTO items (part, access_group, service, account, label, "
                                         "created, modified, sealed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

void bindNewItem(Statement& statement, const KeychainItemAttributes& attributes, std::string_view account,
                 Date created, Date modified) {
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

void copyNonce(std::span<const std::uint8_t> sealed, KeychainItemVersion& version) {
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
constexpr int kSchemaVersion = 2;

constexpr std::string_view kSchema = "CREATE TABLE IF NOT EXISTS items ("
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

constexpr std::string_view kColumns =
    "id, part, access_group, service, account, label, created, modified, sealed";
const std::string kSelectColumns = "SELECT " + std::string(kColumns) + " FROM items WHERE ";

} // namespace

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

EmbeddedKeychainBackend::EmbeddedKeychainBackend(std::filesystem::path folder,
                                                 std::chrono::milliseconds busyTimeout)
    : folder_(std::move(folder)), busyTimeout_(busyTimeout),
      logPath_(folder_ / (std::string(kDatabaseFileName) + "-wal")) {}

EmbeddedKeychainBackend::~EmbeddedKeychainBackend() {
    if (logDescriptor_ >= 0) {
        ::close(logDescriptor_);
    }
}

namespace {

// Checked before every open: a folder or file in the wrong hands is never
// used, whatever it holds.
OSStatus prepareFolder(const std::filesystem::path& folder) {
    std::string problem;
    if (!prepareDataFolder(folder, &problem)) {
        keychainLog().error("The keychain folder cannot be used: " + problem);
        return errSecIO;
    }
    return errSecSuccess;
}

OSStatus checkFile(const std::filesystem::path& path) {
    std::string problem;
    if (!isUsableDataFile(path, &problem)) {
        keychainLog().error("The keychain cannot be used: " + problem);
        return errSecIO;
    }
    return errSecSuccess;
}

// A database file is never opened beside SQLite: closing any descriptor of
// it drops every lock this process holds on it, those of a live connection
// included, and another program closing the database would then take the
// log away under that connection. SQLite creates a missing file itself,
// under the umask, in a folder only this user reaches; it is made 0600 by
// its path before anything is written, so its log takes that mode too.
OSStatus makeDatabaseFilePrivate(const std::filesystem::path& path) {
    if (const auto status = checkFile(path); status != errSecSuccess) {
        return status;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        keychainLog().error("Cannot examine the keychain database: " +
                            std::generic_category().message(errno));
        return errSecIO;
    }
    if ((info.st_mode & 0777) != 0600 && ::chmod(path.c_str(), 0600) != 0) {
        keychainLog().error("Cannot make the keychain database private: " +
                            std::generic_category().message(errno));
        return errSecIO;
    }
    return errSecSuccess;
}

int readSchemaVersion(sqlite3* db, std::int64_t& version) {
    Statement statement(db, "PRAGMA user_version");
    if (statement.prepareResult() != SQLITE_OK) {
        return statement.prepareResult();
    }
    const int result = statement.step();
    if (result != SQLITE_ROW) {
        return result;
    }
    version = statement.integer(0);
    return SQLITE_OK;
}

// With write-ahead logging a reader never waits for a writer's transaction,
// only writers wait for one another. FULL syncs the log at every commit, so
// a call that answered success has its change on disk, as with the rollback
// journal before: callers order their writes across the keychain and plain
// files on that promise.
// Switching the journal needs the database to itself, and SQLite answers
// busy at once there instead of waiting, so the switch is retried for as
// long as any other call would wait.
OSStatus configureJournal(sqlite3* db, std::chrono::milliseconds busyTimeout) {
    Statement journal(db, "PRAGMA journal_mode = WAL");
    if (journal.prepareResult() != SQLITE_OK) {
        return failure(db, journal.prepareResult(), "Cannot prepare the keychain database");
    }
    const auto deadline = std::chrono::steady_clock::now() + busyTimeout;
    int result = journal.step();
    while ((result & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline) {
        sqlite3_reset(journal.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        result = journal.step();
    }
    if (result != SQLITE_ROW) {
        return failure(db, result, "Cannot prepare the keychain database");
    }
    if (journal.text(0) != "wal") {
        // Still safe, only slower: readers wait for writers as before.
        keychainLog().notice("The keychain database cannot use write-ahead logging here; it keeps a "
                             "rollback journal");
    }
    const int sync = sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    return sync == SQLITE_OK ? errSecSuccess : failure(db, sync, "Cannot prepare the keychain database");
}

// Brings an older layout up to this version in one transaction, so that of
// several processes opening it at once one upgrades and the others find it
// done. A newer layout is refused and left untouched: this version cannot
// know what its rows mean.
OSStatus prepareSchema(sqlite3* db) {
    std::int64_t version = 0;
    if (const int result = readSchemaVersion(db, version); result != SQLITE_OK) {
        return failure(db, result, "Cannot read the keychain database");
    }
    if (version == kSchemaVersion) {
        return errSecSuccess;
    }
    if (version < kSchemaVersion) {
        Transaction transaction(db);
        if (transaction.beginResult() != SQLITE_OK) {
            return failure(db, transaction.beginResult(), "Cannot upgrade the keychain database");
        }
        if (const int result = readSchemaVersion(db, version); result != SQLITE_OK) {
            return failure(db, result, "Cannot read the keychain database");
        }
        if (version < kSchemaVersion) {
            const std::string upgrade =
                std::string(kSchema) + "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
            if (const int result = sqlite3_exec(db, upgrade.c_str(), nullptr, nullptr, nullptr);
                result != SQLITE_OK) {
                return failure(db, result, "Cannot upgrade the keychain database");
            }
        }
        if (const int result = transaction.commit(); result != SQLITE_OK) {
            return failure(db, result, "Cannot upgrade the keychain database");
        }
    }
    if (version > kSchemaVersion) {
        keychainLog().error("The keychain database has layout version " + std::to_string(version) +
                            ", newer than this version knows (" + std::to_string(kSchemaVersion) + ")");
        return errSecWrongSecVersion;
    }
    return errSecSuccess;
}

// Writes a new key to a temporary sibling and links it into place, so that
// of several processes creating the key at once exactly one wins and the
// others read the winner's key.
OSStatus publishNewKey(const std::filesystem::path& folder, const std::filesystem::path& keyPath,
                       const SecretBytes& key, bool& lostRace) {
    lostRace = false;
    const auto suffix = crypto::randomBytes(8);
    std::string name = ".keychain.key.";
    for (const auto byte : suffix) {
        static constexpr char kHex[] = "0123456789abcdef";
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0f];
    }
    const auto temporary = folder / name;
    std::error_code error;
    const int fd = files::createExclusive(temporary, 0600, error);
    if (fd < 0) {
        keychainLog().error("Cannot create the keychain key: " + error.message());
        return errSecIO;
    }
    error = files::writeAll(fd, key.span());
    if (!error && ::fsync(fd) != 0) {
        error = {errno, std::generic_category()};
    }
    ::close(fd);
    if (!error && ::link(temporary.c_str(), keyPath.c_str()) != 0) {
        error = {errno, std::generic_category()};
    }
    ::unlink(temporary.c_str());
    if (error == std::errc::file_exists) {
        lostRace = true;
        return errSecSuccess;
    }
    if (error) {
        keychainLog().error("Cannot store the keychain key: " + error.message());
        return errSecIO;
    }
    files::syncDirectory(folder);
    return errSecSuccess;
}

} // namespace

OSStatus EmbeddedKeychainBackend::open() {
    if (store_) {
        return errSecSuccess;
    }
    if (const auto status = prepareFolder(folder_); status != errSecSuccess) {
        return status;
    }
    // Several programs may open a folder with no keychain yet at the same
    // moment. One at a time creates the database, its layout, its journal
    // mode and its key, so that none finds another's first items before their
    // key is in place, nor switches the journal while another holds the
    // database. The lock covers only this first open.
    const auto lockPath = folder_ / kLockFileName;
    if (const auto status = checkFile(lockPath); status != errSecSuccess) {
        return status;
    }
    std::error_code lockError;
    const auto lock = FileLock::acquire(lockPath, FileLock::Mode::exclusive, busyTimeout_,
                                        std::chrono::milliseconds(10), lockError);
    if (lockError) {
        keychainLog().error("Cannot lock the keychain: " + lockError.message());
        return errSecIO;
    }
    if (!lock) {
        return errSecInteractionNotAllowed;
    }
    const auto databasePath = folder_ / kDatabaseFileName;
    if (const auto status = checkFile(databasePath); status != errSecSuccess) {
        return status;
    }
    auto store = std::make_unique<Store>();
    int result = sqlite3_open_v2(
        databasePath.c_str(), &store->db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (result != SQLITE_OK) {
        return failure(store->db, result, "Cannot open the keychain database");
    }
    if (const auto status = makeDatabaseFilePrivate(databasePath); status != errSecSuccess) {
        return status;
    }
    sqlite3_extended_result_codes(store->db, 1);
    sqlite3_busy_timeout(store->db, static_cast<int>(busyTimeout_.count()));
    // The layout first: a database this version refuses keeps even its
    // journal mode.
    if (const auto status = prepareSchema(store->db); status != errSecSuccess) {
        return status;
    }
    if (const auto status = configureJournal(store->db, busyTimeout_); status != errSecSuccess) {
        return status;
    }
    if (!logCopier_) {
        logCopier_ = std::make_unique<LogCopier>(databasePath);
    }
    sqlite3_wal_hook(store->db, &LogCopier::onCommit, logCopier_.get());

    const auto keyPath = folder_ / kKeyFileName;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const auto status = checkFile(keyPath); status != errSecSuccess) {
            return status;
        }
        std::error_code error;
        auto bytes = files::readFile(keyPath, error);
        if (bytes) {
            const bool wellFormed = bytes->size() == crypto::kAES256GCMKeySize;
            SecretBytes key(*bytes);
            secureWipe(*bytes);
            if (!wellFormed) {
                keychainLog().error("The keychain key file is damaged");
                return errSecDecode;
            }
            store->adoptKey(std::move(key));
            if (files::permissions(keyPath).value_or(0) != 0600) {
                ::chmod(keyPath.c_str(), 0600);
            }
            store_ = std::move(store);
            return errSecSuccess;
        }
        if (error != std::errc::no_such_file_or_directory) {
            keychainLog().error("Cannot read the keychain key: " + error.message());
            return errSecIO;
        }
        Statement count(store->db, "SELECT EXISTS (SELECT 1 FROM items)");
        if (count.prepareResult() != SQLITE_OK) {
            return failure(store->db, count.prepareResult(), "Cannot read the keychain database");
        }
        result = count.step();
        if (result != SQLITE_ROW) {
            return failure(store->db, result, "Cannot read the keychain database");
        }
        if (count.integer(0) != 0) {
            keychainLog().fault("The keychain key file is missing while the keychain holds items; "
                                "a new key would make every item unreadable, so none is created");
            return errSecNotAvailable;
        }
        SecretBytes key(crypto::kAES256GCMKeySize);
        crypto::systemRandom().fill(key.mutableSpan());
        bool lostRace = false;
        if (const auto status = publishNewKey(folder_, keyPath, key, lostRace); status != errSecSuccess) {
            return status;
        }
        if (!lostRace) {
            store->adoptKey(std::move(key));
            store_ = std::move(store);
            return errSecSuccess;
        }
    }
    return errSecIO;
}

OSStatus EmbeddedKeychainBackend::insert(const KeychainItemAttributes& attributes,
                                         std::span<const std::uint8_t> data) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    noteWrite(attributes.service);
    const bool whole = data.size() <= kChunkedAbove;
    // Callers add first and update on a duplicate; a large value would
    // otherwise be sealed only for the insert to be refused. A small one
    // costs less to seal than the extra lookup: the insert itself refuses a
    // duplicate (the row's identity is unique).
    if (!whole) {
        auto existing = store_->statement(
            "SELECT 1 FROM items WHERE part = ?1 AND access_group = ?2 AND service = ?3 AND account = ?4");
        if (existing.prepareResult() != SQLITE_OK) {
            return failure(store_->db, existing.prepareResult(), "Cannot add a keychain item");
        }
        bindIdentity(existing, attributes);
        const int found = existing.step();
        if (found == SQLITE_ROW) {
            return errSecDuplicateItem;
        }
        if (found != SQLITE_DONE) {
            return failure(store_->db, found, "Cannot add a keychain item");
        }
    }
    // Large data goes in as pieces under the new row, so the row comes
    // first with an empty seal, all in one transaction.
    std::optional<Transaction> transaction;
    if (!whole) {
        transaction.emplace(store_->db);
        if (transaction->beginResult() != SQLITE_OK) {
            return failure(store_->db, transaction->beginResult(), "Cannot add a keychain item");
        }
    }
    const auto sealed = whole ? store_->seal(SealedForm::data, attributes, data) : crypto::Bytes();
    {
        auto statement = store_->statement(kInsertItem);
        if (statement.prepareResult() != SQLITE_OK) {
            return failure(store_->db, statement.prepareResult(), "Cannot add a keychain item");
        }
        bindNewItem(statement, attributes, attributes.account, attributes.creationDate,
                    attributes.modificationDate);
        if (whole) {
            statement.bindBlob(8, sealed);
        } else {
            sqlite3_bind_zeroblob(statement.get(), 8, 0);
        }
        if (const int result = statement.step(); result != SQLITE_DONE) {
            return failure(store_->db, result, "Cannot add a keychain item");
        }
    }
    if (whole) {
        return errSecSuccess;
    }
    if (const auto status = store_->writeData(sqlite3_last_insert_rowid(store_->db), attributes, data,
                                              attributes.modificationDate, "Cannot add a keychain item");
        status != errSecSuccess) {
        return status;
    }
    const int result = transaction->commit();
    return result == SQLITE_OK ? errSecSuccess : failure(store_->db, result, "Cannot add a keychain item");
}

std::size_t EmbeddedKeychainBackend::insertInOrder(const KeychainInserts& items, OSStatus& status) {
    const std::lock_guard lock(mutex_);
    if (status = open(); status != errSecSuccess) {
        return 0;
    }
    const auto& shared = items.shared;
    // noteWrite's count of each write: one service for the whole run.
    auto& counted = writesByService_[shared.service];
    std::size_t done = 0;
    while (done < items.size()) {
        if (items.data[done].size() > kChunkedAbove) {
            if (status = insert(items.attributes(done), items.data[done]); status != errSecSuccess) {
                return done;
            }
            ++done;
            continue;
        }
        std::size_t end = done;
        std::size_t bytes = 0;
        while (end < items.size() && end - done < kItemsSealedTogether && bytes < kBytesSealedTogether &&
               items.data[end].size() <= kChunkedAbove) {
            bytes += items.data[end].size();
            ++end;
        }
        const std::size_t count = end - done;
        // Every nonce of the run is drawn first, in the items' order, so
        // that the sealing over the cores draws none of its own.
        std::vector<std::array<std::uint8_t, crypto::kAESGCMNonceSize>> nonces(count);
        crypto::RandomSource& source = store_->batchNonces ? *store_->batchNonces : crypto::systemRandom();
        for (auto& nonce : nonces) {
            source.fill(nonce);
        }
        std::vector<crypto::Bytes> sealed(count);
        // What sealing an item threw, thrown again once the items before
        // it are in, as a run of inserts one by one would have left them.
        std::vector<std::exception_ptr> failed(count);
        const std::size_t parts = platform::partsFor(count, kItemsSealedBesideAThread, 8);
        platform::runInParts(parts, [&](std::size_t part) {
            std::optional<crypto::AES256GCMKey> own;
            crypto::AES256GCMKey& sealing = part == 0 ? *store_->cipher : own.emplace(store_->key.span());
            for (std::size_t at = part; at < count; at += parts) {
                try {
                    GivenNonce given(nonces[at]);
                    sealed[at] = sealing.seal(
                        items.data[done + at],
                        associatedData(SealedForm::data, shared, items.accounts[done + at]), given);
                } catch (...) {
                    failed[at] = std::current_exception();
                }
            }
        });
        auto statement = store_->statement(kInsertItem);
        for (std::size_t at = 0; at < count; ++at) {
            ++counted;
            if (failed[at]) {
                std::rethrow_exception(failed[at]);
            }
            if (statement.prepareResult() != SQLITE_OK) {
                status = failure(store_->db, statement.prepareResult(), "Cannot add a keychain item");
                return done + at;
            }
            bindNewItem(statement, shared, items.accounts[done + at], items.dates[done + at],
                        items.dates[done + at]);
            statement.bindBlob(8, sealed[at]);
            const int result = statement.step();
            statement.reset();
            if (result != SQLITE_DONE) {
                status = failure(store_->db, result, "Cannot add a keychain item");
                return done + at;
            }
        }
        done = end;
    }
    status = errSecSuccess;
    return done;
}

OSStatus EmbeddedKeychainBackend::update(const KeychainSelector& selector, std::span<const std::uint8_t> data,
                                         Date modificationDate) {
    return write(selector, data, modificationDate, nullptr);
}

OSStatus EmbeddedKeychainBackend::updateChanged(const KeychainSelector& selector,
                                                std::span<const std::uint8_t> data, Date modificationDate,
                                                const KeychainDataChange& change) {
    return write(selector, data, modificationDate, &change);
}

OSStatus EmbeddedKeychainBackend::write(const KeychainSelector& selector, std::span<const std::uint8_t> data,
                                        Date modificationDate, const KeychainDataChange* change) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    noteWrite(selector.service);
    sqlite3* db = store_->db;
    const Filter filter(selector);
    Transaction transaction(db);
    if (transaction.beginResult() != SQLITE_OK) {
        return failure(db, transaction.beginResult(), "Cannot update a keychain item");
    }
    std::vector<std::pair<std::int64_t, KeychainItemAttributes>> matches;
    {
        auto select =
            store_->filtered("SELECT id, part, access_group, service, account FROM items WHERE ", filter);
        if (select.prepareResult() != SQLITE_OK) {
            return failure(db, select.prepareResult(), "Cannot update a keychain item");
        }
        filter.bind(select);
        int result = SQLITE_OK;
        while ((result = select.step()) == SQLITE_ROW) {
            KeychainItemAttributes attributes;
            attributes.partition = partitionFromCode(select.integer(1)).value_or(selector.partition);
            attributes.accessGroup = select.text(2);
            attributes.service = select.text(3);
            attributes.account = select.text(4);
            matches.emplace_back(select.integer(0), std::move(attributes));
        }
        if (result != SQLITE_DONE) {
            return failure(db, result, "Cannot update a keychain item");
        }
    }
    if (matches.empty()) {
        return errSecItemNotFound;
    }
    for (const auto& [id, attributes] : matches) {
        if (const auto status = store_->writeData(id, attributes, data, modificationDate,
                                                  "Cannot update a keychain item", change);
            status != errSecSuccess) {
            return status;
        }
    }
    const int result = transaction.commit();
    return result == SQLITE_OK ? errSecSuccess : failure(db, result, "Cannot update a keychain item");
}

OSStatus EmbeddedKeychainBackend::remove(const KeychainSelector& selector) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    noteWrite(selector.service);
    const Filter filter(selector);
    auto statement = store_->filtered("DELETE FROM items WHERE ", filter);
    if (statement.prepareResult() != SQLITE_OK) {
        return failure(store_->db, statement.prepareResult(), "Cannot delete a keychain item");
    }
    filter.bind(statement);
    const int result = statement.step();
    if (result != SQLITE_DONE) {
        return failure(store_->db, result, "Cannot delete a keychain item");
    }
    return sqlite3_changes(store_->db) > 0 ? errSecSuccess : errSecItemNotFound;
}

OSStatus EmbeddedKeychainBackend::copyFirst(const KeychainSelector& selector, KeychainItem& item) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    const Filter filter(selector);
    auto statement = store_->filtered(kSelectColumns.c_str(), filter, " ORDER BY id LIMIT 1");
    if (statement.prepareResult() != SQLITE_OK) {
        return failure(store_->db, statement.prepareResult(), "Cannot read a keychain item");
    }
    filter.bind(statement);
    const int result = statement.step();
    if (result == SQLITE_DONE) {
        return errSecItemNotFound;
    }
    if (result != SQLITE_ROW) {
        return failure(store_->db, result, "Cannot read a keychain item");
    }
    const auto partition = partitionFromCode(statement.integer(1));
    if (!partition) {
        return errSecDecode;
    }
    KeychainItemAttributes attributes;
    attributes.partition = *partition;
    attributes.accessGroup = statement.text(2);
    attributes.service = statement.text(3);
    attributes.account = statement.text(4);
    if (!statement.isNull(5)) {
        attributes.label = statement.text(5);
    }
    attributes.creationDate = dateOf(statement.integer(6));
    attributes.modificationDate = dateOf(statement.integer(7));
    // The statement stays open until the pieces are read: its snapshot of
    // the database is theirs too.
    SecretBytes data;
    if (const auto status = store_->readData(statement.integer(0), attributes, statement.blob(8), data);
        status != errSecSuccess) {
        return status;
    }
    item.attributes = std::move(attributes);
    item.data = std::move(data);
    item.version.row = statement.integer(0);
    copyNonce(statement.blob(8), item.version);
    return errSecSuccess;
}

OSStatus EmbeddedKeychainBackend::probe(const KeychainSelector& selector) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    const Filter filter(selector);
    auto statement = store_->filtered("SELECT 1 FROM items WHERE ", filter, " LIMIT 1");
    if (statement.prepareResult() != SQLITE_OK) {
        return failure(store_->db, statement.prepareResult(), "Cannot read a keychain item");
    }
    filter.bind(statement);
    const int result = statement.step();
    if (result == SQLITE_ROW) {
        return errSecSuccess;
    }
    return result == SQLITE_DONE ? errSecItemNotFound
                                 : failure(store_->db, result, "Cannot read a keychain item");
}

OSStatus EmbeddedKeychainBackend::version(const KeychainSelector& selector, KeychainItemVersion& result) {
    std::pair<OSStatus, KeychainItemVersion> answer;
    versionsLocked({&selector, 1}, {&answer, 1});
    if (answer.first == errSecSuccess) {
        result = answer.second;
    }
    return answer.first;
}

void EmbeddedKeychainBackend::versions(std::span<const KeychainSelector> selectors,
                                       std::vector<std::pair<OSStatus, KeychainItemVersion>>& results) {
    results.assign(selectors.size(), {});
    versionsLocked(selectors, results);
}

void EmbeddedKeychainBackend::versionsLocked(std::span<const KeychainSelector> selectors,
                                             std::span<std::pair<OSStatus, KeychainItemVersion>> results) {
    const std::lock_guard lock(mutex_);
    const auto answerAll = [&](OSStatus status) {
        for (auto& answer : results) {
            answer.first = status;
        }
    };
    if (const auto status = open(); status != errSecSuccess) {
        return answerAll(status);
    }
    sqlite3* db = store_->db;
    // Every row and its data's nonce from one snapshot of the database; the
    // nonce is read alone, not the whole sealed data behind it. BEGIN and
    // COMMIT are kept prepared: the checks before every list ask for many
    // versions, and parsing the two costs more than running them.
    // An open write batch is that snapshot already, with its own writes.
    const bool inBatch = sqlite3_get_autocommit(db) == 0;
    if (!inBatch) {
        auto begin = store_->statement("BEGIN");
        const int result = begin.prepareResult() == SQLITE_OK ? begin.step() : begin.prepareResult();
        if (result != SQLITE_DONE) {
            return answerAll(failure(db, result, "Cannot read a keychain item"));
        }
    }
    for (std::size_t index = 0; index < selectors.size(); ++index) {
        results[index].first = readVersion(selectors[index], results[index].second);
    }
    if (inBatch) {
        return;
    }
    auto commit = store_->statement("COMMIT");
    if (commit.prepareResult() == SQLITE_OK) {
        commit.step();
    }
}

OSStatus EmbeddedKeychainBackend::readVersion(const KeychainSelector& selector, KeychainItemVersion& result) {
    sqlite3* db = store_->db;
    const Filter filter(selector);
    std::int64_t row = 0;
    {
        auto statement = store_->filtered("SELECT id FROM items WHERE ", filter, " ORDER BY id LIMIT 1");
        if (statement.prepareResult() != SQLITE_OK) {
            return failure(db, statement.prepareResult(), "Cannot read a keychain item");
        }
        filter.bind(statement);
        const int step = statement.step();
        if (step == SQLITE_DONE) {
            return errSecItemNotFound;
        }
        if (step != SQLITE_ROW) {
            return failure(db, step, "Cannot read a keychain item");
        }
        row = statement.integer(0);
    }
    sqlite3_blob* blob = nullptr;
    int opened = sqlite3_blob_open(db, "main", "items", "sealed", row, 0, &blob);
    KeychainItemVersion version;
    version.row = row;
    if (opened == SQLITE_OK) {
        const int size = std::min(sqlite3_blob_bytes(blob), static_cast<int>(version.seal.size()));
        opened = sqlite3_blob_read(blob, version.seal.data(), size, 0);
    }
    sqlite3_blob_close(blob);
    if (opened != SQLITE_OK) {
        return failure(db, opened, "Cannot read a keychain item");
    }
    result = version;
    return errSecSuccess;
}

OSStatus EmbeddedKeychainBackend::accounts(const KeychainSelector& selector,
                                           std::vector<std::string>& result) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    const Filter filter(selector);
    auto statement = store_->filtered("SELECT account FROM items WHERE ", filter);
    if (statement.prepareResult() != SQLITE_OK) {
        return failure(store_->db, statement.prepareResult(), "Cannot list keychain items");
    }
    filter.bind(statement);
    std::vector<std::string> accounts;
    int step = SQLITE_OK;
    while ((step = statement.step()) == SQLITE_ROW) {
        accounts.push_back(statement.text(0));
    }
    if (step != SQLITE_DONE) {
        return failure(store_->db, step, "Cannot list keychain items");
    }
    result = std::move(accounts);
    return errSecSuccess;
}

std::optional<KeychainChangeStamp> EmbeddedKeychainBackend::changeStamp() {
    const std::lock_guard lock(mutex_);
    if (open() != errSecSuccess) {
        return std::nullopt;
    }
    // Other connections' commits, other processes included, and this
    // connection's count of changed rows and of rolled back batches.
    const auto others = othersCommits();
    if (!others) {
        return std::nullopt;
    }
    return KeychainChangeStamp{*others, sqlite3_total_changes64(store_->db) + writesOfAnyService_};
}

std::optional<std::int64_t> EmbeddedKeychainBackend::othersCommits() {
    // Every commit, by any connection, is written to the log: a log that
    // still looks as it did before the last count, when it had already been
    // quiet for longer than file times take to tick, was not committed to
    // since, and the count stands without a read transaction; so it does,
    // without even a look at the log, while a watch of the log asked before
    // the count was read stays quiet. Inside this connection's own
    // transaction the database is asked, as the count follows its snapshot.
    const auto checked = std::chrono::system_clock::now();
    std::optional<files::FileVersion> log;
    bool watched = false;
    if (sqlite3_get_autocommit(store_->db) != 0) {
        watched = true;
        if (logWatch_.quiet() && commitsRead_ && commitsRead_->watched) {
            return commitsRead_->others;
        }
        if (logDescriptor_ < 0) {
            logDescriptor_ = ::open(logPath_.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        }
        if (logDescriptor_ >= 0) {
            log = files::openFileVersion(logDescriptor_);
            if (!log) {
                ::close(std::exchange(logDescriptor_, -1));
            }
        }
        if (log && commitsRead_ && commitsRead_->settled && commitsRead_->log == *log) {
            return commitsRead_->others;
        }
    }
    auto statement = store_->statement("PRAGMA data_version");
    if (statement.prepareResult() != SQLITE_OK || statement.step() != SQLITE_ROW) {
        commitsRead_.reset();
        return std::nullopt;
    }
    const std::int64_t others = statement.integer(0);
    if (log) {
        const auto lastTouched =
            std::chrono::nanoseconds(std::max(log->modifiedNanoseconds, log->changedNanoseconds));
        commitsRead_ =
            CommitsRead{*log, others, checked.time_since_epoch() - lastTouched > kLogSettling, watched};
    } else {
        commitsRead_.reset();
    }
    return others;
}

OSStatus EmbeddedKeychainBackend::beginWriteBatch() {
    std::unique_lock lock(mutex_);
    if (batchLock_.owns_lock()) {
        return errSecUnimplemented;
    }
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    if (const int result = sqlite3_exec(store_->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        result != SQLITE_OK) {
        return failure(store_->db, result, "Cannot begin a keychain change");
    }
    if (!store_->usualCacheSize) {
        Statement usual(store_->db, "PRAGMA cache_size");
        if (usual.prepareResult() == SQLITE_OK && usual.step() == SQLITE_ROW) {
            store_->usualCacheSize = usual.integer(0);
        }
    }
    // A cache too small slows the batch down, nothing more: the setting's
    // answer is not looked at.
    if (store_->usualCacheSize) {
        store_->setCacheSize(-Store::kBatchCacheKiB);
    }
    store_->batchNonces.emplace();
    // A large batch writes thousands of pages to the log, at its commit or
    // spilled before: each write would queue events for the log's watch and
    // its folder's, for nobody, as no answer inside the transaction asks
    // the watch. The first question after the batch watches again and
    // looks at the log itself.
    logWatch_.pause();
    batchLock_ = std::move(lock);
    return errSecSuccess;
}

OSStatus EmbeddedKeychainBackend::endWriteBatch(bool keep) {
    const std::lock_guard lock(mutex_);
    if (!batchLock_.owns_lock() || !store_) {
        return errSecUnimplemented;
    }
    // The batch's lock goes last, whatever the commit answered.
    const std::unique_lock held = std::move(batchLock_);
    store_->batchNonces.reset();
    sqlite3* db = store_->db;
    OSStatus status = errSecSuccess;
    if (keep) {
        logCopier_->batchCommitting = true;
        const int result = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        logCopier_->batchCommitting = false;
        if (result != SQLITE_OK) {
            status = failure(db, result, "Cannot keep a keychain change");
        } else if (std::exchange(logCopier_->owed, false)) {
            logCopier_->copyAside();
        }
    }
    if (sqlite3_get_autocommit(db) == 0) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Back to the usual size, which lets the batch's pages go.
    if (store_->usualCacheSize) {
        store_->setCacheSize(*store_->usualCacheSize);
    }
    // What the rolled back writes left in the kept pieces is no copy of the
    // stored data any more. The change stamps move too: an answer confirmed
    // by a look inside the batch saw writes that are gone.
    if (!keep || status != errSecSuccess) {
        store_->writtenPieces.clear();
        ++writesOfAnyService_;
    }
    return status;
}

OSStatus EmbeddedKeychainBackend::beginReadBatch() {
    std::unique_lock lock(mutex_);
    if (batchLock_.owns_lock() || readBatchLock_.owns_lock()) {
        return errSecUnimplemented;
    }
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    if (const int result = sqlite3_exec(store_->db, "BEGIN", nullptr, nullptr, nullptr);
        result != SQLITE_OK) {
        return failure(store_->db, result, "Cannot read the keychain");
    }
    readBatchLock_ = std::move(lock);
    return errSecSuccess;
}

void EmbeddedKeychainBackend::endReadBatch() {
    const std::lock_guard lock(mutex_);
    if (!readBatchLock_.owns_lock()) {
        return;
    }
    const std::unique_lock held = std::move(readBatchLock_);
    if (store_ && sqlite3_get_autocommit(store_->db) == 0) {
        // Nothing was written to keep: ending it only lets the snapshot go.
        sqlite3_exec(store_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void EmbeddedKeychainBackend::noteWrite(const std::optional<std::string>& service) {
    if (service) {
        ++writesByService_[*service];
    } else {
        ++writesOfAnyService_;
    }
}

std::optional<KeychainChangeStamp>
EmbeddedKeychainBackend::changeStamp(std::span<const std::string> services) {
    std::lock_guard lock(mutex_);
    if (open() != errSecSuccess) {
        return std::nullopt;
    }
    const auto others = othersCommits();
    if (!others) {
        return std::nullopt;
    }
    std::int64_t own = writesOfAnyService_;
    for (const auto& service : services) {
        if (const auto found = writesByService_.find(service); found != writesByService_.end()) {
            own += found->second;
        }
    }
    return KeychainChangeStamp{*others, own};
}

} // namespace quorvel::platform
