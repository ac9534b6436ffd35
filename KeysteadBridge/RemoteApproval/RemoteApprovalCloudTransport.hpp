#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudRecords.hpp"

#include "Platform/CloudKit/RecordStore.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The one way the remote approval service reaches the record store: it
// passes and gets the record values, never a store type, and sees every
// failure as a RemoteApprovalTransportError. Calls run on the caller's
// thread and strand; the transport keeps no state between them, and only
// change tags separate concurrent writers (a lost race is `conflict`).
namespace quorvel {

class RemoteApprovalTransporting {
public:
    virtual ~RemoteApprovalTransporting() = default;

    virtual void ensureZone() = 0;
    virtual RemoteApprovalPairingRecord createPairing(const RemoteApprovalPairingRecord& record) = 0;
    virtual RemoteApprovalPairingRecord fetchPairing(const platform::Uuid& id) = 0;
    virtual RemoteApprovalPairingRecord updatePairing(const RemoteApprovalPairingRecord& record,
                                                      const std::string& changeTag) = 0;
    virtual RemoteApprovalTransportRecord saveApproval(const RemoteApprovalTransportEnvelope& envelope,
                                                       std::uint8_t notify) = 0;
    virtual std::vector<RemoteApprovalTransportRecord>
    saveApprovals(const std::vector<RemoteApprovalTransportEnvelope>& envelopes, std::uint8_t notify) = 0;
    virtual RemoteApprovalTransportRecord fetchApproval(const platform::Uuid& id) = 0;
    virtual std::vector<RemoteApprovalTransportRecord>
    fetchPendingApprovals(const std::vector<std::uint8_t>& routingTag) = 0;
    virtual RemoteApprovalTransportRecord updateApproval(const RemoteApprovalTransportEnvelope& envelope,
                                                         const std::string& changeTag) = 0;
    virtual void deleteApproval(const platform::Uuid& id) = 0;
    virtual RemoteApprovalRevocationRecord
    saveRevocation(const RemoteApprovalRevocationEnvelope& envelope) = 0;
    virtual std::optional<RemoteApprovalRevocationRecord> fetchRevocation(const platform::Uuid& id) = 0;
    virtual void deleteRevocation(const platform::Uuid& id) = 0;
    virtual void deleteExpiredRevocations(std::int64_t nowMilliseconds) = 0;
    virtual std::vector<RemoteApprovalPairingRecord> fetchCommittedPairings() = 0;
    virtual void deletePairing(const platform::Uuid& id) = 0;
};

// One listing's walk through the pages of a query: the query on the first
// call, then the cursor until a page comes without one.
class RemoteApprovalCloudRecordPager {
public:
    using Page = std::vector<std::pair<platform::cloudkit::RecordID, platform::cloudkit::RecordResult>>;

    RemoteApprovalCloudRecordPager(platform::cloudkit::RecordStore& database, platform::cloudkit::ZoneID zone)
        : database_(database), zoneID_(std::move(zone)) {}

    // Throws the store's CallError unchanged, the cursor left as it was.
    std::optional<Page> nextPage(const std::optional<platform::cloudkit::Query>& query);

private:
    platform::cloudkit::RecordStore& database_;
    platform::cloudkit::ZoneID zoneID_;
    std::optional<platform::cloudkit::Cursor> cursor_;
    bool started_ = false;
};

class RemoteApprovalCloudTransport final : public RemoteApprovalTransporting {
public:
    using PageFetcher = std::function<std::optional<RemoteApprovalCloudRecordPager::Page>(
        const std::optional<platform::cloudkit::Query>&)>;

    explicit RemoteApprovalCloudTransport(std::shared_ptr<platform::cloudkit::RecordStore> database);

    void ensureZone() override;
    RemoteApprovalPairingRecord createPairing(const RemoteApprovalPairingRecord& record) override;
    RemoteApprovalPairingRecord fetchPairing(const platform::Uuid& id) override;
    // One step along pending, phoneReady, macConfirmed, phoneCommitted.
    RemoteApprovalPairingRecord updatePairing(const RemoteApprovalPairingRecord& record,
                                              const std::string& changeTag) override;
    RemoteApprovalTransportRecord saveApproval(const RemoteApprovalTransportEnvelope& envelope,
                                               std::uint8_t notify) override;
    // One atomic save; notify on the first record only.
    std::vector<RemoteApprovalTransportRecord>
    saveApprovals(const std::vector<RemoteApprovalTransportEnvelope>& envelopes,
                  std::uint8_t notify) override;
    RemoteApprovalTransportRecord fetchApproval(const platform::Uuid& id) override;
    // Malformed records are left out, and their deletion tried page by page.
    std::vector<RemoteApprovalTransportRecord>
    fetchPendingApprovals(const std::vector<std::uint8_t>& routingTag) override;
    // pending to responded or closed and responded to closed, at the stored
    // expiry; and responded back to pending at a later expiry, which this
    // computer's acknowledgement of an executed approval makes.
    RemoteApprovalTransportRecord updateApproval(const RemoteApprovalTransportEnvelope& envelope,
                                                 const std::string& changeTag) override;
    void deleteApproval(const platform::Uuid& id) override;
    RemoteApprovalRevocationRecord saveRevocation(const RemoteApprovalRevocationEnvelope& envelope) override;
    // None when there is no such record.
    std::optional<RemoteApprovalRevocationRecord> fetchRevocation(const platform::Uuid& id) override;
    void deleteRevocation(const platform::Uuid& id) override;
    // Every revocation record expired at or before `nowMilliseconds`,
    // whatever its content.
    void deleteExpiredRevocations(std::int64_t nowMilliseconds) override;
    // The pairing records in phoneCommitted, the malformed left out.
    std::vector<RemoteApprovalPairingRecord> fetchCommittedPairings() override;
    void deletePairing(const platform::Uuid& id) override;

private:
    platform::cloudkit::Record saveOne(const platform::cloudkit::Record& record);
    platform::cloudkit::Record fetchOne(const platform::cloudkit::RecordID& id);
    void deleteOne(const platform::cloudkit::RecordID& id);
    // The server record, read only when its change tag is `changeTag`.
    platform::cloudkit::Record fetchUnchanged(const platform::Uuid& id, const std::string& changeTag);

    std::shared_ptr<platform::cloudkit::RecordStore> database_;
    std::function<PageFetcher()> makePendingRecordPageFetcher_;
    std::function<void(const std::vector<platform::cloudkit::RecordID>&)> deleteMalformedRecords_;
    std::function<std::map<platform::cloudkit::RecordID, platform::cloudkit::RecordResult>(
        const std::vector<platform::cloudkit::Record>&, bool)>
        saveApprovalBatch_;
};

} // namespace quorvel
