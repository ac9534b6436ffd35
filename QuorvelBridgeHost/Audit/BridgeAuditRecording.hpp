#pragma once

#include "KeysteadWire/Records/AccountExportPayloads.hpp"

namespace quorvel {

// One audited event of the bridge, in the audit log's own format.
struct BridgeAuditRecord;

// Where the request handler records what it did: the audit log of the
// bridge's process. A failed append never fails or changes a request; the
// handler reports it and goes on.
class BridgeAuditRecording {
public:
    virtual ~BridgeAuditRecording() = default;

    // Appends one record, forcing the log to disk when asked; throws when
    // the record cannot be written.
    virtual void append(const BridgeAuditRecord& record, bool forceToDisk) = 0;
    // Whether the log's hash chain holds; throws when that cannot be
    // checked.
    virtual bool verifyChain() = 0;
    // The same check with the file of cut-off entries set aside, if any.
    virtual AuditVerifyPayload verification() { return {verifyChain(), std::nullopt}; }
};

// Records nothing: for a bridge built without its audit log.
class NoAuditRecording final : public BridgeAuditRecording {
public:
    void append(const BridgeAuditRecord&, bool) override {}
    // Nothing recorded, nothing broken: as a log that does not exist yet.
    bool verifyChain() override { return true; }
};

} // namespace quorvel
