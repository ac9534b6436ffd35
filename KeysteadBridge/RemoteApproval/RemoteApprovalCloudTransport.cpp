/*
 * Turns each pairing, approval or revocation request into record store calls and turns the
 * answers, failures included, back into plain values or transport errors. Every public operation
 * runs inside one error-mapping wrapper, so the helpers below it may throw raw store errors.
 * Updates read the server record, compare its change tag, check the state move, replace the
 * contents and save that same record, in that order. Listings follow a pager from a first query
 * through its cursors, treating each item's error as a failure of the whole listing.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudTransport.hpp"

#include <set>

namespace quorvel {

namespace cloudkit = platform::cloudkit;
using Records = RemoteApprovalCloudRecords;
using TransportError = RemoteApprovalTransportError;
using Transport = RemoteApprovalCloudTransport;
using PairingState = RemoteApprovalPairingRecord::State;
using EnvelopeState = RemoteApprovalTransportEnvelope::State;

namespace {

// Sorts store errors by what a caller can do about them: try again after the store's suggested
// delay, read the record anew, accept that it is gone, or give up for now. A code not listed here
// becomes unavailable.
TransportError mappedCode(const cloudkit::Error& error) {
    switch (error.code) {
    case cloudkit::ErrorCode::networkUnavailable:
    case cloudkit::ErrorCode::networkFailure:
    case cloudkit::ErrorCode::serviceUnavailable:
    case cloudkit::ErrorCode::requestRateLimited:
    case cloudkit::ErrorCode::zoneBusy:
        return TransportError::retryable(error.retryAfterSeconds);
    case cloudkit::ErrorCode::serverRecordChanged:
    case cloudkit::ErrorCode::batchRequestFailed:
        return TransportError::conflict();
    case cloudkit::ErrorCode::unknownItem:
    case cloudkit::ErrorCode::zoneNotFound:
        return TransportError::notFound();
    default:
        return TransportError::unavailable();
    }
}

// Runs one operation and reports whatever it throws as a transport error.
template <class Operation>
auto mapped(Operation&& operation) -> decltype(operation()) {
    // The first handler must stay ahead of the catch-all. Without it, a conflict or
    // malformedRecord thrown inside an operation would reach the caller as unavailable.
    try {
        return operation();
    } catch (const TransportError&) {
        throw;
    } catch (const cloudkit::CallError& error) {
        throw mappedCode(error.error());
    } catch (...) {
        throw TransportError::unavailable();
    }
}

// An item's error, thrown to be mapped like a whole call's.
[[noreturn]] void raise(const cloudkit::Error& error) {
    throw cloudkit::CallError(error);
}

// Finds one item's answer by its ID, not by position. The pointer leads into the given vector, so
// callers keep the store's result in a named variable while they use it. Null means the store said
// nothing about that ID, which each caller reads in its own way.
template <class Result>
const Result* entryFor(const std::vector<std::pair<cloudkit::RecordID, Result>>& results,
                       const cloudkit::RecordID& id) {
    for (const auto& [entry, result] : results) {
        if (entry == id) {
            return &result;
        }
    }
    return nullptr;
}

// Both filters must match, so responded and closed records are left out by the store and are not
// downloaded.
cloudkit::Query pendingApprovals(const std::vector<std::uint8_t>& routingTag) {
    return {std::string(Records::approvalRecordType),
            {{"routingTag", cloudkit::Comparison::Operator::equals, cloudkit::Value::bytes(routingTag)},
             {"transportState", cloudkit::Comparison::Operator::equals, cloudkit::Value::string("pending")}}};
}

// Steps can't be skipped, repeated or undone: phoneReady to macConfirmed passes, while phoneReady
// to phoneCommitted or to phoneReady again does not. Nothing follows phoneCommitted.
bool isNextPairingStep(PairingState from, PairingState to) {
    return (from == PairingState::pending && to == PairingState::phoneReady) ||
           (from == PairingState::phoneReady && to == PairingState::macConfirmed) ||
           (from == PairingState::macConfirmed && to == PairingState::phoneCommitted);
}

// Judges state and expiry together. With a stored responded record expiring at 5000, closed needs
// exactly 5000, while pending needs 5001 or more.
bool isAllowedApprovalMove(const RemoteApprovalTransportEnvelope& stored,
                           const RemoteApprovalTransportEnvelope& next) {
    const EnvelopeState from = stored.state;
    const EnvelopeState to = next.state;
    const bool sameExpiry = next.expiresAtMilliseconds == stored.expiresAtMilliseconds;
    if ((from == EnvelopeState::pending && (to == EnvelopeState::responded || to == EnvelopeState::closed)) ||
        (from == EnvelopeState::responded && to == EnvelopeState::closed)) {
        return sameExpiry;
    }
    // The acknowledgement of an executed approval hands the record back to
    // the phone for a while longer; without this move no acknowledgement
    // could ever be saved.
    if (from == EnvelopeState::responded && to == EnvelopeState::pending) {
        return next.expiresAtMilliseconds > stored.expiresAtMilliseconds;
    }
    // Reached by a record that would keep its state and by any move out of closed, which is final.
    return false;
}

} // namespace

std::optional<RemoteApprovalCloudRecordPager::Page>
RemoteApprovalCloudRecordPager::nextPage(const std::optional<cloudkit::Query>& query) {
    // Once started, the query argument is ignored and the cursor alone decides what comes next.
    if (started_) {
        // The last page came without a cursor, so the walk is over. An empty page is still
        // returned as a page, so callers must stop on none, not on emptiness.
        if (!cursor_) {
            return std::nullopt;
        }
        cloudkit::QueryPage page = database_.query(*cursor_);
        // Assigned only after the store has answered, so a call that throws here can be repeated
        // for the same page.
        cursor_ = std::move(page.cursor);
        return std::move(page.results);
    }
    // Without a query nothing has begun, and a later call that brings one still starts the walk.
    if (!query) {
        return std::nullopt;
    }
    started_ = true;
    cloudkit::QueryPage page = database_.query(*query, zoneID_);
    cursor_ = std::move(page.cursor);
    return std::move(page.results);
}

// Sets up the three store steps that the approval batch and the pending listing call through
// function members. They hold a plain pointer, which stays valid because database_ shares
// ownership of the store for as long as this object lives.
Transport::RemoteApprovalCloudTransport(std::shared_ptr<cloudkit::RecordStore> database)
    : database_(std::move(database)) {
    cloudkit::RecordStore* store = database_.get();
    makePendingRecordPageFetcher_ = [store]() -> PageFetcher {
        // Each listing gets its own pager, so two listings don't share a cursor. It is held by
        // shared pointer so that copies of the returned function advance the same walk.
        auto pager = std::make_shared<RemoteApprovalCloudRecordPager>(*store, Records::zoneID());
        return [pager](const std::optional<cloudkit::Query>& query) { return pager->nextPage(query); };
    };
    deleteMalformedRecords_ = [store](const std::vector<cloudkit::RecordID>& ids) {
        const auto result = store->modifyRecords({}, ids, true);
        for (const auto& [id, error] : result.deleted) {
            // The store reports failures per item as well as by throwing, so a call that returns
            // may still hold errors.
            if (error) {
                raise(*error);
            }
        }
    };
    saveApprovalBatch_ = [store](const std::vector<cloudkit::Record>& records, bool atomically) {
        std::map<cloudkit::RecordID, cloudkit::RecordResult> results;
        for (auto& [id, result] : store->modifyRecords(records, {}, atomically).saved) {
            // Item errors are passed on as results here. saveApprovals raises them when it looks
            // up each record.
            results.emplace(id, std::move(result));
        }
        return results;
    };
}

// Saves one record and returns the server's copy, which callers decode so that the change tag they
// hand out is the one after the save.
cloudkit::Record Transport::saveOne(const cloudkit::Record& record) {
    const auto result = database_->modifyRecords({record}, {}, true);
    const auto* entry = entryFor(result.saved, record.id);
    // No answer leaves it unknown whether the save took place, so it isn't reported as success.
    if (!entry) {
        throw TransportError::unavailable();
    }
    if (const auto* error = std::get_if<cloudkit::Error>(entry)) {
        raise(*error);
    }
    return std::get<cloudkit::Record>(*entry);
}

cloudkit::Record Transport::fetchOne(const cloudkit::RecordID& id) {
    const auto results = database_->fetchRecords({id});
    const auto* entry = entryFor(results, id);
    // For a read, no answer counts the same as a missing record.
    if (!entry) {
        throw TransportError::notFound();
    }
    if (const auto* error = std::get_if<cloudkit::Error>(entry)) {
        raise(*error);
    }
    return std::get<cloudkit::Record>(*entry);
}

void Transport::deleteOne(const cloudkit::RecordID& id) {
    const auto result = database_->modifyRecords({}, {id}, true);
    // The entry points to an optional error: the first test is for an answer, the second for an
    // error in it. A missing entry or an empty error both count as deleted.
    if (const auto* entry = entryFor(result.deleted, id); entry && *entry) {
        raise(**entry);
    }
}

// Gives updates a server record that still matches what the caller last read. A record without a
// tag is a conflict too, even if the caller passes an empty one.
cloudkit::Record Transport::fetchUnchanged(const platform::Uuid& id, const std::string& changeTag) {
    cloudkit::Record server = fetchOne(Records::recordID(id));
    if (!server.changeTag || *server.changeTag != changeTag) {
        throw TransportError::conflict();
    }
    return server;
}

void Transport::ensureZone() {
    mapped([&] {
        const auto zone = Records::zoneID();
        for (const auto& [id, error] : database_->modifyZones({zone}, {})) {
            // Only an error for this zone counts. It is thrown as a store error and mapped by the
            // wrapper.
            if (id == zone && error) {
                raise(*error);
            }
        }
    });
}

RemoteApprovalPairingRecord Transport::createPairing(const RemoteApprovalPairingRecord& record) {
    return mapped([&] {
        // A pairing must enter at the first step, since updatePairing only checks moves from a
        // stored state. The check comes before the store is touched.
        if (record.state != PairingState::pending) {
            throw TransportError::conflict();
        }
        return Records::pairingRecord(saveOne(Records::makePairingRecord(record)));
    });
}

RemoteApprovalPairingRecord Transport::fetchPairing(const platform::Uuid& id) {
    return mapped([&] { return Records::pairingRecord(fetchOne(Records::recordID(id))); });
}

RemoteApprovalPairingRecord Transport::updatePairing(const RemoteApprovalPairingRecord& record,
                                                     const std::string& changeTag) {
    return mapped([&] {
        // The tag is checked twice: here against the caller's, and again by the store on saving,
        // because the edited server record keeps its tag. The second check catches a write that
        // lands between this fetch and the save.
        cloudkit::Record server = fetchUnchanged(record.id, changeTag);
        // Decoding the stored record first means a malformed one ends the update as
        // malformedRecord, before any step is judged.
        if (!isNextPairingStep(Records::pairingRecord(server).state, record.state)) {
            throw TransportError::conflict();
        }
        Records::replaceContents(server, Records::makePairingRecord(record));
        return Records::pairingRecord(saveOne(server));
    });
}

RemoteApprovalTransportRecord Transport::saveApproval(const RemoteApprovalTransportEnvelope& envelope,
                                                      std::uint8_t notify) {
    // One envelope gives one saved record or a throw, so front() has an element to return.
    return saveApprovals({envelope}, notify).front();
}

std::vector<RemoteApprovalTransportRecord>
Transport::saveApprovals(const std::vector<RemoteApprovalTransportEnvelope>& envelopes, std::uint8_t notify) {
    return mapped([&] {
        // An empty batch is refused rather than answered with an empty list, which also keeps
        // front() valid in saveApproval.
        if (envelopes.empty()) {
            throw TransportError::conflict();
        }
        std::set<platform::Uuid> ids;
        for (const auto& envelope : envelopes) {
            // The whole batch is checked before any record is built, so one repeated ID or one
            // envelope not in pending stops everything.
            if (!ids.insert(envelope.approvalID).second || envelope.state != EnvelopeState::pending) {
                throw TransportError::conflict();
            }
        }
        std::vector<cloudkit::Record> records;
        for (const auto& envelope : envelopes) {
            // The list is still empty only for the first envelope: three envelopes with notify 1
            // go out with 1, 0 and 0.
            records.push_back(Records::makeApprovalRecord(envelope, records.empty() ? notify : 0));
        }
        const auto results = saveApprovalBatch_(records, true);
        std::vector<RemoteApprovalTransportRecord> saved;
        // Walks the records sent, not the map, whose order follows the IDs. The returned list
        // therefore lines up with the envelopes given.
        for (const auto& record : records) {
            const auto found = results.find(record.id);
            if (found == results.end()) {
                throw TransportError::malformedRecord();
            }
            if (const auto* error = std::get_if<cloudkit::Error>(&found->second)) {
                raise(*error);
            }
            saved.push_back(Records::transportRecord(std::get<cloudkit::Record>(found->second)));
        }
        return saved;
    });
}

RemoteApprovalTransportRecord Transport::fetchApproval(const platform::Uuid& id) {
    return mapped([&] { return Records::transportRecord(fetchOne(Records::recordID(id))); });
}

std::vector<RemoteApprovalTransportRecord>
Transport::fetchPendingApprovals(const std::vector<std::uint8_t>& routingTag) {
    return mapped([&] {
        // A routing tag is exactly 16 bytes; any other length fails before a query is sent.
        if (routingTag.size() != 16) {
            throw TransportError::malformedRecord();
        }
        const PageFetcher next = makePendingRecordPageFetcher_();
        std::vector<RemoteApprovalTransportRecord> found;
        std::optional<cloudkit::Query> query = pendingApprovals(routingTag);
        while (auto page = next(query)) {
            // The query is needed for the first page only; from then on the pager uses its cursor.
            query.reset();
            std::vector<cloudkit::RecordID> malformedIDs;
            for (const auto& [id, result] : *page) {
                if (const auto* error = std::get_if<cloudkit::Error>(&result)) {
                    // Raised outside the inner try, so a failed item ends the listing and isn't
                    // taken for a malformed record to delete.
                    raise(*error);
                }
                try {
                    found.push_back(Records::transportRecord(std::get<cloudkit::Record>(result)));
                } catch (const TransportError& error) {
                    if (error.kind() != TransportError::Case::malformedRecord) {
                        throw;
                    }
                    // The ID comes from the page entry, since the record itself couldn't be
                    // decoded.
                    malformedIDs.push_back(id);
                }
            }
            if (!malformedIDs.empty()) {
                // Also swallows the item errors that the deletion step raises. The approvals
                // already found don't depend on this cleanup, so its failure must not cost the
                // caller the listing.
                try {
                    deleteMalformedRecords_(malformedIDs);
                } catch (...) {
                    // Left for the next listing to try again.
                }
            }
        }
        return found;
    });
}

RemoteApprovalTransportRecord Transport::updateApproval(const RemoteApprovalTransportEnvelope& envelope,
                                                        const std::string& changeTag) {
    return mapped([&] {
        cloudkit::Record server = fetchUnchanged(envelope.approvalID, changeTag);
        const RemoteApprovalTransportEnvelope stored = Records::transportRecord(server).envelope;
        // The routing tag can't change during a record's life. The payload isn't compared, as a
        // move may bring a new one.
        if (envelope.approvalID != stored.approvalID || envelope.routingTag != stored.routingTag ||
            !isAllowedApprovalMove(stored, envelope)) {
            throw TransportError::conflict();
        }
        // An update passes 0 for notify; only saveApprovals passes on a caller's value.
        Records::replaceContents(server, Records::makeApprovalRecord(envelope, 0));
        return Records::transportRecord(saveOne(server));
    });
}

void Transport::deleteApproval(const platform::Uuid& id) {
    mapped([&] { deleteOne(Records::recordID(id)); });
}

RemoteApprovalRevocationRecord Transport::saveRevocation(const RemoteApprovalRevocationEnvelope& envelope) {
    return mapped(
        [&] { return Records::revocationRecord(saveOne(Records::makeRevocationRecord(envelope))); });
}

std::optional<RemoteApprovalRevocationRecord> Transport::fetchRevocation(const platform::Uuid& id) {
    try {
        // The mapping runs inside this try, so a missing record or a missing zone already arrives
        // as notFound and becomes none. Other errors go on to the caller.
        return mapped([&] { return Records::revocationRecord(fetchOne(Records::recordID(id))); });
    } catch (const TransportError& error) {
        if (error.kind() == TransportError::Case::notFound) {
            return std::nullopt;
        }
        throw;
    }
}

void Transport::deleteRevocation(const platform::Uuid& id) {
    mapped([&] { deleteOne(Records::recordID(id)); });
}

void Transport::deleteExpiredRevocations(std::int64_t nowMilliseconds) {
    mapped([&] {
        if (nowMilliseconds < 0) {
            throw TransportError::malformedRecord();
        }
        RemoteApprovalCloudRecordPager pager(*database_, Records::zoneID());
        // The store takes dates in seconds, so 1500 milliseconds become 1.5. The comparison
        // includes a record expiring at that very moment.
        std::optional<cloudkit::Query> query =
            cloudkit::Query{std::string(Records::revocationRecordType),
                            {{"expiresAt", cloudkit::Comparison::Operator::lessOrEqual,
                              cloudkit::Value::date(static_cast<double>(nowMilliseconds) / 1000.0)}}};
        while (auto page = pager.nextPage(query)) {
            query.reset();
            std::vector<cloudkit::RecordID> expired;
            for (const auto& [id, result] : *page) {
                if (const auto* error = std::get_if<cloudkit::Error>(&result)) {
                    raise(*error);
                }
                // Only the ID is used and the record is never decoded, so a malformed one can't
                // block its own removal.
                expired.push_back(id);
            }
            if (!expired.empty()) {
                // Each page is deleted in its own atomic call before the next is fetched. If a
                // later page fails, earlier deletions stand and the error reaches the caller,
                // unlike the cleanup in fetchPendingApprovals.
                for (const auto& [id, error] : database_->modifyRecords({}, expired, true).deleted) {
                    if (error) {
                        raise(*error);
                    }
                }
            }
        }
    });
}

std::vector<RemoteApprovalPairingRecord> Transport::fetchCommittedPairings() {
    return mapped([&] {
        RemoteApprovalCloudRecordPager pager(*database_, Records::zoneID());
        std::optional<cloudkit::Query> query =
            cloudkit::Query{std::string(Records::pairingRecordType),
                            {{"transportState", cloudkit::Comparison::Operator::equals,
                              cloudkit::Value::string("phoneCommitted")}}};
        std::vector<RemoteApprovalPairingRecord> found;
        while (auto page = pager.nextPage(query)) {
            query.reset();
            for (const auto& [id, result] : *page) {
                if (const auto* error = std::get_if<cloudkit::Error>(&result)) {
                    raise(*error);
                }
                try {
                    found.push_back(Records::pairingRecord(std::get<cloudkit::Record>(result)));
                } catch (const TransportError& error) {
                    // A malformed pairing is skipped but not deleted, so it stays in the store and
                    // is met again by the next listing.
                    if (error.kind() != TransportError::Case::malformedRecord) {
                        throw;
                    }
                }
            }
        }
        return found;
    });
}

void Transport::deletePairing(const platform::Uuid& id) {
    mapped([&] { deleteOne(Records::recordID(id)); });
}

} // namespace quorvel
