#pragma once

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include <functional>
#include <iosfwd>
#include <string_view>

namespace quorvel {

// Where the bridge's requests record what they did: the process's audit
// log (BridgeAuditLogger::append). Throws when the record cannot be written.
using BridgeAuditSink = std::function<void(const BridgeAuditRecord& record, bool forceToDisk)>;

inline constexpr std::string_view auditFailurePrefix = "[Audit] Failed to record audit entry: ";

// Appends `record`. A failed append never fails the request that caused
// it: it is printed to `out` with auditFailurePrefix and the request goes
// on. Returns whether the record was written.
bool appendAuditRecord(const BridgeAuditSink& sink, const BridgeAuditRecord& record, bool forceToDisk,
                       std::ostream& out);

} // namespace quorvel
