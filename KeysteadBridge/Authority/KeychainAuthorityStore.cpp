/*
 * Keeps all authority records as one JSON envelope in a blob store and changes them by loading the
 * envelope, editing a copy and writing the whole text back. Public operations do this inside
 * transaction(), so load, check and save form one step that no other store holding the same locks
 * can split. A check that throws before saveEnvelope leaves the stored item as it was. The state
 * shared between operations is remembered_, the last envelope read or written, which is used only
 * while the item's version proves it current. Listings first try unchangedEnvelope() and enter a
 * transaction only when it gives nothing.
 */
#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace quorvel {

namespace json = platform::json;
using Case = AuthorityStoreError::Case;

namespace {

// Shared by every store of the process, of either account, and never
// destroyed, so a store used during exit still finds it.
std::mutex& authorityStoreProcessLock() {
    // The language initialises a local static once even when several threads arrive together, so
    // the first callers cannot end up with two different mutexes.
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

// Gives end() when the id is absent and the first record when an id is stored twice. The iterator
// points into the envelope's vector, so a push_back or erase there makes it invalid.
std::vector<AuthorityRecord>::iterator findRecord(AuthorityEnvelope& envelope, const platform::Uuid& id) {
    return std::ranges::find(envelope.records, id, &AuthorityRecord::id);
}

// Refuses a record handed in by a caller before anything is loaded or written. One ill-formed
// record in the saved envelope would make every later load fail.
void requireWellFormed(const AuthorityRecord& record) {
    if (!record.isWellFormed()) {
        throw AuthorityStoreError(Case::corruptRecord);
    }
}

// The stored record, usable now and bound to `digest`.
AuthorityRecord& requireBoundRecord(AuthorityEnvelope& envelope, const platform::Uuid& id,
                                    std::span<const std::uint8_t> digest, platform::Date now) {
    const auto found = findRecord(envelope, id);
    if (found == envelope.records.end()) {
        throw AuthorityStoreError(Case::missing);
    }
    // Nothing is returned to look at, so this check can stop the operation only by throwing. It
    // runs before the digest is compared: a record that is both unusable and wrongly bound is
    // reported as unusable.
    found->validateUsable(now);
    // Compared in constant time, so the time taken does not tell how much of a wrong digest was
    // right.
    if (!platform::crypto::constantTimeEquals(found->bindingDigest, digest)) {
        throw AuthorityStoreError(Case::bindingMismatch);
    }
    return *found;
}

} // namespace

KeychainAuthorityStore::KeychainAuthorityStore(std::unique_ptr<AuthorityBlobStoring> blobStore,
                                               std::optional<std::filesystem::path> interprocessLockFile)
    : blobStore_(std::move(blobStore)), lockFile_(std::move(interprocessLockFile)) {}

std::unique_ptr<KeychainAuthorityStore>
KeychainAuthorityStore::makeDefault(platform::Keychain& keychain, const std::filesystem::path& lockFolder) {
    return std::make_unique<KeychainAuthorityStore>(
        std::make_unique<SecurityAuthorityBlobStore>(keychain, std::string(defaultAccount)),
        lockFolder / defaultLockFileName);
}

std::unique_ptr<KeychainAuthorityStore>
KeychainAuthorityStore::makeSSHJIT(platform::Keychain& keychain, const std::filesystem::path& lockFolder) {
    return std::make_unique<KeychainAuthorityStore>(
        std::make_unique<SecurityAuthorityBlobStore>(keychain, std::string(sshJITAccount)),
        lockFolder / sshJITLockFileName);
}

// The return type is deduced, so this definition has to stand above the methods that use it. Both
// locks are released on every way out, exceptions included. The process mutex is taken first, so
// threads of one process queue there and only one of them at a time competes for the lock file.
template <class Body>
auto KeychainAuthorityStore::transaction(Body&& body) {
    const std::lock_guard processLock(authorityStoreProcessLock());
    using Result = std::invoke_result_t<Body&>;
    if constexpr (std::is_void_v<Result>) {
        withInterprocessLock([&] { body(); });
    } else {
        // The lock function takes a body without a result, so the value is carried out through
        // this optional. It is set whenever the next line returns: withInterprocessLock either
        // runs the body or throws.
        std::optional<Result> result;
        withInterprocessLock([&] { result.emplace(body()); });
        return std::move(*result);
    }
}

void KeychainAuthorityStore::withInterprocessLock(const std::function<void()>& body) {
    if (!lockFile_) {
        body();
        return;
    }
    const std::filesystem::path folder = lockFile_->parent_path();
    constexpr auto folderMode = std::filesystem::perms::owner_all;
    // An error from the directory test counts as "not a directory" and leads to creation, which
    // reports a real problem. An error from setting the mode does not stop the operation.
    std::error_code ignored;
    if (std::filesystem::is_directory(folder, ignored)) {
        // The mode is set at every operation, not only at creation: a folder found with mode 0755
        // is put back to 0700.
        std::filesystem::permissions(folder, folderMode, ignored);
    } else {
        // The file system's own error ends the operation here.
        if (const std::error_code created = platform::files::createDirectories(folder, 0700)) {
            throw std::filesystem::filesystem_error("Cannot create the authority lock folder", folder,
                                                    created);
        }
    }
    std::error_code error;
    // Two failures have to be told apart: an error carries its own code, while no error and no
    // lock means the wait ran out, which is reported as EWOULDBLOCK. With a limit of 3000 ms and a
    // pause of 10 ms that comes after about 300 tries.
    auto lock = platform::FileLock::acquire(*lockFile_, platform::FileLock::Mode::exclusive, lockTimeout,
                                            lockRetryInterval, error);
    if (error) {
        throw AuthorityStoreError::storageFailure(error.value());
    }
    if (!lock) {
        throw AuthorityStoreError::storageFailure(EWOULDBLOCK);
    }
    // The lock object must stay in scope until the body has returned, since the body's reads and
    // writes count on it being held.
    body();
}

// Returns a copy on purpose: operations edit it freely, and when they throw before saving, the
// remembered envelope still matches the stored item.
AuthorityEnvelope KeychainAuthorityStore::loadEnvelope() {
    return *loadSharedEnvelope();
}

std::shared_ptr<const AuthorityEnvelope> KeychainAuthorityStore::loadSharedEnvelope() {
    // The version is asked only when there is a lock file. Without one another process could write
    // between two steps here, so nothing is ever remembered and each load reads the item.
    const auto version = lockFile_ ? blobStore_->version() : std::nullopt;
    if (version && remembered_ && remembered_->version == *version) {
        return remembered_->envelope;
    }
    // Forgotten before the read, so a failed read, a missing item or a corrupt envelope cannot
    // leave an outdated copy behind.
    remembered_.reset();
    const std::optional<platform::SecretBytes> bytes = blobStore_->read();
    if (!bytes) {
        // A missing item is an empty store, not an error, and the first save creates it.
        return std::make_shared<const AuthorityEnvelope>();
    }
    auto envelope = std::make_shared<AuthorityEnvelope>();
    // Whatever goes wrong while parsing or decoding reaches the caller as corruptRecord, so
    // callers need not know the JSON layer's exceptions.
    try {
        *envelope = AuthorityEnvelope::fromJson(json::parse(bytes->view()));
    } catch (const std::exception&) {
        throw AuthorityStoreError(Case::corruptRecord);
    }
    // Every change loads first, so refusing another version here also keeps a save from
    // overwriting an envelope of that version.
    if (envelope->version != AuthorityEnvelope::supportedVersion) {
        throw AuthorityStoreError::incompatibleVersion(envelope->version);
    }
    // A single ill-formed record makes the whole envelope unreadable; none is skipped, since the
    // next save would then drop it for good.
    if (!std::ranges::all_of(envelope->records, &AuthorityRecord::isWellFormed)) {
        throw AuthorityStoreError(Case::corruptRecord);
    }
    // Read after the version, the bytes are at least as new as it: at worst
    // the next load decodes them once more.
    if (version) {
        // The list of encoded texts starts empty after a read, so the first save that follows
        // encodes every record, and only later saves can reuse texts.
        remembered_ = RememberedEnvelope{*version, envelope, {}, {}};
    }
    return envelope;
}

// Builds the text by joining one canonical text per record: records A and B in version N give
// {"records":[A,B],"version":N}. It must stay byte for byte what canonicalJson would give for the
// whole envelope, as saveEnvelope uses either. For each record it fills one entry in both lists of
// `records`, in envelope order.
std::string KeychainAuthorityStore::encodeEnvelope(const AuthorityEnvelope& envelope, EncodedRecords& records,
                                                   const std::vector<bool>* untouched) {
    // Most writes keep every record in its place: the remembered record at
    // the same position is tried first, and the ids are mapped only when a
    // record moved.
    const std::vector<AuthorityRecord>* before = remembered_ ? &remembered_->envelope->records : nullptr;
    // Counts the remembered texts, not the remembered records: zero after a read, one per record
    // after a save. Positions below it have both a record and a text.
    const std::size_t known = remembered_ ? remembered_->encodedRecords.size() : 0;
    std::optional<std::map<platform::Uuid, std::size_t>> positions;
    // Finds where a record's remembered text lies. If A, B, C are remembered and A was removed, B
    // now stands at 0 where A was, so the map is built once and gives 1 for B and 2 for C. For an
    // id held twice the map keeps the first position.
    const auto rememberedAt = [&](std::size_t index,
                                  const AuthorityRecord& record) -> std::optional<std::size_t> {
        if (index < known && (*before)[index].id == record.id) {
            return index;
        }
        if (known == 0) {
            return std::nullopt;
        }
        if (!positions) {
            positions.emplace();
            for (std::size_t i = 0; i < known; ++i) {
                positions->emplace((*before)[i].id, i);
            }
        }
        const auto found = positions->find(record.id);
        return found == positions->end() ? std::nullopt : std::optional(found->second);
    };
    // Sorted keys and no white space: the envelope's text is its members'
    // texts put together.
    std::string encoded = "{\"records\":[";
    std::vector<bool> taken(known, false);
    records.texts.reserve(envelope.records.size());
    records.reused.reserve(envelope.records.size());
    for (std::size_t index = 0; index < envelope.records.size(); ++index) {
        const AuthorityRecord& record = envelope.records[index];
        // A mark is trusted only where a remembered text exists. After a plain read `known` is 0,
        // so even marked records are encoded.
        const bool same = untouched && index < untouched->size() && (*untouched)[index] && index < known;
        const auto found = same ? std::optional(index) : rememberedAt(index, record);
        // A text is moved out once; a second record of the same id, which
        // only a damaged envelope holds, is encoded again.
        if (found && !taken[*found] && (same || (*before)[*found] == record)) {
            taken[*found] = true;
            // From here on remembered_ is missing this text and can no longer serve as a cache,
            // which is why saveEnvelope drops it whether encoding succeeds or fails.
            records.texts.push_back(std::move(remembered_->encodedRecords[*found]));
            records.reused.push_back(true);
        } else {
            records.texts.push_back(json::canonicalJson(record.toJson()));
            records.reused.push_back(false);
        }
    }
    // A reservation only: one byte per record for its comma and 32 for the end of the text. A poor
    // estimate would cost a reallocation, not a wrong result.
    std::size_t length = encoded.size() + 32;
    for (const auto& text : records.texts) {
        length += text.size() + 1;
    }
    encoded.reserve(length);
    for (std::size_t index = 0; index < records.texts.size(); ++index) {
        if (index != 0) {
            encoded += ',';
        }
        encoded += records.texts[index];
    }
    return encoded + "],\"version\":" + std::to_string(envelope.version) + "}";
}

// Encodes, writes, then remembers what was written. The envelope is taken by value because its
// unchanged records are moved into the remembered copy. Pass `untouched` only if every marked
// record still stands at the index it had when loaded in this same transaction.
void KeychainAuthorityStore::saveEnvelope(AuthorityEnvelope envelope, const std::vector<bool>* untouched) {
    std::string encoded;
    EncodedRecords records;
    try {
        encoded =
            lockFile_ ? encodeEnvelope(envelope, records, untouched) : json::canonicalJson(envelope.toJson());
    } catch (const std::exception&) {
        // Encoding may have failed halfway, with some texts already moved out, so the remembered
        // envelope cannot be kept.
        remembered_.reset();
        throw AuthorityStoreError(Case::corruptRecord);
    }
    // Dropped before the write: if that throws, it is unknown here which bytes the item holds, and
    // the next load has to read them.
    remembered_.reset();
    blobStore_->write(platform::crypto::bytesOf(encoded));
    const auto version = lockFile_ ? blobStore_->version() : std::nullopt;
    // The write has succeeded, so a version that cannot be read is no failure; the next load just
    // reads the item again.
    if (!version) {
        return;
    }
    // Remembered as a load would read it back: dates to the whole second,
    // text as written. A record that would not read back is left for the
    // next load to find.
    try {
        // Reused records equal the remembered ones and are moved over as they are; the others are
        // decoded from their new text, so that a later comparison sees the values a read would
        // give. Nothing thrown in this block reaches the caller, because the item is already
        // written and only the shortcut is lost.
        auto written = std::make_shared<AuthorityEnvelope>();
        written->version = envelope.version;
        written->records.reserve(records.texts.size());
        for (std::size_t i = 0; i < records.texts.size(); ++i) {
            written->records.push_back(records.reused[i]
                                           ? std::move(envelope.records[i])
                                           : AuthorityRecord::fromJson(json::parse(records.texts[i])));
        }
        if (std::ranges::all_of(written->records, &AuthorityRecord::isWellFormed)) {
            remembered_ = RememberedEnvelope{*version, std::move(written), std::move(records.texts), {}};
        }
    } catch (const std::exception&) {
    }
}

// Refuses an id that is already present, whatever the type of the stored record and even if it is
// expired or revoked.
void KeychainAuthorityStore::insert(const AuthorityRecord& record) {
    transaction([&] {
        requireWellFormed(record);
        AuthorityEnvelope envelope = loadEnvelope();
        if (findRecord(envelope, record.id) != envelope.records.end()) {
            throw AuthorityStoreError(Case::duplicate);
        }
        envelope.records.push_back(record);
        saveEnvelope(std::move(envelope));
    });
}

void KeychainAuthorityStore::upsert(const AuthorityRecord& record) {
    upsertAll(std::span(&record, 1));
}

// Places all records with one load and one save, so either all of them are stored or none. An
// empty span returns before any lock is taken. When an id occurs twice in the input, the later
// record wins.
void KeychainAuthorityStore::upsertAll(std::span<const AuthorityRecord> records) {
    if (records.empty()) {
        return;
    }
    transaction([&] {
        // The whole input is checked before the load, so a bad last record cannot leave the
        // earlier ones applied.
        for (const auto& record : records) {
            requireWellFormed(record);
        }
        AuthorityEnvelope envelope = loadEnvelope();
        // The records not placed here stay as loaded, in their places. Many
        // records are placed through a map of the ids, a few by a walk.
        std::vector<bool> untouched(envelope.records.size(), true);
        std::optional<std::map<platform::Uuid, std::size_t>> positions;
        if (records.size() > 16) {
            positions.emplace();
            for (std::size_t n = 0; n < envelope.records.size(); ++n) {
                // For an id stored twice emplace keeps the first position, the same one that
                // findRecord gives in the walk.
                positions->emplace(envelope.records[n].id, n);
            }
        }
        for (const auto& record : records) {
            std::size_t place = 0;
            if (positions) {
                const auto found = positions->find(record.id);
                place = found == positions->end() ? envelope.records.size() : found->second;
            } else {
                place = static_cast<std::size_t>(findRecord(envelope, record.id) - envelope.records.begin());
            }
            // A place equal to the size means a new id; the walk gives it too, as end() minus
            // begin(). With two stored records a new id gets place 2, is appended there and
            // entered in the map, so the same id later in the input finds place 2 and replaces it.
            if (place == envelope.records.size()) {
                if (positions) {
                    positions->emplace(record.id, place);
                }
                envelope.records.push_back(record);
                // One flag is added per appended record, so flags and records keep the same length
                // and index.
                untouched.push_back(false);
            } else {
                envelope.records[place] = record;
                untouched[place] = false;
            }
        }
        // The marks hold because this operation only replaces in place or appends. With an erase
        // or a reorder, a mark would pair a record with another record's text and write the wrong
        // data.
        saveEnvelope(std::move(envelope), &untouched);
    });
}

// An absent id gives nothing, while a record that is present but not usable at `now` throws from
// validateUsable. Only the record found is copied, not the envelope.
std::optional<AuthorityRecord> KeychainAuthorityStore::fetch(const platform::Uuid& id, platform::Date now) {
    return transaction([&]() -> std::optional<AuthorityRecord> {
        const auto envelope = loadSharedEnvelope();
        const auto found = std::ranges::find(envelope->records, id, &AuthorityRecord::id);
        if (found == envelope->records.end()) {
            return std::nullopt;
        }
        found->validateUsable(now);
        return *found;
    });
}

// Counts one use and saves it before the record is handed out: if the save fails the caller gets
// an exception, not a record whose use was never stored.
AuthorityRecord KeychainAuthorityStore::consume(const platform::Uuid& id,
                                                std::span<const std::uint8_t> bindingDigest,
                                                platform::Date now) {
    return transaction([&] {
        AuthorityEnvelope envelope = loadEnvelope();
        AuthorityRecord& record = requireBoundRecord(envelope, id, bindingDigest, now);
        record.consumedUses += 1;
        // Copied before the save, because `record` refers into the envelope that is moved away on
        // the next line. With maximumUses 1 and consumedUses 0 before, the copy shows 1 and
        // activeRecords no longer lists the record.
        const AuthorityRecord used = record;
        saveEnvelope(std::move(envelope));
        return used;
    });
}

// Lets `transform` propose a new record and accepts it only if the fixed fields are the same. It
// runs with both locks held, so a slow one makes every other store of the process wait.
AuthorityRecord KeychainAuthorityStore::update(const platform::Uuid& id,
                                               std::span<const std::uint8_t> bindingDigest,
                                               platform::Date now, const Transform& transform) {
    return transaction([&] {
        AuthorityEnvelope envelope = loadEnvelope();
        AuthorityRecord& record = requireBoundRecord(envelope, id, bindingDigest, now);
        AuthorityRecord replacement = transform(record);
        // Identity, type, creation time, binding and revocation cannot change on this path, and
        // uses can only grow: from 2 to 3 is accepted, from 2 to 1 is refused. Expiry and maximum
        // uses are not compared, so they may change as long as the record stays well formed.
        if (replacement.id != record.id || replacement.type != record.type ||
            replacement.createdAt != record.createdAt || replacement.bindingDigest != record.bindingDigest ||
            replacement.revokedAt != record.revokedAt || replacement.consumedUses < record.consumedUses ||
            !replacement.isWellFormed()) {
            throw AuthorityStoreError(Case::corruptRecord);
        }
        record = replacement;
        saveEnvelope(std::move(envelope));
        return replacement;
    });
}

// A missing id throws, while a record already revoked gives nothing and is not written, so the
// first revocation time stays. Usability is not checked, so an expired record can be revoked too.
std::optional<AuthorityRecord> KeychainAuthorityStore::revoke(const platform::Uuid& id, platform::Date at) {
    return transaction([&]() -> std::optional<AuthorityRecord> {
        AuthorityEnvelope envelope = loadEnvelope();
        const auto found = findRecord(envelope, id);
        if (found == envelope.records.end()) {
            throw AuthorityStoreError(Case::missing);
        }
        if (found->revokedAt) {
            return std::nullopt;
        }
        found->revokedAt = at;
        const AuthorityRecord revoked = *found;
        saveEnvelope(std::move(envelope));
        return revoked;
    });
}

// Id and type must both match; an id stored under another type is left alone. Removing what is not
// there is no error and writes nothing.
void KeychainAuthorityStore::remove(const platform::Uuid& id, AuthorityRecordType type) {
    transaction([&] {
        AuthorityEnvelope envelope = loadEnvelope();
        const auto found = std::ranges::find_if(envelope.records, [&](const AuthorityRecord& record) {
            return record.id == id && record.type == type;
        });
        if (found == envelope.records.end()) {
            return;
        }
        envelope.records.erase(found);
        saveEnvelope(std::move(envelope));
    });
}

void KeychainAuthorityStore::removeAll(std::span<const platform::Uuid> ids, AuthorityRecordType type) {
    if (ids.empty()) {
        return;
    }
    transaction([&] {
        AuthorityEnvelope envelope = loadEnvelope();
        // The first record of each id, as remove() takes it.
        std::set<platform::Uuid> left(ids.begin(), ids.end());
        // The type is tested first, so a record of another type does not use up its id. erase()
        // returns 1 only the first time: with one requested id and two matching records, the first
        // goes and the second stays. The set is captured by reference so that copies of the
        // predicate share it.
        const auto removed = std::erase_if(envelope.records, [&](const AuthorityRecord& record) {
            return record.type == type && left.erase(record.id) > 0;
        });
        if (removed > 0) {
            saveEnvelope(std::move(envelope));
        }
    });
}

void KeychainAuthorityStore::prune(AuthorityRecordType type, platform::Date now) {
    transaction([&] {
        AuthorityEnvelope envelope = loadEnvelope();
        const auto removed = std::erase_if(envelope.records, [&](const AuthorityRecord& record) {
            // A record expiring exactly at `now` is removed, matching activeRecords, which lists
            // only later expiries. Revoked or used-up records stay until they expire.
            return record.type == type && record.expiresAt <= now;
        });
        if (removed > 0) {
            saveEnvelope(std::move(envelope));
        }
    });
}

// Leaves out unusable records instead of throwing as fetch does. A record with 3 of 3 uses
// consumed is left out, one with 2 of 3 is listed.
std::vector<AuthorityRecord> KeychainAuthorityStore::activeRecords(platform::Date now) {
    return transaction([&] {
        std::vector<AuthorityRecord> active;
        const auto envelope = loadSharedEnvelope();
        for (const auto& record : envelope->records) {
            if (!record.revokedAt && record.expiresAt > now && record.consumedUses < record.maximumUses) {
                active.push_back(record);
            }
        }
        return active;
    });
}

// Takes the process lock itself and gives it up on return, so a caller that gets nothing can start
// a transaction without locking the mutex twice.
std::shared_ptr<const AuthorityEnvelope> KeychainAuthorityStore::unchangedEnvelope() {
    const std::lock_guard processLock(authorityStoreProcessLock());
    if (!lockFile_ || !remembered_) {
        return nullptr;
    }
    // Asked before the version: a commit while the version is read shows
    // as another stamp at the next look.
    const auto stamp = blobStore_->changeStamp();
    // An unknown stamp proves nothing, so it must not pass as equal to a confirmedAt that was
    // never set; the version decides then.
    if (stamp && remembered_->confirmedAt == stamp) {
        return remembered_->envelope;
    }
    const auto version = blobStore_->version();
    if (!version || *version != remembered_->version) {
        // The remembered envelope is left in place: the load that follows compares versions itself
        // and replaces it if needed.
        return nullptr;
    }
    remembered_->confirmedAt = stamp;
    return remembered_->envelope;
}

std::vector<AuthorityRecord> KeychainAuthorityStore::allRecords() {
    // The shared pointer keeps the envelope alive during the copy. The process lock is already
    // released, so another thread may replace remembered_ meanwhile.
    if (const auto unchanged = unchangedEnvelope()) {
        return unchanged->records;
    }
    return transaction([&] { return loadSharedEnvelope()->records; });
}

std::shared_ptr<const std::vector<AuthorityRecord>> KeychainAuthorityStore::sharedRecords() {
    if (auto unchanged = unchangedEnvelope()) {
        const std::vector<AuthorityRecord>* records = &unchanged->records;
        // The pointer shows the record list but owns the whole envelope, so a list handed out
        // stays valid and unchanged after later writes. The address is taken first, because the
        // move leaves `unchanged` empty.
        return std::shared_ptr<const std::vector<AuthorityRecord>>(std::move(unchanged), records);
    }
    return transaction([&] {
        auto envelope = loadSharedEnvelope();
        const std::vector<AuthorityRecord>* records = &envelope->records;
        return std::shared_ptr<const std::vector<AuthorityRecord>>(std::move(envelope), records);
    });
}

// Goes over a returned list of its own, so removing does not disturb the loop. Each remove() is a
// separate operation: if one throws, the records before it are already gone and the rest remain.
void purgeSSHJITRecordsFromAuthorityStore(AuthorityStoring& store) {
    for (const auto& record : store.allRecords()) {
        if (record.type == AuthorityRecordType::sshJITGrant ||
            record.type == AuthorityRecordType::sshJITPendingRequest) {
            store.remove(record.id, record.type);
        }
    }
}

} // namespace quorvel
