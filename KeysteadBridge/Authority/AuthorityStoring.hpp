#pragma once

#include "KeysteadBridge/Authority/AuthorityRecord.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {

// The record operations of an authority store. Each is one transaction
// against the stored envelope: it sees every change other stores and
// processes made before it, and writes at most once, last, so a failure
// leaves the stored records as they were. Failures are AuthorityStoreError,
// or the file system's own error when the lock's folder cannot be made.
//
// Records are found by `id` alone (the first match in stored order); owners
// that need one type compare it on the result.
class AuthorityStoring {
public:
    using Transform = std::function<AuthorityRecord(const AuthorityRecord&)>;

    virtual ~AuthorityStoring() = default;

    // duplicate when a record of any type has the id.
    virtual void insert(const AuthorityRecord& record) = 0;
    // Replaces the record with the same id in place, whatever its type, or
    // appends.
    virtual void upsert(const AuthorityRecord& record) = 0;
    // As upsert, one after the other, saved once; an empty list touches
    // nothing. One record that is not well-formed stores none.
    virtual void upsertAll(std::span<const AuthorityRecord> records) = 0;
    // None when no record has the id; an unusable one fails.
    virtual std::optional<AuthorityRecord> fetch(const platform::Uuid& id, platform::Date now) = 0;
    // One use of a usable record bound to `bindingDigest`; the record after
    // it.
    virtual AuthorityRecord consume(const platform::Uuid& id, std::span<const std::uint8_t> bindingDigest,
                                    platform::Date now) = 0;
    // Replaces a usable record bound to `bindingDigest` by what `transform`
    // makes of it, which may not touch the id, type, creation, digest or
    // revocation, nor lower the uses consumed. `transform` runs inside the
    // transaction and must not call any store.
    virtual AuthorityRecord update(const platform::Uuid& id, std::span<const std::uint8_t> bindingDigest,
                                   platform::Date now, const Transform& transform) = 0;
    // The revoked record, or none when it was revoked before (its first
    // revocation time stays). Ended records can be revoked too.
    virtual std::optional<AuthorityRecord> revoke(const platform::Uuid& id, platform::Date at) = 0;
    // Removes the first record with this id and type, if any.
    virtual void remove(const platform::Uuid& id, AuthorityRecordType type) = 0;
    // remove() of each id, saved once; an empty list touches nothing.
    virtual void removeAll(std::span<const platform::Uuid> ids, AuthorityRecordType type) {
        for (const auto& id : ids) {
            remove(id, type);
        }
    }
    // Removes every record of `type` that has expired at `now`.
    virtual void prune(AuthorityRecordType type, platform::Date now) = 0;
    // The usable records of every type, in stored order.
    virtual std::vector<AuthorityRecord> activeRecords(platform::Date now) = 0;
    virtual std::vector<AuthorityRecord> allRecords() = 0;
    // allRecords without the copy: while the stored envelope stays as it
    // was, every call gives the same list object, so an owner can keep what
    // it derived from the records for as long as it gets that object back.
    // A store that cannot tell gives a new object every time.
    virtual std::shared_ptr<const std::vector<AuthorityRecord>> sharedRecords() {
        return std::make_shared<const std::vector<AuthorityRecord>>(allRecords());
    }
};

// Deletes every SSH just-in-time record of `store`, each in its own
// transaction, stopping at the first failure, so that such records live only
// in the SSH just-in-time store.
void purgeSSHJITRecordsFromAuthorityStore(AuthorityStoring& store);

} // namespace quorvel
