/*
 * Stores terminal pairings as authority records and turns those records back into pairings,
 * checking each one on the way. Writing goes from pairing to canonical JSON to a record with a
 * digest; reading goes through listPairings, which decodes the whole set before prune, remove or
 * removeAll delete anything. A record that fails its checks therefore stops these operations
 * before the first deletion. The process-wide lock keeps the listing and the deletions that follow
 * from it together.
 */
#include "KeysteadBridge/Terminal/TerminalPairingStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <system_error>

namespace quorvel {

namespace {

namespace json = platform::json;
namespace fs = std::filesystem;

// Built on first use and shared by every store object in the process. The mutex is not recursive,
// so a method that holds it must not call another public method that takes it.
std::mutex& terminalPairingStoreLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::uint8_t> pairingBytesOf(const std::string& text) {
    const auto view = platform::crypto::bytesOf(text);
    return {view.begin(), view.end()};
}

TerminalPairing decodePayload(const std::vector<std::uint8_t>& payload) {
    const std::string text(payload.begin(), payload.end());
    return TerminalPairing::fromJson(json::parse(text));
}

} // namespace

TerminalPairingStoreError::TerminalPairingStoreError(Case kind, std::optional<platform::Uuid> id)
    : kind_(kind), id_(std::move(id)) {
    // The id is dereferenced here, so notFound must be built with one; the two factories see to
    // that.
    description_ = kind_ == Case::notFound
                       ? "Terminal pairing '" + id_->uppercaseString() + "' was not found."
                       : "The terminal pairing store is corrupted.";
}

TerminalPairingStoreError TerminalPairingStoreError::notFound(const platform::Uuid& id) {
    return TerminalPairingStoreError(Case::notFound, id);
}

TerminalPairingStore::TerminalPairingStore(AuthorityStoring& authorityStore, fs::path legacyFileURL,
                                           StartTimeProbe processStartTime)
    : authorityStore_(authorityStore), legacyFileURL_(std::move(legacyFileURL)),
      processStartTime_(std::move(processStartTime)) {
    const std::lock_guard guard(terminalPairingStoreLock());
    std::error_code error;
    // With an error code given, a path that cannot be examined counts as absent and construction
    // goes on.
    if (!fs::exists(legacyFileURL_, error)) {
        return;
    }
    fs::path retired = legacyFileURL_;
    retired += ".legacy";
    // A copy retired earlier is kept and the file found now is deleted; otherwise the file is
    // renamed, for example from terminal-pairings.json to terminal-pairings.json.legacy.
    if (fs::exists(retired, error)) {
        fs::remove(legacyFileURL_, error);
    } else {
        fs::rename(legacyFileURL_, retired, error);
    }
}

fs::path TerminalPairingStore::defaultLegacyFileURL() {
    return platform::paths::applicationSupportDirectory() / "terminal-pairings.json";
}

AuthorityRecord TerminalPairingStore::record(const TerminalPairing& pairing) {
    const std::vector<std::uint8_t> payload = pairingBytesOf(json::canonicalJson(pairing.toJson()));
    // The record's dates are those the payload reads back as, to the second.
    const TerminalPairing stored = decodePayload(payload);
    AuthorityRecord record;
    record.type = AuthorityRecordType::terminalPairing;
    record.id = stored.id;
    record.createdAt = stored.createdAt;
    record.expiresAt = stored.expiresAt;
    // The use count is not meant to end a pairing: the limit is the largest 64-bit value, which
    // leaves expiry and removal.
    record.maximumUses = std::numeric_limits<std::int64_t>::max();
    record.consumedUses = 0;
    // The digest covers the exact bytes kept as the payload. Encoding the pairing a second time
    // for either one would let them drift apart, and pairing() would then reject the record.
    record.bindingDigest = platform::crypto::sha256(payload);
    record.displayMetadata = {{"terminal", stored.controllingTerminal},
                              {"workspaceRoot", stored.workspaceRoot}};
    record.payload = payload;
    return record;
}

TerminalPairing TerminalPairingStore::pairing(const AuthorityRecord& record) {
    if (!record.payload || record.revokedAt) {
        throw TerminalPairingStoreError::corruptedStore();
    }
    // The digest is checked before the payload is parsed, so altered bytes do not reach the JSON
    // decoder.
    const auto digest = platform::crypto::sha256(*record.payload);
    if (!platform::crypto::constantTimeEquals(digest, record.bindingDigest)) {
        throw TerminalPairingStoreError::corruptedStore();
    }
    TerminalPairing decoded;
    try {
        decoded = decodePayload(*record.payload);
    } catch (const json::JsonError&) {
        throw TerminalPairingStoreError::corruptedStore();
    }
    // The digest covers the payload alone, so the id and dates held beside it are compared
    // separately. This holds for records made by record() because it takes these fields from the
    // decoded payload, not from the pairing it was given.
    if (decoded.id != record.id || decoded.createdAt != record.createdAt ||
        decoded.expiresAt != record.expiresAt) {
        throw TerminalPairingStoreError::corruptedStore();
    }
    return decoded;
}

// Expects the caller to hold the lock. Records of other types are passed over before any check,
// while one bad pairing record fails the whole listing.
std::vector<TerminalPairing> TerminalPairingStore::listPairings() {
    std::vector<AuthorityRecord> records;
    try {
        records = authorityStore_.allRecords();
    } catch (const AuthorityStoreError&) {
        throw TerminalPairingStoreError::corruptedStore();
    } catch (const fs::filesystem_error&) {
        throw TerminalPairingStoreError::corruptedStore();
    }
    std::vector<TerminalPairing> pairings;
    for (const auto& record : records) {
        if (record.type == AuthorityRecordType::terminalPairing) {
            pairings.push_back(pairing(record));
        }
    }
    return pairings;
}

std::vector<TerminalPairing> TerminalPairingStore::allPairings() {
    const std::lock_guard guard(terminalPairingStoreLock());
    return listPairings();
}

TerminalPairingPruneResult TerminalPairingStore::prune(platform::Date now) {
    const std::lock_guard guard(terminalPairingStoreLock());
    TerminalPairingPruneResult result;
    for (auto& pairing : listPairings()) {
        // A pairing whose expiry equals now is already expired. The start time is compared along
        // with the PID because the system reuses PIDs: a new process under the old number has
        // another start time and does not keep the pairing alive.
        const bool valid = pairing.expiresAt > now &&
                           processStartTime_(pairing.anchorShellPID) == pairing.anchorShellStartTime;
        (valid ? result.valid : result.pruned).push_back(std::move(pairing));
    }
    // A pairing listed twice under one id is pruned only when no copy is
    // valid.
    std::erase_if(result.pruned, [&](const TerminalPairing& pruned) {
        return std::any_of(result.valid.begin(), result.valid.end(),
                           [&](const TerminalPairing& kept) { return kept.id == pruned.id; });
    });
    for (const auto& pruned : result.pruned) {
        authorityStore_.remove(pruned.id, AuthorityRecordType::terminalPairing);
    }
    return result;
}

void TerminalPairingStore::save(const TerminalPairing& pairing) {
    // Takes no lock itself, since saveAll does and a second lock on the same thread would hang.
    saveAll({pairing});
}

void TerminalPairingStore::saveAll(const std::vector<TerminalPairing>& pairings) {
    if (pairings.empty()) {
        return;
    }
    const std::lock_guard guard(terminalPairingStoreLock());
    std::vector<AuthorityRecord> records;
    records.reserve(pairings.size());
    // All records are built before the store is touched, so a pairing that fails to encode leaves
    // nothing of the batch written.
    for (const auto& pairing : pairings) {
        records.push_back(record(pairing));
    }
    authorityStore_.upsertAll(records);
}

TerminalPairing TerminalPairingStore::remove(const platform::Uuid& id) {
    const std::lock_guard guard(terminalPairingStoreLock());
    // The listing supplies both the notFound answer and the pairing to return, which could not be
    // read once its record is deleted.
    const auto pairings = listPairings();
    const auto found = std::find_if(pairings.begin(), pairings.end(),
                                    [&](const TerminalPairing& pairing) { return pairing.id == id; });
    if (found == pairings.end()) {
        throw TerminalPairingStoreError::notFound(id);
    }
    authorityStore_.remove(id, AuthorityRecordType::terminalPairing);
    return *found;
}

std::vector<TerminalPairing> TerminalPairingStore::removeAll() {
    const std::lock_guard guard(terminalPairingStoreLock());
    auto pairings = listPairings();
    for (const auto& pairing : pairings) {
        authorityStore_.remove(pairing.id, AuthorityRecordType::terminalPairing);
    }
    return pairings;
}

} // namespace quorvel
